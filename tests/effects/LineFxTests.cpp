// The line-based effect algorithms: echo, shimmer, comb and chorus on the shared delay lines.
#include "effects/chorus/ChorusFx.h"
#include "effects/comb/CombFx.h"
#include "effects/echo/EchoFx.h"
#include "effects/shimmer/ShimmerFx.h"
#include "FxSignalTools.h"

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

FxShared lineShared (double sampleRate)
{
    FxShared shared;
    shared.lines.prepare (static_cast<int> (2.5 * sampleRate));
    return shared;
}

FxBlock blockOf (double sampleRate, std::array<float, 4> p)
{
    FxBlock b;
    b.sampleRate = sampleRate;
    b.p = { p[0], p[1], p[2], p[3] };
    return b;
}

double sum (const std::vector<float>& x, int start, int end)
{
    double total = 0.0;
    for (int i = start; i < end; ++i)
        total += x[static_cast<std::size_t> (i)];
    return total;
}

/** n samples of noise in each channel. */
Stereo lineNoise (int n, std::mt19937& random)
{
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    Stereo s (n);
    for (int i = 0; i < n; ++i)
    {
        s.left[(std::size_t) i] = noise (random);
        s.right[(std::size_t) i] = noise (random);
    }
    return s;
}

/** Block sizes of 1 to `most` samples that add up to `total`. */
std::vector<int> lineBlocks (int total, int most, std::mt19937& random)
{
    std::uniform_int_distribution<int> sizes (1, most);
    std::vector<int> blocks;
    for (int done = 0; done < total;)
    {
        blocks.push_back (std::min (sizes (random), total - done));
        done += blocks.back();
    }
    return blocks;
}

int peakIndex (const std::vector<float>& x, int start, int end)
{
    int best = start;
    for (int i = start; i < end; ++i)
        if (std::abs (x[static_cast<std::size_t> (i)]) > std::abs (x[static_cast<std::size_t> (best)]))
            best = i;
    return best;
}

//==============================================================================
struct EchoCase { double sampleRate; float time, feedback; bool synced; double bpm; double expectedSeconds; };

class EchoTiming : public ::testing::TestWithParam<EchoCase> {};

TEST_P (EchoTiming, RepeatsPingPongAtItsTimeAndLosesTheFeedbackShareEachPass)
{
    const auto c = GetParam();
    auto shared = lineShared (c.sampleRate);
    auto block = blockOf (c.sampleRate, { c.time, c.feedback, 0.0f, 0.5f });   // no wobble
    block.synced = c.synced;
    block.bpm = c.bpm;
    EchoFx echo;

    const auto dl = c.expectedSeconds * c.sampleRate;
    const auto dr = 0.75 * dl;
    Stereo s (static_cast<int> (3.0 * dl + 2.0 * dr) + 400);
    s.left[0] = 1.0f;                         // an impulse on the left only
    echo.process (shared, block, s.left.data(), s.right.data(), s.size());

    const auto wet = std::sin (0.5 * kPi / 2.0) * 1.08;
    const auto fb = 0.78 * c.feedback;
    const auto first = static_cast<int> (dl);
    EXPECT_NEAR (peakIndex (s.left, 10, first + 50), dl, 1.0);
    // Each echo's area: the smoothing in the loop keeps area, the feedback scales it.
    const auto area = [&] (const std::vector<float>& x, double at) {
        return sum (x, static_cast<int> (at) - 2, static_cast<int> (at) + 120);
    };
    EXPECT_NEAR (area (s.left, dl), wet, 1.0e-3);
    EXPECT_NEAR (area (s.right, dl + dr), wet * fb, 2.0e-3);
    EXPECT_NEAR (area (s.left, 2.0 * dl + dr), wet * fb * fb, 2.0e-3);
    EXPECT_NEAR (area (s.right, 2.0 * dl + 2.0 * dr), wet * fb * fb * fb, 2.0e-3);
}

