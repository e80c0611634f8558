// The compressor on its own: its reduction and its meter.
#include "effects/comp/CompFx.h"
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

struct CompCase { float thresh, ratio, level; };

class CompReduction : public ::testing::TestWithParam<CompCase> {};

// A steady level: the follower settles on it and the reduction is (level - threshold) × (1 - 1/ratio).
TEST_P (CompReduction, FollowsThresholdAndRatio)
{
    const auto c = GetParam();
    auto shared = sharedFor();
    CompFx fx;
    auto s = constant (48000, c.level);
    const auto block = blockOf ({ c.thresh, c.ratio, 0.0f, 0.25f });   // no drive, 0 dB makeup
    run (fx, shared, block, s);
    const auto levelDb = dbOf (c.level);
    const auto reduction = std::max (levelDb - CompFx::thresholdDb (c.thresh), 0.0) * (1.0 - 1.0 / CompFx::ratio (c.ratio));
    EXPECT_NEAR (s.left.back(), std::tanh (c.level * std::pow (10.0, -reduction / 20.0)), 1.0e-4);
    EXPECT_NEAR (fx.meterValue(), std::min (reduction / 18.0, 1.0), 1.0e-3);
}

INSTANTIATE_TEST_SUITE_P (Cases, CompReduction, ::testing::Values (
    CompCase { 0.5f, 0.0f, 0.5f },
    CompCase { 0.5f, 1.0f, 0.5f },
    CompCase { 0.2f, 0.38f, 0.8f },
    CompCase { 1.0f, 0.5f, 0.9f }));    // threshold 0 dB: no reduction

TEST (CompFx, MeterDecaysToZeroInSilence)
{
    auto shared = sharedFor();
    CompFx fx;
    auto loud = constant (4800, 0.8f);
    run (fx, shared, blockOf ({ 0.2f, 0.5f, 0.0f, 0.25f }), loud);
    ASSERT_GT (fx.meterValue(), 0.1f);
    for (int b = 0; b < 200; ++b)
    {
        Stereo quiet (512);
        run (fx, shared, blockOf ({ 0.2f, 0.5f, 0.0f, 0.25f }), quiet);
    }
    EXPECT_EQ (fx.meterValue(), 0.0f);
}

} // namespace
} // namespace pelun::sulvo::fx::test
