// The voice maths of "fmsynth".
#include "modules/fmsynth/FmKeysDsp.h"

#include "dsp/Constants.h"
#include "dsp/FastSine.h"
#include "dsp/FastTanh.h"
#include "dsp/simd/Dispatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace pelun::sulvo::fm
{

namespace
{
constexpr float twoPi = dsp::kTwoPiF;
constexpr float silentLevel = 0.0006f;   // below this a decaying voice ends

// The constants that set one timbre apart from another; makeFmBlock combines them with the knobs.
struct TimbreInfo
{
    float indexScale;
    double thirdRatio;                   // 0: none
    float decayScale, decayOffset;       // decay time (custom off) = scale × "decay" + offset
    float modTimeOffset;                 // seconds added to the modulation time
};

// Indexed by the integer value of Timbre, so the rows must stay in the order of the enum. With the
// decay knob at 0.5, the first row gives 2.6 × 0.5 + 0.45 = 1.75 s and the third 0.415 s.
constexpr std::array<TimbreInfo, 5> kTimbres {{
    { 2.2f, 8.0, 2.6f, 0.45f, 0.22f },    // keys
    { 3.4f, 6.0, 2.6f, 0.45f, 0.22f },    // glass
    { 2.6f, 0.0, 0.55f, 0.14f, 0.055f },  // marimba
    { 4.2f, 0.0, 2.6f, 0.24f, 0.045f },   // bass
    { 5.2f, 0.0, 2.6f, 0.45f, 0.22f },    // metal
}};

// One subtraction is enough as long as phase starts in 0..1 and inc stays below one cycle per
// sample. ChunkStart jumps many samples at once and therefore uses floor.
inline double advance (double& phase, double inc) noexcept
{
    phase += inc;
    if (phase >= 1.0)
        phase -= 1.0;
    return phase;
}
} // namespace

// Works out once per block what the sample loops multiply by, so that the exp calls are not made
// per sample. Knobs are clamped to 0..1 and the timbre to a valid table row first, so out-of-range
// parameters cannot index past the tables.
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
    // The attack is a straight line: 10 ms at 48 kHz is 480 samples, so each adds 1/480. The floor
    // of 8 samples also rules out a division by zero when the attack time is 0.
    b.attackInc = 1.0f / std::max (8.0f, attackTime * sr);
    b.shapedAttack = env.on && attackTime > 0.025f;
    b.sustain = std::clamp (env.s, 0.0f, 1.0f);
    // The custom envelope reaches its target in about three time constants, the plain decay in one.
    const float decayConstants = env.on ? 3.2f : 1.0f, releaseConstants = env.on ? 3.8f : 1.0f;
    // After decayTime the distance to the target has shrunk to exp (-1), about 0.37, for the plain
    // decay and to exp (-3.2), about 0.04, for the custom one. The lower limits in samples keep
    // the coefficient well above 0 for very short times.
    b.decayCoef = std::exp (-decayConstants / std::max (64.0f, decayTime * sr));
    b.releaseCoef = std::exp (-releaseConstants / std::max (32.0f, releaseTime * sr));

    // With the custom envelope, the modulation follows its raw decay setting, not the seconds from
    // decaySec(). A setting of 0.5 on the first timbre gives 0.5 × 0.65 + 0.22 = 0.545 s.
    const float modTime = (env.on ? std::clamp (env.d, 0.0f, 1.0f) : decay) * 0.65f + info.modTimeOffset;
    b.modCoef = std::exp (-1.0f / std::max (32.0f, modTime * sr));
    b.transCoef = std::exp (-1.0f / std::max (32.0f, 0.048f * sr));

    b.indexAmount = (1.1f * index + 0.18f) * info.indexScale;
    b.driveGain = 1.0f + 2.8f * drive;
    b.thirdLevel = 0.28f * color + 0.1f;
    b.thirdRatio = info.thirdRatio;
    // Exactly 0 for the other timbres, or with color at 0. The renderers test for this value to
    // pick the variant without the second harmonic.
    b.secondHarmonic = (b.timbre == Timbre::marimba || b.timbre == Timbre::bass) ? color * 0.35f : 0.0f;
    // For metal, color bends the ratio around its base: 0.35 leaves it as it is, 0 multiplies it
    // by 0.888 and 1 by 1.208.
    b.ratio = b.timbre == Timbre::metal ? ((double (color) - 0.35) * 0.32 + 1.0) * kBaseRatios[t] : kBaseRatios[t];
    b.pitchScale = b.timbre == Timbre::bass ? 0.5 : 1.0;
    return b;
}

// The step tables survive a reset, since they depend only on the phase increments and not on any
// voice state.
void FmSynth::reset() noexcept
{
    voices.fill (FmVoice {});
    releases.beginBlock();
}

