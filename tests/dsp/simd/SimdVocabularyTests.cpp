// The vector vocabulary: its operations give what the scalar forms give, lane by lane; the build
// choice follows the override; and no compiler builtin or intrinsic lives outside dsp/simd.
#include "dsp/simd/Dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace pelun::sulvo::simd
{
namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Pairs where std::min and std::max pick by position: equal values of either sign, and NaN first
// or second.
struct MinMaxCase { float a, b; };

class SimdMinMax : public ::testing::TestWithParam<MinMaxCase> {};

TEST_P (SimdMinMax, GiveTheBitsOfStdMinAndMaxInEveryWidth)
{
    const auto [a, b] = GetParam();
    const auto bits = [] (auto x) { return std::bit_cast<std::uint32_t> (float (x)); };
    // Filled lane by lane: broadcast adds to zero lanes, which makes -0 a +0.
    const auto four = [] (float x) { return Lanes<float, 4> { x, x, x, x }; };
    const auto eight = [] (float x) { return Lanes<float, 8> { x, x, x, x, x, x, x, x }; };
    EXPECT_EQ (bits (minOf (four (a), four (b))[2]), bits (std::min (a, b)));
    EXPECT_EQ (bits (maxOf (four (a), four (b))[2]), bits (std::max (a, b)));
    EXPECT_EQ (bits (minOf (eight (a), eight (b))[6]), bits (std::min (a, b)));
    EXPECT_EQ (bits (maxOf (eight (a), eight (b))[6]), bits (std::max (a, b)));
    const auto pair = minOf (Lanes<double, 2> { a, a }, Lanes<double, 2> { b, b });
    EXPECT_EQ (std::bit_cast<std::uint64_t> (pair[1]), std::bit_cast<std::uint64_t> (std::min (double (a), double (b))));
    const auto clamped = clamp (four (a), -1.0f, 1.0f)[0];
    EXPECT_EQ (bits (clamped), bits (std::isnan (a) ? a : std::clamp (a, -1.0f, 1.0f)));
}

INSTANTIATE_TEST_SUITE_P (Pairs, SimdMinMax, ::testing::Values (
    MinMaxCase { 1.0f, 2.0f }, MinMaxCase { 2.0f, 1.0f }, MinMaxCase { 0.0f, -0.0f }, MinMaxCase { -0.0f, 0.0f },
    MinMaxCase { nan, 1.0f }, MinMaxCase { 1.0f, nan }, MinMaxCase { -inf, inf }, MinMaxCase { 3.0f, -7.5f }));

TEST (SimdBroadcast, FillsEveryLaneAsZeroPlusTheValue)
{
    const auto x = broadcast<4> (-1.5f);
    EXPECT_TRUE (x[0] == -1.5f && x[3] == -1.5f);
    EXPECT_FALSE (std::signbit (broadcast<8> (-0.0f)[5]));   // 0 + -0 is +0
    EXPECT_EQ ((broadcast<Lanes<double, 4>> (2.0)[3]), 2.0);
}

TEST (SimdConversions, WidenNarrowTruncateAndHalvesKeepEachLane)
{
    const Lanes<float, 4> x { -2.75f, -0.5f, 1.0e-30f, 2147483520.0f };
    const auto wide = widen (x);
    const auto fast = widen<Baseline> (x);
    for (int j = 0; j < 4; ++j)
    {
        EXPECT_EQ (wide[j], double (x[j]));
        EXPECT_EQ (fast[j], double (x[j]));
        EXPECT_EQ (narrow (wide)[j], x[j]);
        EXPECT_EQ (truncateToInt (x)[j], static_cast<int> (x[j]));
        EXPECT_EQ (truncated (x)[j], truncated (x[j]));
    }
    const auto both = concat (x, x * 2.0f);
    EXPECT_EQ (both[5], x[1] * 2.0f);
    EXPECT_EQ (lowHalf (both)[3], x[3]);
    EXPECT_EQ (highHalf (both)[0], x[0] * 2.0f);
    EXPECT_EQ (highHalf (wide)[1], double (x[3]));
}

TEST (SimdBits, MagnitudeSelectAndMasksWorkOnTheBits)
{
    const Lanes<float, 4> x { -0.0f, -3.0f, nan, -inf };
    const auto m = magnitude (x);
    EXPECT_EQ (std::bit_cast<std::uint32_t> (m[0]), 0u);
    EXPECT_EQ (m[1], 3.0f);
    EXPECT_TRUE (std::isnan (m[2]) && ! std::signbit (m[2]));
    EXPECT_EQ (m[3], inf);
    const auto finite = magnitude (x) <= std::numeric_limits<float>::max();
    EXPECT_EQ (onlyWhere (finite, x)[1], -3.0f);
    EXPECT_EQ (std::bit_cast<std::uint32_t> (onlyWhere (finite, x)[3]), 0u);
    EXPECT_EQ (select (finite, x, broadcast<4> (9.0f))[2], 9.0f);
    EXPECT_TRUE (anyOf (finite));
    EXPECT_FALSE (anyOf (Lanes<int, 4> {}));
    const auto p = Lanes<double, 2> { 0.25, 1.5 };
    EXPECT_EQ (minusWhere (p, p >= 1.0, broadcast<2> (1.0))[1], 0.5);
    EXPECT_EQ (plusWhere (p, p < 1.0, broadcast<2> (1.0))[0], 1.25);
}

TEST (SimdTranspose, TurnsRowsIntoColumnsInBothSizes)
{
    Lanes<float, 8> rows[8];
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            rows[i][j] = float (10 * i + j);
    transpose (rows);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ (rows[j][i], float (10 * i + j)) << i << ", " << j;

    Lanes<float, 4> a { 0, 1, 2, 3 }, b { 10, 11, 12, 13 }, c { 20, 21, 22, 23 }, d { 30, 31, 32, 33 };
    transpose (a, b, c, d);
    const Lanes<float, 4> columns[4] { a, b, c, d };
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ (columns[j][i], float (10 * i + j)) << i << ", " << j;
}

template <typename Isa>
struct WhichBuild
{
    static void run (bool& wideRan) noexcept { wideRan = Isa::wide; }
};

TEST (SimdDispatch, TheOverrideChoosesTheBuildAndEndsWithItsScope)
{
    const auto chosen = chosenBuild();
    EXPECT_EQ (chosen, wideAvailable() ? Build::wide : Build::baseline);
    bool wideRan = ! wideAvailable();
    run<WhichBuild> (wideRan);
    EXPECT_EQ (wideRan, wideAvailable());
    {
        const ScopedBuild only (Build::baseline);
        EXPECT_EQ (chosenBuild(), Build::baseline);
        run<WhichBuild> (wideRan);
        EXPECT_FALSE (wideRan);
        {
            const ScopedBuild inner (Build::reference);
            EXPECT_EQ (chosenBuild(), Build::reference);
        }
        EXPECT_EQ (chosenBuild(), Build::baseline);
    }
    {
        // A processor without the wide instructions runs the baseline build when asked for wide.
        const ScopedBuild only (Build::wide);
        EXPECT_EQ (chosenBuild(), wideAvailable() ? Build::wide : Build::baseline);
    }
    EXPECT_EQ (chosenBuild(), chosen);
}

// Builtins, intrinsics and vector attributes live in dsp/simd only, so that a kernel reads in one
// vocabulary and what is x86-only stays in one file. The benchmarks are held to it too: a kernel
// timed there is today's, written in the same words.
TEST (SimdVocabulary, NoBuiltinOrIntrinsicOutsideItsFolder)
{
    const char* root = std::getenv ("SULVO_SOURCE_DIR");
    ASSERT_NE (root, nullptr);
    const auto project = std::filesystem::path (root);
    const auto allowed = project / "src" / "dsp" / "simd";
    ASSERT_TRUE (std::filesystem::is_directory (allowed));
    const std::vector<std::string> words { "__builtin", "_mm_", "_mm256", "__m128", "__m256", "intrin.h",
                                           "vector_size", "__attribute__", "__vector" };
    struct Folder { std::string name; int minimumFiles; };
    for (const auto& [name, minimumFiles] : { Folder { "src", 100 }, Folder { "bench", 40 } })
    {
        const auto folder = project / name;
        ASSERT_TRUE (std::filesystem::is_directory (folder)) << name;
        std::vector<std::string> found;
        int scanned = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator (folder))
        {
            const auto& path = entry.path();
            const auto ext = path.extension().string();
            if (! entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".hpp" && ext != ".in"))
                continue;
            if (path.parent_path() == allowed)
                continue;
            ++scanned;
            std::ifstream in (path);
            std::string line;
            for (int number = 1; std::getline (in, line); ++number)
                for (const auto& word : words)
                    if (line.find (word) != std::string::npos)
                        found.push_back (path.lexically_relative (project).string() + ":" + std::to_string (number) + " " + word);
        }
        EXPECT_GT (scanned, minimumFiles) << name;
        EXPECT_TRUE (found.empty()) << ::testing::PrintToString (found);
    }
}

} // namespace
} // namespace pelun::sulvo::simd
