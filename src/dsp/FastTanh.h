// Hyperbolic tangent in float as a rational function: within 4e-7 of the exact value everywhere,
// several times faster than the library's, and free of branches so that loops vectorise. No JUCE.
#pragma once

#include "dsp/simd/Lanes.h"

namespace pelun::sulvo::dsp
{

namespace detail
{
inline constexpr float tanhSaturatesAt = 7.90531110763549805f;   // beyond, the value rounds to +-1

/** The rational function on an argument already limited to +-tanhSaturatesAt, as its numerator
    and denominator apart (for loops that divide in a pass of their own), and whole; the same
    operations in the same order for one float and for four lanes. */
template <typename T>
inline T tanhNumerator (T x) noexcept
{
    const auto x2 = x * x;
    auto p = x2 * -2.76076847742355e-16f + 2.00018790482477e-13f;
    p = p * x2 - 8.60467152213735e-11f;
    p = p * x2 + 5.12229709037114e-08f;
    p = p * x2 + 1.48572235717979e-05f;
    p = p * x2 + 6.37261928875436e-04f;
    p = p * x2 + 4.89352455891786e-03f;
    return x * p;
}

template <typename T>
inline T tanhDenominator (T x) noexcept
{
    const auto x2 = x * x;
    auto q = x2 * 1.19825839466702e-06f + 1.18534705686654e-04f;
    q = q * x2 + 2.26843463243900e-03f;
    q = q * x2 + 4.89352518554385e-03f;
    return q;
}

template <typename T>
inline T tanhRational (T x) noexcept
{
    return tanhNumerator (x) / tanhDenominator (x);
}

/** The argument limited as fastTanh limits it. */
template <typename T>
inline T tanhArgument (T x) noexcept
{
    // As clamp, in a form that vectorises.
    using simd::minOf, simd::maxOf;
    return minOf (maxOf (x, T {} - tanhSaturatesAt), T {} + tanhSaturatesAt);
}
} // namespace detail

/** For one float, or lane by lane for four (the bits a float would give). */
template <typename T>
inline T fastTanh (T x) noexcept
{
    return detail::tanhRational (detail::tanhArgument (x));
}

} // namespace pelun::sulvo::dsp
