// The voice maths of "fmsynth".
#include "modules/fmsynth/FmKeysDsp.h"

#include "dsp/Constants.h"
#include "dsp/FastSine.h"
#include "dsp/FastTanh.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fm
{

namespace
{
constexpr float twoPi = dsp::kTwoPiF;
constexpr float silentLevel = 0.0006f;   // below this a decaying voice ends

struct TimbreInfo
{
    float indexScale;
    double thirdRatio;                   // 0: none
    float decayScale, decayOffset;       // decay time (custom off) = scale × "decay" + offset
    float modTimeOffset;                 // seconds added to the modulation time
};

constexpr std::array<TimbreInfo, 5> kTimbres {{
    { 2.2f, 8.0, 2.6f, 0.45f, 0.22f },    // keys
    { 3.4f, 6.0, 2.6f, 0.45f, 0.22f },    // glass
    { 2.6f, 0.0, 0.55f, 0.14f, 0.055f },  // marimba
    { 4.2f, 0.0, 2.6f, 0.24f, 0.045f },   // bass
    { 5.2f, 0.0, 2.6f, 0.45f, 0.22f },    // metal
}};

inline double advance (double& phase, double inc) noexcept
{
    phase += inc;
    if (phase >= 1.0)
        phase -= 1.0;
    return phase;
}
} // namespace

FmBlock makeFmBlock (const FmParams& params, Timbre timbre, const synth::CustomEnvelope& env,
                     double sampleRate) noexcept
{
    const auto knob = [&params] (FmSlot slot) { return std::clamp (params[slot], 0.0f, 1.0f); };
    const float index = knob (indexSlot), color = knob (colorSlot), decay = knob (decaySlot), drive = knob (driveSlot);
    const auto t = std::size_t (std::clamp (int (timbre), 0, 4));
    const auto& info = kTimbres[t];

    FmBlock b;
    b.timbre = Timbre (t);
    b.customEnv = env.on;
    b.sampleRate = sampleRate;
    b.sr = float (sampleRate);
    const float sr = b.sr;

    const float attackTime = env.attackSec();
    const float decayTime = env.on ? env.decaySec() : info.decayScale * decay + info.decayOffset;
    const float releaseTime = env.on ? env.releaseSec() : 0.85f * decay + 0.08f;
    b.attackInc = 1.0f / std::max (8.0f, attackTime * sr);
    b.shapedAttack = env.on && attackTime > 0.025f;
    b.sustain = std::clamp (env.s, 0.0f, 1.0f);
    // The custom envelope reaches its target in about three time constants, the plain decay in one.
    const float decayConstants = env.on ? 3.2f : 1.0f, releaseConstants = env.on ? 3.8f : 1.0f;
    b.decayCoef = std::exp (-decayConstants / std::max (64.0f, decayTime * sr));
    b.releaseCoef = std::exp (-releaseConstants / std::max (32.0f, releaseTime * sr));

    const float modTime = (env.on ? std::clamp (env.d, 0.0f, 1.0f) : decay) * 0.65f + info.modTimeOffset;
    b.modCoef = std::exp (-1.0f / std::max (32.0f, modTime * sr));
    b.transCoef = std::exp (-1.0f / std::max (32.0f, 0.048f * sr));

    b.indexAmount = (1.1f * index + 0.18f) * info.indexScale;
    b.driveGain = 1.0f + 2.8f * drive;
    b.thirdLevel = 0.28f * color + 0.1f;
    b.thirdRatio = info.thirdRatio;
    b.secondHarmonic = (b.timbre == Timbre::marimba || b.timbre == Timbre::bass) ? color * 0.35f : 0.0f;
    b.ratio = b.timbre == Timbre::metal ? ((double (color) - 0.35) * 0.32 + 1.0) * kBaseRatios[t] : kBaseRatios[t];
    b.pitchScale = b.timbre == Timbre::bass ? 0.5 : 1.0;
    return b;
}

void FmSynth::reset() noexcept
{
    voices.fill (FmVoice {});
    releases.beginBlock();
}

void FmSynth::beginBlock (bool customEnv, int octaveShift) noexcept
{
    blockCustomEnv = customEnv;
    blockOctaveShift = std::clamp (octaveShift, -2, 2);
    releases.beginBlock();
}

void FmSynth::noteOn (int note, int velocity) noexcept
{
    const auto index = synth::chooseVoice (voices);
    auto& v = voices[index];

    // A stolen voice's last output keeps sounding as its tail, so the cut does not click.
    if (v.active)
    {
        v.tailL += v.lastL;
        v.tailR += v.lastR;
    }

    v.active = v.gate = true;
    v.note = note;
    v.freq = double (synth::noteHz (std::clamp (note + 12 * blockOctaveShift, 21, 108)));
    v.velocity = float (std::clamp (velocity, 0, 127)) / 127.0f;
    v.carrierPhase = v.modPhase = v.thirdPhase = 0.0;
    v.level = blockCustomEnv ? 0.0f : 1.0f;
    v.modEnv = v.transEnv = 1.0f;
    v.age = 0.0f;
    v.pan = float (note - 60) * 0.025f;
    v.stage = stageAttack;
    releases.voiceStarted (index);
}

void FmSynth::noteOff (int note) noexcept
{
    for (std::size_t i = 0; i < numVoices; ++i)
    {
        if (voices[i].active && voices[i].note == note)
        {
            voices[i].gate = false;
            releases.holdUntilBlockEnd (i);
        }
    }
}

void FmSynth::allNotesOff() noexcept
{
    for (std::size_t i = 0; i < numVoices; ++i)
    {
        voices[i].gate = false;
        releases.holdUntilBlockEnd (i);
    }
}

namespace
{
// A voice renders in chunks: first the envelopes and phases, one sample after the other, then the
// sines and the drive over the whole chunk, where nothing depends on the sample before and the
// compiler vectorises.
constexpr int chunkSize = ChunkRotation::size;
constexpr float inverseTwoPi = 1.0f / twoPi;
constexpr float inaudibleThird = 1.0e-8f;

/** A chunk's start values of a constant-frequency sine, and its phase moved past the chunk. */
struct ChunkStart
{
    float sinStart, cosStart;

    static ChunkStart takeAndAdvance (double& phase, double inc, int count) noexcept
    {
        const ChunkStart start { dsp::sinCycles (phase), dsp::cosCycles (phase) };
        const double p = phase + double (count) * inc;
        phase = p - std::floor (p);
        return start;
    }
};

struct ChunkSettings
{
    float ageStep, plainMultiplier, depth, outScale, gainL, gainR;
    double carrierInc, modInc, thirdInc;
    bool held;
    const ChunkRotation* modRotation;
    const ChunkRotation* thirdRotation;          // prepared only while the transient partial sounds
};

template <bool CustomEnv, bool HasThird, bool SecondHarmonic>
void renderVoice (FmVoice& voice, const FmBlock& block, const ChunkSettings& settings, float* left, float* right,
                  int numSamples) noexcept
{
    // Local copies the compiler can keep in registers, since the chunk's stores cannot touch them.
    FmVoice v = voice;
    const FmBlock b = block;
    const ChunkSettings c = settings;
    alignas (16) float carrier[chunkSize] {}, depth[chunkSize] {}, thirdGain[chunkSize] {};
    alignas (16) float fade[chunkSize] {}, level[chunkSize] {}, tailL[chunkSize] {}, tailR[chunkSize] {};
    float lastS = 0.0f;
    bool rendered = false;
    const ChunkRotation& modRotation = *c.modRotation;
    const ChunkRotation& thirdRotation = *c.thirdRotation;

    for (int start = 0; start < numSamples && v.active; start += chunkSize)
    {
        const int n = std::min (chunkSize, numSamples - start);
        // The transient partial only decays: once its level is far below the float's resolution
        // of the sum (under -150 dB), its sine is left out.
        const bool thirdAudible = HasThird && v.transEnv * b.thirdLevel > inaudibleThird;
        // Only a stolen voice has a tail, for a few hundred samples.
        const bool hasTail = v.tailL != 0.0f || v.tailR != 0.0f;
        // The fade-in is over after 2.2 ms: from then on it multiplies by one.
        const bool fading = ! CustomEnv && 450.0f * (v.age + c.ageStep) < 1.0f;
        int count = 0;
        for (; count < n; ++count)
        {
            bool multiplied = true;
            if constexpr (! CustomEnv)
            {
                v.level *= c.plainMultiplier;
            }
            else if (c.held && v.stage == stageAttack)
            {
                multiplied = false;
                v.level += b.attackInc;
                if (v.level >= 1.0f)
                {
                    v.level = 1.0f;
                    v.stage = stageDecay;
                }
            }
            else if (c.held && v.stage == stageDecay)
            {
                multiplied = false;
                v.level = b.sustain + (v.level - b.sustain) * b.decayCoef;
            }
            else
            {
                if (! c.held)
                    v.stage = stageRelease;
                v.level *= b.releaseCoef;
            }
            if (multiplied && v.level < silentLevel)
            {
                v.active = false;
                break;
            }

            v.age += c.ageStep;
            if (fading)
                fade[count] = std::min (450.0f * v.age, 1.0f);
            carrier[count] = float (advance (v.carrierPhase, c.carrierInc));
            v.modEnv *= b.modCoef;
            v.transEnv *= b.transCoef;
            depth[count] = (0.88f * v.modEnv + 0.12f) * c.depth;
            if (thirdAudible)
                thirdGain[count] = v.transEnv * b.thirdLevel;
            level[count] = (CustomEnv && b.shapedAttack && v.stage == stageAttack) ? v.level * v.level : v.level;
            if (hasTail)
            {
                tailL[count] = v.tailL;
                tailR[count] = v.tailR;
                v.tailL *= 0.965f;
                v.tailR *= 0.965f;
            }
        }

        const auto modStart = ChunkStart::takeAndAdvance (v.modPhase, c.modInc, count);
        ChunkStart thirdStart {};
        if constexpr (HasThird)
            thirdStart = ChunkStart::takeAndAdvance (v.thirdPhase, c.thirdInc, count);

        // Four samples at a time; the lanes past the count compute on stale values and are dropped.
        alignas (16) float sL[chunkSize], sR[chunkSize];
        for (int i = 0; i < count; i += 4)
        {
            using dsp::loadLanes;
            const auto modSin = loadLanes (modRotation.cosSteps + i) * modStart.sinStart
                              + loadLanes (modRotation.sinSteps + i) * modStart.cosStart;
            auto m = modSin;
            if constexpr (SecondHarmonic)
            {
                const auto modCos = loadLanes (modRotation.cosSteps + i) * modStart.cosStart
                                  - loadLanes (modRotation.sinSteps + i) * modStart.sinStart;
                m += 2.0f * modSin * modCos * b.secondHarmonic;   // sin 2x = 2 sin x cos x
            }
            auto out = dsp::sinCyclesBlockwise (loadLanes (carrier + i) + loadLanes (depth + i) * m * inverseTwoPi);
            if constexpr (HasThird)
                if (thirdAudible)
                    out += (loadLanes (thirdRotation.cosSteps + i) * thirdStart.sinStart
                            + loadLanes (thirdRotation.sinSteps + i) * thirdStart.cosStart) * loadLanes (thirdGain + i);
            const auto drive = dsp::fastTanh (out * b.driveGain);
            const auto s = (fading ? loadLanes (fade + i) * drive : drive) * loadLanes (level + i) * c.outScale;
            if (hasTail)
            {
                dsp::storeLanes (sL + i, loadLanes (tailL + i) + s * c.gainL);
                dsp::storeLanes (sR + i, loadLanes (tailR + i) + s * c.gainR);
            }
            else
            {
                dsp::storeLanes (sL + i, s * c.gainL);
                dsp::storeLanes (sR + i, s * c.gainR);
            }
            if (i + 4 >= count)
                lastS = s[(count - 1) - i];
        }
        float* outL = left + start;
        float* outR = right + start;
        for (int i = 0; i < count; ++i)
        {
            outL[i] += sL[i];
            outR[i] += sR[i];
        }
        rendered = rendered || count > 0;
    }

    if (rendered)
    {
        v.lastL = lastS * c.gainL;
        v.lastR = lastS * c.gainR;
    }
    // The tail has long been inaudible: keep denormals out of the sum.
    if (std::abs (v.tailL) < 1.0e-9f && std::abs (v.tailR) < 1.0e-9f)
        v.tailL = v.tailR = 0.0f;
    voice = v;
}

using VoiceRenderer = void (*) (FmVoice&, const FmBlock&, const ChunkSettings&, float*, float*, int) noexcept;

template <bool CustomEnv>
VoiceRenderer rendererFor (bool hasThird, bool secondHarmonic) noexcept
{
    if (hasThird)
        return secondHarmonic ? &renderVoice<CustomEnv, true, true> : &renderVoice<CustomEnv, true, false>;
    return secondHarmonic ? &renderVoice<CustomEnv, false, true> : &renderVoice<CustomEnv, false, false>;
}
} // namespace

void ChunkRotation::prepare (double cyclesPerSample) noexcept
{
    if (cyclesPerSample == step)
        return;
    step = cyclesPerSample;
    for (int i = 0; i < size; ++i)
    {
        const double p = double (i + 1) * cyclesPerSample;
        const double cycles = p - std::floor (p);
        sinSteps[i] = dsp::sinCycles (cycles);
        cosSteps[i] = dsp::cosCycles (cycles);
    }
}

void FmSynth::render (const FmBlock& b, float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    const bool hasThird = b.thirdRatio > 0.0, secondHarmonic = b.secondHarmonic != 0.0f;
    const auto renderer = b.customEnv ? rendererFor<true> (hasThird, secondHarmonic)
                                      : rendererFor<false> (hasThird, secondHarmonic);

    for (std::size_t n = 0; n < numVoices; ++n)
    {
        auto& v = voices[n];
        if (! v.active)
            continue;

        ChunkSettings c;
        // A note released in the block it started in sounds through this block.
        c.held = v.gate || releases.isHeld (n);
        const double f = v.freq * b.pitchScale;
        c.carrierInc = f / b.sampleRate;
        c.modInc = b.ratio * f / b.sampleRate;
        c.thirdInc = b.thirdRatio * f / b.sampleRate;
        const float pan = std::clamp (v.pan, -1.0f, 1.0f);
        c.gainL = 0.5f - 0.32f * pan;
        c.gainR = 0.5f + 0.32f * pan;
        c.plainMultiplier = c.held ? b.decayCoef : b.releaseCoef;
        c.depth = b.indexAmount * v.velocity;
        c.outScale = v.velocity * 0.42f;
        c.ageStep = 1.0f / b.sr;
        modRotations[n].prepare (c.modInc);
        if (hasThird && v.transEnv * b.thirdLevel > inaudibleThird)
            thirdRotations[n].prepare (c.thirdInc);
        c.modRotation = &modRotations[n];
        c.thirdRotation = &thirdRotations[n];
        renderer (v, b, c, left, right, numSamples);
    }
}

} // namespace pelun::sulvo::fm
