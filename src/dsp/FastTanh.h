// Hyperbolic tangent in float as a rational function: within 4e-7 of the exact value everywhere,
// several times faster than the library's, and free of branches so that loops vectorise. No JUCE.
#pragma once

#include <algorithm>

namespace pelun::sulvo::dsp
{

inline float fastTanh (float x) noexcept
{
    constexpr float saturatesAt = 7.90531110763549805f;   // beyond, the value rounds to +-1
    x = std::min (std::max (x, -saturatesAt), saturatesAt);   // as clamp, in a form that vectorises
    const auto x2 = x * x;
    auto p = -2.76076847742355e-16f;
    p = p * x2 + 2.00018790482477e-13f;
    p = p * x2 - 8.60467152213735e-11f;
    p = p * x2 + 5.12229709037114e-08f;
    p = p * x2 + 1.48572235717979e-05f;
    p = p * x2 + 6.37261928875436e-04f;
    p = p * x2 + 4.89352455891786e-03f;
    auto q = 1.19825839466702e-06f;
    q = q * x2 + 1.18534705686654e-04f;
    q = q * x2 + 2.26843463243900e-03f;
    q = q * x2 + 4.89352518554385e-03f;
    return x * p / q;
}

} // namespace pelun::sulvo::dsp
