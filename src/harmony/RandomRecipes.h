// The harmony library's random numbers: one MT19937 per operation and the draw recipes written out
// by hand, so that a seed gives the same result whatever standard library builds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace Qord
{

// Per-purpose salts XORed into a seed.
inline constexpr std::uint32_t kTimelineSalt = 0x9e3779b9u;
inline constexpr std::uint32_t kHumaniseSalt = 0x85ebca6bu;

// One value from the system's random device ("/dev/urandom"); never fails.
std::uint32_t systemRandomSeed();

// A seed of 0 means none was given: a fresh one is taken, then salted the same way.
inline std::uint32_t seedFor (std::uint32_t seed, std::uint32_t salt)
{
    return (seed != 0 ? seed : systemRandomSeed()) ^ salt;
}

// MT19937 with the recipes on top. It counts the words it hands out, so tests can pin the
// number of draws each operation takes. Also a standard uniform random bit generator.
class Rng
{
public:
    using result_type = std::uint32_t;

    explicit Rng (std::uint32_t seed) : engine (seed) {}

    static constexpr result_type min() noexcept { return 0; }
    static constexpr result_type max() noexcept { return 0xffffffffu; }
    result_type operator()() { return word(); }

    std::uint32_t word()
    {
        ++words;
        return static_cast<std::uint32_t> (engine());
    }

    // Single precision throughout: a word of 2^32 - 128 or more rounds up to exactly 1.
    float unitFloat() { return static_cast<float> (word()) * 0x1p-32f; }

    // Two words, the first as the low half.
    double unitDouble()
    {
        const double low = word();
        const double high = word();
        return (high * 0x1p32 + low) * 0x1p-64;
    }

    // The low four bits of a word, drawn again while above 8, then centred.
    int plusMinusFour()
    {
        for (;;)
            if (const auto nibble = word() & 0xfu; nibble <= 8)
                return static_cast<int> (nibble) - 4;
    }

    // Element (word mod n) of an n-element list; the word is taken even when n is 0.
    std::size_t pick (std::size_t n)
    {
        const auto w = word();
        return n == 0 ? 0 : static_cast<std::size_t> (w % n);
    }

    // Weights normalised to sum 1, running sums without the last, one unit double u: the index is
    // the number of running sums not greater than u. Without a positive finite total, index 0.
    int weightedChoice (const float* weights, int count);

    std::uint64_t wordsDrawn() const noexcept { return words; }

private:
    std::mt19937 engine;
    std::uint64_t words = 0;
};

} // namespace Qord
