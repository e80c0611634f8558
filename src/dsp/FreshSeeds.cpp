/*
 * Draws seeds by stepping one shared atomic counter and scrambling its new value, starting from
 * system entropy unless restarted.
 */
#include "dsp/FreshSeeds.h"

#include <atomic>
#include <chrono>
#include <random>

namespace pelun::sulvo::dsp
{
namespace
{
// Odd, so the counter passes through all 2^64 values before one repeats.
constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;

std::uint64_t startingPoint() noexcept
{
    // random_device may throw, which under noexcept would end the program.
    try
    {
        std::random_device device;
        return (std::uint64_t (device()) << 32) ^ device();
    }
    catch (...)
    {
        return (std::uint64_t) std::chrono::steady_clock::now().time_since_epoch().count();
    }
}

std::atomic<std::uint64_t>& stream() noexcept
{
    // Built on first use, so static initialisers in other files can already draw seeds.
    static std::atomic<std::uint64_t> position { startingPoint() };
    return position;
}
} // namespace

std::uint64_t freshSeed() noexcept
{
    // splitmix64: one atomic step per seed, so concurrent callers never share one.
    auto z = stream().fetch_add (kGolden, std::memory_order_relaxed) + kGolden;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

void restartFreshSeeds (std::uint64_t base) noexcept
{
    // The next seed scrambles base + kGolden, not base itself.
    stream().store (base, std::memory_order_relaxed);
}

} // namespace pelun::sulvo::dsp
