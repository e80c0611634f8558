// The voice and note logic of "poly": a block's settings from the knobs, voices chosen, started and
// released. The sound itself renders in PolyLaneRender.cpp.
#include "modules/poly/PolyAnalogDsp.h"

#include "dsp/Smoothing.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::poly
{

PolyBlock makePolyBlock (const PolyParams& params, Wave wave, Mode mode,
                         const synth::CustomEnvelope& env, double sampleRate) noexcept
{
    const auto knob = [&params] (PolySlot slot) { return std::clamp (params[slot], 0.0f, 1.0f); };
    const float cutoff = knob (cutoffSlot), reso = knob (resoSlot), decay = knob (decaySlot);

    PolyBlock b;
    b.wave = wave;
    b.mode = mode;
    b.sampleRate = sampleRate;
    b.sr = float (sampleRate);
    b.detune = knob (detuneSlot);

    float attack, decayTime, sustain, releaseTime;   // seconds, except sustain
    if (env.on)
    {
        attack = env.attackSec();  decayTime = env.decaySec();
        sustain = std::clamp (env.s, 0.0f, 1.0f);  releaseTime = env.releaseSec();
    }
    else
    {
        switch (mode)
        {
            case Mode::poly:  attack = 0.012f; decayTime = 1.4f * decay + 0.18f;  sustain = 0.58f; break;
            case Mode::pad:   attack = 0.42f;  decayTime = 2.4f * decay + 0.8f;   sustain = 0.82f; break;
            case Mode::acid:  attack = 0.002f; decayTime = 0.72f * decay + 0.045f; sustain = 0.42f; break;
            case Mode::pluck:
            default:          attack = 0.002f; decayTime = 0.72f * decay + 0.045f; sustain = 0.04f; break;
        }
        releaseTime = mode == Mode::pad ? 2.2f * decay + 0.65f : 0.85f * decay + 0.08f;
    }

    const float sr = b.sr;
    b.attackInc = 1.0f / std::max (8.0f, attack * sr);
    b.decayCoef = std::exp (-3.2f / std::max (32.0f, decayTime * sr));
    b.releaseCoef = std::exp (-3.8f / std::max (32.0f, releaseTime * sr));
    b.sustain = sustain;
    const float filterTime = env.on ? 0.65f * decayTime : 0.58f * decay + 0.035f;
    b.filterEnvCoef = std::exp (-1.0f / std::max (32.0f, filterTime * sr));
    b.glideMix = dsp::onePoleCoefficient (1.0f, 0.045f * sr);   // 45 ms time constant
    b.autoRelease = mode == Mode::pluck && ! env.on;
    b.shapedAttack = attack > 0.025f;

    b.baseCutoffHz = 75.0f * std::pow (160.0f, cutoff);      // 75 Hz .. 12 kHz
    b.envDepthHz = (mode == Mode::pluck || mode == Mode::acid) ? (0.75f * cutoff + 0.25f) * 6200.0f : 3200.0f;
    b.maxCutoffHz = float (0.42 * sampleRate);                // keeps the filter stable at any rate
    b.damping = std::clamp (1.85f - 1.68f * reso, 0.1f, 1.85f);
    b.voiceGain = mode == Mode::acid ? 0.52f : 0.28f;
    return b;
}

void PolySynth::reset() noexcept { pool.reset(); }

void PolySynth::beginBlock (Mode mode, int octaveShift) noexcept
{
    blockMode = mode;
    pool.beginBlock (octaveShift);
}

void PolySynth::noteOn (int note, int velocity) noexcept
{
    auto& voices = pool.voices;
    const auto hz = double (synth::noteHz (pool.soundingNote (note)));
    const bool acid = blockMode == Mode::acid;

    std::size_t index = 0;
    if (acid)
    {
        // One gliding voice: a key pressed while another is held is legato.
        auto& v = voices[0];
        v.targetFreq = hz;
        if (! (v.active && v.gate))
            v.freq = hz;
    }
    else
    {
        index = pool.choose();
        voices[index].freq = voices[index].targetFreq = hz;
    }

    auto& v = voices[index];
    const bool wasActive = v.active;
    v.active = v.gate = true;
    v.note = note;
    v.velocity = float (std::clamp (velocity, 0, 127)) / 127.0f;
    v.age = 0.0f;
    v.stage = stageAttack;
    v.filterEnv = 1.0f;

    if (wasActive)
    {
        // A stolen voice keeps its phases and filter and restarts softly, so the cut is no click.
        if (! acid)
            v.level = std::min (v.level, 0.15f);
    }
    else
    {
        v.lowL = v.bandL = v.lowR = v.bandR = 0.0f;
        v.level = 0.0f;
        if (! acid)
            for (auto& p : v.phase)
                p = double (random.nextFloat());
    }
    pool.started (index);
}

namespace
{
void startRelease (PolyVoice& v) noexcept { v.stage = stageRelease; }
} // namespace

void PolySynth::noteOff (int note) noexcept { pool.releaseNote (note, startRelease); }

void PolySynth::allNotesOff() noexcept { pool.releaseAll (startRelease); }

void PolySynth::endBlock() noexcept { pool.endBlock (startRelease); }

void PolySynth::render (const PolyBlock& block, float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    detail::renderBlock (pool.voices, block, scratch, left, right, numSamples);
}

} // namespace pelun::sulvo::poly
