// The effect node's stereo chorus on the shared delay lines.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

namespace pelun::sulvo::fx
{

/** Knobs: rate, depth, spread, mix. Two taps around 16 ms swing by up to ±6.2 ms; spread
    offsets the right tap's phase and delay and widens the side signal. */
class ChorusFx
{
public:
    enum class Knob { rate, depth, spread, mix };
    static constexpr FxAlgorithmInfo info {
        .name = "chorus",
        .params = {{ { "rate", 0.28f }, { "depth", 0.6f }, { "spread", 0.78f }, { "mix", 0.58f } }},
        .lines = FxLines::main };
    static_assert (knobsMatchRow (info, Knob::mix, "mix"), "knobs and row drifted apart");

    void prepare (double) noexcept {}
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    static double rateHz (float p0, bool synced, double bpm) noexcept;
};

} // namespace pelun::sulvo::fx
