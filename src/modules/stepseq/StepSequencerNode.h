// The node of "stepseq": up to sixteen steps of offsets quantised to the chord, the scale or all
// pitch classes, played as notes on channel 1 while the transport plays.
#pragma once

#include "modules/shared/NoteGenerator.h"
#include "modules/shared/NoteGeneratorNode.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace pelun::sulvo
{

namespace stepseq
{
inline constexpr std::array<ParamInfo, 4> kParams {{
    { "rate", 0.08f }, { "gate", 0.58f }, { "swing", 0.14f }, { "octave", 0.5f },
}};
enum Slot : std::size_t { rateSlot, gateSlot, swingSlot, octaveSlot };
static_assert (kParams[octaveSlot].key == "octave", "table and slots drifted apart");

/** Step length in beats by rate index. */
inline constexpr std::array<double, 7> kStepBeats { 0.25, 1.0 / 6.0, 0.5, 1.0 / 3.0, 0.75, 1.0, 2.0 };

enum class Direction { forward, reverse, pingPong, random, drunk };
inline constexpr std::array<std::string_view, 5> kDirectionNames { "fwd", "rev", "ping", "rnd", "drunk" };

inline constexpr int kMaxSteps = 16;
} // namespace stepseq

class StepSequencerNode final : public NoteGeneratorNode, public TelemetryPublisher
{
public:
    using Step = ModuleDesc::SeqStepDesc;

    explicit StepSequencerNode (SharedMusicalContext& context);
    /** A fixed random sequence for the random and drunk directions and the probabilities. */
    StepSequencerNode (SharedMusicalContext& context, std::uint64_t seed);
    ~StepSequencerNode() override;

    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;

    bool acceptsMidi() const override { return false; }

    /** The step last played, -1 while stopped. Any thread. */
    int getCurrentStep() const noexcept { return currentStep.load(); }

    NodeRoles roles() noexcept override { return { .descriptors = this, .telemetry = this }; }
    void publishTelemetry (NodeTelemetry& out) override { out.seq = telemetryObject ({ { "step", getCurrentStep() } }); }

private:
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;

    struct BlockValues
    {
        double stepLength, swing, gate;
        int octaveShift, length, lowestOctave, highestOctave, quantMode;
        stepseq::Direction direction;
    };

    void stopClock (juce::MidiBuffer& midi, int n) noexcept;
    void startClock (const BlockValues& v, double stepBeats) noexcept;
    void playStep (const BlockValues& v, juce::MidiBuffer& midi, int pos, double interval) noexcept;
    int nextIndex (const BlockValues& v) noexcept;

    // Written by the message thread.
    juce::SpinLock stepLock;
    std::array<Step, stepseq::kMaxSteps> steps;
    std::atomic<int> length { 16 }, direction { 0 }, quantMode { 0 }, lowestOctave { 2 }, highestOctave { 4 };

    std::atomic<int> currentStep { -1 };

    // Audio thread.
    std::array<Step, stepseq::kMaxSteps> blockSteps;
    notegen::StepClock clock;
    notegen::TransportFollower transport;
    int pingPongPos = 0, pingPongDir = 1, drunkPos = 0;
    struct Ratchet
    {
        int hitsLeft = 0, note = 60;
        float velocity = 0.8f;
        double counter = 0.0, interval = 1000.0, gateFactor = 0.93;
    } ratchet;
    notegen::PendingNoteOffs pending;
    juce::Random random;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StepSequencerNode)
};

} // namespace pelun::sulvo