// Has to run before the block's noteOn calls, which read both values stored here. customEnv should
// match the FmBlock later given to render: a voice started at level 0 for the custom envelope
// would end at its first sample under the plain decay, which only multiplies.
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
        // Added rather than assigned, so that a tail still fading from an earlier steal is not cut
        // off either.
        v.tailL += v.lastL;
        v.tailR += v.lastR;
    }

    v.active = v.gate = true;
    // The note is kept as played, without the octave shift, because noteOff compares against it.
    v.note = note;
    v.freq = double (synth::noteHz (std::clamp (note + 12 * blockOctaveShift, 21, 108)));
    v.velocity = float (std::clamp (velocity, 0, 127)) / 127.0f;
    v.carrierPhase = v.modPhase = v.thirdPhase = 0.0;
    // The plain decay starts at full level and only falls, with a short fade-in applied on top;
    // the custom envelope climbs from 0 in its attack stage.
    v.level = blockCustomEnv ? 0.0f : 1.0f;
    v.modEnv = v.transEnv = 1.0f;
    v.age = 0.0f;
    // Centred on note 60 and not limited here: note 100 reaches 1.0 and higher notes go beyond it,
    // until render clamps the pan.
    v.pan = float (note - 60) * 0.025f;
    v.stage = stageAttack;
    releases.voiceStarted (index);
}