INSTANTIATE_TEST_SUITE_P (Times, EchoTiming, ::testing::Values (
    EchoCase { 48000.0, 0.2f, 0.5f, false, 120.0, 0.07 + 0.85 * 0.2 },
    EchoCase { 48000.0, 1.0f, 1.0f, false, 120.0, 0.92 },
    EchoCase { 48000.0, 0.5f, 0.8f, true, 120.0, 0.75 },          // 1/4 dotted at 120 BPM
    EchoCase { 22050.0, 0.0f, 0.3f, false, 120.0, 0.07 },
    EchoCase { 192000.0, 0.6f, 0.6f, true, 90.0, 2.0 * 60.0 / 90.0 }));   // 1/2 at 90 BPM

TEST (EchoFx, DiesAwayEvenAtFullFeedbackAndWobble)
{
    const juce::ScopedNoDenormals noDenormals;   // as in the node: decaying lines would go subnormal
    auto shared = lineShared (48000.0);
    EchoFx echo;
    auto block = blockOf (48000.0, { 0.0f, 1.0f, 1.0f, 1.0f });
    Stereo s (48000 * 20);
    s.left[0] = 1.0f;
    echo.process (shared, block, s.left.data(), s.right.data(), s.size());
    float lastSecond = 0.0f;
    for (int i = s.size() - 48000; i < s.size(); ++i)
        lastSecond = std::max (lastSecond, std::abs (s.left[static_cast<std::size_t> (i)]));
    EXPECT_LT (lastSecond, 1.0e-3f);
    EXPECT_TRUE (allFinite (s.left));
}

//==============================================================================
TEST (ShimmerFx, MovesATonesEnergyAnOctaveUp)
{
    for (const auto sr : { 22050.0, 48000.0, 192000.0 })
    {
        auto shared = lineShared (sr);
        ShimmerFx shimmer;
        shimmer.prepare (sr);
        const auto block = blockOf (sr, { 0.0f, 0.0f, 1.0f, 1.0f });   // no feedback, bright, fully wet
        const auto order = sr > 100000.0 ? 17 : 16;
        const auto n = (1 << order) + static_cast<int> (0.5 * sr);
        auto s = sine (n, 440.0, sr, 0.3f);
        shimmer.process (shared, block, s.left.data(), s.right.data(), n);
        const auto start = n - (1 << order);
        // The grains' windows spread the octave into sidebands at the grain rate (15 Hz or more).
        const auto octave = bandEnergy (s.left, start, order, 780.0, 980.0, sr);
        const auto unison = bandEnergy (s.left, start, order, 390.0, 490.0, sr);
        const auto everything = bandEnergy (s.left, start, order, 0.0, sr / 2.0, sr);
        EXPECT_GT (octave, 0.8 * everything) << sr;
        EXPECT_LT (unison, 0.01 * octave) << sr;
    }
}

TEST (ShimmerFx, KeepsTheDrySignalInBlocksLongerThanItsScratch)
{
    constexpr double sr = 48000.0;
    const auto block = blockOf (sr, { 0.66f, 0.5f, 0.64f, 0.54f });
    const auto input = sine (3 * 8192, 220.0, sr, 0.5f);
    auto longBlocks = input, shortBlocks = input;

    auto sharedA = lineShared (sr);
    ShimmerFx a;
    a.prepare (sr);
    for (int start = 0; start < input.size(); start += 8192)
        a.process (sharedA, block, longBlocks.left.data() + start, longBlocks.right.data() + start, 8192);

    auto sharedB = lineShared (sr);
    ShimmerFx b;
    b.prepare (sr);
    for (int start = 0; start < input.size(); start += 1024)
        b.process (sharedB, block, shortBlocks.left.data() + start, shortBlocks.right.data() + start, 1024);

    for (int i = 0; i < input.size(); ++i)
        ASSERT_NEAR (longBlocks.left[static_cast<std::size_t> (i)], shortBlocks.left[static_cast<std::size_t> (i)], 1.0e-5f) << i;
}

