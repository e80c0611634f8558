// Linear-interpolated reads of delay lines: a line of any length read at an absolute position, and a
// power-of-two ring read behind its write index. No JUCE here.
#pragma once

#include <array>
#include <cstddef>

namespace pelun::sulvo::dsp
{

/** Reads a line at fractional position q with linear interpolation. q may lie one line length
    below 0 or above the end; it is wrapped once. */
inline float readLinear (const float* line, int length, double q) noexcept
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

/** Reads a ring of N (a power of two) samples `delay` samples behind writeIndex, interpolating
    towards the older sample. */
template <std::size_t N>
inline float readBehind (const std::array<float, N>& line, int writeIndex, float delay) noexcept
{
    static_assert ((N & (N - 1)) == 0, "the index wraps by masking");
    constexpr int mask = static_cast<int> (N) - 1;
    const auto whole = static_cast<int> (delay);
    const auto frac = delay - static_cast<float> (whole);
    const auto a0 = line[static_cast<std::size_t> ((writeIndex - whole) & mask)];
    const auto a1 = line[static_cast<std::size_t> ((writeIndex - whole - 1) & mask)];
    return a0 + (a1 - a0) * frac;
}

} // namespace pelun::sulvo::dsp
