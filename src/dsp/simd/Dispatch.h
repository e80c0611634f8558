// One kernel, two builds: a kernel is a class template over the instruction set (simd::Wide or
// simd::Baseline) with a static run; simd::run builds it for both and calls the one chosen for
// the process. Tests switch the choice with a ScopedBuild, and the kernels' callers take their
// general per-sample path under Build::reference. No JUCE.
#pragma once

#include "dsp/simd/Lanes.h"

#include <utility>

namespace pelun::sulvo::simd
{

enum class Build
{
    wide,       // the kernels built for 256-bit vectors (AVX2)
    baseline,   // the same kernels built for the baseline instruction set
    reference   // no kernel: each caller's general path, the one the kernels are checked against
};

/** Whether this processor can run the wide build. */
bool wideAvailable() noexcept;

/** The build in force: wide where the processor has it, else baseline (decided once per process),
    unless a ScopedBuild says otherwise. */
Build chosenBuild() noexcept;

/** For tests: the build every kernel uses while it lives (wide falls back to baseline where the
    processor lacks it). Not for use while audio renders on another thread. */
class ScopedBuild
{
public:
    explicit ScopedBuild (Build) noexcept;
    ~ScopedBuild();
    ScopedBuild (const ScopedBuild&) = delete;
    ScopedBuild& operator= (const ScopedBuild&) = delete;

private:
    int previous;
};

namespace detail
{
// Both builds inline the whole kernel (flatten), so that nothing it calls is left compiled for
// the other instruction set; the wide build's 256-bit vectors never cross a call.
template <template <typename> class Kernel, typename... Args>
SULVO_SIMD_WIDE_TARGET __attribute__ ((flatten, noinline)) void runWide (Args&&... args) noexcept
{
    Kernel<Wide>::run (std::forward<Args> (args)...);
}

template <template <typename> class Kernel, typename... Args>
__attribute__ ((flatten, noinline)) void runBaseline (Args&&... args) noexcept
{
    Kernel<Baseline>::run (std::forward<Args> (args)...);
}
} // namespace detail

/** Kernel<Wide>::run or Kernel<Baseline>::run, as chosen; under Build::reference the caller should
    not get here, and the baseline build runs. */
template <template <typename> class Kernel, typename... Args>
inline void run (Args&&... args) noexcept
{
    if (chosenBuild() == Build::wide)
        detail::runWide<Kernel> (std::forward<Args> (args)...);
    else
        detail::runBaseline<Kernel> (std::forward<Args> (args)...);
}

} // namespace pelun::sulvo::simd
