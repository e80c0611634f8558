// The effect node's transient softener with a warm low-pass.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

namespace pelun::sulvo::fx
{

/** p0 attack (recovery time), p1 sens, p2 warmth, p3 mix. A fast and a slow follower find the
    transients; the gain dips on them and recovers slowly. The warmth filter is the grain
    algorithms' output filter. */
class DuskFx
{
public:
    static constexpr FxAlgorithmInfo info {
        .name = "dusk", .type = FxType::dusk,
        .params = {{ { "attack", 0.56f }, { "sens", 0.62f }, { "warmth", 0.42f }, { "mix", 0.86f } }} };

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
