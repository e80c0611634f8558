// The lane rendering of "fmsynth": voices in groups of eight, one voice per vector lane (voice n in
// lane n % 8 of group n / 8), built for the wide and the baseline instruction sets.
//
// Map. In lanes: a chunk's envelopes and carrier phases (doubles, four lanes to a vector), sample
// after sample since each depends on the one before; then, in passes over the whole chunk where no
// sample depends on another, the modulator from each lane's step table with the carrier's angle,
// the carrier's series sine with the transient partial, the drive's numerator and denominator, and
// its division with the envelope. A full group's sum takes eight samples at a time, its rows turned
// into one column per voice. The baseline build runs the per-voice path instead. Per voice: each
// lane's chunk-start sines (one library-free sine per chunk), a chunk in which a voice ends
// (FmVoiceChunks.h), and a sum with a stolen voice's tail or in a part-filled group, sample by
// sample. Why the bits match: a lane does the operations of one voice in the same order (the step
// tables hold the same floats as the voice's own, and a pass only stores in floats what the one
// expression held in floats), and the voices are summed as one voice after the other would be.
#include "modules/fmsynth/FmVoiceChunks.h"

#include "dsp/simd/Dispatch.h"

namespace pelun::sulvo::fm::detail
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

using LaneChunk = FmLaneChunk;

/** The live lanes' samples of a chunk, each voice's placed in the stereo field and with its tail,
    added into left and right in voice order, as one voice after the other would add them. */
inline void addInVoiceOrder (const LaneChunk& chunk, const LaneGroup& group, bool hasTail, Lanes<int, 8> tailLanes,
                             float* left, float* right, int n) noexcept
{
    int liveLanes[lanes], liveCount = 0;
    for (int j = 0; j < lanes; ++j)
        if (group.live[j] != 0)
            liveLanes[liveCount++] = j;
    int i = 0;
    if (liveCount == lanes && ! hasTail)
    {
        // Eight samples at a time: their rows turned into one column per voice, so that each
        // voice's eight products join the eight sums in one vector step.
        Lanes<float, 8> gainL[lanes], gainR[lanes];
        for (int j = 0; j < lanes; ++j)
        {
            gainL[j] = simd::broadcast<8> (group.gainL[j]);
            gainR[j] = simd::broadcast<8> (group.gainR[j]);
        }
        for (; i + 8 <= n; i += 8)
        {
            Lanes<float, 8> voice[lanes];
            for (int j = 0; j < lanes; ++j)
                voice[j] = load<8> (chunk.s + (i + j) * lanes);
            simd::transpose (voice);
            Lanes<float, 8> sumL = load<8> (left + i), sumR = load<8> (right + i);
            for (int j = 0; j < lanes; ++j)
            {
                sumL += voice[j] * gainL[j];
                sumR += voice[j] * gainR[j];
            }
            store (left + i, sumL);
            store (right + i, sumR);
        }
    }
    for (; i < n; ++i)
    {
        float sumL = left[i], sumR = right[i];
        for (int c = 0; c < liveCount; ++c)
        {
            const int j = liveLanes[c], k = i * lanes + j;
            const float s = chunk.s[k];
            const bool tail = hasTail && tailLanes[j] != 0;
            sumL += tail ? chunk.tailL[k] + s * group.gainL[j] : s * group.gainL[j];
            sumR += tail ? chunk.tailR[k] + s * group.gainR[j] : s * group.gainR[j];
        }
        left[i] = sumL;
        right[i] = sumR;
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
    // Four passes over the chunk rather than one: each sample's sine and drive are one long chain
    // of dependent operations, and the processor overlaps the chains of several samples only as far
    // as its window of waiting instructions reaches. Shorter loops put more samples in that window.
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
        store (chunk.angle + k, dsp::foldedSineAngle (load<8> (chunk.carrier + k) + load<8> (chunk.depth + k) * m * inverseTwoPi));
    }
    for (int i = 0; i < n; ++i)
    {
        const int k = i * lanes;
        Lanes<float, 8> out = dsp::sineOfFoldedAngle (load<8> (chunk.angle + k));
        if constexpr (HasThird)
        {
            const Lanes<float, 8> partial = (load<8> (third.cosSteps + k) * thirdSinStart
                                    + load<8> (third.sinSteps + k) * thirdCosStart) * load<8> (chunk.thirdGain + k);
            out += thirdAudible ? partial : Lanes<float, 8> {};
        }
        store (chunk.driven + k, out * b.driveGain);
    }
    for (int i = 0; i < n; ++i)
    {
        const int k = i * lanes;
        const Lanes<float, 8> x = dsp::detail::tanhArgument (load<8> (chunk.driven + k));
        store (chunk.numerator + k, dsp::detail::tanhNumerator (x));
        store (chunk.denominator + k, dsp::detail::tanhDenominator (x));
    }
    Lanes<float, 8> s {};
    for (int i = 0; i < n; ++i)
    {
        const int k = i * lanes;
        const Lanes<float, 8> drive = load<8> (chunk.numerator + k) / load<8> (chunk.denominator + k);
        s = (fading ? load<8> (chunk.fade + k) * drive : drive) * load<8> (chunk.level + k) * outScale;
        store (chunk.s + k, s);
    }

    addInVoiceOrder (chunk, group, hasTail, tailLanes, left, right, n);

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

void renderBlock (std::array<FmVoice, FmSynth::numVoices>& voices, const FmBlock& b, const ChunkSettings* settings,
                  const FmLaneTables* mod, const FmLaneTables* third, FmLaneChunk& chunk, float* left, float* right,
                  int numSamples) noexcept
{
    simd::run<FmLanesKernel> (voices, b, settings, mod, third, chunk, left, right, numSamples);
}

} // namespace pelun::sulvo::fm::detail
