// A linear one-pole, y += (x - y) * c, run four samples at a time in lanes: the block form of the
// tone and placement filters. No JUCE.
//
// In lanes: each step is y[n] = a * y[n-1] + c * x[n] with a = 1 - c. Over four samples that is
// y[n+k] = a^(k+1) * y[n-1] + s[k], s the running sum of c * x with the factor a, taken by two
// shifted adds; only the last lane carries on to the next four. The chain from one group to the
// next is one multiply and one add, where the per-sample form has three steps per sample.
// The bits differ from the per-sample form (another order of rounding). For a pole a, every
// rounding error decays by a per sample, so the difference stays within a few units in the last
// place of the signal over 1 / (1 - a) samples: below 1e-6 of full scale for the poles here
// (a <= 0.96, signals within a few times full scale), as the tests measure.
#pragma once

#include "dsp/simd/Lanes.h"

namespace pelun::sulvo::dsp
{

struct OnePoleLanes
{
    float c = 1.0f;                       // the per-sample coefficient, as the per-sample form has it
    simd::Lanes<float, 4> carry {};       // a, a^2, a^3, a^4: what the last state gives each lane
    float a = 0.0f, a2 = 0.0f;            // the shifted adds' factors

    static OnePoleLanes forCoefficient (float c) noexcept
    {
        OnePoleLanes k;
        k.c = c;
        k.a = 1.0f - c;
        k.a2 = k.a * k.a;
        const float a3 = k.a2 * k.a;
        k.carry = simd::Lanes<float, 4> { k.a, k.a2, a3, k.a2 * k.a2 };
        return k;
    }
};

/** Four steps of the one-pole on x: returns the four outputs, and leaves the last in every lane of
    last (the state, as broadcast lanes). */
inline simd::Lanes<float, 4> onePoleStep (const OnePoleLanes& k, simd::Lanes<float, 4>& last, simd::Lanes<float, 4> x) noexcept
{
    auto s = x * k.c;
    s = s + k.a * simd::shiftedUp<1> (s);
    s = s + k.a2 * simd::shiftedUp<2> (s);
    const auto out = k.carry * last + s;
    last = simd::highestLane (out);
    return out;
}

/** Runs the one-pole over n samples of data in place, writing y * outGain where y is the filter's
    output, and returns the state (y unscaled) after the last sample. The samples past the last
    group of four take the per-sample form. */
inline float runOnePole (const OnePoleLanes& k, float y, float* data, int n, float outGain) noexcept
{
    int i = 0;
    if (n >= 4)
    {
        const auto gain = simd::broadcast<4> (outGain);
        auto last = simd::broadcast<4> (y);
        for (; i + 4 <= n; i += 4)
            simd::store (data + i, onePoleStep (k, last, simd::load<4> (data + i)) * gain);
        y = last[0];
    }
    for (; i < n; ++i)
    {
        y += (data[i] - y) * k.c;
        data[i] = y * outGain;
    }
    return y;
}

} // namespace pelun::sulvo::dsp
