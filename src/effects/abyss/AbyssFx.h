// The effect node's sub-octave generator.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

#include <array>

namespace pelun::sulvo::fx
{

/** Knobs: sub, drive, lowpass, mix. Each channel's low band flips a square at every upward
    zero crossing (half the fundamental), shaped by the band's level; the sub is mono. */
class AbyssFx
{
public:
    enum class Knob { sub, drive, lowpass, mix };
    static constexpr FxAlgorithmInfo info {
        .name = "abyss",
        .params = {{ { "sub", 0.64f }, { "drive", 0.34f }, { "lowpass", 0.42f }, { "mix", 0.55f } }} };
    static_assert (knobsMatchRow (info, Knob::mix, "mix"), "knobs and row drifted apart");

    void prepare (double) noexcept { channels = {}; }
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

private:
    struct Channel
    {
        float low = 0.0f, previousLow = 0.0f, sign = 1.0f, outLow = 0.0f, envelope = 0.0f;
    };
    std::array<Channel, 2> channels {};
};

} // namespace pelun::sulvo::fx
