// The graph node of "audioin".
#include "modules/audioin/AudioInputNode.h"

#include "dsp/Pitch.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{
using namespace audioin;

namespace
{
// A host may hand over non-finite or absurd samples; they would poison the envelope and the tone
// memories for good, so they count as silence, and the rest is held within ±64 (36 dB over full scale).
inline float sanitiseInput (float x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, -64.0f, 64.0f) : 0.0f;
}
} // namespace

AudioInputNode::AudioInputNode (SharedMusicalContext& ctx)
    : SulvoNodeBase ("Audio Input", ctx, true, kAudioInParams, BlockEnd::full)
{
}

AudioInputNode::~AudioInputNode() = default;

void AudioInputNode::prepareDsp (double, int) {}

void AudioInputNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)   // message thread
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);
    monitor.store (desc.monitor);
}

void AudioInputNode::startStrum() noexcept
{
    const int root = context.chordRootNote.load();
    const int size = std::clamp (context.chordSize.load(), 1, (int) SharedMusicalContext::maxChordSize);
    for (int k = 0; k < kStrumVoices; ++k)
    {
        // The chord an octave above its root; small chords repeat their tones in the same octave.
        const int note = root + context.chordIntervals[(std::size_t) (k % size)].load() + 12;
        auto& v = voices[(std::size_t) k];
        v.freqHz = dsp::noteHzPrecise (note);
        v.phase = 0.0;
        v.amplitude = 1.0f;
        v.filter = 0.0f;
        v.active = true;
        v.delay = (std::int32_t) (kStrumSpacingSeconds * k * currentSampleRate);
    }
}

float AudioInputNode::nextStrumSample() noexcept
{
    float sum = 0.0f;
    for (auto& v : voices)
    {
        if (! v.active)
            continue;
        if (v.delay > 0)
        {
            --v.delay;
            continue;
        }
        v.amplitude *= 0.99993f;
        if (v.amplitude < 0.001f)
        {
            v.active = false;
            continue;
        }
        v.phase += v.freqHz / currentSampleRate;
        if (v.phase >= 1.0)
            v.phase -= 1.0;
        const auto x = (float) v.phase;
        const float raw = (std::abs (x - 0.5f) * 4.0f - 1.0f) * 0.7f + (2.0f * x - 1.0f) * 0.22f;   // triangle, a little saw
        v.filter += (raw - v.filter) * (v.amplitude * 0.45f + 0.05f);   // darker as the note fades
        sum += v.filter * v.amplitude * 0.24f;
    }
    return sum;
}

void AudioInputNode::renderBlock (BlockIO& io) noexcept
{
    // The base's flushing of denormals keeps the slow envelope and tone memories clean.
    const int numSamples = io.numSamples;

    if (strumRequest.exchange (false))
        startStrum();

    const float drive = driveFor (currentParam (gainSlot));
    const float gateThreshold = currentParam (gateSlot) * 0.08f;
    const float toneCoeff = toneCoefficient (currentParam (toneSlot));
    const float level = monitor.load() ? currentParam (levelSlot) : 0.0f;

    // Between strums no voice sounds: the per-voice walk would only add zeros.
    const bool strumming = std::any_of (voices.begin(), voices.end(), [] (const StrumVoice& v) { return v.active; });

    auto* left = io.left;
    auto* right = io.right;
    float env = envelope, stateL = toneL, stateR = toneR;
    for (int i = 0; i < numSamples; ++i)
    {
        const float dL = sanitiseInput (left[i]) * drive;
        const float dR = sanitiseInput (right[i]) * drive;
        const float peak = std::max (std::abs (dL), std::abs (dR));
        env = peak > env ? env * 0.9f + peak * 0.1f          // fast attack
                         : env * 0.9992f + peak * 0.0008f;   // slow release
        const float strum = strumming ? nextStrumSample() : 0.0f;
        const float open = env < gateThreshold ? 0.0f : 1.0f;
        stateL += (dL * open + strum - stateL) * toneCoeff;   // the strum is neither driven nor gated
        stateR += (dR * open + strum - stateR) * toneCoeff;
        left[i] = stateL * level;
        right[i] = stateR * level;
    }
    envelope = env;
    toneL = stateL;
    toneR = stateR;
}

} // namespace pelun::sulvo
