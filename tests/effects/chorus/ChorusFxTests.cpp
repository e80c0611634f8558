// The chorus on its own: its depth, its spread and its per-sample form in either build.
#include "effects/chorus/ChorusFx.h"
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

} // namespace
} // namespace pelun::sulvo::fx::test
