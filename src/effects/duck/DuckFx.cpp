// The effect node's ducker.
#include "effects/duck/DuckFx.h"

#include "dsp/FastSine.h"
#include "dsp/FastTanh.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fx
{

// Dips the level in a repeating cycle, after an optional compressor and saturator. process
// advances the phase by rateHz divided by the sample rate, looks up the dip with curve, and scales
// the processed sample by it. Phase and envelope carry over between blocks, and a new transport
// epoch resets the phase when synced.
double DuckFx::rateHz (float rate, bool synced, double bpm) noexcept
{
    return synced ? 1.0 / syncedLengthSeconds (rate, bpm) : 0.4 + 4.5 * rate;
}

// The wave and tight shapes start fully ducked at phase 0; tight has recovered to about 0.93 by
// half a cycle.
float DuckFx::curve (int shape, double phase) noexcept
{
    switch (static_cast<DuckCurve> (shape))
    {
        case DuckCurve::wave: return 0.5f - 0.5f * dsp::cosCycles (phase);
        case DuckCurve::chop: return phase < 0.35 ? 0.08f : 1.0f;
        case DuckCurve::tight:
        default:              return 1.0f - std::exp (-5.2f * static_cast<float> (phase));
    }
}

void DuckFx::process (FxShared&, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    // A transport restart puts the duck back on the beat.
    if (block.transportEpoch != lastEpoch)
    {
        lastEpoch = block.transportEpoch;
        if (block.synced)
            duckPhase = 0.0;
    }

    const auto sr = block.sampleRate;
    const auto depth = block.knob (Knob::depth), glueAmount = block.knob (Knob::glue);
    const auto step = rateHz (block.knob (Knob::rate), block.synced, block.bpm) / sr;
    const auto wd = std::clamp (block.knob (Knob::width), 0.0f, 1.0f);
    const auto k = 1.0f + 3.2f * wd * wd;
    // Dividing by tanh(k) brings a full-scale sample back to about full scale after saturation.
    const auto norm = 1.0f / std::max (std::tanh (k), 0.5f);
    const auto rise = static_cast<float> (std::exp (-1.0 / (0.01 * sr)));
    const auto fall = static_cast<float> (std::exp (-1.0 / (0.12 * sr)));
    const auto thr = 0.7f - 0.5f * glueAmount;
    const auto ratio = 1.0f + 3.8f * glueAmount;
    const auto makeup = 1.0f + 0.32f * glueAmount;
    const auto glue = glueAmount > 0.02f;
    const auto saturate = wd > 0.005f;
    const auto shape = block.subMode;

    auto phase = duckPhase;
    auto env = envelope;
    float g = 1.0f, duckGain = 1.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        phase = dsp::wrapCycles (phase + step);
        duckGain = 1.0f - 0.9f * depth * (1.0f - curve (shape, phase));

        const auto peak = std::max (std::abs (left[i]), std::abs (right[i]));
        env += (peak - env) * (1.0f - (peak > env ? rise : fall));

        g = 1.0f;
        // With glue 0.5 the threshold is 0.45 and the ratio 2.9, so an envelope of 0.9 gives a
        // gain of about 0.67.
        if (glue && env > thr)
            g = ((env - thr) / ratio + thr) / std::max (env, 0.00001f);

        auto xl = left[i] * g * makeup;
        auto xr = right[i] * g * makeup;
        if (saturate)
        {
            xl = xl * (1.0f - wd) + dsp::fastTanh (xl * k) * norm * wd;
            xr = xr * (1.0f - wd) + dsp::fastTanh (xr * k) * norm * wd;
        }
        left[i] = xl * duckGain;
        right[i] = xr * duckGain;
    }

    duckPhase = phase;
    envelope = env;
    // The meter reflects the block's last sample, taking the stronger of the two reductions.
    meter = std::max ((1.0f - g) * 0.8f, 1.0f - duckGain);
}

} // namespace pelun::sulvo::fx
