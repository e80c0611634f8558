// SHA-512 (FIPS 180-4) over bytes given piece by piece, from libcrypto.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace pelun
{

class Sha512
{
public:
    Sha512();
    ~Sha512();

    void update (const void* data, size_t numBytes);

    /** The digest of everything given so far as 128 lower-case hex digits; empty when libcrypto
        failed. Ends the hash: make a new object for the next one. */
    juce::String finishHex();

    /** The digest of one block of bytes. */
    static juce::String ofBytes (const void* data, size_t numBytes);

private:
    struct Context;
    std::unique_ptr<Context> context;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE (Sha512)
};

} // namespace pelun
