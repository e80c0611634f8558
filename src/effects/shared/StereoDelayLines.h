// The effect node's two main delay lines, shared by several algorithms, with their write position.
#pragma once

#include <vector>

namespace pelun::sulvo::fx
{

/** Reads a line at fractional position q with linear interpolation. q may lie one line length
    below 0 or above the end; it is wrapped once. */
inline float readLine (const float* line, int length, double q) noexcept
{
    if (q < 0.0)
        q += length;
    if (q >= length)
        q -= length;
    auto i = static_cast<int> (q);
    const auto f = static_cast<float> (q - i);
    if (i >= length)          // q rounded up to the length itself
        i -= length;
    const auto next = i + 1 == length ? 0 : i + 1;
    return line[i] + (line[next] - line[i]) * f;
}

struct StereoDelayLines
{
    std::vector<float> left, right;
    int write = 0;

    /** Sizes and clears both lines. Allocates: message thread only. */
    void prepare (int lengthSamples);

    int length() const noexcept { return static_cast<int> (left.size()); }
    void advance() noexcept { if (++write == length()) write = 0; }
};

/** The state the line-based algorithms share, so a newly chosen one hears what the last left. */
struct FxShared
{
    StereoDelayLines lines;                     // 2.5 s each
    double modPhase = 0.0;                      // cycles; echo wobble and chorus
    float feedbackL = 0.0f, feedbackR = 0.0f;   // echo and comb feedback memory
};

} // namespace pelun::sulvo::fx
