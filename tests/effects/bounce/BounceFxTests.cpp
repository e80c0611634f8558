// The bouncing-ball echo on its own: where its taps land and how loud.
#include "effects/bounce/BounceFx.h"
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

TEST (BounceFx, TapsLandAtTheirTimesWithTheirGains)
{
    auto shared = sharedFor();
    BounceFx fx;
    Stereo s (40000);
    s.left[0] = s.right[0] = 0.1f;
    run (fx, shared, blockOf ({ 0.5f, 0.0f, 1.0f, 1.0f }), s);   // no feedback, brightest tone
    // The first left tap at 0.21 × 1.225 s, through a one-pole of 0.94.
    const auto at = static_cast<int> (std::round (0.21 * 1.225 * kRate));
    const auto wet = 1.1 * std::sin (kPi / 2.0);
    EXPECT_NEAR (s.left[(std::size_t) at], 0.1 * 0.74 * 0.45 * 0.94 * wet, 2.0e-3);
    EXPECT_NEAR (s.left[(std::size_t) (at - 5)], 0.0, 1.0e-6);
}

} // namespace
} // namespace pelun::sulvo::fx::test
