// The effect node's sub-octave generator.
#include "effects/abyss/AbyssFx.h"

#include "dsp/FastTanh.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fx
{

void AbyssFx::process (FxShared&, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    const auto sr = block.sampleRate;
    const auto dr = 1.0f + 3.5f * block.knob (Knob::drive);
    // One-pole coefficient for the output low-pass that rounds off the square, from 70 Hz at knob
    // 0 to 450 Hz at knob 1.
    const auto co = static_cast<float> (1.0 - std::exp (-dsp::kTwoPi * (70.0 + 380.0 * block.knob (Knob::lowpass)) / sr));
    const auto ci = static_cast<float> (1.0 - std::exp (-dsp::kTwoPi * 260.0 / sr));
    const auto subAmount = 1.45f * block.knob (Knob::sub);
    auto mix = equalPowerMix (block.knob (Knob::mix));
    mix.wet *= 1.12f;
    const auto subGain = 0.5f * subAmount * mix.wet;

    const auto tick = [&] (Channel& c, float x) noexcept
    {
        c.low += (x - c.low) * ci;
        // Counting only upward crossings makes one full square last two input periods, so 80 Hz in
        // gives 40 Hz out. Staying at exactly zero never flips it.
        if (c.previousLow <= 0.0f && c.low > 0.0f)
            c.sign = -c.sign;
        c.previousLow = c.low;
        const auto level = std::abs (c.low);
        // Rises fast and falls slowly, about 12 samples against 670, so the level holds between
        // the wave's peaks.
        c.envelope += (level - c.envelope) * (level > c.envelope ? 0.08f : 0.0015f);
        c.outLow += (dsp::fastTanh (c.sign * c.envelope * dr * 2.2f) - c.outLow) * co;
        return c.outLow;
    };

    for (int i = 0; i < numSamples; ++i)
    {
        const auto xl = left[i], xr = right[i];
        // Both channels tick on every sample, and the 0.5 inside subGain turns their sum into an
        // average.
        const auto sub = (tick (channels[0], xl) + tick (channels[1], xr)) * subGain;
        left[i] = xl * mix.dry + sub;
        right[i] = xr * mix.dry + sub;
    }
}

} // namespace pelun::sulvo::fx
