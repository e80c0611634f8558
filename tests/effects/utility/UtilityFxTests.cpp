// The utility on its own: gain, pan, width, the switches and the high-pass.
#include "effects/utility/UtilityFx.h"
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

// Checks the utility's gain stages against hand-worked figures, then its high-pass on a steady
// signal. A case holds four parameters (gain, pan, width, high-pass), the switch bits, one
// constant level per input channel and the two levels expected out. Constant inputs let a single
// late sample stand for the whole result.
struct UtilityCase { std::array<float, 4> p; int bits; float inL, inR; float outL, outR; };

class UtilityGains : public ::testing::TestWithParam<UtilityCase> {};

TEST_P (UtilityGains, AppliesGainPanWidthAndBits)
{
    const auto c = GetParam();
    auto shared = sharedFor();
    UtilityFx fx;
    Stereo s (16);
    std::fill (s.left.begin(), s.left.end(), c.inL);
    std::fill (s.right.begin(), s.right.end(), c.inR);
    run (fx, shared, blockOf ({ c.p[0], c.p[1], c.p[2], c.p[3] }, c.bits), s);
    EXPECT_NEAR (s.left.back(), c.outL, 1.0e-4f);
    EXPECT_NEAR (s.right.back(), c.outR, 1.0e-4f);
}

// Even a centred pan scales by this factor, so it appears in each expectation except the hard-left
// one.
constexpr float kUnity = 0.99985f;   // 1.414 × cos(π/4)
// Gain 0 means -24 dB (about 0.063) and gain 1 means +12 dB (about 3.98), while 0.5 is 0 dB, so
// the two halves of the control cover different spans.
const float kMinus24 = std::pow (10.0f, -24.0f / 20.0f);
const float kPlus12 = std::pow (10.0f, 12.0f / 20.0f);

// Width works on mid and side: 0.3 and -0.2 give mid 0.05 and side 0.25. Width 0 leaves 0.05 on
// both sides, width 1 doubles the side to give 0.55 and -0.45, and bit 4 yields the mid alone even
// at full width. Bits 1 and 2 together swap the channels and flip their signs, hence 0.2 and -0.3.
INSTANTIATE_TEST_SUITE_P (Cases, UtilityGains, ::testing::Values (
    UtilityCase { { 0.5f, 0.5f, 0.5f, 0.0f }, 0, 0.3f, -0.2f, 0.3f * kUnity, -0.2f * kUnity },
    UtilityCase { { 0.0f, 0.5f, 0.5f, 0.0f }, 0, 0.3f, -0.2f, 0.3f * kUnity * kMinus24, -0.2f * kUnity * kMinus24 },
    UtilityCase { { 1.0f, 0.5f, 0.5f, 0.0f }, 0, 0.1f, -0.2f, 0.1f * kUnity * kPlus12, -0.2f * kUnity * kPlus12 },
    UtilityCase { { 0.5f, 0.5f, 0.5f, 0.0f }, 1 | 2, 0.3f, -0.2f, 0.2f * kUnity, -0.3f * kUnity },
    UtilityCase { { 0.5f, 0.5f, 0.0f, 0.0f }, 0, 0.3f, -0.2f, 0.05f * kUnity, 0.05f * kUnity },
    UtilityCase { { 0.5f, 0.5f, 1.0f, 0.0f }, 4, 0.3f, -0.2f, 0.05f * kUnity, 0.05f * kUnity },
    UtilityCase { { 0.5f, 0.5f, 1.0f, 0.0f }, 0, 0.3f, -0.2f, 0.55f * kUnity, -0.45f * kUnity },
    UtilityCase { { 0.5f, 0.0f, 0.5f, 0.0f }, 0, 0.3f, 0.3f, 0.3f * 1.414f, 0.0f }));

TEST (UtilityFx, HighPassRemovesSteadyOffset)
{
    auto shared = sharedFor();
    UtilityFx fx;
    auto s = constant (48000, 0.5f);
    run (fx, shared, blockOf ({ 0.5f, 0.5f, 0.5f, 1.0f }), s);
    // Only the last sample is read, because the filter passes the step at the start and needs time
    // to settle towards zero.
    EXPECT_NEAR (s.left.back(), 0.0f, 1.0e-5f);
}

} // namespace
} // namespace pelun::sulvo::fx::test
