// The voice maths of "poly": 32 subtractive voices with band-limited oscillators, amplitude and
// filter envelopes and a saturating state-variable low-pass. Plain C++, no JUCE.
#pragma once

#include "dsp/SeededRandom.h"
#include "modules/shared/SynthVoices.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace pelun::sulvo::poly
{

inline constexpr std::array<synth::ParamInfo, 4> kPolyParams {{
    { "cutoff", 0.58f }, { "reso", 0.36f }, { "detune", 0.34f }, { "decay", 0.48f },
}};
enum PolySlot : std::size_t { cutoffSlot, resoSlot, detuneSlot, decaySlot };
static_assert (kPolyParams[decaySlot].key == "decay", "table and slots drifted apart");

using PolyParams = std::array<float, kPolyParams.size()>;

enum class Wave : int { saw, pulse, supersaw, tri, subsaw };
enum class Mode : int { pluck, poly, pad, acid };

/** "synthWave" and "synthMode" texts by enum value; unknown texts give the first. */
inline constexpr std::array<std::string_view, 5> kWaveNames { "saw", "pulse", "supersaw", "tri", "subsaw" };
inline constexpr std::array<std::string_view, 4> kModeNames { "pluck", "poly", "pad", "acid" };

enum Stage : int { stageNone = 0, stageAttack = 1, stageDecay = 2, stageRelease = 3 };

struct PolyVoice
{
    bool active = false, gate = false;
    int note = 60;                          // as received, before the octave shift
    double freq = 220.0, targetFreq = 220.0;   // Hz as sounding; acid glides freq to targetFreq
    std::array<double, 5> phase {};         // cycles, 0..1
    float velocity = 0.8f;                  // 0..1
    float age = 0.0f;                       // seconds since the note-on
    float level = 0.0f;                     // amplitude envelope, 0..1
    float filterEnv = 0.0f;                 // decaying filter envelope, 0..1
    int stage = stageNone;
    float lowL = 0.0f, bandL = 0.0f, lowR = 0.0f, bandR = 0.0f;
};

/** One block's settings, in units. */
struct PolyBlock
{
    Wave wave = Wave::saw;
    Mode mode = Mode::pluck;
    double sampleRate = 48000.0;
    float sr = 48000.0f;
    float detune = 0.34f;                   // the knob, 0..1
    float attackInc = 0.0f, decayCoef = 0.0f, releaseCoef = 0.0f, sustain = 0.0f;
    float filterEnvCoef = 0.0f;
    float glideMix = 0.0f;                  // 1 - g: share of the remaining glide per sample
    bool autoRelease = false, shapedAttack = false;
    float baseCutoffHz = 1000.0f, envDepthHz = 0.0f, maxCutoffHz = 20000.0f;
    float damping = 1.0f, voiceGain = 0.28f;
};

PolyBlock makePolyBlock (const PolyParams& params, Wave wave, Mode mode,
                         const synth::CustomEnvelope& env, double sampleRate) noexcept;

namespace detail
{
inline constexpr int polyChunk = 64;      // samples a chunk renders at a time
inline constexpr int polyLanes = 8;       // voices side by side
inline constexpr int polyGroups = 4;      // groups of lanes: every voice

/** One group's chunk, sample by sample with its lanes side by side. */
struct PolyGroupChunk
{
    alignas (32) float left[polyChunk * polyLanes], right[polyChunk * polyLanes];   // oscillator output
    alignas (32) float cutoffHz[polyChunk * polyLanes], amp[polyChunk * polyLanes];
    alignas (32) float g[polyChunk * polyLanes];                                     // filter coefficient
    alignas (32) float outL[polyChunk * polyLanes], outR[polyChunk * polyLanes];
};

/** Working memory of a render, kept with the voices so that the audio thread's stack stays small. */
struct PolyLaneScratch
{
    PolyGroupChunk group[polyGroups];
    alignas (32) double phaseAt[5][polyChunk * polyLanes], aux[polyChunk * polyLanes];
    alignas (32) float ageAt[polyChunk * polyLanes], wave[5][polyChunk * polyLanes];
    bool nearAt[polyChunk];
};
} // namespace detail

class PolySynth
{
public:
    static constexpr std::size_t numVoices = 32;

    explicit PolySynth (std::uint64_t seed = 1) noexcept : random (seed) {}

    void setSeed (std::uint64_t seed) noexcept { random.setSeed (seed); }

    /** Every voice back to silence. */
    void reset() noexcept;

    /** Before a block's MIDI: note-ons of this block use this mode and octave shift (-2..2). */
    void beginBlock (Mode mode, int octaveShift) noexcept;
    void noteOn (int note, int velocity) noexcept;   // velocity 1..127
    void noteOff (int note) noexcept;
    void allNotesOff() noexcept;

    /** Adds every active voice into left and right, then saturates the sum. */
    void render (const PolyBlock& block, float* left, float* right, int numSamples) noexcept;

    /** After the block: releases that waited for it take effect. */
    void endBlock() noexcept;

    const std::array<PolyVoice, numVoices>& getVoices() const noexcept { return pool.voices; }

private:
    synth::VoicePool<PolyVoice, numVoices> pool;
    detail::PolyLaneScratch scratch;
    dsp::SeededRandom random;
    Mode blockMode = Mode::pluck;
};

namespace detail
{
/** Every active voice added into left and right, then the sum saturated: across the lanes in the
    build chosen for the process, or one voice after the other under simd::Build::reference. */
void renderBlock (std::array<PolyVoice, PolySynth::numVoices>& voices, const PolyBlock& block,
                  PolyLaneScratch& scratch, float* left, float* right, int numSamples) noexcept;
} // namespace detail

} // namespace pelun::sulvo::poly
