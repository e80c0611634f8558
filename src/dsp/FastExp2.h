// Base-2 logarithm and power of four floats at once, for gain computers that run in decibels:
// series in float, within a few units in the last place over the ranges below, and free of
// branches so that a block's worth runs in vector registers. No JUCE.
#pragma once

#include "dsp/simd/Lanes.h"

namespace pelun::sulvo::dsp
{

/** log2 of positive, normal, finite lanes (no check): the exponent from the bits, and the
    mantissa, taken into [sqrt 0.5, sqrt 2), through 2 atanh ((m - 1) / (m + 1)) to the ninth
    power; the truncation is below 1e-9. */
inline simd::Lanes<float, 4> fastLog2 (simd::Lanes<float, 4> x) noexcept
{
    const auto bits = simd::bitsOf (x);
    auto exponent = ((bits >> 23) & 0xff) - 127;
    auto m = simd::fromBits<simd::Lanes<float, 4>> ((bits & 0x007fffff) | 0x3f800000);
    const auto high = m > 1.41421356f;
    m = high ? m * 0.5f : m;
    exponent = high ? exponent + 1 : exponent;
    const auto z = (m - 1.0f) / (m + 1.0f);
    const auto z2 = z * z;
    auto s = z2 * (1.0f / 9.0f) + (1.0f / 7.0f);
    s = s * z2 + (1.0f / 5.0f);
    s = s * z2 + (1.0f / 3.0f);
    s = s * z2 + 1.0f;
    return simd::toFloat (exponent) + z * s * 2.88539008f;   // 2 / ln 2
}

/** 2^y for lanes in [-125, 125] (no check): whole powers from the bits, the rest, in
    [-0.5, 0.5], from the exponential series to the seventh power; the truncation is below 6e-9. */
inline simd::Lanes<float, 4> fastExp2 (simd::Lanes<float, 4> y) noexcept
{
    const auto whole = simd::truncateToInt (y + (y < 0.0f ? simd::broadcast<4> (-0.5f) : simd::broadcast<4> (0.5f)));
    const auto t = (y - simd::toFloat (whole)) * 0.693147181f;   // ln 2
    auto p = t * (1.0f / 5040.0f) + (1.0f / 720.0f);
    p = p * t + (1.0f / 120.0f);
    p = p * t + (1.0f / 24.0f);
    p = p * t + (1.0f / 6.0f);
    p = p * t + 0.5f;
    p = p * t + 1.0f;
    p = p * t + 1.0f;
    return p * simd::fromBits<simd::Lanes<float, 4>> ((whole + 127) << 23);
}

/** The same for one float (lane 0 of four). */
inline float fastLog2 (float x) noexcept { return fastLog2 (simd::broadcast<4> (x))[0]; }
inline float fastExp2 (float y) noexcept { return fastExp2 (simd::broadcast<4> (y))[0]; }

} // namespace pelun::sulvo::dsp
