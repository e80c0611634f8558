// The effect node's octave-up grain swell.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

namespace pelun::sulvo::fx
{

/** Knobs: swell (grain length), feedback, damp, mix. Grains read the grain lines at twice
    the speed behind two offset taps that feed each other. */
class BloomFx
{
public:
    enum class Knob { swell, feedback, damp, mix };
    static constexpr FxAlgorithmInfo info {
        .name = "bloom",
        .params = {{ { "swell", 0.52f }, { "feedback", 0.54f }, { "damp", 0.38f }, { "mix", 0.58f } }},
        .lines = FxLines::grain };
    static_assert (knobsMatchRow (info, Knob::mix, "mix"), "knobs and row drifted apart");

    void prepare (double) noexcept {}
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    /** Base length B in samples for a swell value. */
    static double baseSamples (float p0, double sampleRate, int lineLength) noexcept;
};

} // namespace pelun::sulvo::fx
