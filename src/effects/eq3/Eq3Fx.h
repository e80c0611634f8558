// The effect node's three-band equaliser with a high-pass.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace pelun::sulvo::fx
{

/** p0 low (120 Hz shelf), p1 mid (1150 Hz peak), p2 high (6200 Hz shelf), each ±12 dB around 0.5;
    p3 high-pass 20..440 Hz, off at the bottom. */
class Eq3Fx
{
public:
    static constexpr FxAlgorithmInfo info {
        .name = "eq3", .type = FxType::eq3,
        .params = {{ { "low", 0.5f }, { "mid", 0.5f }, { "high", 0.5f }, { "hpf", 0.0f } }} };

    /** Clears the filters and gives them room for biquad coefficients, so that a change of
        settings later assigns in place. Allocates: message thread only. */
    void prepare (double sampleRate);
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    /** Gain of a band control: ±12 dB around 0.5. */
    static float bandGain (float value) noexcept;
    /** High-pass corner in Hz of an hpf value. */
    static float highPassHz (float p3) noexcept;

private:
    using Filter = juce::dsp::IIR::Filter<float>;
    void updateCoefficients (double sampleRate) noexcept;

    enum Band { highPass, lowShelf, peak, highShelf, numBands };
    std::array<std::array<Filter, 2>, numBands> filters;   // per band: left, right
    std::array<float, 4> settings { -1.0f, -1.0f, -1.0f, -1.0f };
};

} // namespace pelun::sulvo::fx
