// The pads of "drums" at work: the sixteenth-note step clock with its swing, the hits it and MIDI
// fire, and every pad's synthesised or sampled voice summed through the master stage. Audio thread.
#pragma once

#include "modules/drums/DrumKitDsp.h"
#include "modules/drums/DrumSamples.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace pelun::sulvo::drums
{

inline constexpr int kMaxPads = 10;
inline constexpr int kMaxSteps = 64;
using Pattern = std::array<std::array<std::uint8_t, kMaxSteps>, kMaxPads>;   // 0 rest, 1 hit, 2 accent

/** One block's view of the pads, read once from the node's atomics. */
struct PadBlock
{
    int count = 5;
    int kit = 0;
    float sampleRate = 48000.0f;
    bool anySolo = false;
    std::array<float, kMaxPads> pitch {}, decay {}, gainL {}, gainR {}, start {};
    std::array<float, kMaxPads> sampleDecay {};
    std::array<bool, kMaxPads> muted {}, solo {}, reversed {};

    bool silenced (int p) const noexcept { return muted[(std::size_t) p] || (anySolo && ! solo[(std::size_t) p]); }
};

/** A hit at a sample of the block. */
struct PadHit { int position; int pad; float velocity; bool open; };

/** The step clock's settings for one block. */
struct StepBlock
{
    bool skip = true;                 // the pattern does not run: off, stopped or muted
    bool muted = false;               // the voices wait where they stand
    double stepLength = 256.0;        // samples of an unswung sixteenth
    float swing = 0.0f;               // 0..0.55: even steps longer by this fraction, odd ones shorter
    int length = 16;                  // steps of the pattern that play
    double startBeat = 0.0;           // the transport's beat at the block's start
};

/** The node's atomics a hit or a step reads or writes at the moment it happens. */
struct PadLinks
{
    const std::array<std::atomic<int>, kMaxPads>& voiceOf;    // each pad's kit voice
    std::array<std::atomic<float>, kMaxPads>& flash;          // each pad's last hit, for the page
    std::atomic<int>& currentStep;                            // -1 while the pattern is stopped
    const std::atomic<int>& patternLength;
};

class AnalogDrumsDsp
{
public:
    AnalogDrumsDsp (PadLinks links, std::uint64_t seed);

    /** Silent voices and a stopped step clock. */
    void reset() noexcept;
    /** The step clock starts again at the transport's place on its next running sample. */
    void stopClock() noexcept;

    /** The slots and pattern the block plays (kept while the message thread holds them). */
    void takeSlots (const std::array<SampleRef, kMaxPads>& slots) noexcept { blockSlots = slots; }
    void takePattern (const Pattern& pattern) noexcept { blockPattern = pattern; }

    /** Brings the sounding voices to this block's pitch, decay and kit. */
    void updateVoices (const PadBlock& pads, double sampleRate) noexcept;

    /** A hit of pad p now; a silenced or missing pad stays quiet. */
    void trigger (const PadBlock& pads, int p, float velocity, bool open, double sampleRate) noexcept;

    /** n samples of the step clock, the hits (sorted by position) and every pad through the master
        stage, into left and right. */
    void render (const PadBlock& pads, const StepBlock& steps, const PadHit* hits, int numHits, float tone, float drive,
                 float level, float* left, float* right, int n, double sampleRate) noexcept;

    const DrumVoice& drumVoice (int pad) const noexcept { return voices[(std::size_t) pad]; }
    const SampleVoice& sampleVoice (int pad) const noexcept { return sampleVoices[(std::size_t) pad]; }

private:
    void fireStep (const PadBlock& pads, int step, double sampleRate) noexcept;
    void startClock (const PadBlock& pads, const StepBlock& steps, double sampleRate) noexcept;

    PadLinks links;
    Pattern blockPattern {};                        // the last pattern the block could read
    std::array<SampleRef, kMaxPads> blockSlots;
    std::array<DrumVoice, kMaxPads> voices {};
    std::array<VoiceBlock, kMaxPads> voiceBlocks {};
    std::array<SampleVoice, kMaxPads> sampleVoices {};
    std::array<double, kMaxPads> sampleSteps {};    // frames per output sample, before the direction
    MasterStage master;
    juce::Random noise;
    bool running = false;
    double counter = 0.0;
    int stepIndex = 0;
};

} // namespace pelun::sulvo::drums
