// The voice maths of "poly".
#include "modules/poly/PolyAnalogDsp.h"

#include "dsp/Constants.h"
#include "dsp/FastSine.h"
#include "dsp/FastTanh.h"
#include "dsp/Smoothing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pelun::sulvo::poly
{

namespace
{
constexpr float inverseTwoPi = 1.0f / dsp::kTwoPiF;

// Polynomial band-limiting residual around the wrap of a phase p advancing by d per sample.
inline double residual (double p, double d) noexcept
{
    if (d <= 0.0)
        return 0.0;
    if (p < d)
    {
        const double t = p / d;
        return 2.0 * t - t * t - 1.0;
    }
    if (p > 1.0 - d)
    {
        const double t = (p - 1.0) / d;
        return t * t + 2.0 * t + 1.0;
    }
    return 0.0;
}

inline double saw (double p, double d) noexcept { return (2.0 * p - 1.0) - residual (p, d); }

inline double pulse (double p, double d, double width) noexcept
{
    double shifted = p + 1.0 - width;
    if (shifted >= 1.0)
        shifted -= 1.0;
    return (p < width ? 1.0 : -1.0) + residual (p, d) - residual (shifted, d);
}

inline double advance (double& phase, double inc) noexcept
{
    phase += inc;
    if (phase >= 1.0)
        phase -= 1.0;
    return phase;
}

struct StereoSample { float left, right; };

// Per-wave constants that depend only on the block.
struct WaveShape
{
    double ratios[5] {};
    float gainL[5] {}, gainR[5] {};
    float triSubLevel = 0.0f;
    float pulsePhase = 0.0f;        // the pulse-width LFO's phase offset, radians
};

WaveShape makeWaveShape (Wave wave, float d) noexcept
{
    WaveShape w;
    switch (wave)
    {
        case Wave::saw:
            w.ratios[0] = 1.0 - 0.0048 * d;  w.ratios[1] = 1.0 + 0.0048 * d;
            break;
        case Wave::pulse:
            w.ratios[0] = 1.0 - 0.0042 * d;  w.ratios[1] = 1.0 + 0.0042 * d;
            w.pulsePhase = 4.0f * d;
            break;
        case Wave::supersaw:
        {
            const double q = 0.92 * d + 0.22;
            const double ratios[5] { 1.0, 1.0 - 0.0048 * q, 1.0 + 0.0048 * q, 1.0 - 0.0102 * q, 1.0 + 0.0102 * q };
            const float s = 0.65f * d + 0.35f;
            const float spread[5] { 0.0f, 0.2625f * s, -0.2625f * s, 0.35f * s, -0.35f * s };
            for (int i = 0; i < 5; ++i)
            {
                w.ratios[i] = ratios[i];
                w.gainL[i] = 0.36f * (0.5f + spread[i]);   // the 0.36 saw level folded in
                w.gainR[i] = 0.36f * (0.5f - spread[i]);
            }
            break;
        }
        case Wave::tri:
            w.ratios[0] = 1.0;  w.ratios[1] = 0.5;
            w.triSubLevel = 0.45f * (0.45f * d + 0.25f);
            break;
        case Wave::subsaw:
            w.ratios[0] = 1.0 - 0.0036 * d;  w.ratios[1] = 1.0 + 0.0036 * d;  w.ratios[2] = 0.5;
            break;
    }
    return w;
}

/** One sample of a voice's oscillators; inc holds each phase's increment per sample. */
template <Wave W>
inline StereoSample oscillate (PolyVoice& v, const WaveShape& w, const double* inc) noexcept
{
    if constexpr (W == Wave::saw)
    {
        const double d0 = inc[0], d1 = inc[1];
        return { float (0.65 * saw (advance (v.phase[0], d0), d0)),
                 float (0.65 * saw (advance (v.phase[1], d1), d1)) };
    }
    else if constexpr (W == Wave::pulse)
    {
        const double d0 = inc[0], d1 = inc[1];
        const double width = 0.14 + 0.36 * (0.5 + 0.5 * dsp::sinCyclesBlockwise ((2.4f * v.age + w.pulsePhase) * inverseTwoPi));
        return { float (0.55 * pulse (advance (v.phase[0], d0), d0, width)),
                 float (0.55 * pulse (advance (v.phase[1], d1), d1, width)) };
    }
    else if constexpr (W == Wave::supersaw)
    {
        float left = 0.0f, right = 0.0f;
        for (int i = 0; i < 5; ++i)
        {
            const double d = inc[i];
            const auto s = float (saw (advance (v.phase[(std::size_t) i], d), d));
            left += s * w.gainL[i];
            right += s * w.gainR[i];
        }
        return { left, right };
    }
    else if constexpr (W == Wave::tri)
    {
        const auto p0 = float (advance (v.phase[0], inc[0]));
        const auto p1 = float (advance (v.phase[1], inc[1]));
        const float x = 0.72f * (4.0f * std::abs (p0 - 0.5f) - 1.0f) + w.triSubLevel * dsp::sinCyclesBlockwise (p1);
        return { x, x };
    }
    else
    {
        const double d0 = inc[0], d1 = inc[1];
        const double l = 0.65 * saw (advance (v.phase[0], d0), d0);
        const double r = 0.65 * saw (advance (v.phase[1], d1), d1);
        const double sub = advance (v.phase[2], inc[2]) < 0.5 ? 0.3025 : -0.3025;
        return { float (l + sub), float (r + sub) };
    }
}

// Voices render in chunks of samples, eight at a time: each voice's envelopes and oscillators run
// one sample after the other; the filter coefficients then come over the whole chunk at once, and
// the eight voices' filters run side by side, one voice per vector lane. Each filter sample waits
// for the one before (a tanh deep), so two vectors of four are in flight at once.
constexpr int chunkSize = 64;
constexpr int vectors = 2;
constexpr int lanes = 4 * vectors;

/** One chunk of up to eight voices, sample by sample with the eight lanes side by side. */
struct LaneChunk
{
    alignas (16) float left[chunkSize * lanes], right[chunkSize * lanes];   // oscillator output
    alignas (16) float cutoffHz[chunkSize * lanes], amp[chunkSize * lanes];
    alignas (16) float g[chunkSize * lanes];                                 // filter coefficient
    alignas (16) float outL[chunkSize * lanes], outR[chunkSize * lanes];
};

/** Envelopes and oscillators of one voice for n samples into its lane; returns how many it
    rendered before it fell silent (then it is no longer active). */
template <Wave W, bool Glides>
int oscillateChunk (PolyVoice& voice, const PolyBlock& block, const WaveShape& waveShape, LaneChunk& out, int lane, int n) noexcept
{
    // Local copies: the compiler keeps them in registers, since the chunk's stores cannot touch them.
    PolyVoice v = voice;
    const PolyBlock b = block;
    const WaveShape shape = waveShape;
    int rendered = n;
    const double invRate = 1.0 / b.sampleRate;
    const float ageStep = 1.0f / b.sr;
    double inc[5];
    const auto updateIncrements = [&]
    {
        const double baseInc = v.freq * invRate;
        for (std::size_t k = 0; k < 5; ++k)
            inc[k] = baseInc * shape.ratios[k];
    };
    updateIncrements();   // the same every sample unless the pitch glides

    for (int i = 0; i < n; ++i)
    {
        if constexpr (Glides)
        {
            v.freq += (v.targetFreq - v.freq) * b.glideMix;
            updateIncrements();
        }

        bool inAttack = false;
        if (v.stage == stageAttack)
        {
            v.level += b.attackInc;
            if (v.level >= 1.0f)
            {
                v.level = 1.0f;
                v.stage = stageDecay;
            }
            else
            {
                inAttack = true;
            }
        }
        else if (v.stage == stageDecay)
        {
            v.level = b.sustain + (v.level - b.sustain) * b.decayCoef;
            if (b.autoRelease && v.level < 0.055f)
                v.stage = stageRelease;
        }
        else
        {
            v.level *= b.releaseCoef;
            if (v.level < 0.0005f)
            {
                v.active = false;
                rendered = i;
                break;
            }
        }
        if (! inAttack)
            v.filterEnv *= b.filterEnvCoef;

        v.age += ageStep;

        const auto x = oscillate<W> (v, shape, inc);

        // A slow attack also opens the filter along the squared level.
        const bool shaped = inAttack && b.shapedAttack;
        const float squared = v.level * v.level;
        const float cutoffHz = b.baseCutoffHz + (shaped ? squared : v.filterEnv) * b.envDepthHz;
        const int k = i * lanes + lane;
        out.cutoffHz[k] = cutoffHz < 65.0f ? 65.0f : std::min (cutoffHz, b.maxCutoffHz);
        out.left[k] = x.left;
        out.right[k] = x.right;
        out.amp[k] = (shaped ? squared : v.level) * v.velocity * b.voiceGain;
    }
    voice = v;
    return rendered;
}

/** Up to eight voices (in voice order) added into left and right. */
template <Wave W>
void renderLanes (std::array<PolyVoice*, lanes> voice, int used, const PolyBlock& b, const WaveShape& shape,
                  LaneChunk& chunk, float* left, float* right, int numSamples) noexcept
{
    alignas (16) float state[4][lanes] {};   // lowL, bandL, lowR, bandR by lane
    for (int j = 0; j < used; ++j)
    {
        const auto& v = *voice[(std::size_t) j];
        state[0][j] = v.lowL;  state[1][j] = v.bandL;  state[2][j] = v.lowR;  state[3][j] = v.bandR;
    }
    dsp::FloatLanes lowL[vectors], bandL[vectors], lowR[vectors], bandR[vectors];
    for (int h = 0; h < vectors; ++h)
    {
        lowL[h] = dsp::loadLanes (state[0] + 4 * h);  bandL[h] = dsp::loadLanes (state[1] + 4 * h);
        lowR[h] = dsp::loadLanes (state[2] + 4 * h);  bandR[h] = dsp::loadLanes (state[3] + 4 * h);
    }
    const dsp::FloatLanes damping = dsp::broadcast (b.damping);
    const float cyclesPerHz = 0.5f / b.sr;   // the coefficient's sine takes π × fc / rate

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int n = std::min (chunkSize, numSamples - start);
        int counts[lanes] {};
        for (int j = 0; j < lanes; ++j)
        {
            if (j < used && voice[(std::size_t) j]->active)
                counts[j] = b.mode == Mode::acid ? oscillateChunk<W, true> (*voice[(std::size_t) j], b, shape, chunk, j, n)
                                                 : oscillateChunk<W, false> (*voice[(std::size_t) j], b, shape, chunk, j, n);
            for (int i = counts[j]; i < n; ++i)   // a lane past its voice's end runs on silence
            {
                const int k = i * lanes + j;
                chunk.left[k] = chunk.right[k] = chunk.amp[k] = 0.0f;
                chunk.cutoffHz[k] = 65.0f;
            }
        }

        for (int k = 0; k < n * lanes; ++k)
            chunk.g[k] = std::min (2.0f * dsp::sinCyclesBlockwise (chunk.cutoffHz[k] * cyclesPerHz), 0.82f);

        // An ended voice's lane runs on: an idle voice's filter starts from zero again.
        for (int i = 0; i < n; ++i)
        {
            for (int h = 0; h < vectors; ++h)
            {
                const int k = i * lanes + 4 * h;
                const auto g = dsp::loadLanes (chunk.g + k), amp = dsp::loadLanes (chunk.amp + k);
                bandL[h] = dsp::fastTanh (bandL[h] + g * (dsp::loadLanes (chunk.left + k) - lowL[h] - damping * bandL[h]));
                lowL[h] += g * bandL[h];
                bandR[h] = dsp::fastTanh (bandR[h] + g * (dsp::loadLanes (chunk.right + k) - lowR[h] - damping * bandR[h]));
                lowR[h] += g * bandR[h];
                dsp::storeLanes (chunk.outL + k, lowL[h] * amp);
                dsp::storeLanes (chunk.outR + k, lowR[h] * amp);
            }
        }

        // Summed in voice order, as one voice after the other would be.
        if (std::all_of (counts, counts + used, [n] (int c) { return c == n; }))
        {
            for (int i = 0; i < n; ++i)
            {
                float sumL = left[start + i], sumR = right[start + i];
                for (int j = 0; j < used; ++j)
                {
                    sumL += chunk.outL[i * lanes + j];
                    sumR += chunk.outR[i * lanes + j];
                }
                left[start + i] = sumL;
                right[start + i] = sumR;
            }
        }
        else
        {
            for (int j = 0; j < used; ++j)
            {
                for (int i = 0; i < counts[j]; ++i)
                {
                    left[start + i] += chunk.outL[i * lanes + j];
                    right[start + i] += chunk.outR[i * lanes + j];
                }
            }
        }
    }

    for (int h = 0; h < vectors; ++h)
    {
        dsp::storeLanes (state[0] + 4 * h, lowL[h]);  dsp::storeLanes (state[1] + 4 * h, bandL[h]);
        dsp::storeLanes (state[2] + 4 * h, lowR[h]);  dsp::storeLanes (state[3] + 4 * h, bandR[h]);
    }
    for (int j = 0; j < used; ++j)
    {
        auto& v = *voice[(std::size_t) j];
        v.lowL = state[0][j];  v.bandL = state[1][j];  v.lowR = state[2][j];  v.bandR = state[3][j];
    }
}

template <Wave W>
void renderVoices (std::array<PolyVoice, PolySynth::numVoices>& voices, const PolyBlock& b, const WaveShape& shape,
                   float* left, float* right, int numSamples) noexcept
{
    LaneChunk chunk;
    std::array<PolyVoice*, lanes> group {};
    int used = 0;
    for (auto& v : voices)
    {
        if (! v.active)
            continue;
        group[(std::size_t) used++] = &v;
        if (used == lanes)
        {
            renderLanes<W> (group, used, b, shape, chunk, left, right, numSamples);
            used = 0;
        }
    }
    if (used > 0)
        renderLanes<W> (group, used, b, shape, chunk, left, right, numSamples);
}
} // namespace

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

