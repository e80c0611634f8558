// The graph node of "envfol": measures the level of the audio cabled into it as a control value
// 0..1 for the modulation, and passes the audio on.
#pragma once

#include "node/SulvoNodeBase.h"

#include <array>
#include <atomic>

namespace pelun::sulvo
{
namespace envfol
{
inline constexpr std::array<ParamInfo, 4> kEnvFolParams {{
    { "gain", 0.58f }, { "attack", 0.18f }, { "release", 0.44f }, { "smooth", 0.28f },
}};
enum EnvFolSlot : std::size_t { gainSlot, attackSlot, releaseSlot, smoothSlot };
static_assert (kEnvFolParams[smoothSlot].key == "smooth", "table and slots drifted apart");

inline float inputGain (float gain) noexcept { return 5.5f * gain + 0.5f; }      // 0.5..6
inline float attackMs (float attack) noexcept { return 180.0f * attack + 2.0f; }  // 2..182 ms
inline float releaseMs (float release) noexcept { return 900.0f * release + 18.0f; }   // 18..918 ms
inline float smoothMs (float smooth) noexcept { return 140.0f * smooth + 3.0f; }  // 3..143 ms
} // namespace envfol

class EnvelopeFollowerNode final : public SulvoNodeBase, public ControlSourceNode
{
public:
    explicit EnvelopeFollowerNode (SharedMusicalContext& context);
    ~EnvelopeFollowerNode() override;

    /** The published control value, 0..1; the modulation tick reads it. Any thread. */
    float getValue() const noexcept { return value.load(); }
    NodeControlReading readControlValue() const noexcept override { return { getValue(), std::nullopt }; }
    NodeRoles roles() noexcept override { return { .descriptors = this, .controlSource = this }; }

private:
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;

    float envelope = 0.0f;                    // audio thread: the attack/release follower
    float smoothed = 0.0f;                    // audio thread: the one-pole smoothed envelope
    std::atomic<float> value { 0.0f };        // keeps its figure across a prepare

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvelopeFollowerNode)
};

} // namespace pelun::sulvo
