// The effect node's compressor.
#include "effects/comp/CompFx.h"

#include "dsp/FastExp2.h"
#include "dsp/FastTanh.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace pelun::sulvo::fx
{
// Compresses a stereo block in place, one peak follower driving both channels so they get the same
// gain. compress turns the knobs into constants for the block, then works in runs of up to
// kCompRun samples: envelope first, then gains through gainOf, then the gained audio into the
// tanh. The envelope and the held meter carry over to the next call, so blocks must come in
// playing order.
void CompFx::process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    if (numSamples < 1)
        return;
    shared.duckMeter = compress (block, left, right, numSamples);
}

simd::Lanes<float, 4> CompFx::gainOf (simd::Lanes<float, 4> env, float thresholdDb, float slope) noexcept
{
    // 20 log10 (env) as 20 log10 (2) log2 (env), and 10^(-dB / 20) as 2^(-dB log2 (10) / 20).
    const auto level = 6.02059991f * dsp::fastLog2 (simd::maxOf (env, simd::broadcast<4> (0.00001f)));
    const auto reduction = simd::maxOf (level - thresholdDb, simd::broadcast<4> (0.0f)) * slope;
    const auto gain = dsp::fastExp2 (reduction * -0.166096404f);
    return reduction < 100.0f ? gain : simd::broadcast<4> (0.0f);   // -100 dB and below is silence
}

float CompFx::reductionDb (float env, float thresholdDb, float slope) noexcept
{
    const auto level = std::max (20.0f * std::log10 (std::max (env, 0.00001f)), -100.0f);
    return std::max (level - thresholdDb, 0.0f) * slope;
}

float CompFx::compress (const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    const auto sr = block.sampleRate;
    const auto [p0, p1, p2, p3] = std::array { block.p[0], block.p[1], block.p[2], block.p[3] };
    const auto makeup = decibelsToGain (18.0f * (p3 - 0.25f));
    const auto threshold = thresholdDb (p0);
    // The share of the overshoot to remove: ratio 4 gives 0.75, so a level 12 dB over the
    // threshold drops by 9 dB.
    const auto slope = 1.0f - 1.0f / ratio (p1);
    const auto dr = 1.0f + 1.8f * p2;
    const auto attack = static_cast<float> (std::exp (-1.0 / (0.008 * sr)));
    const auto release = static_cast<float> (std::exp (-1.0 / (0.14 * sr)));
    const auto outGain = makeup * dr;
    // Takes back drive level only once 0.72 * dr passes 1: drive 0.2 leaves the output scale at 1,
    // drive 0.28 (dr 1.504) gives about 0.92.
    const auto invNorm = 1.0f / std::max (0.72f * dr, 1.0f);

    auto env = envelope;
    float largestEnv = 0.0f;
    alignas (16) std::array<float, kCompRun> envs, gains;
    for (int start = 0; start < numSamples; start += kCompRun)
    {
        const int m = std::min (kCompRun, numSamples - start);
        float* l = left + start;
        float* r = right + start;

        for (int i = 0; i < m; ++i)
            envs[(std::size_t) i] = std::max (std::abs (l[i]), std::abs (r[i]));
        // The follower is the only recursion; the gains then run four at a time.
        for (int i = 0; i < m; ++i)
        {
            const auto peak = envs[(std::size_t) i];
            // attack and release are the shares of the old envelope kept per sample, with time
            // constants of 8 and 140 ms.
            env += (peak - env) * (1.0f - (peak > env ? attack : release));
            envs[(std::size_t) i] = env;
            largestEnv = std::max (largestEnv, env);
        }
        // Rounds up to whole vectors: m = 5 gives 8, and slots 5 to 7 repeat the last envelope so
        // gainOf reads no unset values. This fits the arrays because kCompRun is a multiple of
        // four.
        const int lanes = (m + 3) & ~3;
        for (int i = m; i < lanes; ++i)
            envs[(std::size_t) i] = env;
        for (int i = 0; i < lanes; i += 4)
            simd::store (gains.data() + i, gainOf (simd::load<4> (envs.data() + i), threshold, slope));
        int i = 0;
        for (; i + 4 <= m; i += 4)   // four lanes give the bits four floats would
        {
            const auto g = simd::load<4> (gains.data() + i);
            simd::store (l + i, dsp::fastTanh (simd::load<4> (l + i) * g * outGain) * invNorm);
            simd::store (r + i, dsp::fastTanh (simd::load<4> (r + i) * g * outGain) * invNorm);
        }
        for (; i < m; ++i)
        {
            l[i] = dsp::fastTanh (l[i] * gains[(std::size_t) i] * outGain) * invNorm;
            r[i] = dsp::fastTanh (r[i] * gains[(std::size_t) i] * outGain) * invNorm;
        }
    }
    envelope = env;

    // The reduction grows with the envelope: the block's largest is the largest envelope's.
    const auto largest = numSamples > 0 ? reductionDb (largestEnv, threshold, slope) : 0.0f;
    // The decay is per call, so the meter falls faster in time with shorter blocks.
    meterDb = std::max (0.86f * meterDb, largest);
    if (meterDb < 0.02f)
        meterDb = 0.0f;
    return std::min (meterDb / 18.0f, 1.0f);
}

} // namespace pelun::sulvo::fx
