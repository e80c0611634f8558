// The effect node's utility.
#include "effects/utility/UtilityFx.h"

#include <cmath>
#include <utility>

namespace pelun::sulvo::fx
{

// The order is swap, high-pass, width, then pan, gain and polarity. Pan therefore acts on the
// finished stereo image, and still places the signal when mono is on.
void UtilityFx::process (FxShared&, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    const auto sr = block.sampleRate;
    const auto hpf = block.knob (Knob::hpf);
    const auto bits = block.subMode;
    const auto db = gainDb (block.knob (Knob::gain));
    const auto g = decibelsToGain (db);
    const auto angle = block.knob (Knob::pan) * kHalfPi;
    const auto polarity = (bits & invertBit) != 0 ? -1.0f : 1.0f;
    // At centre pan both factors come to about 1, so the level is unchanged. Hard to one side
    // gives that channel 1.414, about +3 dB, and the other silence.
    const auto gl = 1.414f * std::cos (angle) * g * polarity;
    const auto gr = 1.414f * std::sin (angle) * g * polarity;
    const auto width = (bits & monoBit) != 0 ? 0.0f : 2.0f * block.knob (Knob::width);
    const auto swap = (bits & swapBit) != 0;
    const auto highPass = hpf > 0.02f;
    // One-pole coefficient for a corner of 18 to 378 Hz; a knob at 0.5 gives 108 Hz. The loop
    // tracks the lows with it and subtracts them.
    const auto ch = highPass ? static_cast<float> (1.0 - std::exp (-dsp::kTwoPi * (18.0 + 360.0 * hpf * hpf) / sr)) : 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        auto a = left[i], b = right[i];
        if (swap)
            std::swap (a, b);
        if (highPass)
        {
            highPassL += (a - highPassL) * ch;
            highPassR += (b - highPassR) * ch;
            a -= highPassL;
            b -= highPassR;
        }
        const auto mid = (a + b) * 0.5f;
        const auto side = (a - b) * 0.5f * width;
        left[i] = (mid + side) * gl;
        right[i] = (mid - side) * gr;
    }
}

} // namespace pelun::sulvo::fx
