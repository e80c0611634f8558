// The sound of "cloud" in plain C++, in pelun::sulvo::cloud: the voice bank, the voices each note
// starts, and the tone filter and cross-fed two-line ensemble every voice passes through. No JUCE.
#pragma once

#include "dsp/SeededRandom.h"
#include "patch/ParamInfo.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace pelun::sulvo::cloud
{

inline constexpr std::array<ParamInfo, 4> kParams {{
    { "bloom", 0.68f }, { "shimmer", 0.64f }, { "tone", 0.56f }, { "level", 0.78f },
}};
enum Slot : std::size_t { bloomSlot, shimmerSlot, toneSlot, levelSlot };

enum class Mode : int { swell, shimmer, cloud };
inline constexpr std::array<std::string_view, 3> kModeNames { "swell", "shimmer", "cloud" };

enum Layer : int { body = 0, octave = 1, air = 2 };

struct Voice
{
    bool active = false;
    double phase1 = 0.0, phase2 = 0.0, phase3 = 0.0;   // cycles: f, f / 2, 2 f
    double frequency = 220.0;
    float age = 0.0f;                 // seconds since the envelope started
    float delay = 0.0f;               // pre-delay still to wait, seconds
    float attack = 0.6f, release = 2.0f;
    float gain = 0.14f;
    float pan = 0.5f;                 // 0 left .. 1 right
    float lfoPhase = 0.0f, lfoRate = 0.35f;
    int layer = body;
};

inline constexpr std::size_t kNumVoices = 32;

/** One block's settings: the knobs and the mode turned into coefficients once. */
struct CloudBlock
{
    Mode mode = Mode::swell;
    float shimmer = 0.0f, level = 0.0f;         // knobs, 0..1
    float toneCoeff = 0.0f;                     // one-pole smoothing of the voice sum, 0.02..0.88
    float harmonic = 0.0f;                      // third-harmonic amount of the body layer
    float octaveGain = 0.0f, airGain = 0.0f;    // gains of the upper layers
    float feedback = 0.0f, wet = 0.0f, dry = 0.0f;
    float dt = 0.0f;                            // seconds per sample
    double sampleRate = 48000.0;
    // The mode's constants.
    float vibrato = 0.0f, panDrift = 0.0f;      // depths: pitch in ratio, pan in 0..1
    bool smoothAttack = false;                  // an S-curve attack rather than a line
    double ensembleStep = 0.0;                  // ensemble modulation, cycles per sample
    double baseA = 0.0, baseB = 0.0, depth = 0.0;   // ensemble tap delays, seconds
    float tapSmoothing = 0.0f;
};

CloudBlock makeCloudBlock (Mode mode, float bloom, float shimmer, float tone, float level, double sampleRate) noexcept;

/** Seconds between the chords a running transport plays. */
double autoChordInterval (Mode mode) noexcept;

class HarmonicCloudDsp
{
public:
    /** Sizes the ensemble lines for the rate and clears them; voices carry on. Not real time. */
    void resize (double sampleRate);

    /** Starts the voices of one note of frequencyHz (2 to 4 by mode), taking free voices first, then
        the oldest. */
    void spawnNoteVoices (double frequencyHz, float velocity, float bloom, float shimmer, Mode mode,
                          double sampleRate, dsp::SeededRandom& random) noexcept;

    /** Renders n samples of every voice through the ensemble into left and right (overwritten). */
    void render (const CloudBlock& block, float* left, float* right, int n) noexcept;

    const std::array<Voice, kNumVoices>& voices() const noexcept { return voiceBank; }
    std::size_t delayLineLength() const noexcept { return lineA.size(); }

private:
    Voice& pickVoice() noexcept;
    void renderEnsemble (const CloudBlock& block, float* left, float* right, int n) noexcept;

    std::array<Voice, kNumVoices> voiceBank {};

    std::vector<float> lineA, lineB;      // ensemble delay lines
    std::size_t writeIndex = 0;
    float toneL = 0.0f, toneR = 0.0f;
    double ensemblePhase = 0.0;
    float tapA = 0.0f, tapB = 0.0f;

    static constexpr int chunk = 256;     // voices are summed a chunk at a time
    std::array<float, chunk> sumL {}, sumR {};
};

} // namespace pelun::sulvo::cloud
