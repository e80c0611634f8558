// The effect node's three-band equaliser.
#include "effects/eq3/Eq3Fx.h"

#include "dsp/StateVariableFilter.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fx
{
namespace
{

using Arrays = juce::dsp::IIR::ArrayCoefficients<float>;
} // namespace

float Eq3Fx::bandGain (float value) noexcept { return decibelsToGain (24.0f * (value - 0.5f)); }

float Eq3Fx::highPassHz (float p3) noexcept { return std::clamp (20.0f * std::pow (22.0f, p3), 20.0f, 500.0f); }

void Eq3Fx::prepare (double sampleRate)
{
    const auto r = sampleRate > 0.0 ? sampleRate : 48000.0;
    for (auto& band : filters)
        for (auto& f : band)
        {
            // A biquad from the start: the filter's order is fixed and its storage is there.
            f.coefficients = new juce::dsp::IIR::Coefficients<float> (Arrays::makePeakFilter (r, 1000.0, 0.7f, 1.0f));
            f.reset();
        }
    settings.fill (-1.0f);
}

void Eq3Fx::updateCoefficients (double sr) noexcept
{
    const auto nyquistSafe = [sr] (double hz) { return static_cast<float> (dsp::clampBelowNyquist (hz, sr)); };
    const std::array<std::array<float, 6>, numBands> arrays {
        Arrays::makeHighPass (sr, nyquistSafe (highPassHz (settings[3])), 0.707f),
        Arrays::makeLowShelf (sr, nyquistSafe (120.0), 0.72f, bandGain (settings[0])),
        Arrays::makePeakFilter (sr, nyquistSafe (1150.0), 0.85f, bandGain (settings[1])),
        Arrays::makeHighShelf (sr, nyquistSafe (6200.0), 0.72f, bandGain (settings[2])),
    };
    for (std::size_t b = 0; b < numBands; ++b)
        for (auto& f : filters[b])
            *f.coefficients = arrays[b];   // in place: the state carries on
}

void Eq3Fx::process (FxShared&, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    const std::array<float, 4> wanted { block.p[0], block.p[1], block.p[2], block.p[3] };
    bool moved = false;
    for (std::size_t k = 0; k < wanted.size(); ++k)
        moved = moved || std::abs (wanted[k] - settings[k]) > 0.004f;
    if (moved)
    {
        settings = wanted;
        updateCoefficients (block.sampleRate);
    }

    // Each stage runs over the whole block in turn: the same arithmetic as sample by sample,
    // without the per-sample dispatch.
    const auto withHighPass = wanted[3] > 0.02f;
    std::array<float*, 2> channels { left, right };
    for (std::size_t c = 0; c < channels.size(); ++c)
    {
        juce::dsp::AudioBlock<float> audio (&channels[c], 1, static_cast<std::size_t> (numSamples));
        const juce::dsp::ProcessContextReplacing<float> context (audio);
        for (std::size_t b = withHighPass ? highPass : lowShelf; b < numBands; ++b)
            filters[b][c].process (context);
    }
}

} // namespace pelun::sulvo::fx