// The shimmer computes a run's windows and tap positions ahead of its sample loop; this reference
// is the per-sample form (with the framework's reverb, which the shimmer's matches bit for bit),
// across the lines' end and at block sizes that split runs anywhere.
TEST (ShimmerFx, MatchesThePerSampleFormBitForBit)
{
    constexpr double sr = 44100.0;
    auto shared = lineShared (sr);
    const auto len = shared.lines.length();
    const auto firstWrite = len - 9000;
    shared.lines.write = firstWrite;
    ShimmerFx shimmer;
    shimmer.prepare (sr);
    const auto block = blockOf (sr, { 0.8f, 0.3f, 0.7f, 0.6f });
    std::mt19937 random (31);
    auto s = lineNoise (40000, random);
    const auto input = s;
    const auto blocks = lineBlocks (s.size(), 700, random);
    for (int start = 0; const auto n : blocks)
    {
        shimmer.process (shared, block, s.left.data() + start, s.right.data() + start, n);
        start += n;
    }

    const auto p0 = 0.8f, p1 = 0.3f, p2 = 0.7f;
    const auto a = std::clamp (0.06f + 0.88f * p2 * p2, 0.05f, 0.94f);
    const auto grain = ShimmerFx::grainLength (p1, sr, len);
    const auto grain2 = grain * (1.18 + 0.24 * p1);
    const auto fb = std::clamp (0.56f * p0, 0.0f, 0.68f) * (0.45f + 0.55f * p1);
    const auto grainGain = 0.28f + 1.15f * p0, scatterGain = 0.52f * p1;
    const auto tapE = (0.65 + 0.85 * p1) * grain, tapF = (0.55 + 0.9 * p1) * grain2;
    const auto mix = equalPowerMix (0.6f);
    juce::Reverb reverb;
    reverb.setSampleRate (sr);
    juce::Reverb::Parameters params;
    params.roomSize = std::clamp (0.45f + 0.35f * p0 + 0.18f * p1, 0.42f, 0.98f);
    params.damping = std::clamp (0.88f - 0.82f * p2, 0.04f, 0.88f);
    params.wetLevel = 0.82f;
    params.dryLevel = 0.32f;
    params.width = 0.55f + 0.45f * p1;
    params.freezeMode = 0.0f;
    std::vector<float> lineL ((std::size_t) len), lineR ((std::size_t) len);
    double ph1 = 0.0, ph2 = 0.0;
    float yL = 0.0f, yR = 0.0f;
    int w = firstWrite;
    Stereo expected = input;
    int start = 0;
    for (const auto n : blocks)
    {
        for (int i = start; i < start + n; ++i)
        {
            lineL[(std::size_t) w] = dsp::fastTanh (input.left[(std::size_t) i] + yR * fb);
            lineR[(std::size_t) w] = dsp::fastTanh (input.right[(std::size_t) i] + yL * fb);
            ph1 += 1.0 / grain;
            if (ph1 >= 1.0)
                ph1 -= 1.0;
            ph2 += 1.0 / grain2;
            if (ph2 >= 1.0)
                ph2 -= 1.0;
            const auto h1 = 0.5f - 0.5f * dsp::cosCycles (ph1), h2 = 0.5f - 0.5f * dsp::cosCycles (ph2);
            const auto o1 = ph1 + 0.5 >= 1.0 ? ph1 - 0.5 : ph1 + 0.5, o2 = ph2 + 0.5 >= 1.0 ? ph2 - 0.5 : ph2 + 0.5;
            const auto g1 = h1 * readLinear (lineL.data(), len, w - (1.0 - ph1) * grain)
                          + (1.0f - h1) * readLinear (lineL.data(), len, w - (1.0 - o1) * grain);
            const auto g2 = h2 * readLinear (lineR.data(), len, w - (1.0 - ph2) * grain2)
                          + (1.0f - h2) * readLinear (lineR.data(), len, w - (1.0 - o2) * grain2);
            const auto tE = readLinear (lineR.data(), len, w - tapE), tF = readLinear (lineL.data(), len, w - tapF);
            yL += (grainGain * g1 + scatterGain * tE - yL) * a;
            yR += (grainGain * g2 + scatterGain * tF - yR) * a;
            expected.left[(std::size_t) i] = yL;
            expected.right[(std::size_t) i] = yR;
            if (++w == len)
                w = 0;
        }
        reverb.setParameters (params);
        reverb.processStereo (expected.left.data() + start, expected.right.data() + start, n);
        for (int i = start; i < start + n; ++i)
        {
            const auto l = input.left[(std::size_t) i] * mix.dry + expected.left[(std::size_t) i] * (mix.wet * 1.15f);
            const auto r = input.right[(std::size_t) i] * mix.dry + expected.right[(std::size_t) i] * (mix.wet * 1.15f);
            ASSERT_EQ (std::bit_cast<std::uint32_t> (s.left[(std::size_t) i]), std::bit_cast<std::uint32_t> (l)) << i;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (s.right[(std::size_t) i]), std::bit_cast<std::uint32_t> (r)) << i;
        }
        start += n;
    }
}

