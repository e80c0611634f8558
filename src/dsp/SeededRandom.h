// A small reproducible random source for noise and voice start-up (phases, excitation); no JUCE.
#pragma once

#include <cstdint>

namespace pelun::sulvo::dsp
{

/** xorshift64*: cheap, good enough for audio noise, and the same sequence on every platform. */
class SeededRandom
{
public:
    explicit SeededRandom (std::uint64_t seed = 0x5eed5eedULL) noexcept { setSeed (seed); }

    void setSeed (std::uint64_t seed) noexcept
    {
        // The state must never be zero; the splitmix step spreads small seeds over all bits.
        std::uint64_t z = seed + 0x9e3779b97f4a7c15ULL;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        state = (z ^ (z >> 31)) | 1u;
    }

    /** Uniform in [0, 1): 24 random bits, so the float is exact and never reaches 1. */
    float nextFloat() noexcept { return float (next() >> 40) * (1.0f / 16777216.0f); }

    std::uint64_t next() noexcept
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545f4914f6cdd1dULL;
    }

private:
    std::uint64_t state = 1;
};

} // namespace pelun::sulvo::dsp
