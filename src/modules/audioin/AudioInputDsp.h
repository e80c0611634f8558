// The sound of "audioin" in plain C++, in pelun::sulvo::audioin: the input driven, gated by its
// envelope follower and tone-filtered at an output level, plus the test strum's plucked voices.
// No JUCE.
#pragma once

#include "dsp/FollowerPair.h"
#include "dsp/SpatialPlacer.h"
#include "modules/shared/SynthVoices.h"

#include <array>
#include <cstdint>

namespace pelun::sulvo::audioin
{

inline constexpr std::array<synth::ParamInfo, 4> kAudioInParams {{
    { "gain", 0.64f }, { "gate", 0.14f }, { "tone", 0.82f }, { "level", 0.84f },
}};
enum AudioInSlot : std::size_t { gainSlot, gateSlot, toneSlot, levelSlot };
static_assert (kAudioInParams[levelSlot].key == "level", "table and slots drifted apart");

inline constexpr int kStrumVoices = 5;
inline constexpr double kStrumSpacingSeconds = 0.14;

/** The envelope follower of the driven input's peak: fast attack, slow release. */
inline constexpr dsp::FollowerArms kEnvelopeArms { 0.9f, 0.1f, 0.9992f, 0.0008f };
/** The longest block whose envelope steps can be left to a later node. */
inline constexpr int kLeftEnvelopeBlock = 512;

/** One plucked tone of the test strum. */
struct StrumVoice
{
    bool active = false;
    double phase = 0.0;          // cycles, 0..1
    double freqHz = 220.0;
    float amplitude = 0.0f;      // 0..1, falls per sample
    std::int32_t delay = 0;      // samples still to wait
    float filter = 0.0f;         // one-pole memory
};

/** The input drive h, 0.25..2.65, from the normalised gain. */
inline float driveFor (float gain) noexcept { return gain * 2.4f + 0.25f; }
/** The one-pole tone coefficient, 0.04..0.96, from the normalised tone. */
inline float toneCoefficient (float tone) noexcept
{
    const float c = tone * tone * 0.92f + 0.04f;
    return c < 0.04f ? 0.04f : (c > 0.96f ? 0.96f : c);
}

/** One block's settings, from the knobs. */
struct AudioInBlock
{
    float drive = 1.0f;          // driveFor (gain)
    float gateThreshold = 0.0f;  // follower level below which the input is silenced
    float toneCoeff = 0.5f;      // toneCoefficient (tone)
    float level = 1.0f;          // output level, 0 while the monitor is off
    double sampleRate = 48000.0;
};

class AudioInputDsp
{
public:
    AudioInputDsp() = default;
    AudioInputDsp (const AudioInputDsp&) = delete;   // the left steps point into this object
    AudioInputDsp& operator= (const AudioInputDsp&) = delete;

    /** Restarts the strum's voices on these pitches, each kStrumSpacingSeconds after the last. */
    void startStrum (const std::array<double, kStrumVoices>& freqHz, double sampleRate) noexcept;

    /** Whether a strum voice still sounds (or waits to). */
    bool strumming() const noexcept;

    /** Processes n samples of input in place. While placing, the output goes through the settled
        placement, which runs in the follower's loop (its one-poles overlap the tone's) and keeps
        its state in spatial. */
    void render (float* left, float* right, int n, const AudioInBlock& block, dsp::SpatialPlacer::Inline& spatial,
                 bool placing) noexcept;

    /** Whether a run with the gate open throughout and no strum takes the block forms of the tone
        and placement one-poles (within 1e-6 of full scale of the per-sample forms); on unless a
        test or an A/B benchmark compares the two. */
    void useBlockForms (bool use) noexcept { blockForms = use; }

    /** The envelope's steps, which a block that keeps the gate open throughout leaves to a later
        node when the render sequence says one takes them (see dsp/FollowerPair.h); the next block
        runs them first if nobody did. */
    dsp::DeferredFollower& deferredEnvelope() noexcept { return leftEnvelope; }

    const std::array<StrumVoice, kStrumVoices>& strumVoices() const noexcept { return voices; }
    /** Once the block's envelope steps have run. */
    float envelopeLevel() const noexcept { return envelope; }

private:
    float nextStrumSample (double sampleRate) noexcept;

    // Persist across blocks and are never reset (a new strum restarts the voices only).
    float envelope = 0.0f;
    float toneL = 0.0f, toneR = 0.0f;
    std::array<StrumVoice, kStrumVoices> voices {};
    bool blockForms = true;
    std::array<float, kLeftEnvelopeBlock> leftPeaks {};     // the inputs of the steps left to a later node
    dsp::DeferredFollower leftEnvelope { .arms = kEnvelopeArms };
};

} // namespace pelun::sulvo::audioin