void PolySynth::reset() noexcept
{
    voices.fill (PolyVoice {});
    releases.beginBlock();
}

void PolySynth::beginBlock (Mode mode, int octaveShift) noexcept
{
    blockMode = mode;
    blockOctaveShift = std::clamp (octaveShift, -2, 2);
    releases.beginBlock();
}

void PolySynth::noteOn (int note, int velocity) noexcept
{
    const int pitch = std::clamp (note + 12 * blockOctaveShift, 21, 108);
    const auto hz = double (synth::noteHz (pitch));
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
        index = synth::chooseVoice (voices);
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
    releases.voiceStarted (index);
}

void PolySynth::release (std::size_t index) noexcept
{
    auto& v = voices[index];
    v.gate = false;
    if (! releases.holdUntilBlockEnd (index))
        v.stage = stageRelease;
}

void PolySynth::noteOff (int note) noexcept
{
    for (std::size_t i = 0; i < numVoices; ++i)
        if (voices[i].active && voices[i].note == note)
            release (i);
}

void PolySynth::allNotesOff() noexcept
{
    for (std::size_t i = 0; i < numVoices; ++i)
        release (i);
}

void PolySynth::endBlock() noexcept
{
    releases.forEachHeld ([this] (std::size_t i) { voices[i].stage = stageRelease; });
    releases.beginBlock();
}

void PolySynth::render (const PolyBlock& block, float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    const auto shape = makeWaveShape (block.wave, block.detune);
    switch (block.wave)
    {
        case Wave::pulse:    renderVoices<Wave::pulse>    (voices, block, shape, left, right, numSamples); break;
        case Wave::supersaw: renderVoices<Wave::supersaw> (voices, block, shape, left, right, numSamples); break;
        case Wave::tri:      renderVoices<Wave::tri>      (voices, block, shape, left, right, numSamples); break;
        case Wave::subsaw:   renderVoices<Wave::subsaw>   (voices, block, shape, left, right, numSamples); break;
        case Wave::saw:
        default:             renderVoices<Wave::saw>      (voices, block, shape, left, right, numSamples); break;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = dsp::fastTanh (left[i]);
        right[i] = dsp::fastTanh (right[i]);
    }
}

} // namespace pelun::sulvo::poly
