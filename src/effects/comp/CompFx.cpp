// The effect node's compressor.
#include "effects/comp/CompFx.h"

#include "dsp/FastTanh.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fx
{
void CompFx::process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    if (numSamples < 1)
        return;
    shared.duckMeter = compress (block, left, right, numSamples);
}

float CompFx::compress (const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    const auto sr = block.sampleRate;
    const auto [p0, p1, p2, p3] = std::array { block.p[0], block.p[1], block.p[2], block.p[3] };
    const auto makeup = decibelsToGain (18.0f * (p3 - 0.25f));
    const auto threshold = thresholdDb (p0);
    const auto slope = 1.0f - 1.0f / ratio (p1);
    const auto dr = 1.0f + 1.8f * p2;
    const auto attack = static_cast<float> (std::exp (-1.0 / (0.008 * sr)));
    const auto release = static_cast<float> (std::exp (-1.0 / (0.14 * sr)));
    const auto outGain = makeup * dr;
    const auto invNorm = 1.0f / std::max (0.72f * dr, 1.0f);

    auto env = envelope;
    float largest = 0.0f;
    // The gain follows the envelope alone: while it holds still (silence, a held level) the
    // logarithm and power are skipped.
    float lastEnv = -1.0f, g = 1.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto peak = std::max (std::abs (left[i]), std::abs (right[i]));
        env += (peak - env) * (1.0f - (peak > env ? attack : release));
        if (env != lastEnv)
        {
            lastEnv = env;
            const auto level = std::max (20.0f * std::log10 (std::max (env, 0.00001f)), -100.0f);
            const auto reduction = std::max (level - threshold, 0.0f) * slope;
            largest = std::max (largest, reduction);
            g = decibelsToGain (-reduction);
        }
        left[i] = dsp::fastTanh (left[i] * g * outGain) * invNorm;
        right[i] = dsp::fastTanh (right[i] * g * outGain) * invNorm;
    }
    envelope = env;

    meterDb = std::max (0.86f * meterDb, largest);
    if (meterDb < 0.02f)
        meterDb = 0.0f;
    return std::min (meterDb / 18.0f, 1.0f);
}

} // namespace pelun::sulvo::fx
