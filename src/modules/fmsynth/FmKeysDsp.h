// The voice maths of "fmsynth": 32 two-operator phase-modulation voices in five timbres, with a
// transient partial, tanh drive, key panning and a de-click tail for stolen voices. No JUCE.
#pragma once

#include "modules/shared/SynthVoices.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace pelun::sulvo::fm
{

inline constexpr std::array<synth::ParamInfo, 4> kFmParams {{
    { "index", 0.52f }, { "color", 0.35f }, { "decay", 0.56f }, { "drive", 0.28f },
}};
enum FmSlot : std::size_t { indexSlot, colorSlot, decaySlot, driveSlot };
static_assert (kFmParams[driveSlot].key == "drive", "table and slots drifted apart");

using FmParams = std::array<float, kFmParams.size()>;

enum class Timbre : int { keys, glass, marimba, bass, metal };

/** "synthMode" texts by timbre; any other text (the descriptor's default "pluck" too) is keys. */
inline constexpr std::array<std::string_view, 5> kTimbreNames { "keys", "glass", "marimba", "bass", "metal" };

/** Modulator-to-carrier ratio by timbre (metal's moves with "color"). */
inline constexpr std::array<double, 5> kBaseRatios { 1.0, 3.0, 4.0, 2.0, 2.756 };

enum Stage : int { stageAttack = 1, stageDecay = 2, stageRelease = 3 };

struct FmVoice
{
    bool active = false, gate = false;
    int note = 60;                              // as received
    double freq = 220.0;                        // Hz, after the octave shift
    double carrierPhase = 0.0, modPhase = 0.0, thirdPhase = 0.0;   // cycles, 0..1
    float velocity = 0.8f;                      // 0..1
    float level = 0.0f;                         // amplitude envelope
    float modEnv = 0.0f, transEnv = 0.0f;       // modulation-index and third-partial envelopes
    float age = 0.0f;                           // seconds since the note-on
    float pan = 0.0f;                           // -1..1 once clamped
    float lastL = 0.0f, lastR = 0.0f;           // the voice's last output sample
    float tailL = 0.0f, tailR = 0.0f;           // what a stolen note still had to say
    int stage = stageAttack;                    // used only with the custom envelope
};

/** One block's settings, in units. */
struct FmBlock
{
    Timbre timbre = Timbre::keys;
    bool customEnv = false;
    double sampleRate = 48000.0;
    float sr = 48000.0f;
    float decayCoef = 0.0f, releaseCoef = 0.0f, attackInc = 0.0f, sustain = 0.0f;
    bool shapedAttack = false;                  // custom attack slower than 25 ms: squared level
    float modCoef = 0.0f, transCoef = 0.0f;
    float indexAmount = 0.0f, driveGain = 1.0f, thirdLevel = 0.0f;
    float secondHarmonic = 0.0f;                // level of the modulator's octave (marimba, bass)
    double ratio = 1.0, thirdRatio = 0.0;       // thirdRatio 0: no third partial
    double pitchScale = 1.0;                    // bass sounds an octave down
};

FmBlock makeFmBlock (const FmParams& params, Timbre timbre, const synth::CustomEnvelope& env,
                     double sampleRate) noexcept;

/** A sine of constant frequency over a chunk of samples from the angle-sum rule: entry i holds sin
    and cos of (i + 1) steps, so sample i of a chunk that starts at phase p is
    sin p · cos[i] + cos p · sin[i], two products instead of a series per sample. */
struct ChunkRotation
{
    static constexpr int size = 64;

    double step = -1.0;                         // cycles per sample the entries hold; none yet
    alignas (16) float sinSteps[size] {}, cosSteps[size] {};

    /** Fills the entries for a step, unless they already hold it (a held note keeps its step);
        true when it filled them. */
    bool prepare (double cyclesPerSample) noexcept;
};

namespace detail
{
inline constexpr int fmLanes = 8;                   // voices side by side
inline constexpr int fmChunk = ChunkRotation::size;

/** Step tables of a group's voices side by side: entry i of lane j at i × fmLanes + j. */
struct FmLaneTables
{
    alignas (32) float sinSteps[fmChunk * fmLanes] {}, cosSteps[fmChunk * fmLanes] {};
};

/** Working memory of one group's chunk, by sample then lane. */
struct FmLaneChunk
{
    alignas (32) float carrier[fmChunk * fmLanes], depth[fmChunk * fmLanes], thirdGain[fmChunk * fmLanes];
    alignas (32) float fade[fmChunk * fmLanes], level[fmChunk * fmLanes], tailL[fmChunk * fmLanes], tailR[fmChunk * fmLanes];
    alignas (32) float angle[fmChunk * fmLanes], driven[fmChunk * fmLanes];   // the carrier's sine and the drive's arguments
    alignas (32) float numerator[fmChunk * fmLanes], denominator[fmChunk * fmLanes];   // the drive's, apart
    alignas (32) float s[fmChunk * fmLanes];                                  // each voice's output, before the pan
};
} // namespace detail

class FmSynth
{
public:
    static constexpr std::size_t numVoices = 32;

    void reset() noexcept;

    /** Before a block's MIDI: whether note-ons start from silence (custom envelope) or full
        level, and the octave shift (-2..2). */
    void beginBlock (bool customEnv, int octaveShift) noexcept;
    void noteOn (int note, int velocity) noexcept;   // velocity 1..127
    void noteOff (int note) noexcept;
    void allNotesOff() noexcept;

    /** Adds every active voice and its tail into left and right. */
    void render (const FmBlock& block, float* left, float* right, int numSamples) noexcept;

    /** After the block: releases that waited for it take effect. */
    void endBlock() noexcept;

    const std::array<FmVoice, numVoices>& getVoices() const noexcept { return pool.voices; }

private:
    synth::VoicePool<FmVoice, numVoices> pool;
    std::array<ChunkRotation, numVoices> modRotations {}, thirdRotations {};
    std::array<detail::FmLaneTables, numVoices / detail::fmLanes> modLaneTables {}, thirdLaneTables {};
    detail::FmLaneChunk laneChunk;
    bool blockCustomEnv = false;
};

} // namespace pelun::sulvo::fm
