// One-pole smoothing: the coefficient k of state += (target - state) * k. No JUCE here.
#pragma once

#include <cmath>

namespace pelun::sulvo::dsp
{

/** k for a step of `samples` samples at a time constant of `timeConstant` samples; computed in the
    precision of its arguments. */
template <typename T>
inline T onePoleCoefficient (T samples, T timeConstant) noexcept
{
    return T (1) - std::exp (-samples / timeConstant);
}

/** One step of a one-pole follower. */
template <typename T>
inline void follow (T& state, T target, T k) noexcept
{
    state += (target - state) * k;
}

} // namespace pelun::sulvo::dsp
