// The effect node's transient softener with a warm low-pass.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

namespace pelun::sulvo::fx
{

/** Knobs: attack (recovery time), sens, warmth, mix. A fast and a slow follower find the
    transients; the gain dips on them and recovers slowly. The warmth filter is the grain
    algorithms' output filter. */
class DuskFx
{
public:
    enum class Knob { attack, sens, warmth, mix };
    static constexpr FxAlgorithmInfo info {
        .name = "dusk",
        .params = {{ { "attack", 0.56f }, { "sens", 0.62f }, { "warmth", 0.42f }, { "mix", 0.86f } }} };
    static_assert (knobsMatchRow (info, Knob::mix, "mix"), "knobs and row drifted apart");

    void prepare (double) noexcept
    {
        fast = slow = 0.0f;
        gain = 1.0f;
    }
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    float currentGain() const noexcept { return gain; }

private:
    float fast = 0.0f, slow = 0.0f, gain = 1.0f;
};

} // namespace pelun::sulvo::fx
