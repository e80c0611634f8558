// The effect node's "distortion": eight oversampled shaping modes whose changes the shaper pair
// crossfades itself.
#pragma once

#include "effects/distortion/WorldClassDistortion.h"
#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

namespace pelun::sulvo::fx
{

/** Knobs: drive, bias, punch, tone, lowcut, sub, mix; the sub-mode is the shaping mode. */
class DistortionFx
{
public:
    enum class Knob { drive, bias, punch, tone, lowcut, sub, mix };
    static constexpr FxAlgorithmInfo info {
        .name = "distortion",
        .params = {{ { "drive", 0.42f }, { "bias", 0.5f }, { "punch", 0.34f }, { "tone", 0.74f }, { "lowcut", 0.14f },
                     { "sub", 0.25f }, { "mix", 1.0f } }}, .numParams = 7,
        .subModeField = &ModuleDesc::fxSubMode,
        .subModeNames = { "tape", "overdrive", "diode", "fuzz", "fold", "rectify", "scream" }, .fadesOwnSubMode = true };
    static_assert (knobsMatchRow (info, Knob::mix, "mix"), "knobs and row drifted apart");

    void prepare (double sampleRate) noexcept { pair.prepare (sampleRate); }

    void process (FxShared&, const FxBlock& block, float* left, float* right, int numSamples) noexcept
    {
        pair.process (left, right, numSamples, block.knob (Knob::drive), block.knob (Knob::bias), block.knob (Knob::punch),
                      block.knob (Knob::tone), block.knob (Knob::lowcut), block.knob (Knob::sub), block.knob (Knob::mix),
                      block.subMode, block.transitionMs);
    }

    const WorldClassDistortionDual& shapers() const noexcept { return pair; }

private:
    WorldClassDistortionDual pair;
};

} // namespace pelun::sulvo::fx
