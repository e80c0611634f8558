// The node of "euclid": three lanes, each spreading its hits evenly over its steps at its own
// division, played as chord tones or drum notes on channel 1 while the transport plays.
#pragma once

#include "modules/shared/NoteGenerator.h"
#include "modules/shared/NoteGeneratorNode.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace pelun::sulvo
{

namespace euclid
{
inline constexpr std::array<ParamInfo, 4> kParams {{
    { "density", 0.78f }, { "gate", 0.42f }, { "swing", 0.12f }, { "human", 0.35f },
}};
enum Slot : std::size_t { densitySlot, gateSlot, swingSlot, humanSlot };
static_assert (kParams[humanSlot].key == "human", "table and slots drifted apart");

/** Step length in beats by division index. */
inline constexpr std::array<double, 3> kDivBeats { 0.25, 0.5, 1.0 };
/** Drum-mode notes by lane: kick, snare, closed hat. */
inline constexpr std::array<int, 3> kDrumNotes { 36, 38, 42 };
inline constexpr int kNumLanes = 3;

/** Whether step t of a lane of steps (2..16), hits and rotation is a hit. */
bool isHit (int t, int steps, int hits, int rotation) noexcept;
} // namespace euclid

class EuclideanSequencerNode final : public NoteGeneratorNode, public TelemetryPublisher
{
public:
    using Lane = EuclidLaneDesc;

    explicit EuclideanSequencerNode (SharedMusicalContext& context);
    /** A fixed random sequence for the density and the velocities. */
    EuclideanSequencerNode (SharedMusicalContext& context, std::uint64_t seed);
    ~EuclideanSequencerNode() override;

    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;

    bool acceptsMidi() const override { return false; }

    /** The step lane (0..2) last played, -1 while stopped or for another lane. Any thread. */
    int getLaneStep (int lane) const noexcept;

    NodeRoles roles() noexcept override { return { .descriptors = this, .telemetry = this }; }
    /** {"lanes": [the step of lanes 0, 1, 2]}. */
    void publishTelemetry (NodeTelemetry& out) override;

private:
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;

    void stopClocks (juce::MidiBuffer& midi, int n) noexcept;
    int laneNote (int lane, const Lane& l) const noexcept;

    // Written by the message thread.
    juce::SpinLock laneLock;
    std::array<Lane, euclid::kNumLanes> lanes;
    std::atomic<bool> drumMode { false };

    std::array<std::atomic<int>, euclid::kNumLanes> laneSteps { -1, -1, -1 };

    // Audio thread.
    std::array<Lane, euclid::kNumLanes> blockLanes;
    std::array<notegen::StepClock, euclid::kNumLanes> clocks;
    notegen::TransportFollower transport;
    notegen::PendingNoteOffs pending;
    juce::Random random;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EuclideanSequencerNode)
};

} // namespace pelun::sulvo
