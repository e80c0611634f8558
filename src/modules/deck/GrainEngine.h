// The deck's grain mode in plain C++: a track's grains and note-driven grain voices, the block's grain
// timing, the harmony notes that start and release voices, and the per-sample scan, clocks, grain
// starts and Hann-windowed grain reads. No JUCE here.
#pragma once

#include "modules/deck/DeckPlayback.h"
#include "dsp/SeededRandom.h"

#include <array>
#include <cstdint>

namespace pelun::sulvo::deck
{

inline constexpr int kNumGrains = 24;
inline constexpr int kNumGrainVoices = 6;

/** The tempo-synced grain rates, in grains per beat; density picks one of the eight. */
inline constexpr std::array<double, 8> kGrainSyncRates { 0.25, 0.5, 1.0, 2.0, 3.0, 4.0, 6.0, 8.0 };

/** One grain of a track in grain mode. */
struct Grain
{
    bool active = false;
    double position = 0.0;            // read position, samples
    double rate = 1.0;                // read increment per output sample; negative reversed
    double phase = 0.0;               // 0..1 through the grain
    double phaseIncrement = 0.001;
    float gainLeft = 0.707f, gainRight = 0.707f;
    float fixedGain = 1.0f;           // level of a grain without a voice
    int voice = -1;                   // the voice whose envelope shapes it, or -1
};

/** One note-driven grain stream of a track. */
struct GrainVoice
{
    bool active = false, held = false;
    int note = 60;
    float velocity = 1.0f;            // 0.18..1
    float envelope = 0.0f;            // 0..1
    double ratio = 1.0;               // 2^((note - 60) / 12)
    double clock = 0.0;               // 0..1
    std::uint64_t stamp = 0;          // order of the last note-on
};

/** What a track keeps of its grains from block to block. */
struct GrainState
{
    std::array<Grain, kNumGrains> grains {};
    std::array<GrainVoice, kNumGrainVoices> voices {};
    std::uint64_t voiceStampCounter = 0;
    double freeGrainClock = 0.0;
    // The node's voice reset requests count up; a track compares the count with the last one it
    // carried out, so that a request reaches every track, also one skipped in the block it came.
    std::uint32_t appliedVoiceReset = 0;
};

/** Every grain stops. */
void silenceGrains (GrainState& state) noexcept;
/** Every voice stops at once; the grains it shaped finish at their fixed gain. */
void resetGrainVoices (GrainState& state) noexcept;
/** Every voice and grain stops: a track whose audio was replaced. */
void clearGrainState (GrainState& state) noexcept;

/** A track's grain knobs, 0..1, or the module-wide offsets to them, -1..1. */
struct GrainKnobs
{
    float size = 0.0f, density = 0.0f, spray = 0.0f, scan = 0.0f;
};

/** A new track's grain knobs, which also stand for values that are not finite. */
inline constexpr GrainKnobs kGrainKnobDefaults { .size = 0.36f, .density = 0.48f, .spray = 0.18f, .scan = 0.62f };

/** What the block's grain timing follows besides the knobs. */
struct GrainClockSource
{
    bool synced = false;              // the module's tempo sync
    double bpm = 120.0;               // the context's tempo
    double sampleRate = 48000.0;      // the node's
};

/** One grain track's values for one block. */
struct GrainBlock
{
    double grainSeconds = 0.1, grainsPerSecond = 10.0;
    double grainLength = 128.0;       // samples, at least 128
    double grainsPerSample = 0.0;
    double scanSpeed = 0.0;           // playhead step per output sample
    double sprayWidth = 0.0;          // the widest grain offset from the playhead, samples
    double baseRate = 1.0;            // a grain's read step before its voice and detune
    float spread = 0.55f;             // the module's "spread", 0..1
    float norm = 1.0f;                // the sum's gain for the grains' overlap
    float attackStep = 0.0f;          // voice envelope rise per sample
    float releaseFactor = 1.0f;       // voice envelope fall per sample
    bool voicesOn = false;            // a harmony cable feeds the deck: voices start the grains
    bool edgeFade = false;            // grains fade at the window's edges
};

/** The block's grain values of a track whose own values (window, rates, fade) are `track`. Knob
    values that are not finite count as their defaults; spread is the module's, 0..1. */
GrainBlock makeGrainBlock (const GrainKnobs& knobs, const GrainKnobs& offsets, const TrackBlock& track,
                           const GrainClockSource& clock, float spread, bool voicesOn) noexcept;

/** The block's notes applied to a grain track's voices, in list order, before its first sample. */
void applyHarmonyNotes (GrainState& state, const BlockNotes& notes) noexcept;

/** A grain track's state and random source with its block values, as the track's block plays it. */
struct GrainRun
{
    GrainState& state;
    const GrainBlock& block;
    dsp::SeededRandom& random;
};

/** numSamples of a grain track into left and right: the scan moves the playhead, the clocks start
    grains around it, and the grains' windowed reads are summed. */
void playGrains (double& playhead, GrainRun& run, const TrackAudio& audio, const TrackBlock& track,
                 float* left, float* right, int numSamples) noexcept;

/** Where the first six sounding grains read, as fractions of the buffer; -1 for the rest. */
std::array<float, 6> grainPositions (const GrainState& state, int numFrames) noexcept;

} // namespace pelun::sulvo::deck
