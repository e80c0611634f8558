// A topology-preserving state-variable filter: one state, low-, band- and high-pass outputs. No JUCE.
#pragma once

#include "dsp/Constants.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::dsp
{

/** Highest cutoff the filters accept: well below Nyquist at every rate, where tan() stays tame. */
inline double clampBelowNyquist (double hz, double sampleRate) noexcept
{
    return std::min (hz, 0.45 * sampleRate);
}

struct SvfCoeffs
{
    float g = 0.0f, r2 = 1.0f, h = 1.0f;

    /** resonance is the filter's Q (0.707 flat); the cutoff is clamped below Nyquist. */
    static SvfCoeffs make (double cutoffHz, double resonance, double sampleRate) noexcept
    {
        const auto fc = clampBelowNyquist (std::max (cutoffHz, 1.0), sampleRate);
        const auto g = std::tan (kPi * fc / sampleRate);
        const auto r2 = 1.0 / std::max (resonance, 0.01);
        return { static_cast<float> (g), static_cast<float> (r2), static_cast<float> (1.0 / (1.0 + r2 * g + g * g)) };
    }
};

struct SvfOutputs { float lp, bp, hp; };

/** The two integrator states; every output mode runs on the same state. */
struct SvfState
{
    float s1 = 0.0f, s2 = 0.0f;

    SvfOutputs tick (const SvfCoeffs& c, float x) noexcept
    {
        const auto hp = c.h * (x - s1 * (c.g + c.r2) - s2);
        const auto bp = hp * c.g + s1;
        s1 = hp * c.g + bp;
        const auto lp = bp * c.g + s2;
        s2 = bp * c.g + lp;
        return { lp, bp, hp };
    }
};

} // namespace pelun::sulvo::dsp
