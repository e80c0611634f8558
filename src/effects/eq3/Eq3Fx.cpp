// The effect node's three-band equaliser.
#include "effects/eq3/Eq3Fx.h"

#include "dsp/StateVariableFilter.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fx
{
namespace
{

using Arrays = juce::dsp::IIR::ArrayCoefficients<float>;
} // namespace

float Eq3Fx::bandGain (float value) noexcept { return decibelsToGain (24.0f * (value - 0.5f)); }

float Eq3Fx::highPassHz (float hpf) noexcept { return std::clamp (20.0f * std::pow (22.0f, hpf), 20.0f, 500.0f); }

Eq3Fx::Biquad Eq3Fx::Biquad::normalised (const std::array<float, 6>& v) noexcept
{
    // As the framework's coefficients: each multiplied by the reciprocal of a0, in float.
    const auto a0Inv = v[3] != 0.0f ? 1.0f / v[3] : 0.0f;
    return { v[0] * a0Inv, v[1] * a0Inv, v[2] * a0Inv, v[4] * a0Inv, v[5] * a0Inv };
}

std::array<std::array<float, 6>, 4> Eq3Fx::bandCoefficients (const std::array<float, 4>& p, double sr) noexcept
{
    const auto nyquistSafe = [sr] (double hz) { return static_cast<float> (dsp::clampBelowNyquist (hz, sr)); };
    const auto at = [&p] (Knob k) { return p[static_cast<std::size_t> (k)]; };
    return { Arrays::makeHighPass (sr, nyquistSafe (highPassHz (at (Knob::hpf))), 0.707f),
             Arrays::makeLowShelf (sr, nyquistSafe (120.0), 0.72f, bandGain (at (Knob::low))),
             Arrays::makePeakFilter (sr, nyquistSafe (1150.0), 0.85f, bandGain (at (Knob::mid))),
             Arrays::makeHighShelf (sr, nyquistSafe (6200.0), 0.72f, bandGain (at (Knob::high))) };
}

void Eq3Fx::prepare (double) noexcept
{
    state1 = {};
    state2 = {};
    settings.fill (-1.0f);
}

void Eq3Fx::updateCoefficients (double sr) noexcept
{
    const auto arrays = bandCoefficients (settings, sr);
    for (std::size_t b = 0; b < numBands; ++b)
        coefficients[b] = Biquad::normalised (arrays[b]);   // the state carries on
}

void Eq3Fx::process (FxShared&, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    const std::array<float, 4> wanted { block.knob (Knob::low), block.knob (Knob::mid), block.knob (Knob::high),
                                        block.knob (Knob::hpf) };
    bool moved = false;
    for (std::size_t k = 0; k < wanted.size(); ++k)
        moved = moved || std::abs (wanted[k] - settings[k]) > 0.004f;
    if (moved)
    {
        settings = wanted;
        updateCoefficients (block.sampleRate);
    }

    // Sample by sample through every stage of both channels: each stage's state is a chain of its
    // own, and the processor runs the eight side by side rather than one after the other.
    const auto first = wanted[3] > 0.02f ? std::size_t { highPass } : std::size_t { lowShelf };
    auto s1 = state1, s2 = state2;
    for (int i = 0; i < numSamples; ++i)
    {
        std::array<float, 2> x { left[i], right[i] };
        for (std::size_t b = first; b < numBands; ++b)
        {
            const auto& k = coefficients[b];
            for (std::size_t c = 0; c < 2; ++c)
            {
                const auto input = x[c];
                const auto output = input * k.b0 + s1[b][c];
                s1[b][c] = input * k.b1 - output * k.a1 + s2[b][c];
                s2[b][c] = input * k.b2 - output * k.a2;
                x[c] = output;
            }
        }
        left[i] = x[0];
        right[i] = x[1];
    }

    // Tiny states flush to zero at the end of each block, as the framework's filters do.
    const auto snap = [] (float v) { return v < -1.0e-8f || v > 1.0e-8f ? v : 0.0f; };
    for (std::size_t b = first; b < numBands; ++b)
        for (std::size_t c = 0; c < 2; ++c)
        {
            state1[b][c] = snap (s1[b][c]);
            state2[b][c] = snap (s2[b][c]);
        }
}

} // namespace pelun::sulvo::fx
