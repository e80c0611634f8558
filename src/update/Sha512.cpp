// SHA-512 through libcrypto's EVP digest interface.
#include "update/Sha512.h"

#include <openssl/evp.h>

namespace pelun
{

// Computes a SHA-512 digest piece by piece and returns it as hex text. The constructor starts the
// digest, update() feeds it and finishHex() ends it. A shared failed flag makes later calls do
// nothing after an error, and is also set once the digest is taken, so each object serves one
// digest.
struct Sha512::Context
{
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free (md); }
};

Sha512::Sha512() : context (std::make_unique<Context>())
{
    failed = context->md == nullptr || EVP_DigestInit_ex (context->md, EVP_sha512(), nullptr) != 1;
}

Sha512::~Sha512() = default;

void Sha512::update (const void* data, size_t numBytes)
{
    if (! failed && numBytes > 0)
        failed = EVP_DigestUpdate (context->md, data, numBytes) != 1;
}

juce::String Sha512::finishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE] {};
    unsigned int length = 0;
    if (failed || EVP_DigestFinal_ex (context->md, digest, &length) != 1 || length != 64)
    {
        failed = true;
        return {};
    }
    failed = true;   // the context is spent
    // Group size 0 leaves out spaces, so 64 bytes give 128 characters.
    return juce::String::toHexString (digest, (int) length, 0);
}

juce::String Sha512::ofBytes (const void* data, size_t numBytes)
{
    Sha512 hash;
    hash.update (data, numBytes);
    return hash.finishHex();
}

} // namespace pelun
