// Delay-line reads a run at a time against the one-tap read they stand in for.
#include "effects/shared/LineRuns.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

namespace pelun::sulvo::fx::test
{
namespace
{

std::uint32_t lineRunBits (float x) { return std::bit_cast<std::uint32_t> (x); }

struct LineRunCase { const char* what; int length; int write; double delayFrom, delayTo; };

class LineRunMatchesReadLinear : public ::testing::TestWithParam<LineRunCase> {};

// Every position w - d a delay algorithm can ask for, with w anywhere on the line: the run gives
// readLinear's value bit for bit, across the wrap below zero and over the last sample's
// interpolation towards the first.
TEST_P (LineRunMatchesReadLinear, BitForBitForEveryRunLength)
{
    const auto c = GetParam();
    std::vector<float> line ((std::size_t) c.length);
    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (auto& x : line)
        x = noise (random);
    line[0] = -0.0f;
    std::uniform_real_distribution<double> delays (c.delayFrom, c.delayTo);
    for (int n = 1; n <= kLineRunLength; n += (n < 8 ? 1 : 13))
    {
        std::vector<double> q ((std::size_t) n);
        for (int k = 0; k < n; ++k)
            q[(std::size_t) k] = (c.write + k) % c.length - delays (random);
        std::vector<float> out ((std::size_t) n);
        readLinearRun (line.data(), c.length, q.data(), out.data(), n);
        for (int k = 0; k < n; ++k)
            ASSERT_EQ (lineRunBits (out[(std::size_t) k]), lineRunBits (dsp::readLinear (line.data(), c.length, q[(std::size_t) k])))
                << c.what << " n " << n << " k " << k << " q " << q[(std::size_t) k];
    }
}

INSTANTIATE_TEST_SUITE_P (Positions, LineRunMatchesReadLinear, ::testing::Values (
    LineRunCase { "inside the line", 1000, 900, 1.0, 700.0 },
    LineRunCase { "behind a write position near 0", 1000, 3, 1.0, 40.0 },
    LineRunCase { "across the line's end", 1000, 960, 0.25, 1.0 },
    LineRunCase { "the longest delays", 1000, 10, 990.0, 998.0 },
    LineRunCase { "whole delays", 1000, 0, 1.0, 1.0 },
    LineRunCase { "tiny delays", 997, 0, 0.0, 1e-9 }));

// A position a hair below zero wraps to the length itself once rounded; readLinear reads the first
// sample there.
TEST (LineRun, APositionThatRoundsUpToTheLengthReadsTheFirstSample)
{
    std::vector<float> line { 0.25f, 0.5f, 0.75f, 1.0f, 2.0f };
    const std::vector<double> q { -1e-300, -3.0, -0.5, 4.0 };
    std::vector<float> out (q.size());
    readLinearRun (line.data(), 5, q.data(), out.data(), (int) q.size());
    for (std::size_t k = 0; k < q.size(); ++k)
        EXPECT_EQ (lineRunBits (out[k]), lineRunBits (dsp::readLinear (line.data(), 5, q[k]))) << k;
    EXPECT_EQ (out[0], 0.25f);
    EXPECT_EQ (out[3], 2.0f + (0.25f - 2.0f) * 0.0f);
}

} // namespace
} // namespace pelun::sulvo::fx::test
