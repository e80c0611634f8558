// The effect node's phaser.
#include "effects/prism/PrismFx.h"

#include "dsp/FastSine.h"
#include "dsp/FastTanh.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fx
{

// Sweeps six chained one-pole all-pass stages per channel and mixes their output with the dry
// input. process turns rateHz into a phase step, derives each channel's coefficient from the phase
// on every sample, and keeps phase, stage states and the last stage outputs for the next block.
double PrismFx::rateHz (float rate, bool synced, double bpm) noexcept
{
    // Synced sweeps top out at 1 / 0.08 = 12.5 Hz; unsynced, rate 0.32 gives 0.08 + 5 * 0.1024 =
    // 0.592 Hz.
    return synced ? 1.0 / std::max (syncedLengthSeconds (rate, bpm), 0.08) : 0.08 + 5.0 * rate * rate;
}

// At depth 1 the corner runs from about 333 Hz (u = 0.15) to 3520 Hz (u = 1).
double PrismFx::cornerHz (float depth, float v) noexcept
{
    const auto u = 0.15 + 0.85 * depth * (0.5 + 0.5 * v);
    return 220.0 * std::exp2 (4.0 * u);
}

void PrismFx::process (FxShared&, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    const auto sr = block.sampleRate;
    const auto step = rateHz (block.knob (Knob::rate), block.synced, block.bpm) / sr;
    const auto depth = block.knob (Knob::depth);
    const auto fb = std::clamp (0.78f * block.knob (Knob::feedback), -0.82f, 0.82f);
    const auto dry = 1.0f - 0.5f * block.knob (Knob::mix), wet = 0.85f * block.knob (Knob::mix);
    const auto u0 = 0.15f, uScale = 0.85f * depth;
    const auto invSr = static_cast<float> (1.0 / sr);

    const auto allPass = [] (std::array<float, 6>& s, float x, float k) noexcept
    {
        for (auto& state : s)
        {
            const auto y = state - k * x;
            state = x + k * y;
            x = y;
        }
        return x;
    };
    const auto coefficient = [&] (float v) noexcept
    {
        const auto hz = 220.0f * std::exp2 (4.0f * (u0 + uScale * (0.5f + 0.5f * v)));
        // The cap at 0.42 of the sample rate keeps tan short of its pole at one half.
        const auto t = std::tan (dsp::kPiF * std::min (hz * invSr, 0.42f));
        return (1.0f - t) / (1.0f + t);
    };

    auto ph = phase;
    for (int i = 0; i < numSamples; ++i)
    {
        ph = dsp::wrapCycles (ph + step);
        const auto kl = coefficient (dsp::sinCycles (ph));
        const auto kr = coefficient (dsp::cosCycles (ph));
        const auto inL = left[i], inR = right[i];
        // The right-hand side still reads the previous sample's output; tanh bounds what enters
        // the stages.
        feedback[0] = allPass (stages[0], dsp::fastTanh (inL + fb * feedback[0]), kl);
        feedback[1] = allPass (stages[1], dsp::fastTanh (inR + fb * feedback[1]), kr);
        left[i] = inL * dry + feedback[0] * wet;
        right[i] = inR * dry + feedback[1] * wet;
    }
    phase = ph;
}

} // namespace pelun::sulvo::fx
