// The floor of the effect build's chain: the two peak followers that must run a sample at a time
// to keep their bits (the audio input's envelope, whose gate decisions read it exactly, and the
// master's limiter gain), each alone on the noise the chain benchmarks feed, in the form the nodes
// run (the arm chosen by a mask in the first of four lanes). Compare with AudioInput_NoiseIn,
// MasterOutput_LimitingNoiseBlock512 and FxChain_Processor/none: what they spend above these
// is the work that vectorises.
#include "BenchCounters.h"
#include "dsp/simd/Lanes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace pelun::sulvo
{
namespace
{
constexpr int kFollowerBlock = 512;

/** Peaks of two channels of noise of ±amplitude, as max (|l|, |r|). */
std::array<float, kFollowerBlock> noisePeaks (float amplitude)
{
    std::array<float, kFollowerBlock> peaks {};
    std::uint32_t state = 12345u;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float> (state >> 8) / 16777216.0f - 0.5f;
    };
    for (auto& p : peaks)
    {
        const auto l = next(), r = next();
        p = std::max (std::abs (l), std::abs (r)) * 2.0f * amplitude;
    }
    return peaks;
}

/** One follower run over the inputs every iteration, from its start value, a step per sample.
    step (current, input) takes and gives four lanes, of which the first is the follower. */
template <typename Step>
void timeFollower (benchmark::State& state, const std::array<float, kFollowerBlock>& inputs, float start, Step step)
{
    auto current = simd::Lanes<float, 4> { start };
    for (auto _ : state)
    {
        for (const auto x : inputs)
            current = step (current, simd::Lanes<float, 4> { x });
        benchmark::DoNotOptimize (current);
    }
    state.counters["frame"] = bench::timePer (state, kFollowerBlock);
}

void Followers_AudioInEnvelopeNoise512 (benchmark::State& state)
{
    // The chain's input, ±0.5 driven by 2.65 ("gain" 1).
    timeFollower (state, noisePeaks (0.5f * 2.65f), 0.0f, [] (auto e, auto p) noexcept
    {
        return simd::select (p > e, e * 0.9f + p * 0.1f, e * 0.9992f + p * 0.0008f);
    });
}

void Followers_MasterLimiterNoise512 (benchmark::State& state)
{
    // The default threshold (-6.32 dBFS) over noise that peaks 8 dB above it.
    const float threshold = std::pow (10.0f, (-14.0f * 0.38f - 1.0f) / 20.0f);
    auto wanted = noisePeaks (1.2f);
    for (auto& w : wanted)
        w = threshold / std::max (w, threshold);
    timeFollower (state, wanted, 1.0f, [] (auto g, auto w) noexcept
    {
        return simd::select (g > w, g * 0.85f + w * 0.15f, g * 0.9992f + w * 0.0008f);
    });
}

BENCHMARK (Followers_AudioInEnvelopeNoise512);
BENCHMARK (Followers_MasterLimiterNoise512);

} // namespace
} // namespace pelun::sulvo
