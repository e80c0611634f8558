// The worn media on their own: levels, hold, delay, runs against samples, and silence.
#include "effects/degrade/DegradeFx.h"
#include "effects/FxAlgorithmTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace pelun::sulvo::fx::test
{
namespace
{

TEST (DegradeFx, LevelsAndHoldStepFollowTheirControls)
{
    EXPECT_EQ (DegradeFx::levels (0.0f), 32768.0);
    EXPECT_NEAR (DegradeFx::levels (0.5f), 28.07, 0.01);
    EXPECT_NEAR (DegradeFx::levels (1.0f), std::sqrt (2.0), 1.0e-9);
    EXPECT_EQ (DegradeFx::holdStep (0.0f, kRate), 1.0);
    EXPECT_NEAR (DegradeFx::holdStep (0.5f, kRate), 0.0875, 1.0e-4);
    EXPECT_NEAR (DegradeFx::holdStep (1.0f, kRate), 400.0 / kRate, 1.0e-12);
}

struct QuantiseCase { float bits; float amplitude; bool silent; };

class DegradeBits : public ::testing::TestWithParam<QuantiseCase> {};

// Crush mode has no dither: a tone under half a step rounds to silence, one above does not.
TEST_P (DegradeBits, ToneUnderHalfAStepRoundsAway)
{
    const auto c = GetParam();
    auto shared = sharedFor();
    DegradeFx fx;
    auto s = sine (9600, 300.0, kRate, c.amplitude);
    run (fx, shared, blockOf ({ c.bits, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f }, static_cast<int> (DegradeMode::crush)), s);
    const auto peak = *std::max_element (s.left.begin() + 1000, s.left.end());
    if (c.silent)
        EXPECT_EQ (peak, 0.0f);
    else
        EXPECT_GT (peak, 0.5f * c.amplitude);
}

INSTANTIATE_TEST_SUITE_P (Cases, DegradeBits, ::testing::Values (
    QuantiseCase { 1.0f, 0.3f, true },     // 1.41 levels: steps of 0.707
    QuantiseCase { 1.0f, 0.6f, false },
    QuantiseCase { 0.5f, 0.015f, true },   // 28.07 levels: steps of 0.0356
    QuantiseCase { 0.5f, 0.05f, false },
    QuantiseCase { 0.0f, 0.015f, false }));

TEST (DegradeFx, RateReductionFoldsAToneDownAroundTheHoldRate)
{
    const auto foldedEnergy = [] (float rate)
    {
        auto shared = sharedFor();
        DegradeFx fx;
        auto s = sine (16384, 1000.0, kRate, 0.1f);
        run (fx, shared, blockOf ({ 0.0f, rate, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f }, static_cast<int> (DegradeMode::crush)), s);
        // Held at 400 Hz, 1000 Hz folds to 200 Hz.
        return bandEnergy (s.left, 8192, 13, 180.0, 220.0, kRate) / bandEnergy (s.left, 8192, 13, 980.0, 1020.0, kRate);
    };
    EXPECT_GT (foldedEnergy (1.0f), 0.05);
    EXPECT_LT (foldedEnergy (0.0f), 1.0e-4);
}

TEST (DegradeFx, WithoutModulationTheWetIsTheDryDelayedTenMilliseconds)
{
    auto shared = sharedFor();
    DegradeFx fx;
    Stereo s (2000);
    s.left[0] = s.right[0] = 1.0f;
    run (fx, shared, blockOf ({ 0.0f, 0.0f, 0.0f, 0.3f, 0.0f, 0.64f, 0.0f }), s);   // mix 0: all dry
    EXPECT_EQ (s.left[480], 1.0f);
    EXPECT_EQ (s.left[479], 0.0f);
}

// The degrade writes a run's input first and reads its taps, saturator and output stage in passes;
// runs of one sample are the plain per-sample order. Both must give the same bits in every mode,
// with and without the crusher's and the noise's random draws, at block sizes that split runs
// anywhere and across the lines' end.
struct DegradeRunCase { int mode; std::array<float, 7> p; };

class DegradeRuns : public ::testing::TestWithParam<DegradeRunCase> {};

TEST_P (DegradeRuns, MatchSampleBySampleRenderingBitForBit)
{
    const auto c = GetParam();
    const auto block = [&]
    {
        FxBlock b;
        b.sampleRate = kRate;
        std::copy (c.p.begin(), c.p.end(), b.p.begin());
        b.subMode = c.mode;
        return b;
    }();
    auto runs = sharedFor(), samples = sharedFor();
    runs.lines.write = samples.lines.write = runs.lines.length() - 9000;
    DegradeFx a, b;
    b.setRunLength (1);
    std::mt19937 random (41);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::uniform_int_distribution<int> sizes (1, 600);
    Stereo x (30000);
    for (int i = 0; i < x.size(); ++i)
    {
        x.left[(std::size_t) i] = noise (random);
        x.right[(std::size_t) i] = noise (random);
    }
    auto y = x;
    for (int start = 0; start < x.size();)
    {
        const auto n = std::min (sizes (random), x.size() - start);
        a.process (runs, block, x.left.data() + start, x.right.data() + start, n);
        b.process (samples, block, y.left.data() + start, y.right.data() + start, n);
        start += n;
    }
    for (int i = 0; i < x.size(); ++i)
    {
        ASSERT_EQ (std::bit_cast<std::uint32_t> (x.left[(std::size_t) i]), std::bit_cast<std::uint32_t> (y.left[(std::size_t) i])) << i;
        ASSERT_EQ (std::bit_cast<std::uint32_t> (x.right[(std::size_t) i]), std::bit_cast<std::uint32_t> (y.right[(std::size_t) i])) << i;
    }
}

// Defaults; deep wow, drive and noise; the crusher quantising and holding; no modulation.
INSTANTIATE_TEST_SUITE_P (ModesAndSettings, DegradeRuns, ::testing::Values (
    DegradeRunCase { 0, { 0.0f, 0.0f, 0.34f, 0.3f, 0.22f, 0.64f, 1.0f } },
    DegradeRunCase { 0, { 0.6f, 0.5f, 1.0f, 0.9f, 0.9f, 0.3f, 0.7f } },
    DegradeRunCase { 1, { 0.0f, 0.0f, 1.0f, 1.0f, 0.6f, 0.64f, 0.8f } },
    DegradeRunCase { 1, { 0.7f, 0.6f, 0.5f, 0.5f, 0.3f, 0.9f, 1.0f } },
    DegradeRunCase { 2, { 0.0f, 0.0f, 1.0f, 0.6f, 1.0f, 0.5f, 0.6f } },
    DegradeRunCase { 2, { 0.3f, 0.8f, 0.0f, 0.4f, 0.5f, 0.7f, 1.0f } },
    DegradeRunCase { 3, { 0.0f, 0.0f, 1.0f, 0.8f, 0.9f, 0.4f, 1.0f } },
    DegradeRunCase { 3, { 0.5f, 0.3f, 0.7f, 0.2f, 0.0f, 0.6f, 0.5f } }));

// Silence in, and without noise a steady output (VHS keeps the offset of its head bias).
TEST (DegradeFx, NoNoiseLeavesSilenceSteadyInEveryMode)
{
    for (int mode = 0; mode < 4; ++mode)
        for (const float noise : { 0.0f, 0.8f })
        {
            auto shared = sharedFor();
            DegradeFx fx;
            Stereo s (48000);
            run (fx, shared, blockOf ({ 0.0f, 0.0f, 0.34f, 0.3f, noise, 0.64f, 1.0f }, mode), s);
            const auto jump = largestJump (s.left, 24000, 48000);
            if (noise == 0.0f)
                EXPECT_LT (jump, 1.0e-7f) << mode;
            else
                EXPECT_GT (jump, 1.0e-4f) << mode;
            if (noise == 0.0f && mode != static_cast<int> (DegradeMode::vhs))
                EXPECT_EQ (s.left.back(), 0.0f) << mode;
            EXPECT_TRUE (allFinite (s.left) && allFinite (s.right)) << mode;
        }
}

} // namespace
} // namespace pelun::sulvo::fx::test
