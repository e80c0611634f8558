// In-process A/B of "fmsynth"'s lane kernel: eight held notes in one group, the kernel as it is
// against the copy below of the kernel as it was (each chunk's sines and drive in one loop, and
// the sum lane by lane).
#include "BenchAlternation.h"
#include "modules/fmsynth/FmVoiceChunks.h"

#include "dsp/simd/Dispatch.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo::fm::detail::lanesAsBefore
{

namespace
{
// Voices also run in groups of eight side by side, one voice per vector lane: voice n in lane n % 8
// of group n / 8. A chunk in which no voice of the group ends runs across the lanes, with the
// operations of one voice in the same order, so the same bits; otherwise voice by voice.
using simd::Lanes;
constexpr int lanes = fmLanes;

using simd::load;
using simd::store;

/** Lane by lane: one group's settings for the block and state between chunks. */
struct LaneGroup
{
    alignas (32) float level[lanes], modEnv[lanes], transEnv[lanes], age[lanes];
    alignas (32) float multiplier[lanes], depth[lanes], outScale[lanes], gainL[lanes], gainR[lanes];
    alignas (32) float tailL[lanes], tailR[lanes];
    alignas (32) int stage[lanes], held[lanes], live[lanes];
    alignas (32) double carrierPhase[lanes], carrierInc[lanes];
    alignas (32) float lastS[lanes];
};

} // namespace

/** Working memory of one group's chunk, by sample then lane. */
struct LaneChunk
{
    alignas (32) float carrier[fmChunk * fmLanes], depth[fmChunk * fmLanes], thirdGain[fmChunk * fmLanes];
    alignas (32) float fade[fmChunk * fmLanes], level[fmChunk * fmLanes], tailL[fmChunk * fmLanes], tailR[fmChunk * fmLanes];
    alignas (32) float sL[fmChunk * fmLanes], sR[fmChunk * fmLanes];
};

namespace
{

/** The live lanes' samples of a chunk added into left and right in voice order, as one voice after
    the other would add them. */
inline void addInVoiceOrder (const LaneChunk& chunk, const int* live, float* left, float* right, int n) noexcept
{
    int liveLanes[lanes], liveCount = 0;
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
}

/** ChunkStart::takeAndAdvance for eight voices at once, with the same operations on each lane (the
    phases are in [0, 1) and the steps positive, so truncation is the floor); silent lanes start at 0. */
struct LaneStarts
{
    Lanes<float, 8> sinStart {}, cosStart {};
};

inline LaneStarts takeAndAdvanceInLanes (double* phase, const double* inc, Lanes<int, 8> live, int count) noexcept
{
    const auto fraction = [] (Lanes<double, 4> cycles) { return simd::narrow (cycles - simd::truncated (cycles)); };
    const Lanes<double, 4> p0 = load<4> (phase), p1 = load<4> (phase + 4);
    const Lanes<float, 8> sine = dsp::sinCyclesBlockwise (simd::concat (fraction (p0), fraction (p1)));
    const Lanes<float, 8> cosine = dsp::sinCyclesBlockwise (simd::concat (fraction (p0 + 0.25), fraction (p1 + 0.25)));
    const Lanes<double, 4> a0 = p0 + double (count) * load<4> (inc), a1 = p1 + double (count) * load<4> (inc + 4);
    store (phase, a0 - simd::truncated (a0));
    store (phase + 4, a1 - simd::truncated (a1));
    return { live ? sine : Lanes<float, 8> {}, live ? cosine : Lanes<float, 8> {} };
}

/** One chunk of a group across its lanes, added into left and right; false, with nothing changed,
    when a voice would end inside it. */
template <bool CustomEnv, bool HasThird, bool SecondHarmonic>
bool renderLaneChunk (LaneGroup& group, FmVoice* voice, const FmBlock& b, const ChunkSettings* settings,
                      const FmLaneTables& mod, const FmLaneTables& third, LaneChunk& chunk,
                      float* left, float* right, int n) noexcept
{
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
        hasTail = hasTail || (live[j] != 0 && tailLanes[j] != 0);
        fading = fading || (live[j] != 0 && ! CustomEnv && 450.0f * (age[j] + ageStep) < 1.0f);
    }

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
            const Lanes<int, 8> attacking = held & (stage == int (stageAttack)), decaying = held & (stage == int (stageDecay));
            const Lanes<float, 8> rising = level + b.attackInc;
            const Lanes<int, 8> attackDone = rising >= 1.0f;
            const Lanes<float, 8> falling = b.sustain + (level - b.sustain) * b.decayCoef;
            const Lanes<float, 8> releasing = level * b.releaseCoef;
            const Lanes<int, 8> multiplied = ~(attacking | decaying);
            level = attacking ? (attackDone ? one : rising) : (decaying ? falling : releasing);
            stage = attacking ? (attackDone ? Lanes<int, 8> {} + int (stageDecay) : stage)
                              : (held ? stage : Lanes<int, 8> {} + int (stageRelease));
            ended |= multiplied & (level < silentLevel);
        }
        age += ageStep;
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
    for (int j = 0; j < lanes; ++j)
        if (live[j] != 0 && ended[j] != 0)
            return false;

    // The modulator and the transient partial from each lane's start values and step tables; the
    // start sines across the lanes, as each voice's own would be taken.
    alignas (32) double modPhase[lanes], modInc[lanes], thirdPhase[lanes], thirdInc[lanes];
    for (int j = 0; j < lanes; ++j)
    {
        modPhase[j] = voice[j].modPhase;  modInc[j] = settings[j].modInc;
        thirdPhase[j] = voice[j].thirdPhase;  thirdInc[j] = settings[j].thirdInc;
    }
    const LaneStarts modStart = takeAndAdvanceInLanes (modPhase, modInc, live, n);
    const LaneStarts thirdStart = HasThird ? takeAndAdvanceInLanes (thirdPhase, thirdInc, live, n) : LaneStarts {};
    for (int j = 0; j < lanes; ++j)
    {
        if (live[j] == 0)
            continue;
        voice[j].modPhase = modPhase[j];
        if constexpr (HasThird)
            voice[j].thirdPhase = thirdPhase[j];
    }
    const Lanes<float, 8> sinStart = modStart.sinStart, cosStart = modStart.cosStart;
    const Lanes<float, 8> thirdSinStart = thirdStart.sinStart, thirdCosStart = thirdStart.cosStart;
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

    addInVoiceOrder (chunk, group.live, left, right, n);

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
            v.lastL = group.lastS[j] * settings[j].gainL;
            v.lastR = group.lastS[j] * settings[j].gainR;
        }
    }
}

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
            storeLanes (group, voice, settings, true);
            continue;
        }
        for (int j = 0; j < lanes; ++j)
            if (voice[j].active)
                renderVoiceChunk<CustomEnv, HasThird, SecondHarmonic> (voice[j], b, settings[j], left + start, right + start, n);
        lanesCurrent = false;
    }
    for (int j = 0; j < lanes; ++j)
    {
        // The tail has long been inaudible: keep denormals out of the sum.
        auto& v = voice[j];
        if (settings[j].rendersThisBlock && std::abs (v.tailL) < 1.0e-9f && std::abs (v.tailR) < 1.0e-9f)
            v.tailL = v.tailR = 0.0f;
    }
}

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

