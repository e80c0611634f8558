// The effect node's "space" reverb: eight modes whose changes the reverb pair crossfades itself.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/space/WorldClassReverbDual.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"
#include "patch/EffectiveKnob.h"

#include <atomic>

namespace pelun::sulvo::fx
{

/** Knobs: decay, size, warp, predelay, shimmer, damp, lowcut, mod, mix; the sub-mode is the reverb
    mode. The module's freeze reaches the audio thread through sync. */
class SpaceFx
{
public:
    enum class Knob { decay, size, warp, predelay, shimmer, damp, lowcut, mod, mix };

    /** "decay" is the value of "size" (with size's default) in a module that stores no decay. */
    static float bindKnob (const FxAlgorithmInfo& row, const ModuleDesc& desc, std::size_t knob)
    {
        const auto decay = static_cast<std::size_t> (Knob::decay), size = static_cast<std::size_t> (Knob::size);
        if (knob == decay && desc.params.count ("decay") == 0)
            return effectiveKnob (desc, "size", row.params[size].def);
        return plainKnob (row, desc, knob);
    }

    static constexpr FxAlgorithmInfo info {
        .name = "space",
        .params = {{ { "decay", 0.66f }, { "size", 0.64f }, { "warp", 0.58f }, { "predelay", 0.08f }, { "shimmer", 0.0f },
                     { "damp", 0.38f }, { "lowcut", 0.2f }, { "mod", 0.36f }, { "mix", 0.58f } }}, .numParams = 9,
        .bindKnob = &bindKnob, .subModeField = &ModuleDesc::reverbMode,
        .subModeNames = { "blossom", "mist", "nebula", "plate", "room", "massive", "void" }, .fadesOwnSubMode = true };
    static_assert (knobsMatchRow (info, Knob::mix, "mix"), "knobs and row drifted apart");

    /** Allocates: message thread. */
    void prepare (double sampleRate) { pair.prepare (sampleRate); }

    /** Message thread: the module's freeze. */
    void sync (const ModuleDesc& desc) noexcept { setFrozen (desc.frozen); }
    void setFrozen (bool on) noexcept { frozen.store (on); }

    void process (FxShared&, const FxBlock& block, float* left, float* right, int numSamples) noexcept
    {
        const WorldClassReverb::Params params { block.subMode, block.knob (Knob::decay), block.knob (Knob::size),
                                                block.knob (Knob::warp), block.knob (Knob::predelay),
                                                block.knob (Knob::shimmer), block.knob (Knob::damp),
                                                block.knob (Knob::lowcut), block.knob (Knob::mod),
                                                block.knob (Knob::mix), frozen.load() };
        pair.process (left, right, numSamples, params, block.transitionMs);
    }

    const WorldClassReverbDual& reverbs() const noexcept { return pair; }

private:
    WorldClassReverbDual pair;
    std::atomic<bool> frozen { false };
};

} // namespace pelun::sulvo::fx
