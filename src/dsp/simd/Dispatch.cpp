// The process's choice of kernel build, and the tests' override of it.
#include "dsp/simd/Dispatch.h"

#include <atomic>

namespace pelun::sulvo::simd
{

namespace
{
constexpr int noOverride = -1;
std::atomic<int> overridden { noOverride };

// Decided while the program loads, so that the audio thread never waits on a first-use guard.
const Build detectedBuild = x86::hasWideVectors() ? Build::wide : Build::baseline;

Build detected() noexcept { return detectedBuild; }
} // namespace

bool wideAvailable() noexcept { return detected() == Build::wide; }

Build chosenBuild() noexcept
{
    const auto forced = overridden.load (std::memory_order_relaxed);
    if (forced == noOverride)
        return detected();
    const auto build = static_cast<Build> (forced);
    return build == Build::wide && ! wideAvailable() ? Build::baseline : build;
}

ScopedBuild::ScopedBuild (Build build) noexcept
    : previous (overridden.exchange (static_cast<int> (build), std::memory_order_relaxed)) {}

ScopedBuild::~ScopedBuild() { overridden.store (previous, std::memory_order_relaxed); }

} // namespace pelun::sulvo::simd
