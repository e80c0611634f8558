// The effect node's reverse-read grain echoes, pitched up a fifth or an octave.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

namespace pelun::sulvo::fx
{

/** Knobs: time, feedback, tone, mix; subMode 0 octave, 1 "fifth", 2 "dual" (left octave,
    right fifth). Runs on the grain lines with crossed feedback. */
class CrystalsFx
{
public:
    enum class Knob { time, feedback, tone, mix };
    static constexpr FxAlgorithmInfo info {
        .name = "crystals",
        .params = {{ { "time", 0.36f }, { "feedback", 0.56f }, { "tone", 0.72f }, { "mix", 0.56f } }},
        .subModeField = &ModuleDesc::fxSubMode, .subModeNames = { "fifth", "dual" }, .lines = FxLines::grain };
    static_assert (knobsMatchRow (info, Knob::mix, "mix"), "knobs and row drifted apart");

    void prepare (double) noexcept {}
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    /** Left grain length in samples for a block's settings and a line length. */
    static double grainSamples (const FxBlock& block, int lineLength) noexcept;
};

} // namespace pelun::sulvo::fx