TEST (ShimmerFx, EveryReadStaysInsideTheLineAtAnyRate)
{
    for (const auto rate : { 100.0, 500.0, 843.0, 1001.0, 1300.0, 48000.0, 768000.0 })
        for (const auto scatter : { 0.0f, 0.5f, 1.0f })
        {
            const auto len = static_cast<int> (2.5 * rate);
            const auto grain = ShimmerFx::grainLength (scatter, rate, len);
            const auto grain2 = grain * (1.18 + 0.24 * scatter);
            const auto longest = std::max ({ grain2, (0.65 + 0.85 * scatter) * grain, (0.55 + 0.9 * scatter) * grain2 });
            EXPECT_LT (longest, len - 1) << rate << " " << scatter;
            EXPECT_GE (grain, 1.0);
            if (len / 3 >= 1024)   // the line has room: the grain follows its formula
            {
                EXPECT_DOUBLE_EQ (grain, std::max ((0.065 + 0.145 * scatter) * rate, 1024.0)) << rate << " " << scatter;
            }
        }
}

//==============================================================================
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

//==============================================================================
struct ChorusCase { double sampleRate; float rate, depth; };

class ChorusDepth : public ::testing::TestWithParam<ChorusCase> {};

TEST_P (ChorusDepth, SwingsItsDelayByTheDepthAroundSixteenMilliseconds)
{
    const auto c = GetParam();
    const auto sr = c.sampleRate;
    auto shared = lineShared (sr);
    ChorusFx chorus;
    const auto block = blockOf (sr, { c.rate, c.depth, 0.0f, 1.0f });   // no spread, fully wet
    const auto period = sr / ChorusFx::rateHz (c.rate, false, 120.0);
    const auto n = static_cast<int> (0.05 * sr + 2.0 * period);

    // A ramp through linear interpolation comes out exactly as the ramp delayed by the tap.
    constexpr double slope = 1.0e-5;
    Stereo s (n);
    for (int i = 0; i < n; ++i)
        s.left[static_cast<std::size_t> (i)] = s.right[static_cast<std::size_t> (i)] = static_cast<float> (i * slope);
    chorus.process (shared, block, s.left.data(), s.right.data(), n);

    double shortest = 1.0e9, longest = 0.0;
    for (int i = static_cast<int> (0.05 * sr); i < n; ++i)
    {
        const auto delay = i - s.left[static_cast<std::size_t> (i)] / slope;
        shortest = std::min (shortest, delay);
        longest = std::max (longest, delay);
    }
    const auto swing = c.depth * 0.0062 * sr;
    EXPECT_NEAR (longest, 0.016 * sr + swing, 0.02 * swing + 0.05);
    EXPECT_NEAR (shortest, 0.016 * sr - swing, 0.02 * swing + 0.05);
}

INSTANTIATE_TEST_SUITE_P (Depths, ChorusDepth, ::testing::Values (
    ChorusCase { 48000.0, 0.28f, 0.6f }, ChorusCase { 48000.0, 1.0f, 1.0f }, ChorusCase { 22050.0, 0.5f, 0.3f },
    ChorusCase { 192000.0, 0.1f, 0.8f }, ChorusCase { 48000.0, 0.5f, 0.0f }));