void FmSynth::noteOff (int note) noexcept
{
    for (std::size_t i = 0; i < numVoices; ++i)
    {
        // There is no early exit, so several voices playing the same note are released together.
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
// The sine functions take cycles while the modulation depth is in radians, so the depth is
// multiplied by this before it is added to the carrier phase.
constexpr float inverseTwoPi = 1.0f / twoPi;
constexpr float inaudibleThird = 1.0e-8f;

/** A chunk's start values of a constant-frequency sine, and its phase moved past the chunk. */
struct ChunkStart
{
    float sinStart, cosStart;

    static ChunkStart takeAndAdvance (double& phase, double inc, int count) noexcept
    {
        // The start values must be read before the phase moves on. Together with a ChunkRotation
        // table they give each sample of the chunk by the angle-sum formulas, without further sine
        // calls.
        const ChunkStart start { dsp::sinCycles (phase), dsp::cosCycles (phase) };
        const double p = phase + double (count) * inc;
        // A chunk can span several cycles, so the whole part is removed with floor: 2.75 becomes
        // 0.75.
        phase = p - std::floor (p);
        return start;
    }
};

// What stays constant for one voice over a block. render fills it for sounding voices; a silent
// one gets only the age step and the table pointers, and the rest stays zero.
struct ChunkSettings
{
    float ageStep, plainMultiplier, depth, outScale, gainL, gainR;
    double carrierInc, modInc, thirdInc;
    bool held;
    bool rendersThisBlock;                       // sounding at the block's start
    const ChunkRotation* modRotation;
    const ChunkRotation* thirdRotation;          // prepared only while the transient partial sounds
};

/** One chunk of one voice, added into left and right (the chunk's first sample). */
template <bool CustomEnv, bool HasThird, bool SecondHarmonic>
void renderVoiceChunk (FmVoice& voice, const FmBlock& block, const ChunkSettings& settings, float* left, float* right,
                       int n) noexcept
{
    // Local copies the compiler can keep in registers, since the chunk's stores cannot touch them.
    FmVoice v = voice;
    const FmBlock b = block;
    const ChunkSettings c = settings;
    // Zeroed because the vector loop works in fours and may read past the last sample computed
    // when a voice ends inside the chunk.
    alignas (16) float carrier[chunkSize] {}, depth[chunkSize] {}, thirdGain[chunkSize] {};
    alignas (16) float fade[chunkSize] {}, level[chunkSize] {}, tailL[chunkSize] {}, tailR[chunkSize] {};
    float lastS = 0.0f;
    bool rendered = false;
    const ChunkRotation& modRotation = *c.modRotation;
    const ChunkRotation& thirdRotation = *c.thirdRotation;

    {
        // The transient partial only decays: once its level is far below the float's resolution
        // of the sum (under -150 dB), its sine is left out.
        const bool thirdAudible = HasThird && v.transEnv * b.thirdLevel > inaudibleThird;
        // Only a stolen voice has a tail, for a few hundred samples.
        const bool hasTail = v.tailL != 0.0f || v.tailR != 0.0f;
        // The fade-in is over after 2.2 ms: from then on it multiplies by one.
        const bool fading = ! CustomEnv && 450.0f * (v.age + c.ageStep) < 1.0f;
        // Ends up as the number of samples before the voice fell silent, or n. The phases, the
        // output and the last sample all go by it, so the sample that ends the voice is not heard.
        int count = 0;
        for (; count < n; ++count)
        {
            // Tells whether this sample's level came from a pure multiplication. Only then may a
            // low level end the voice: an attack begins near 0, and a held note may decay to a
            // sustain of 0, yet both must stay active.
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
                // Closes in on the sustain by a fixed share: with a sustain of 0.5, a level of 1
                // and a coefficient of 0.99, the next level is 0.995.
                v.level = b.sustain + (v.level - b.sustain) * b.decayCoef;
            }
            else
            {
                // A release can begin from any stage, and it starts at the level reached so far,
                // so there is no jump.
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
            // The modulation never fades out fully: as modEnv nears 0, 12 % of the depth remains
            // and keeps some overtones in the sound.
            depth[count] = (0.88f * v.modEnv + 0.12f) * c.depth;
            if (thirdAudible)
                thirdGain[count] = v.transEnv * b.thirdLevel;
            // Only the output is squared, while v.level itself keeps rising in a straight line.
            // Halfway up, 0.5 sounds as 0.25; at 1 both agree, so the change to the decay stage is
            // seamless.
            level[count] = (CustomEnv && b.shapedAttack && v.stage == stageAttack) ? v.level * v.level : v.level;
            if (hasTail)
            {
                tailL[count] = v.tailL;
                tailR[count] = v.tailR;
                // Falls to about 3 % after 100 samples, roughly 2 ms at 48 kHz.
                v.tailL *= 0.965f;
                v.tailR *= 0.965f;
            }
        }

        // Moves the phase by count and not n, so that it matches the samples that were really
        // rendered.
        const auto modStart = ChunkStart::takeAndAdvance (v.modPhase, c.modInc, count);
        ChunkStart thirdStart {};
        if constexpr (HasThird)
            thirdStart = ChunkStart::takeAndAdvance (v.thirdPhase, c.thirdInc, count);

        // Four samples at a time; the lanes past the count compute on stale values and are dropped.
        alignas (16) float sL[chunkSize], sR[chunkSize];
        for (int i = 0; i < count; i += 4)
        {
            // sin (a + b) = sin a cos b + cos a sin b, where a is the phase at the chunk's start
            // and b the table's angle for the sample.
            const auto modSin = simd::load<4> (modRotation.cosSteps + i) * modStart.sinStart
                              + simd::load<4> (modRotation.sinSteps + i) * modStart.cosStart;
            auto m = modSin;
            if constexpr (SecondHarmonic)
            {
                const auto modCos = simd::load<4> (modRotation.cosSteps + i) * modStart.cosStart
                                  - simd::load<4> (modRotation.sinSteps + i) * modStart.sinStart;
                m += 2.0f * modSin * modCos * b.secondHarmonic;   // sin 2x = 2 sin x cos x
            }
            auto out = dsp::sinCyclesBlockwise (simd::load<4> (carrier + i) + simd::load<4> (depth + i) * m * inverseTwoPi);
            if constexpr (HasThird)
                if (thirdAudible)
                    out += (simd::load<4> (thirdRotation.cosSteps + i) * thirdStart.sinStart
                            + simd::load<4> (thirdRotation.sinSteps + i) * thirdStart.cosStart) * simd::load<4> (thirdGain + i);
            // The transient partial is added before this point, so the drive bends the carrier and
            // the partial together.
            const auto drive = dsp::fastTanh (out * b.driveGain);
            const auto s = (fading ? simd::load<4> (fade + i) * drive : drive) * simd::load<4> (level + i) * c.outScale;
            if (hasTail)
            {
                simd::store (sL + i, simd::load<4> (tailL + i) + s * c.gainL);
                simd::store (sR + i, simd::load<4> (tailR + i) + s * c.gainR);
            }
            else
            {
                simd::store (sL + i, s * c.gainL);
                simd::store (sR + i, s * c.gainR);
            }
            // Picks the last real sample out of the final four. With count 10, the last pass has i
            // = 8 and takes lane 1.
            if (i + 4 >= count)
                lastS = s[(count - 1) - i];
        }
        float* outL = left;
        float* outR = right;
        for (int i = 0; i < count; ++i)
        {
            outL[i] += sL[i];
            outR[i] += sR[i];
        }
        rendered = rendered || count > 0;
    }

    // A voice that ended on its first sample produced nothing here and keeps the last output of
    // the chunk before. The tail is left out of lastS, because noteOn adds the new value to a tail
    // that is still running.
    if (rendered)
    {
        v.lastL = lastS * c.gainL;
        v.lastR = lastS * c.gainR;
    }
    voice = v;
}

// Voices also run in groups of eight side by side, one voice per vector lane: voice n in lane n % 8
// of group n / 8. A chunk in which no voice of the group ends runs across the lanes, with the
// operations of one voice in the same order, so the same bits; otherwise voice by voice.
using simd::Lanes;
// The code below pairs arrays of this length with vectors of 8 floats and with two vectors of 4
// doubles, so it has to be 8.
constexpr int lanes = detail::fmLanes;
using detail::FmLaneTables;

using simd::load;
using simd::store;

/** Lane by lane: one group's settings for the block and state between chunks. */
struct LaneGroup
{
    alignas (32) float level[lanes], modEnv[lanes], transEnv[lanes], age[lanes];
    alignas (32) float multiplier[lanes], depth[lanes], outScale[lanes], gainL[lanes], gainR[lanes];
    alignas (32) float tailL[lanes], tailR[lanes];
    // Used as vector masks: -1 has every bit set and 0 none, so they can be combined with the
    // results of comparisons by & and | and can drive a lane-wise choice.
    alignas (32) int stage[lanes], held[lanes], live[lanes];
    alignas (32) double carrierPhase[lanes], carrierInc[lanes];
    alignas (32) float lastS[lanes];
};

using LaneChunk = detail::FmLaneChunk;

/** One chunk of a group across its lanes, added into left and right; false, with nothing changed,
    when a voice would end inside it. */
template <bool CustomEnv, bool HasThird, bool SecondHarmonic>
bool renderLaneChunk (LaneGroup& group, FmVoice* voice, const FmBlock& b, const ChunkSettings* settings,
                      const FmLaneTables& mod, const FmLaneTables& third, LaneChunk& chunk,
                      float* left, float* right, int n) noexcept
{
    // The age step is the same for the whole block, and render sets it for silent voices too, so
    // lane 0 can supply it even when its voice is not sounding.
    const float ageStep = settings[0].ageStep;
    Lanes<float, 8> level = load<8> (group.level), modEnv = load<8> (group.modEnv);
    Lanes<float, 8> transEnv = load<8> (group.transEnv), age = load<8> (group.age);
    Lanes<float, 8> tailL = load<8> (group.tailL), tailR = load<8> (group.tailR);
    Lanes<int, 8> stage = load<8> (group.stage);
    const Lanes<int, 8> held = load<8> (group.held), live = load<8> (group.live);
    const Lanes<float, 8> multiplier = load<8> (group.multiplier), depthScale = load<8> (group.depth);
    Lanes<double, 4> carrier0 = load<4> (group.carrierPhase), carrier1 = load<4> (group.carrierPhase + 4);
    const Lanes<double, 4> inc0 = load<4> (group.carrierInc), inc1 = load<4> (group.carrierInc + 4);

    // As one voice decides at its chunk's start: the transient partial is left out once inaudible,
    // the tail only where there is one, the fade-in only while it lasts.
    const Lanes<int, 8> thirdAudible = HasThird ? (transEnv * b.thirdLevel > inaudibleThird) : Lanes<int, 8> {};
    const Lanes<int, 8> tailLanes = (tailL != 0.0f) | (tailR != 0.0f);
    bool hasTail = false, fading = false;
    for (int j = 0; j < lanes; ++j)
    {
        // Lanes without a sounding voice may still hold an old tail or age; leaving them out
        // avoids needless work for the whole group.
        hasTail = hasTail || (live[j] != 0 && tailLanes[j] != 0);
        fading = fading || (live[j] != 0 && ! CustomEnv && 450.0f * (age[j] + ageStep) < 1.0f);
    }

    // Collects, over the whole chunk, the lanes whose level fell below the silence limit at some
    // sample.
    Lanes<int, 8> ended {};
    const Lanes<float, 8> one = Lanes<float, 8> {} + 1.0f;
    for (int i = 0; i < n; ++i)
    {
        const int k = i * lanes;
        if constexpr (! CustomEnv)
        {
            level *= multiplier;
            ended |= level < silentLevel;
        }
        else
        {
            // The branches of renderVoiceChunk as masks: the outcomes of attack, decay and release
            // are all computed, and each lane then picks its own. A change to one version has to
            // be made in the other as well, or their results drift apart.
            const Lanes<int, 8> attacking = held & (stage == int (stageAttack)), decaying = held & (stage == int (stageDecay));
            const Lanes<float, 8> rising = level + b.attackInc;
            const Lanes<int, 8> attackDone = rising >= 1.0f;
            const Lanes<float, 8> falling = b.sustain + (level - b.sustain) * b.decayCoef;
            const Lanes<float, 8> releasing = level * b.releaseCoef;
            // As in the single-voice loop, only lanes that are neither attacking nor decaying may
            // end on a low level.
            const Lanes<int, 8> multiplied = ~(attacking | decaying);
            level = attacking ? (attackDone ? one : rising) : (decaying ? falling : releasing);
            stage = attacking ? (attackDone ? Lanes<int, 8> {} + int (stageDecay) : stage)
                              : (held ? stage : Lanes<int, 8> {} + int (stageRelease));
            ended |= multiplied & (level < silentLevel);
        }
        age += ageStep;
        // One fading lane switches this on for the group. Lanes past their fade-in get exactly 1
        // from the minimum, so the later multiplication leaves them unchanged.
        if (fading)
            store (chunk.fade + k, simd::minOf (450.0f * age, one));
        carrier0 = simd::wrappedPhase (carrier0 + inc0);
        carrier1 = simd::wrappedPhase (carrier1 + inc1);
        store (chunk.carrier + k, simd::narrow (carrier0));
        store (chunk.carrier + k + 4, simd::narrow (carrier1));
        modEnv *= b.modCoef;
        transEnv *= b.transCoef;
        store (chunk.depth + k, (0.88f * modEnv + 0.12f) * depthScale);
        if constexpr (HasThird)
            store (chunk.thirdGain + k, transEnv * b.thirdLevel);
        if constexpr (CustomEnv)
            store (chunk.level + k, b.shapedAttack ? (stage == int (stageAttack) ? level * level : level) : level);
        else
            store (chunk.level + k, level);
        if (hasTail)
        {
            store (chunk.tailL + k, tailL);
            store (chunk.tailR + k, tailR);
            tailL *= 0.965f;
            tailR *= 0.965f;
        }
    }
    // Up to here only local vectors and the scratch chunk have changed, so giving up leaves the
    // group and its voices as they were. The check has to stay above the takeAndAdvance calls,
    // which move the phases in the voices themselves. Silent lanes are ignored, since their low
    // level would otherwise stop the group each time.
    for (int j = 0; j < lanes; ++j)
        if (live[j] != 0 && ended[j] != 0)
            return false;

    // The modulator and the transient partial from each lane's start values and step tables.
    alignas (32) float modSin[lanes], modCos[lanes], thirdSin[lanes], thirdCos[lanes];
    for (int j = 0; j < lanes; ++j)
    {
        if (live[j] == 0)
        {
            modSin[j] = modCos[j] = thirdSin[j] = thirdCos[j] = 0.0f;
            continue;
        }
        auto& v = voice[j];
        const auto modStart = ChunkStart::takeAndAdvance (v.modPhase, settings[j].modInc, n);
        modSin[j] = modStart.sinStart;  modCos[j] = modStart.cosStart;
        if constexpr (HasThird)
        {
            const auto thirdStart = ChunkStart::takeAndAdvance (v.thirdPhase, settings[j].thirdInc, n);
            thirdSin[j] = thirdStart.sinStart;  thirdCos[j] = thirdStart.cosStart;
        }
    }
    const Lanes<float, 8> sinStart = load<8> (modSin), cosStart = load<8> (modCos);
    const Lanes<float, 8> thirdSinStart = load<8> (thirdSin), thirdCosStart = load<8> (thirdCos);
    const Lanes<float, 8> outScale = load<8> (group.outScale);
    const Lanes<float, 8> gainL = load<8> (group.gainL), gainR = load<8> (group.gainR);
    Lanes<float, 8> s {};
    for (int i = 0; i < n; ++i)
    {
        const int k = i * lanes;
        const Lanes<float, 8> cosSteps = load<8> (mod.cosSteps + k), sinSteps = load<8> (mod.sinSteps + k);
        const Lanes<float, 8> modSine = cosSteps * sinStart + sinSteps * cosStart;
        Lanes<float, 8> m = modSine;
        if constexpr (SecondHarmonic)
        {
            const Lanes<float, 8> modCosine = cosSteps * cosStart - sinSteps * sinStart;
            m += 2.0f * modSine * modCosine * b.secondHarmonic;   // sin 2x = 2 sin x cos x
        }
        Lanes<float, 8> out = dsp::sinCyclesBlockwise (load<8> (chunk.carrier + k) + load<8> (chunk.depth + k) * m * inverseTwoPi);
        if constexpr (HasThird)
        {
            const Lanes<float, 8> partial = (load<8> (third.cosSteps + k) * thirdSinStart
                                    + load<8> (third.sinSteps + k) * thirdCosStart) * load<8> (chunk.thirdGain + k);
            // The choice is made per lane: the partial is computed for the whole group, but lanes
            // where it was inaudible at the chunk's start add zero, just as renderVoiceChunk
            // leaves it out.
            out += thirdAudible ? partial : Lanes<float, 8> {};
        }
        const Lanes<float, 8> drive = dsp::fastTanh (out * b.driveGain);
        s = (fading ? load<8> (chunk.fade + k) * drive : drive) * load<8> (chunk.level + k) * outScale;
        if (hasTail)
        {
            store (chunk.sL + k, tailLanes ? load<8> (chunk.tailL + k) + s * gainL : s * gainL);
            store (chunk.sR + k, tailLanes ? load<8> (chunk.tailR + k) + s * gainR : s * gainR);
        }
        else
        {
            store (chunk.sL + k, s * gainL);
            store (chunk.sR + k, s * gainR);
        }
    }

    // Added in voice order, as one voice after the other would be.
    int liveLanes[lanes], liveCount = 0;
    // Lists the lanes to be heard in rising order. The others were computed along with them, but
    // their results never reach the output.
    for (int j = 0; j < lanes; ++j)
        if (live[j] != 0)
            liveLanes[liveCount++] = j;
    if (liveCount == lanes)
    {
        for (int i = 0; i < n; ++i)
        {
            float sumL = left[i], sumR = right[i];
            for (int j = 0; j < lanes; ++j)
            {
                // The lanes are added one at a time, not summed first and then added to the
                // output: float addition rounds at each step, so another grouping could change the
                // last bits.
                sumL += chunk.sL[i * lanes + j];
                sumR += chunk.sR[i * lanes + j];
            }
            left[i] = sumL;
            right[i] = sumR;
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            float sumL = left[i], sumR = right[i];
            for (int j = 0; j < liveCount; ++j)
            {
                sumL += chunk.sL[i * lanes + liveLanes[j]];
                sumR += chunk.sR[i * lanes + liveLanes[j]];
            }
            left[i] = sumL;
            right[i] = sumR;
        }
    }

    store (group.level, level);  store (group.modEnv, modEnv);  store (group.transEnv, transEnv);
    store (group.age, age);  store (group.stage, stage);
    store (group.tailL, tailL);  store (group.tailR, tailR);
    store (group.carrierPhase, carrier0);  store (group.carrierPhase + 4, carrier1);
    if (n > 0)
        store (group.lastS, s);
    return true;
}

/** The group's lane state back into its voices. */
inline void storeLanes (const LaneGroup& group, FmVoice* voice, const ChunkSettings* settings, bool rendered) noexcept
{
    // Writes back all that the group advanced. The modulator and transient phases are not among
    // it, because renderLaneChunk has already moved them in the voices.
    for (int j = 0; j < lanes; ++j)
    {
        if (group.live[j] == 0)
            continue;
        auto& v = voice[j];
        v.level = group.level[j];  v.modEnv = group.modEnv[j];  v.transEnv = group.transEnv[j];  v.age = group.age[j];
        v.stage = group.stage[j];  v.tailL = group.tailL[j];  v.tailR = group.tailR[j];
        v.carrierPhase = group.carrierPhase[j];
        if (rendered)
        {
            // The gain is applied but not the tail, as in renderVoiceChunk, so that a steal picks
            // up the same value whichever way the chunk was rendered.
            v.lastL = group.lastS[j] * settings[j].gainL;
            v.lastR = group.lastS[j] * settings[j].gainR;
        }
    }
}

// Also copies silent voices, marked as not live, so that each lane holds defined values for the
// vector operations.
inline void loadLanes (LaneGroup& group, const FmVoice* voice, const ChunkSettings* settings) noexcept
{
    for (int j = 0; j < lanes; ++j)
    {
        const auto& v = voice[j];
        const auto& c = settings[j];
        group.live[j] = v.active ? -1 : 0;
        group.level[j] = v.level;  group.modEnv[j] = v.modEnv;  group.transEnv[j] = v.transEnv;  group.age[j] = v.age;
        group.stage[j] = v.stage;  group.held[j] = c.held ? -1 : 0;
        group.tailL[j] = v.tailL;  group.tailR[j] = v.tailR;
        group.multiplier[j] = c.plainMultiplier;  group.depth[j] = c.depth;  group.outScale[j] = c.outScale;
        group.gainL[j] = c.gainL;  group.gainR[j] = c.gainR;
        group.carrierPhase[j] = v.carrierPhase;  group.carrierInc[j] = c.carrierInc;
        group.lastS[j] = 0.0f;
    }
}

/** One group of eight voices over the block: chunks across the lanes, or voice by voice where one ends. */
template <bool CustomEnv, bool HasThird, bool SecondHarmonic>
void renderGroup (FmVoice* voice, const FmBlock& b, const ChunkSettings* settings, const FmLaneTables& mod,
                  const FmLaneTables& third, LaneChunk& chunk, float* left, float* right, int numSamples) noexcept
{
    LaneGroup group;
    loadLanes (group, voice, settings);
    // The state lives in two places, the group and the voices. After a voice-by-voice chunk only
    // the voices are up to date, and the group must be loaded again before it is used.
    bool lanesCurrent = true;        // the group holds the voices' state
    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int n = std::min (chunkSize, numSamples - start);
        if (! lanesCurrent)
        {
            loadLanes (group, voice, settings);
            lanesCurrent = true;
        }
        if (renderLaneChunk<CustomEnv, HasThird, SecondHarmonic> (group, voice, b, settings, mod, third, chunk,
                                                                  left + start, right + start, n))
        {
            // Stored after each chunk and not just at the end, because the next one may have to
            // fall back to the voices.
            storeLanes (group, voice, settings, true);
            continue;
        }
        // The chunk is done again from its start for each sounding voice, since the failed attempt
        // added nothing to the output. Later chunks go back to the lanes, where the ended voice is
        // no longer live.
        for (int j = 0; j < lanes; ++j)
            if (voice[j].active)
                renderVoiceChunk<CustomEnv, HasThird, SecondHarmonic> (voice[j], b, settings[j], left + start, right + start, n);
        lanesCurrent = false;
    }
    for (int j = 0; j < lanes; ++j)
    {
        // The tail has long been inaudible: keep denormals out of the sum.
        auto& v = voice[j];
        // Tests whether the voice sounded at the block's start, not v.active, so that a voice that
        // ended within this block has its tail cleaned up too.
        if (settings[j].rendersThisBlock && std::abs (v.tailL) < 1.0e-9f && std::abs (v.tailR) < 1.0e-9f)
            v.tailL = v.tailR = 0.0f;
    }
}

// Turns the two run-time choices into template arguments, so that they are decided once per group
// and block instead of inside the sample loops.
template <bool CustomEnv>
void renderGroupFor (bool hasThird, bool secondHarmonic, FmVoice* voice, const FmBlock& b, const ChunkSettings* settings,
                     const FmLaneTables& mod, const FmLaneTables& third, LaneChunk& chunk, float* left, float* right,
                     int numSamples) noexcept
{
    if (hasThird)
        secondHarmonic ? renderGroup<CustomEnv, true, true> (voice, b, settings, mod, third, chunk, left, right, numSamples)
                       : renderGroup<CustomEnv, true, false> (voice, b, settings, mod, third, chunk, left, right, numSamples);
    else
        secondHarmonic ? renderGroup<CustomEnv, false, true> (voice, b, settings, mod, third, chunk, left, right, numSamples)
                       : renderGroup<CustomEnv, false, false> (voice, b, settings, mod, third, chunk, left, right, numSamples);
}

/** Every group with a sounding voice, in voice order, across the lanes. */
void renderGroups (std::array<FmVoice, FmSynth::numVoices>& voices, const FmBlock& b, const ChunkSettings* settings,
                   const FmLaneTables* mod, const FmLaneTables* third, LaneChunk& chunk, float* left, float* right,
                   int numSamples) noexcept
{
    const bool hasThird = b.thirdRatio > 0.0, secondHarmonic = b.secondHarmonic != 0.0f;
    for (std::size_t g = 0; g < FmSynth::numVoices / lanes; ++g)
    {
        // Voices g × 8 to g × 8 + 7. The settings are offset in the same way, while the step
        // tables hold one entry per group.
        FmVoice* voice = voices.data() + g * lanes;
        if (std::none_of (voice, voice + lanes, [] (const FmVoice& v) { return v.active; }))
            continue;
        const auto* c = settings + g * lanes;
        if (b.customEnv)
            renderGroupFor<true> (hasThird, secondHarmonic, voice, b, c, mod[g], third[g], chunk, left, right, numSamples);
        else
            renderGroupFor<false> (hasThird, secondHarmonic, voice, b, c, mod[g], third[g], chunk, left, right, numSamples);
    }
}
// Stops at the chunk in which the voice ends; the settings hold for the whole block, so only the
// output pointers move on.
template <bool CustomEnv, bool HasThird, bool SecondHarmonic>
void renderVoiceByVoice (FmVoice& v, const FmBlock& b, const ChunkSettings& c, float* left, float* right, int numSamples) noexcept
{
    for (int start = 0; start < numSamples && v.active; start += chunkSize)
        renderVoiceChunk<CustomEnv, HasThird, SecondHarmonic> (v, b, c, left + start, right + start, std::min (chunkSize, numSamples - start));
    // The tail has long been inaudible: keep denormals out of the sum.
    if (std::abs (v.tailL) < 1.0e-9f && std::abs (v.tailR) < 1.0e-9f)
        v.tailL = v.tailR = 0.0f;
}

/** renderGroups, built for each instruction set. */
template <typename Isa>
struct FmLanesKernel
{
    static void run (std::array<FmVoice, FmSynth::numVoices>& voices, const FmBlock& b, const ChunkSettings* settings,
                     const FmLaneTables* mod, const FmLaneTables* third, LaneChunk& chunk, float* left, float* right,
                     int numSamples) noexcept
    {
        renderGroups (voices, b, settings, mod, third, chunk, left, right, numSamples);
    }
};

/** The reference the lanes are checked against: one voice after the other, each over chunks of samples. */
void renderByVoice (std::array<FmVoice, FmSynth::numVoices>& voices, const FmBlock& b, const ChunkSettings* settings,
                    float* left, float* right, int numSamples) noexcept
{
    const bool hasThird = b.thirdRatio > 0.0, secondHarmonic = b.secondHarmonic != 0.0f;
    // The argument is only a type tag: its value is known at compile time and becomes the
    // CustomEnv template argument, which saves writing the loop twice.
    const auto run = [&] (auto customEnv)
    {
        constexpr bool custom = decltype (customEnv)::value;
        for (std::size_t n = 0; n < FmSynth::numVoices; ++n)
        {
            auto& v = voices[n];
            if (! v.active)
                continue;
            const auto& c = settings[n];
            if (hasThird)
                secondHarmonic ? renderVoiceByVoice<custom, true, true> (v, b, c, left, right, numSamples)
                               : renderVoiceByVoice<custom, true, false> (v, b, c, left, right, numSamples);
            else
                secondHarmonic ? renderVoiceByVoice<custom, false, true> (v, b, c, left, right, numSamples)
                               : renderVoiceByVoice<custom, false, false> (v, b, c, left, right, numSamples);
        }
    };
    if (b.customEnv)
        run (std::true_type {});
    else
        run (std::false_type {});
}
} // namespace

