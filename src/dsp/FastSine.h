// Sine of a phase in cycles without the C library: the texture sources evaluate several per voice
// and sample. Plain C++, no JUCE.
#pragma once

#include "dsp/Constants.h"

#include <cmath>

namespace pelun::sulvo::dsp
{

/** sin(2π × cycles) to within about 1e-7 for phases within ±2^62 cycles. */
inline float sinCycles (double cycles) noexcept
{
    // Reduce to [-0.5, 0.5] (truncation is one instruction; nearbyint is a library call on the
    // baseline x86-64), then fold to [-0.25, 0.25] where the odd series converges fast.
    auto x = static_cast<float> (cycles - static_cast<double> (static_cast<long long> (cycles)));
    if (x > 0.5f)
        x -= 1.0f;
    else if (x < -0.5f)
        x += 1.0f;
    if (x > 0.25f)
        x = 0.5f - x;
    else if (x < -0.25f)
        x = -0.5f - x;
    const float t = x * kTwoPiF;
    const float t2 = t * t;
    return t * (1.0f + t2 * (-1.0f / 6.0f + t2 * (1.0f / 120.0f + t2 * (-1.0f / 5040.0f
                    + t2 * (1.0f / 362880.0f + t2 * (-1.0f / 39916800.0f))))));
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