/** The voices in lanes in the wide build; voice by voice in the baseline build, where eight-lane
    vectors split in two cost the block more than half again the per-voice path's time. */
template <typename Isa>
struct FmLanesKernel
{
    static void run (std::array<FmVoice, FmSynth::numVoices>& voices, const FmBlock& b, const ChunkSettings* settings,
                     const FmLaneTables* mod, const FmLaneTables* third, LaneChunk& chunk, float* left, float* right,
                     int numSamples) noexcept
    {
        if constexpr (Isa::wide)
            renderGroups (voices, b, settings, mod, third, chunk, left, right, numSamples);
        else
            renderByVoice (voices, b, settings, left, right, numSamples);
    }
};
} // namespace

void renderBlockAsBefore (std::array<FmVoice, FmSynth::numVoices>& voices, const FmBlock& b, const ChunkSettings* settings,
                  const FmLaneTables* mod, const FmLaneTables* third, LaneChunk& chunk, float* left, float* right,
                  int numSamples) noexcept
{
    simd::run<FmLanesKernel> (voices, b, settings, mod, third, chunk, left, right, numSamples);
}

} // namespace pelun::sulvo::fm::detail::lanesAsBefore

namespace pelun::sulvo::fm
{
namespace
{
/** One side of the A/B: eight notes started as the comparison host holds them, and their settings
    and step tables made as FmSynth::render makes them. */
template <typename Chunk>
struct FmLaneSide
{
    std::array<FmVoice, FmSynth::numVoices> voices {};
    std::array<detail::ChunkSettings, FmSynth::numVoices> settings {};
    std::array<ChunkRotation, FmSynth::numVoices> modRotations {}, thirdRotations {};
    std::array<detail::FmLaneTables, FmSynth::numVoices / detail::fmLanes> mod {}, third {};
    Chunk chunk;

    explicit FmLaneSide (const FmBlock& b) { start (b); }