// Returns true only when the table was filled anew, which tells render to refresh the copy in the
// lane tables. The comparison is exact on purpose: a held note at steady settings gives the same
// increment each block and costs nothing, while the slightest change refills the table.
bool ChunkRotation::prepare (double cyclesPerSample) noexcept
{
    if (cyclesPerSample == step)
        return false;
    step = cyclesPerSample;
    for (int i = 0; i < size; ++i)
    {
        // Entry 0 stands for one step past the chunk's start, matching the carrier, which also
        // advances before its first sample is taken. Each angle is multiplied out afresh, so
        // rounding errors do not add up along the table.
        const double p = double (i + 1) * cyclesPerSample;
        const double cycles = p - std::floor (p);
        sinSteps[i] = dsp::sinCycles (cycles);
        cosSteps[i] = dsp::cosCycles (cycles);
    }
    return true;
}

// Adds the sounding voices to left and right without clearing them first. It derives each voice's
// settings for the block, refreshes the step tables whose increment changed, and then hands over
// to the lane kernel or the voice-by-voice reference. Note events for the block must already have
// been applied, because gate and held state are read once, before the first sample.
void FmSynth::render (const FmBlock& b, float* left, float* right, int numSamples) noexcept
{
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
        c.held = v.gate || releases.isHeld (n);
        const double f = v.freq * b.pitchScale;
        c.carrierInc = f / b.sampleRate;
        c.modInc = b.ratio * f / b.sampleRate;
        c.thirdInc = b.thirdRatio * f / b.sampleRate;
        const float pan = std::clamp (v.pan, -1.0f, 1.0f);
        // The two gains add up to 1: the centre gives 0.5 and 0.5, and full right gives 0.18 and
        // 0.82, so no note leaves a side entirely.
        c.gainL = 0.5f - 0.32f * pan;
        c.gainR = 0.5f + 0.32f * pan;
        c.plainMultiplier = c.held ? b.decayCoef : b.releaseCoef;
        // Velocity sets the modulation depth as well as the volume, so softer notes are also
        // duller.
        c.depth = b.indexAmount * v.velocity;
        c.outScale = v.velocity * 0.42f;
        // The lanes read the step tables side by side: a refilled table is copied into its lane.
        const auto copyToLane = [n] (const ChunkRotation& r, detail::FmLaneTables& t)
        {
            for (int i = 0; i < ChunkRotation::size; ++i)
            {
                // Samples come first and lanes lie side by side within them: entry 2 of voice 11
                // goes into group 1 at 2 × 8 + 3 = 19.
                t.sinSteps[i * detail::fmLanes + int (n) % detail::fmLanes] = r.sinSteps[i];
                t.cosSteps[i * detail::fmLanes + int (n) % detail::fmLanes] = r.cosSteps[i];
            }
        };
        if (modRotations[n].prepare (c.modInc))
            copyToLane (modRotations[n], modLaneTables[n / detail::fmLanes]);
        // prepare has to come last in this condition, since it changes the table. Once the partial
        // is inaudible the table may go stale, which does no harm because both renderers apply the
        // same limit and leave the partial out.
        if (hasThird && v.transEnv * b.thirdLevel > inaudibleThird && thirdRotations[n].prepare (c.thirdInc))
            copyToLane (thirdRotations[n], thirdLaneTables[n / detail::fmLanes]);
    }
    // Both ways are meant to give the same samples, so a change to the voice maths has to be made
    // in renderVoiceChunk and renderLaneChunk alike.
    if (simd::chosenBuild() == simd::Build::reference)
        renderByVoice (voices, b, settings.data(), left, right, numSamples);
    else
        simd::run<FmLanesKernel> (voices, b, settings.data(), modLaneTables.data(), thirdLaneTables.data(), laneChunk,
                                  left, right, numSamples);
}

} // namespace pelun::sulvo::fm
