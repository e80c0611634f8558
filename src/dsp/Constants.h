// Mathematical constants of the DSP code, in the precisions it computes in. No JUCE here.
#pragma once

namespace pelun::sulvo::dsp
{

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 2.0 * kPi;
inline constexpr float kPiF = 3.14159265358979f;
inline constexpr float kTwoPiF = 6.28318530717959f;
inline constexpr float kHalfPiF = 1.57079632679489661923f;

static_assert (kPiF == static_cast<float> (kPi) && kTwoPiF == static_cast<float> (kTwoPi),
               "float constants are the doubles rounded");

} // namespace pelun::sulvo::dsp
