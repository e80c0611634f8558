// The line-based algorithms' test helpers: their lines alone, a block of four knobs, noise and
// block sizes, and sums and peaks of a signal.
#pragma once

#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"
#include "FxSignalTools.h"

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace pelun::sulvo::fx::test
{
// In the test files' own anonymous namespace: files compiled as one unit overload these with their
// helpers of the same name rather than hiding them.
namespace
{

inline FxShared lineShared (double sampleRate)
{
    FxShared shared;
    shared.lines.prepare (static_cast<int> (2.5 * sampleRate));
    return shared;
}

inline FxBlock blockOf (double sampleRate, std::array<float, 4> p)
{
    FxBlock b;
    b.sampleRate = sampleRate;
    b.p = { p[0], p[1], p[2], p[3] };
    return b;
}

inline double sum (const std::vector<float>& x, int start, int end)
{
    double total = 0.0;
    for (int i = start; i < end; ++i)
        total += x[static_cast<std::size_t> (i)];
    return total;
}

/** n samples of noise in each channel. */
inline Stereo lineNoise (int n, std::mt19937& random)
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
inline std::vector<int> lineBlocks (int total, int most, std::mt19937& random)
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

inline int peakIndex (const std::vector<float>& x, int start, int end)
{
    int best = start;
    for (int i = start; i < end; ++i)
        if (std::abs (x[static_cast<std::size_t> (i)]) > std::abs (x[static_cast<std::size_t> (best)]))
            best = i;
    return best;
}

} // namespace
} // namespace pelun::sulvo::fx::test
