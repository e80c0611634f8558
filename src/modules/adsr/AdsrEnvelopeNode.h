// The graph node of "adsr": an envelope in three modes, started by notes, harmony cables, the audio
// cabled into it, the editor's commands and, looping, the transport; it publishes its level for the
// modulation and amplifies the audio passing through it. Its MIDI passes on unchanged.
#pragma once

#include "node/SulvoNodeBase.h"

#include <array>
#include <atomic>
#include <cmath>

namespace pelun::sulvo
{
namespace adsr
{
inline constexpr std::array<ParamInfo, 5> kAdsrParams {{
    { "attack", 0.14f }, { "decay", 0.44f }, { "sustain", 0.58f }, { "release", 0.46f }, { "floor", 0.0f },
}};
enum AdsrSlot : std::size_t { attackSlot, decaySlot, sustainSlot, releaseSlot, floorSlot };
static_assert (kAdsrParams[floorSlot].key == "floor", "table and slots drifted apart");

enum class Stage : int { idle, attack, decay, sustain, release };
enum class Mode : int { gate, oneshot, loop };
/** The editor's commands, as triggerManual takes them. */
enum class Command : int { none = -1, release = 0, gateOn = 1, oneShot = 2 };

inline float attackSeconds (float attack) noexcept { return 0.002f * std::pow (1500.0f, attack); }    // 2 ms..3 s
inline float decaySeconds (float decay) noexcept { return 0.02f * std::pow (180.0f, decay); }         // 20 ms..3.6 s
inline float releaseSeconds (float release) noexcept { return 0.02f * std::pow (210.0f, release); }   // 20 ms..4.2 s

/** "oneshot" and "loop"; any other text is gate. */
Mode modeOf (const juce::String& text) noexcept;

inline constexpr int kMaxMidiEvents = 32;          // per block; later events pass on as MIDI only
inline constexpr double kOneShotSeconds = 0.35;
} // namespace adsr

class AdsrEnvelopeNode final : public SulvoNodeBase, public HarmonyFollowingNode, public ManualTriggerNode,
                               public ControlSourceNode
{
public:
    explicit AdsrEnvelopeNode (SharedMusicalContext& context);
    ~AdsrEnvelopeNode() override;

    /** The knobs, "adsrMode" and "adsrRetrig". Message thread. */
    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;
    NodeRoles roles() noexcept override
    {
        return { .descriptors = this, .harmonyFollower = this, .manualTrigger = this, .controlSource = this };
    }
    bool producesMidi() const override { return true; }

    /** Any thread: 0 release, 1 gate on, 2 a one-shot of 0.35 s; the next block takes it. */
    void triggerManual (int command) noexcept override { this->command.exchange (command); }
    /** Message thread: true while a "harmony" cable drives the module; losing it releases a
        sustaining envelope. */
    void setHarmonyDriven (bool driven) noexcept override;

    /** Published once per block for the modulation: the level 0..1 (without the floor) and the stage. */
    float getLevel() const noexcept { return level.load(); }
    int getStage() const noexcept { return publishedStage.load(); }
    NodeControlReading readControlValue() const noexcept override { return { getLevel(), (double) getStage() }; }

private:
    struct BlockSettings;
    struct MidiEvent { int offset; bool on; float value; };   // value: velocity 0..1, or -1 for all notes off

    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;

    BlockSettings makeBlockSettings() const noexcept;
    void takeCommand (adsr::Mode mode) noexcept;
    void applyMidiEvent (const MidiEvent& e, const BlockSettings& b) noexcept;
    void runDriveCheck (const BlockSettings& b) noexcept;
    void runStage (const BlockSettings& b) noexcept;
    bool somethingHoldsTheGate() const noexcept;
    void startAttack (float fromLevel, float peakLevel) noexcept;

    // Audio thread.
    float env = 0.0f;                         // 0..1
    float vcaGain = 0.0f;                     // the amplifier's smoothed gain
    float peak = 1.0f;                        // velocity scaling, 0.58..1
    adsr::Stage stage = adsr::Stage::idle;
    int heldNotes = 0;
    bool manualGate = false;
    int oneShotSamples = 0;                   // left of a manual one-shot
    bool audioGateOpen = false;
    int audioQuietSamples = 0;
    int holdoffSamples = 0;                   // before the audio trigger may fire again
    int decayCountdown = 0;
    int stageSamples = 0;                     // since the last (re)start, saturating at 10 s
    int triggerSamples = 48000;               // since the last trigger, saturating at 10 s
    float fastLevel = 0.0f, slowLevel = 0.0f; // the input level detectors
    bool lastPlaying = false;

    // Written by the message thread.
    std::atomic<int> mode { int (adsr::Mode::gate) };
    std::atomic<bool> retrigger { false };
    std::atomic<bool> harmonyDriven { false };
    std::atomic<bool> releaseRequest { false };
    std::atomic<int> command { int (adsr::Command::none) };

    // Published by the audio thread.
    std::atomic<float> level { 0.0f };
    std::atomic<int> publishedStage { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdsrEnvelopeNode)
};

} // namespace pelun::sulvo
