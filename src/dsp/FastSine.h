// Sine of a phase in cycles without the C library: the texture sources evaluate several per voice
// and sample. Plain C++, no JUCE.
#pragma once

#include "dsp/Constants.h"
#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::dsp
{

/** The two halves of sinCyclesBlockwise, for loops that run them apart: the phase folded to an
    angle in [-π/2, π/2] with the same sine, and the sine of that angle. */
template <typename T>
inline T foldedSineAngle (T cycles) noexcept
{
    // Whole cycles off by truncation, then folded to [-0.25, 0.25] by constant selects and min/max,
    // which the compiler turns into masks (a select between computed values it would not, since
    // the arithmetic may not run speculatively).
    using simd::truncated, simd::oneAbove, simd::oneBelow, simd::minOf, simd::maxOf;
    auto x = cycles - truncated (cycles);
    x -= oneAbove (x, 0.5f);
    x += oneBelow (x, -0.5f);
    x = minOf (x, 0.5f - x);      // sin (π - t) = sin t
    x = maxOf (x, -0.5f - x);
    return x * kTwoPiF;
}

template <typename T>
inline T sineOfFoldedAngle (T t) noexcept
{
    const auto t2 = t * t;
    return t * (1.0f + t2 * (-1.0f / 6.0f + t2 * (1.0f / 120.0f + t2 * (-1.0f / 5040.0f
                    + t2 * (1.0f / 362880.0f + t2 * (-1.0f / 39916800.0f))))));
}

/** sin(2π × cycles) for |cycles| < 2^31, in single precision and free of branches, so that a loop
    over a block of phases vectorises; within 2.5e-7 of the exact value. For one float, or lane by
    lane for four (the bits a float would give). */
template <typename T>
inline T sinCyclesBlockwise (T cycles) noexcept
{
    return sineOfFoldedAngle (foldedSineAngle (cycles));
}

/** sin(2π × cycles) to within about 1e-7 for phases within ±2^62 cycles. */
inline float sinCycles (double cycles) noexcept
{
    // Whole cycles off in double (truncation is one instruction; nearbyint is a library call on
    // the baseline x86-64), so that the float below keeps the fraction's precision.
    return sinCyclesBlockwise<float> (static_cast<float> (cycles - static_cast<double> (static_cast<long long> (cycles))));
}

/** cos(2π × cycles), through the same series. */
inline float cosCycles (double cycles) noexcept { return sinCycles (cycles + 0.25); }

/** Subtracts whole cycles so that the phase is back in [0, 1); one subtraction covers the usual step. */
inline double wrapCycles (double phase) noexcept
{
    if (phase >= 1.0)
        phase -= 1.0;
    if (phase >= 1.0)
        phase -= std::floor (phase);
    return phase;
}

} // namespace pelun::sulvo::dsp
