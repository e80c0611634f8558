// The voice maths of "fmsynth".
#include "modules/fmsynth/FmKeysDsp.h"

#include "dsp/Constants.h"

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

void FmSynth::render (const FmBlock& b, float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    const float ageStep = 1.0f / b.sr;
    const bool hasThird = b.thirdRatio > 0.0;

    for (std::size_t n = 0; n < numVoices; ++n)
    {
        if (! voices[n].active)
            continue;

        FmVoice v = voices[n];   // a local copy the compiler can keep in registers
        // A note released in the block it started in sounds through this block.
        const bool held = v.gate || releases.isHeld (n);
        const double f = v.freq * b.pitchScale;
        const double carrierInc = f / b.sampleRate, modInc = b.ratio * f / b.sampleRate;
        const double thirdInc = b.thirdRatio * f / b.sampleRate;
        const float pan = std::clamp (v.pan, -1.0f, 1.0f);
        const float gainL = 0.5f - 0.32f * pan, gainR = 0.5f + 0.32f * pan;
        const float plainMultiplier = held ? b.decayCoef : b.releaseCoef;
        const float depth = b.indexAmount * v.velocity;
        const float outScale = v.velocity * 0.42f;

        for (int i = 0; i < numSamples; ++i)
        {
            bool multiplied = true;
            if (! b.customEnv)
            {
                v.level *= plainMultiplier;
            }
            else if (held && v.stage == stageAttack)
            {
                multiplied = false;
                v.level += b.attackInc;
                if (v.level >= 1.0f)
                {
                    v.level = 1.0f;
                    v.stage = stageDecay;
                }
            }
            else if (held && v.stage == stageDecay)
            {
                multiplied = false;
                v.level = b.sustain + (v.level - b.sustain) * b.decayCoef;
            }
            else
            {
                if (! held)
                    v.stage = stageRelease;
                v.level *= b.releaseCoef;
            }
            if (multiplied && v.level < silentLevel)
            {
                v.active = false;
                break;
            }

            v.age += ageStep;
            const float fade = b.customEnv ? 1.0f : std::min (450.0f * v.age, 1.0f);   // 2.2 ms fade-in

            const auto carrier = float (advance (v.carrierPhase, carrierInc));
            const auto mod = float (advance (v.modPhase, modInc));
            float m = std::sin (twoPi * mod);
            v.modEnv *= b.modCoef;
            v.transEnv *= b.transCoef;
            if (b.secondHarmonic != 0.0f)
                m += std::sin (2.0f * twoPi * mod) * b.secondHarmonic;

            float out = std::sin (twoPi * carrier + (0.88f * v.modEnv + 0.12f) * depth * m);
            if (hasThird)
                out += std::sin (twoPi * float (advance (v.thirdPhase, thirdInc))) * v.transEnv * b.thirdLevel;

            const float lvl = (b.shapedAttack && v.stage == stageAttack) ? v.level * v.level : v.level;
            const float s = fade * synth::fastTanh (out * b.driveGain) * lvl * outScale;
            v.lastL = s * gainL;
            v.lastR = s * gainR;

            left[i] += v.tailL + v.lastL;
            right[i] += v.tailR + v.lastR;
            v.tailL *= 0.965f;
            v.tailR *= 0.965f;
        }

        // The tail has long been inaudible: keep denormals out of the sum.
        if (std::abs (v.tailL) < 1.0e-9f && std::abs (v.tailR) < 1.0e-9f)
            v.tailL = v.tailR = 0.0f;
        voices[n] = v;
    }
}

} // namespace pelun::sulvo::fm
