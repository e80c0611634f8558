// The envelope of "adsr" in plain C++, in pelun::sulvo::adsr: its stages, what starts and ends them
// (notes, commands, the input's level, the transport) and the amplifier it drives. No JUCE.
#pragma once

#include "patch/ParamInfo.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace pelun::sulvo::adsr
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

inline constexpr int kMaxMidiEvents = 32;          // per block; later events pass on as MIDI only
inline constexpr double kOneShotSeconds = 0.35;

/** A note event at a sample of the block; value: velocity 0..1, or -1 for all notes off. */
struct MidiEvent { int offset; bool on; float value; };

/** The knobs and switches of one block, as the node reads them once. */
struct AdsrInputs
{
    Mode mode = Mode::gate;
    bool retrigger = false, harmonyDriven = false, playing = false;
    float attack = 0.0f, decay = 0.0f, sustain = 0.0f, release = 0.0f, floor = 0.0f;   // knobs, 0..1
};

/** One block's settings in samples and per-sample steps. */
struct AdsrBlock
{
    Mode mode;
    bool retrigger, harmonyDriven, playing;
    float sustain, floor, decayTarget;
    float attackStep, decayCoeff, releaseCoeff;
    float fastRiseStep, fastFallStep, slowRiseStep, slowFallStep;
    int retriggerGuard, loopMinimum, quietTime, gateHoldoff, oneShotHoldoff, counterLimit, decayLength, decayEarly;
};

AdsrBlock makeAdsrBlock (const AdsrInputs& in, float sampleRate) noexcept;

class AdsrEnvelopeDsp
{
public:
    /** Silent and idle, as after a prepare at this rate. */
    void reset (double sampleRate) noexcept;

    /** Harmony let go of the module: held notes no longer count, and a sustain releases. */
    void releaseHeldNotes() noexcept;
    /** A transport that stopped since the last block releases what the notes and the input held. */
    void followTransport (const AdsrBlock& b) noexcept;
    void takeCommand (Command command, Mode mode, double sampleRate) noexcept;

    /** Runs the envelope over n samples and amplifies left and right by it (non-finite input is
        silence); the events, sorted by offset, take effect at their samples. */
    void process (float* left, float* right, int n, const MidiEvent* events, int numEvents, const AdsrBlock& b,
                  bool muted) noexcept;

    /** The level 0..1 (without the floor) that the modulation reads. */
    float level (bool muted) const noexcept;
    Stage currentStage() const noexcept { return stage; }

private:
    void applyMidiEvent (const MidiEvent& e, const AdsrBlock& b) noexcept;
    void runDriveCheck (const AdsrBlock& b) noexcept;
    void runStage (const AdsrBlock& b) noexcept;
    bool somethingHoldsTheGate() const noexcept;
    void startAttack (float fromLevel, float peakLevel) noexcept;

    float env = 0.0f;                         // 0..1
    float vcaGain = 0.0f;                     // the amplifier's smoothed gain
    float peak = 1.0f;                        // velocity scaling, 0.58..1
    Stage stage = Stage::idle;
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
};

} // namespace pelun::sulvo::adsr
