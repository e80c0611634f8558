// The voice and note logic of "fmsynth": a block's settings from the knobs, voices chosen, started
// and released, and each voice's chunk settings. The sound itself renders in FmLaneRender.cpp.
#include "modules/fmsynth/FmVoiceChunks.h"

#include "dsp/FastSine.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fm
{

namespace
{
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

void FmSynth::reset() noexcept { pool.reset(); }

void FmSynth::beginBlock (bool customEnv, int octaveShift) noexcept
{
    blockCustomEnv = customEnv;
    pool.beginBlock (octaveShift);
}

void FmSynth::noteOn (int note, int velocity) noexcept
{
    const auto index = pool.choose();
    auto& v = pool.voices[index];

    // A stolen voice's last output keeps sounding as its tail, so the cut does not click.
    if (v.active)
    {
        v.tailL += v.lastL;
        v.tailR += v.lastR;
    }

    v.active = v.gate = true;
    v.note = note;
    v.freq = double (synth::noteHz (pool.soundingNote (note)));
    v.velocity = float (std::clamp (velocity, 0, 127)) / 127.0f;
    v.carrierPhase = v.modPhase = v.thirdPhase = 0.0;
    v.level = blockCustomEnv ? 0.0f : 1.0f;
    v.modEnv = v.transEnv = 1.0f;
    v.age = 0.0f;
    v.pan = float (note - 60) * 0.025f;
    v.stage = stageAttack;
    pool.started (index);
}

namespace
{
// A voice's release shows in its chunk settings (held or not), read as the block renders.
void gateOnly (FmVoice&) noexcept {}
} // namespace

void FmSynth::noteOff (int note) noexcept { pool.releaseNote (note, gateOnly); }

void FmSynth::allNotesOff() noexcept { pool.releaseAll (gateOnly); }

void FmSynth::endBlock() noexcept { pool.endBlock (gateOnly); }

using detail::ChunkSettings;
using detail::inaudibleThird;

bool ChunkRotation::prepare (double cyclesPerSample) noexcept
{
    if (cyclesPerSample == step)
        return false;
    step = cyclesPerSample;
    for (int i = 0; i < size; ++i)
    {
        const double p = double (i + 1) * cyclesPerSample;
        const double cycles = p - std::floor (p);
        sinSteps[i] = dsp::sinCycles (cycles);
        cosSteps[i] = dsp::cosCycles (cycles);
    }
    return true;
}

void FmSynth::render (const FmBlock& b, float* left, float* right, int numSamples) noexcept
{
    auto& voices = pool.voices;
    if (numSamples <= 0)
        return;

    const bool hasThird = b.thirdRatio > 0.0;
    std::array<ChunkSettings, numVoices> settings {};
    for (std::size_t n = 0; n < numVoices; ++n)
    {
        auto& v = voices[n];
        auto& c = settings[n];
        c.modRotation = &modRotations[n];
        c.thirdRotation = &thirdRotations[n];
        c.ageStep = 1.0f / b.sr;
        if (! v.active)
            continue;

        c.rendersThisBlock = true;
        // A note released in the block it started in sounds through this block.
        c.held = v.gate || pool.isHeld (n);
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
        // The lanes read the step tables side by side: a refilled table is copied into its lane.
        const auto copyToLane = [n] (const ChunkRotation& r, detail::FmLaneTables& t)
        {
            for (int i = 0; i < ChunkRotation::size; ++i)
            {
                t.sinSteps[i * detail::fmLanes + int (n) % detail::fmLanes] = r.sinSteps[i];
                t.cosSteps[i * detail::fmLanes + int (n) % detail::fmLanes] = r.cosSteps[i];
            }
        };
        if (modRotations[n].prepare (c.modInc))
            copyToLane (modRotations[n], modLaneTables[n / detail::fmLanes]);
        if (hasThird && v.transEnv * b.thirdLevel > inaudibleThird && thirdRotations[n].prepare (c.thirdInc))
            copyToLane (thirdRotations[n], thirdLaneTables[n / detail::fmLanes]);
    }
    detail::renderBlock (voices, b, settings.data(), modLaneTables.data(), thirdLaneTables.data(), laneChunk,
                         left, right, numSamples);
}

} // namespace pelun::sulvo::fm
