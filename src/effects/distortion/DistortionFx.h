// The effect node's "distortion": eight oversampled shaping modes whose changes the shaper pair
// crossfades itself.
#pragma once

#include "effects/distortion/WorldClassDistortion.h"
#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

namespace pelun::sulvo::fx
{

/** p0 drive, p1 bias, p2 punch, p3 tone, p4 lowcut, p5 sub, p6 mix; the sub-mode is the shaping mode. */
class DistortionFx
{
public:
    static constexpr FxAlgorithmInfo info {
        .name = "distortion", .type = FxType::distortion,
        .params = {{ { "drive", 0.42f }, { "bias", 0.5f }, { "punch", 0.34f }, { "tone", 0.74f }, { "lowcut", 0.14f },
                     { "sub", 0.25f }, { "mix", 1.0f } }}, .numParams = 7,
        .subModeRule = SubModeRule::byName, .subModeField = &ModuleDesc::fxSubMode,
        .subModeNames = { "tape", "overdrive", "diode", "fuzz", "fold", "rectify", "scream" }, .fadesOwnSubMode = true };

    void prepare (double sampleRate) noexcept { pair.prepare (sampleRate); }

    void process (FxShared&, const FxBlock& block, float* left, float* right, int numSamples) noexcept
    {
        const auto& p = block.p;
        pair.process (left, right, numSamples, p[0], p[1], p[2], p[3], p[4], p[5], p[6], block.subMode, block.transitionMs);
    }

    const WorldClassDistortionDual& shapers() const noexcept { return pair; }

private:
    WorldClassDistortionDual pair;
};

} // namespace pelun::sulvo::fx
