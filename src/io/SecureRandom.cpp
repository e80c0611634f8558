// Kernel randomness as hex text.
#include "io/SecureRandom.h"

#include <cerrno>
#include <sys/random.h>
#include <vector>

namespace pelun::sulvo
{

juce::String secureRandomHex (size_t numBytes)
{
    std::vector<unsigned char> bytes (numBytes);
    size_t filled = 0;
    while (filled < numBytes)
    {
        const auto got = ::getrandom (bytes.data() + filled, numBytes - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return {};   // never a weak substitute: callers refuse to go on without

        filled += (size_t) got;
    }
    return juce::String::toHexString (bytes.data(), (int) numBytes, 0);
}

} // namespace pelun::sulvo