TEST (ChorusFx, SpreadPutsTheRightTapInOppositePhaseAtFullSpread)
{
    constexpr double sr = 48000.0;
    auto shared = lineShared (sr);
    ChorusFx chorus;
    const auto block = blockOf (sr, { 0.5f, 1.0f, 1.0f, 1.0f });
    const auto n = 48000;
    constexpr double slope = 1.0e-5;
    Stereo s (n);
    for (int i = 0; i < n; ++i)
        s.left[static_cast<std::size_t> (i)] = s.right[static_cast<std::size_t> (i)] = static_cast<float> (i * slope);
    chorus.process (shared, block, s.left.data(), s.right.data(), n);
    // L = mid + side, R = mid - side with side = (tL - tR) / 2 * 1.8: recover both taps.
    for (int i = 2400; i < n; i += 97)
    {
        const auto l = s.left[static_cast<std::size_t> (i)], r = s.right[static_cast<std::size_t> (i)];
        const auto mid = 0.5 * (l + r), side = 0.5 * (l - r) / 1.8;
        const auto dL = i - (mid + side) / slope, dR = i - (mid - side) / slope;
        // right base 25 ms, left 16 ms; opposite swings cancel in the sum
        EXPECT_NEAR (dL + dR, (0.016 + 0.025) * sr, 0.5) << i;
    }
}

//==============================================================================
TEST (LineFx, AMixOfZeroPassesTheInputUntouched)
{
    constexpr double sr = 48000.0;
    const auto input = sine (8192, 330.0, sr, 0.6f);
    auto shared = lineShared (sr);
    EchoFx echo;
    ShimmerFx shimmer;
    shimmer.prepare (sr);
    CombFx comb;
    ChorusFx chorus;
    for (int which = 0; which < 4; ++which)
    {
        auto s = input;
        const auto block = blockOf (sr, { 0.5f, 0.9f, 0.5f, 0.0f });
        switch (which)
        {
            case 0: echo.process (shared, block, s.left.data(), s.right.data(), s.size()); break;
            case 1: shimmer.process (shared, block, s.left.data(), s.right.data(), s.size()); break;
            case 2: comb.process (shared, block, s.left.data(), s.right.data(), s.size()); break;
            default: chorus.process (shared, block, s.left.data(), s.right.data(), s.size()); break;
        }
        EXPECT_EQ (s.left, input.left) << which;
        EXPECT_EQ (s.right, input.right) << which;
    }
}

// The chorus writes a run's input first and reads its taps in a pass after (it has no feedback);
// this reference is the plain per-sample form, which it must match bit for bit at any block size,
// also while the write position and the taps wrap round the end of the lines, in either build of
// its kernel (and in the reference build, which runs that per-sample form itself).
struct ChorusReferenceCase { int startBeforeEnd; double phase; simd::Build build; };

class ChorusReference : public ::testing::TestWithParam<ChorusReferenceCase> {};

TEST_P (ChorusReference, MatchesThePerSampleFormBitForBit)
{
    constexpr double sr = 44100.0;
    auto shared = lineShared (sr);
    const auto len = shared.lines.length();
    const auto firstWrite = GetParam().startBeforeEnd > 0 ? len - GetParam().startBeforeEnd : 0;
    shared.lines.write = firstWrite;
    shared.modPhase = GetParam().phase;
    const simd::ScopedBuild only (GetParam().build);
    ChorusFx chorus;
    const auto block = blockOf (sr, { 0.7f, 0.8f, 0.6f, 0.55f });
    std::mt19937 random (23);
    auto s = lineNoise (60000, random);
    const auto input = s;
    for (int start = 0; const auto n : lineBlocks (s.size(), 900, random))
    {
        chorus.process (shared, block, s.left.data() + start, s.right.data() + start, n);
        start += n;
    }

    const auto step = ChorusFx::rateHz (0.7f, false, block.bpm) / sr;
    const auto width = 0.35f + 1.45f * 0.6f;
    const auto depthSec = 0.8f * 0.0062, baseL = 0.016, baseR = 0.016 + 0.009 * 0.6f, offset = 0.5 * 0.6f;
    const auto mix = equalPowerMix (0.55f);
    std::vector<float> lineL ((std::size_t) len), lineR ((std::size_t) len);
    double phase = GetParam().phase;
    int w = firstWrite;
    for (int i = 0; i < s.size(); ++i)
    {
        phase += step;
        if (phase >= 1.0)
            phase -= 1.0;
        const auto mL = dsp::sinCycles (phase) * depthSec, mR = dsp::sinCycles (phase + offset) * depthSec;
        const auto inL = input.left[(std::size_t) i], inR = input.right[(std::size_t) i];
        lineL[(std::size_t) w] = inL;
        lineR[(std::size_t) w] = inR;
        const auto tL = readLinear (lineL.data(), len, w - std::clamp ((baseL + mL) * sr, 1.0, (double) (len - 2)));
        const auto tR = readLinear (lineR.data(), len, w - std::clamp ((baseR + mR) * sr, 1.0, (double) (len - 2)));
        if (++w == len)
            w = 0;
        const auto mid = (tL + tR) * 0.5f, side = (tL - tR) * 0.5f * width;
        ASSERT_EQ (std::bit_cast<std::uint32_t> (s.left[(std::size_t) i]), std::bit_cast<std::uint32_t> (inL * mix.dry + (mid + side) * mix.wet)) << i;
        ASSERT_EQ (std::bit_cast<std::uint32_t> (s.right[(std::size_t) i]), std::bit_cast<std::uint32_t> (inR * mix.dry + (mid - side) * mix.wet)) << i;
    }
}

