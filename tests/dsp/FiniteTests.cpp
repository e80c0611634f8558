// The one rule for values that may not be finite: a finite value passes with every bit, anything
// else becomes the fallback (0 unless given).
#include "dsp/Finite.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace pelun::sulvo::dsp
{
namespace
{
using Limits = std::numeric_limits<float>;

struct FiniteCase { float value; float fallback; float expected; };

class FiniteOr : public ::testing::TestWithParam<FiniteCase> {};

TEST_P (FiniteOr, KeepsFiniteValuesBitForBitAndReplacesTheRest)
{
    const auto [value, fallback, expected] = GetParam();
    EXPECT_EQ (std::bit_cast<std::uint32_t> (finiteOr (value, fallback)), std::bit_cast<std::uint32_t> (expected)) << value;
}

INSTANTIATE_TEST_SUITE_P (Values, FiniteOr, ::testing::Values (
    FiniteCase { 0.25f, 7.0f, 0.25f },
    FiniteCase { -0.0f, 7.0f, -0.0f },                                 // the sign of zero stays
    FiniteCase { Limits::denorm_min(), 7.0f, Limits::denorm_min() },   // so does a denormal
    FiniteCase { Limits::max(), 7.0f, Limits::max() },
    FiniteCase { -Limits::max(), 7.0f, -Limits::max() },
    FiniteCase { Limits::quiet_NaN(), 7.0f, 7.0f },
    FiniteCase { -Limits::quiet_NaN(), -1.0f, -1.0f },
    FiniteCase { Limits::infinity(), 0.5f, 0.5f },
    FiniteCase { -Limits::infinity(), 0.5f, 0.5f }));

TEST (FiniteOrZero, IsTheFallbackWhenNoneIsGiven)
{
    EXPECT_EQ (finiteOr (Limits::quiet_NaN()), 0.0f);
    EXPECT_FALSE (std::signbit (finiteOr (-Limits::infinity())));
    EXPECT_EQ (finiteOr (-3.5f), -3.5f);
}

} // namespace
} // namespace pelun::sulvo::dsp
