// Two grains read half a cycle apart from one line and crossfaded by complementary Hann windows,
// so the restart of either grain is never heard.
#pragma once

#include "dsp/DelayLine.h"
#include "dsp/FastSine.h"

namespace pelun::sulvo::fx
{

/** The grain pair's output at write position w for grain phase `phase` (cycles, 0..1); delayAt
    maps a grain's phase to its delay in samples. */
template <class DelayAt>
inline float hannGrainPair (const float* line, int length, int w, double phase, DelayAt&& delayAt) noexcept
{
    const auto h = 0.5f - 0.5f * dsp::cosCycles (phase);
    const auto other = phase + 0.5 >= 1.0 ? phase - 0.5 : phase + 0.5;
    return h * dsp::readLinear (line, length, w - delayAt (phase))
         + (1.0f - h) * dsp::readLinear (line, length, w - delayAt (other));
}

} // namespace pelun::sulvo::fx