// From the start of the lines; writing across their end (and the taps after it); a phase that
// starts just short of a whole cycle; one left beyond a cycle by another algorithm.
INSTANTIATE_TEST_SUITE_P (Starts, ChorusReference, ::testing::Values (
    ChorusReferenceCase { 0, 0.0, simd::Build::wide }, ChorusReferenceCase { 7001, 0.25, simd::Build::wide },
    ChorusReferenceCase { 30000, 1.0 - 1e-12, simd::Build::wide }, ChorusReferenceCase { 0, 2.5, simd::Build::wide },
    ChorusReferenceCase { 0, 0.0, simd::Build::baseline }, ChorusReferenceCase { 7001, 0.25, simd::Build::baseline },
    ChorusReferenceCase { 30000, 1.0 - 1e-12, simd::Build::baseline }, ChorusReferenceCase { 0, 0.0, simd::Build::reference }));

/** The echo's lines and feedback in the per-sample form: the taps for a left delay and a wobble
    in seconds, then the crossed feedback written behind them. */
struct EchoReferenceLines
{
    int len, w;
    std::vector<float> left, right;
    float stateL = 0.0f, stateR = 0.0f;

    EchoReferenceLines (int length, int write) : len (length), w (write), left ((std::size_t) length), right ((std::size_t) length) {}

    std::pair<float, float> step (float inL, float inR, double time, double wob, double sr, float fb)
    {
        const auto tapL = readLinear (left.data(), len, w - std::clamp ((time + wob) * sr, 1.0, (double) (len - 2)));
        const auto tapR = readLinear (right.data(), len, w - std::clamp ((0.75 * time - wob) * sr, 1.0, (double) (len - 2)));
        stateL += (tapL - stateL) * 0.35f;
        stateR += (tapR - stateR) * 0.35f;
        left[(std::size_t) w] = inL + stateR * fb;
        right[(std::size_t) w] = inR + stateL * fb;
        if (++w == len)
            w = 0;
        return { tapL, tapR };
    }
};

