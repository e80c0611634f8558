// The chord-tuned comb on its own: its note, its delay limits and its retune.
#include "effects/comb/CombFx.h"
#include "effects/LineFxTestSupport.h"

#include <gtest/gtest.h>

#include "dsp/FastSine.h"
#include "dsp/FastTanh.h"
#include "dsp/simd/Dispatch.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace pelun::sulvo::fx::test
{
namespace
{

struct CombCase { double sampleRate; int root; std::vector<int> intervals; float tune; int expectedNote; };

class CombTuning : public ::testing::TestWithParam<CombCase> {};

TEST_P (CombTuning, RingsAtTheChosenNoteOfTheChord)
{
    const auto c = GetParam();
    FxBlock block = blockOf (c.sampleRate, { c.tune, 0.8f, 0.3f, 1.0f });
    block.chord.rootNote = c.root;
    block.chord.size = static_cast<int> (c.intervals.size());
    for (std::size_t i = 0; i < c.intervals.size(); ++i)
        block.chord.intervals[i] = c.intervals[i];

    const auto hz = 440.0 * std::pow (2.0, (c.expectedNote - 69) / 12.0);
    EXPECT_NEAR (CombFx::tunedHz (c.tune, block.chord), hz, 1.0e-9 * hz);

    auto shared = lineShared (c.sampleRate);
    CombFx comb;
    const auto period = c.sampleRate / hz;
    const auto n = static_cast<int> (30.0 * period) + 100;
    Stereo s (n);
    s.left[0] = s.right[0] = 1.0f;
    comb.process (shared, block, s.left.data(), s.right.data(), n);
    const auto found = strongestPeriod (s.left, 0, static_cast<int> (8.0 * period),
                                        static_cast<int> (0.6 * period), static_cast<int> (1.6 * period));
    EXPECT_NEAR (found, period, 0.01 * period + 1.0);
}

INSTANTIATE_TEST_SUITE_P (Chords, CombTuning, ::testing::Values (
    CombCase { 48000.0, 50, { 0, 4, 7, 11, 14, 19 }, 0.5f, 69 },          // D maj9: the fifth, 440 Hz
    CombCase { 48000.0, 50, { 0, 4, 7, 11, 14, 19 }, 0.0f, 50 },          // an octave down from +12
    CombCase { 48000.0, 57, { 0, 3, 7 }, 0.4f, 57 + 3 + 12 },             // minor third
    CombCase { 44100.0, 60, { 0 }, 0.35f, 60 + 4 + 12 },                  // one note: third 4
    CombCase { 44100.0, 60, { 0 }, 0.5f, 60 + 7 + 12 },                   // one note: fifth 7
    CombCase { 22050.0, 50, { 0, 4, 7, 11, 14, 19 }, 1.0f, 50 + 19 + 12 },
    CombCase { 192000.0, 36, { 0, 4, 7 }, 0.0f, 36 },                     // 65 Hz needs 2938 samples at 192 kHz
    CombCase { 96000.0, 76, { 0, 4, 7, 11, 14, 19 }, 1.0f, 76 + 19 + 12 }));  // 3951 Hz: 24.3 samples

struct CombLimitCase { double sampleRate, hz, expectedSamples; };

class CombLimits : public ::testing::TestWithParam<CombLimitCase> {};

// 16..2400 samples at 48 kHz; the longest delay scales with the rate, the shortest only downwards.
TEST_P (CombLimits, DelayIsThePeriodWithinTheLimits)
{
    const auto c = GetParam();
    EXPECT_DOUBLE_EQ (CombFx::delaySamples (c.hz, c.sampleRate), c.expectedSamples);
}

INSTANTIATE_TEST_SUITE_P (Rates, CombLimits, ::testing::Values (
    CombLimitCase { 48000.0, 440.0, 48000.0 / 440.0 },
    CombLimitCase { 48000.0, 4000.0, 16.0 },
    CombLimitCase { 48000.0, 10.0, 2400.0 },
    CombLimitCase { 96000.0, 4000.0, 24.0 },
    CombLimitCase { 96000.0, 7000.0, 16.0 },
    CombLimitCase { 192000.0, 10000.0, 19.2 },
    CombLimitCase { 192000.0, 40.0, 4800.0 },
    CombLimitCase { 22050.0, 4000.0, 7.35 },
    CombLimitCase { 22050.0, 2000.0, 11.025 }));

TEST (CombFx, ARetuneOfLessThanHalfASampleStartsNoGlide)
{
    auto shared = lineShared (48000.0);
    CombFx comb;
    FxBlock block = blockOf (48000.0, { 0.5f, 0.6f, 0.4f, 1.0f });
    block.chord.rootNote = 50;
    auto a = sine (2048, 200.0, 48000.0, 0.3f);
    comb.process (shared, block, a.left.data(), a.right.data(), 1024);

    // A rate 0.3 samples' worth higher asks for a delay 0.3 samples longer: the comb keeps its
    // delay, so it sounds exactly like the comb left alone.
    auto sharedCopy = shared;
    CombFx copy = comb;
    auto b = a;
    block.sampleRate = 48000.0 * (1.0 + 0.3 / (48000.0 / 440.0));
    comb.process (shared, block, a.left.data() + 1024, a.right.data() + 1024, 1024);
    block.sampleRate = 48000.0;
    copy.process (sharedCopy, block, b.left.data() + 1024, b.right.data() + 1024, 1024);
    for (int i = 1024; i < 2048; ++i)
        ASSERT_EQ (a.left[static_cast<std::size_t> (i)], b.left[static_cast<std::size_t> (i)]) << i;
}

// The comb reads a run's taps ahead of its recursion; this reference is the per-sample form, as the
// comb's arithmetic runs one sample after the other, through retunes that glide, across the
// lines' end, with delays from the shortest (under a run) to the longest, and blocks of any size.
struct CombRunCase { double sampleRate; std::vector<float> tunes; int root; int blockMost; };

class CombRuns : public ::testing::TestWithParam<CombRunCase> {};

TEST_P (CombRuns, MatchThePerSampleFormBitForBit)
{
    const auto& [sr, tunes, root, blockMost] = GetParam();
    auto shared = lineShared (sr);
    const auto len = shared.lines.length();
    const auto firstWrite = len - 3000;
    shared.lines.write = firstWrite;
    std::vector<float> lineL ((std::size_t) len), lineR ((std::size_t) len);
    CombFx comb;
    comb.prepare (sr);
    std::mt19937 random (7);
    constexpr int perTune = 2500;
    auto s = lineNoise (perTune * (int) tunes.size(), random);
    const auto input = s;

    double delay = 0.0, previousDelay = 0.0;
    float fadePos = 1.0f, stateL = 0.0f, stateR = 0.0f;
    int w = firstWrite;
    for (std::size_t t = 0, start = 0; t < tunes.size(); ++t)
    {
        auto block = blockOf (sr, { tunes[t], 0.9f, 0.3f, 0.7f });
        block.chord.rootNote = root;
        const auto target = CombFx::delaySamples (CombFx::tunedHz (tunes[t], block.chord), sr);
        if (t == 0)
            delay = previousDelay = target;
        else if (std::abs (target - delay) > 0.5)
        {
            previousDelay = delay;
            delay = target;
            fadePos = 0.0f;
        }
        const auto fb = std::clamp (0.24f + 0.64f * 0.9f, 0.15f, 0.9f);
        const auto damp = std::clamp (1.0f - 0.82f * 0.3f, 0.08f, 0.92f);
        const auto fadeStep = static_cast<float> (1.0 / std::max (0.024 * sr, 64.0));
        const auto mix = equalPowerMix (0.7f);
        const auto maxDelay = static_cast<double> (len - 2);
        const auto dL = std::clamp (delay, 1.0, maxDelay), dR = std::clamp (delay * 1.002, 1.0, maxDelay);
        const auto oldL = std::clamp (previousDelay, 1.0, maxDelay), oldR = std::clamp (previousDelay * 1.002, 1.0, maxDelay);
        for (const auto n : lineBlocks (perTune, blockMost, random))
        {
            comb.process (shared, block, s.left.data() + start, s.right.data() + start, n);
            for (auto i = start; i < start + (std::size_t) n; ++i)
            {
                auto tapL = readLinear (lineL.data(), len, w - dL), tapR = readLinear (lineR.data(), len, w - dR);
                if (fadePos < 1.0f)
                {
                    const auto u = 0.5f - 0.5f * std::cos (static_cast<float> (kPi) * fadePos);
                    const auto prevL = readLinear (lineL.data(), len, w - oldL), prevR = readLinear (lineR.data(), len, w - oldR);
                    tapL = prevL + (tapL - prevL) * u;
                    tapR = prevR + (tapR - prevR) * u;
                    fadePos = std::min (fadePos + fadeStep, 1.0f);
                }
                stateL += (tapL - stateL) * damp;
                stateR += (tapR - stateR) * damp;
                lineL[(std::size_t) w] = input.left[i] + stateL * fb;
                lineR[(std::size_t) w] = input.right[i] + stateR * fb;
                if (++w == len)
                    w = 0;
                const auto l = input.left[i] * mix.dry + stateL * mix.wet;
                const auto r = input.right[i] * mix.dry + stateR * mix.wet;
                ASSERT_EQ (std::bit_cast<std::uint32_t> (s.left[i]), std::bit_cast<std::uint32_t> (l)) << i;
                ASSERT_EQ (std::bit_cast<std::uint32_t> (s.right[i]), std::bit_cast<std::uint32_t> (r)) << i;
            }
            start += (std::size_t) n;
        }
    }
}

// Tunes from the lowest chord note (the longest delay) to the highest (16 samples, or 7.35 at
// 22.05 kHz), each a retune that glides from the last.
INSTANTIATE_TEST_SUITE_P (Delays, CombRuns, ::testing::Values (
    CombRunCase { 48000.0, { 0.5f, 0.95f, 0.0f, 0.7f }, 60, 700 },
    CombRunCase { 48000.0, { 0.99f, 0.9f }, 96, 4096 },
    CombRunCase { 22050.0, { 0.99f, 0.3f, 0.99f }, 100, 300 },
    CombRunCase { 192000.0, { 0.0f, 0.6f }, 28, 2048 }));

} // namespace
} // namespace pelun::sulvo::fx::test
