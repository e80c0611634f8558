// The effect node's "space" reverb: eight modes whose changes the reverb pair crossfades itself.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/reverb/WorldClassReverb.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

namespace pelun::sulvo::fx
{

/** p0 decay, p1 size, p2 warp, p3 predelay, p4 shimmer, p5 damp, p6 lowcut, p7 mod, p8 mix; the
    sub-mode is the reverb mode, the block's frozen flag the freeze. */
class SpaceFx
{
public:
    static constexpr FxAlgorithmInfo info {
        .name = "space", .type = FxType::space,
        .params = {{ { "decay", 0.66f }, { "size", 0.64f }, { "warp", 0.58f }, { "predelay", 0.08f }, { "shimmer", 0.0f },
                     { "damp", 0.38f }, { "lowcut", 0.2f }, { "mod", 0.36f }, { "mix", 0.58f } }}, .numParams = 9,
        .slotRule = SlotRule::decayOrSize, .subModeRule = SubModeRule::byName, .subModeField = &ModuleDesc::reverbMode,
        .subModeNames = { "blossom", "mist", "nebula", "plate", "room", "massive", "void" }, .fadesOwnSubMode = true };

    /** Allocates: message thread. */
    void prepare (double sampleRate) { pair.prepare (sampleRate); }

    void process (FxShared&, const FxBlock& block, float* left, float* right, int numSamples) noexcept
    {
        const auto& p = block.p;
        const WorldClassReverb::Params params { block.subMode, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8],
                                                block.frozen };
        pair.process (left, right, numSamples, params, block.transitionMs);
    }

    const WorldClassReverbDual& reverbs() const noexcept { return pair; }

private:
    WorldClassReverbDual pair;
};

} // namespace pelun::sulvo::fx