// The echo splits a run's tap positions ahead of its feedback loop, and holds a glide that has
// arrived; against the per-sample form with the same series sine it is the same bit for bit,
// through a glide to a new time, across the lines' end and at block sizes that split runs anywhere.
TEST (EchoFx, MatchesThePerSampleFormBitForBit)
{
    constexpr double sr = 44100.0;
    auto shared = lineShared (sr);
    const auto len = shared.lines.length();
    const auto firstWrite = len - 30000;
    shared.lines.write = firstWrite;
    shared.modPhase = 0.9;
    EchoFx echo;
    const std::array<std::array<float, 4>, 2> settings {{ { 0.2f, 0.9f, 0.7f, 0.6f }, { 0.05f, 0.9f, 0.7f, 0.6f } }};
    std::mt19937 random (37);
    auto s = lineNoise (90000, random);
    const auto input = s;
    const auto blocks = lineBlocks (s.size(), 700, random);
    for (int start = 0; const auto n : blocks)
    {
        echo.process (shared, blockOf (sr, settings[start < 40000 ? 0 : 1]), s.left.data() + start, s.right.data() + start, n);
        start += n;
    }

    const auto k = 1.0 - std::exp (-1.0 / (0.045 * sr));
    const auto fb = std::clamp (0.78f * 0.9f, 0.0f, 0.8f);
    const auto wobbleSec = 0.7f * 0.0035;
    auto mix = equalPowerMix (0.6f);
    mix.wet *= 1.08f;
    EchoReferenceLines lines (len, firstWrite);
    double phase = 0.9, time = EchoFx::targetSeconds (0.2f, false, 120.0);
    int start = 0;
    for (const auto n : blocks)
    {
        const auto target = EchoFx::targetSeconds (settings[start < 40000 ? 0 : 1][0], false, 120.0);
        for (int i = start; i < start + n; ++i)
        {
            time += (target - time) * k;
            phase += 0.58 / sr;
            if (phase >= 1.0)
                phase -= 1.0;
            const auto inL = input.left[(std::size_t) i], inR = input.right[(std::size_t) i];
            const auto [tapL, tapR] = lines.step (inL, inR, time, dsp::sinCycles (phase) * wobbleSec, sr, fb);
            ASSERT_EQ (std::bit_cast<std::uint32_t> (s.left[(std::size_t) i]), std::bit_cast<std::uint32_t> (inL * mix.dry + tapL * mix.wet)) << i;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (s.right[(std::size_t) i]), std::bit_cast<std::uint32_t> (inR * mix.dry + tapR * mix.wet)) << i;
        }
        start += n;
    }
}

// The echo reads its taps a run at a time and takes its wobble from the series sine; against the
// per-sample form with the library's sine it differs only by where the taps sit, by at most
// 5e-7 × the wobble depth: for a 1 kHz tone at 0.5 that is under 6e-6 a tap, a few times that
// through the feedback.
TEST (EchoFx, StaysWithinTheSeriesSinesErrorOfThePerSampleForm)
{
    constexpr double sr = 48000.0;
    auto shared = lineShared (sr);
    const auto len = shared.lines.length();
    EchoFx echo;
    const auto block = blockOf (sr, { 0.1f, 1.0f, 1.0f, 0.6f });   // short, full feedback and wobble
    auto s = sine (96000, 1000.0, sr, 0.5f);
    const auto input = s;
    std::mt19937 random (29);
    std::uniform_int_distribution<int> sizes (1, 900);
    for (int start = 0; start < s.size();)
    {
        const auto n = std::min (sizes (random), s.size() - start);
        echo.process (shared, block, s.left.data() + start, s.right.data() + start, n);
        start += n;
    }

    const auto time = EchoFx::targetSeconds (0.1f, false, 120.0);
    const auto fb = std::clamp (0.78f * 1.0f, 0.0f, 0.8f);
    const auto wobbleSec = 1.0f * 0.0035;
    auto mix = equalPowerMix (0.6f);
    mix.wet *= 1.08f;
    EchoReferenceLines lines (len, 0);
    double phase = 0.0, worst = 0.0;
    for (int i = 0; i < s.size(); ++i)
    {
        phase += 0.58 / sr;
        if (phase >= 1.0)
            phase -= 1.0;
        const auto inL = input.left[(std::size_t) i], inR = input.right[(std::size_t) i];
        const auto [tapL, tapR] = lines.step (inL, inR, time, std::sin (2.0 * kPi * phase) * wobbleSec, sr, fb);
        worst = std::max (worst, (double) std::abs (s.left[(std::size_t) i] - (inL * mix.dry + tapL * mix.wet)));
        worst = std::max (worst, (double) std::abs (s.right[(std::size_t) i] - (inR * mix.dry + tapR * mix.wet)));
    }
    EXPECT_LT (worst, 3.0e-5);
    EXPECT_GT (worst, 0.0);   // the taps do move with the wobble
}

} // namespace
} // namespace pelun::sulvo::fx::test
