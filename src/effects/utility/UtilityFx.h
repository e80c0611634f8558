// The effect node's utility: gain, pan, width, polarity, channel swap, mono and a high-pass.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

namespace pelun::sulvo::fx
{

/** Knobs: gain (-24..+12 dB, 0 dB at 0.5), pan, width (unchanged at 0.5), high-pass; subMode
    bits: phase invert 1, swap 2, mono 4. */
class UtilityFx
{
public:
    enum class Knob { gain, pan, width, hpf };
    static constexpr int invertBit = 1, swapBit = 2, monoBit = 4;

    /** The module's switches as bits. */
    static int decodeSubMode (const ModuleDesc& desc)
    {
        return (desc.phaseInvert ? invertBit : 0) + (desc.swapLR ? swapBit : 0) + (desc.mono ? monoBit : 0);
    }

    static constexpr FxAlgorithmInfo info {
        .name = "utility",
        .params = {{ { "gain", 0.5f }, { "pan", 0.5f }, { "width", 0.5f }, { "hpf", 0.0f } }},
        .decodeSubMode = &decodeSubMode };
    static_assert (knobsMatchRow (info, Knob::hpf, "hpf"), "knobs and row drifted apart");

    void prepare (double) noexcept { highPassL = highPassR = 0.0f; }
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    /** Gain in dB of a gain value. */
    static float gainDb (float gain) noexcept { return gain > 0.5f ? (gain - 0.5f) * 24.0f : (gain - 0.5f) * 48.0f; }

private:
    float highPassL = 0.0f, highPassR = 0.0f;
};

} // namespace pelun::sulvo::fx