    /** The notes struck afresh. */
    void start (const FmBlock& b)
    {
        FmSynth synth;
        synth.beginBlock (b.customEnv, 0);
        for (const int note : { 60, 64, 67, 71, 72, 76, 79, 83 })
            synth.noteOn (note, 100);
        voices = synth.getVoices();
        for (std::size_t n = 0; n < FmSynth::numVoices; ++n)
        {
            const auto& v = voices[n];
            auto& c = settings[n];
            c = {};
            c.modRotation = &modRotations[n];
            c.thirdRotation = &thirdRotations[n];
            c.ageStep = 1.0f / b.sr;
            if (! v.active)
                continue;
            c.rendersThisBlock = c.held = true;
            const double f = v.freq * b.pitchScale;
            c.carrierInc = f / b.sampleRate;
            c.modInc = b.ratio * f / b.sampleRate;
            c.thirdInc = b.thirdRatio * f / b.sampleRate;
            const float pan = std::clamp (v.pan, -1.0f, 1.0f);
            c.gainL = 0.5f - 0.32f * pan;
            c.gainR = 0.5f + 0.32f * pan;
            c.plainMultiplier = b.decayCoef;
            c.depth = b.indexAmount * v.velocity;
            c.outScale = v.velocity * 0.42f;
            modRotations[n].prepare (c.modInc);
            thirdRotations[n].prepare (c.thirdInc);
            const int lane = int (n) % detail::fmLanes;
            for (int i = 0; i < ChunkRotation::size; ++i)
            {
                mod[n / detail::fmLanes].sinSteps[i * detail::fmLanes + lane] = modRotations[n].sinSteps[i];
                mod[n / detail::fmLanes].cosSteps[i * detail::fmLanes + lane] = modRotations[n].cosSteps[i];
                third[n / detail::fmLanes].sinSteps[i * detail::fmLanes + lane] = thirdRotations[n].sinSteps[i];
                third[n / detail::fmLanes].cosSteps[i * detail::fmLanes + lane] = thirdRotations[n].cosSteps[i];
            }
        }
    }
};

/** Eight notes at velocity 100, struck afresh every 5 s of audio as the comparison host strikes
    them in each of its runs (a plain envelope decays, and would end within a benchmark's time). */
void FmLanes_EightHeldNotesAB (benchmark::State& state, Timbre timbre, bool customEnv)
{
    constexpr int kBlock = 512, kRestartBlocks = int (5 * 48000 / kBlock);
    FmParams params;
    for (std::size_t slot = 0; slot < params.size(); ++slot)
        params[slot] = kFmParams[slot].def;
    synth::CustomEnvelope env;
    env.on = customEnv;
    env.s = 0.8f;
    const auto b = makeFmBlock (params, timbre, env, 48000.0);
    FmLaneSide<detail::lanesAsBefore::LaneChunk> before (b);
    FmLaneSide<detail::FmLaneChunk> now (b);
    auto renderOld = [&] (float* l, float* r)
    {
        detail::lanesAsBefore::renderBlockAsBefore (before.voices, b, before.settings.data(), before.mod.data(),
                                                    before.third.data(), before.chunk, l, r, kBlock);
    };
    auto renderNew = [&] (float* l, float* r)
    {
        detail::renderBlock (now.voices, b, now.settings.data(), now.mod.data(), now.third.data(), now.chunk, l, r, kBlock);
    };
    int blocks = 0;
    bench::alternate (state, kBlock, renderOld, renderNew, [&] (float* l, float* r)
    {
        std::fill (l, l + kBlock, 0.0f);
        std::fill (r, r + kBlock, 0.0f);
        if (++blocks == kRestartBlocks)
        {
            before.start (b);
            now.start (b);
            blocks = 0;
        }
    });
}

// Plain keys is the comparison host's load (the default patch); the custom envelope and marimba
// take the kernel's other paths.
void FmLanes_EightHeldNotesKeysAB (benchmark::State& state)       { FmLanes_EightHeldNotesAB (state, Timbre::keys, false); }
void FmLanes_EightHeldNotesCustomKeysAB (benchmark::State& state) { FmLanes_EightHeldNotesAB (state, Timbre::keys, true); }
void FmLanes_EightHeldNotesMarimbaAB (benchmark::State& state)    { FmLanes_EightHeldNotesAB (state, Timbre::marimba, true); }
BENCHMARK (FmLanes_EightHeldNotesKeysAB);
BENCHMARK (FmLanes_EightHeldNotesCustomKeysAB);
BENCHMARK (FmLanes_EightHeldNotesMarimbaAB);
} // namespace
} // namespace pelun::sulvo::fm
