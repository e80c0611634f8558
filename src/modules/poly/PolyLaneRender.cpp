// The lane rendering of "poly": voices in groups of eight, one voice per vector lane, built for
// the wide and the baseline instruction sets.
//
// Map. In lanes: a chunk's envelopes (when no voice of the group ends in it, and none glides),
// its oscillators (PolyOscillators.h), the filter coefficients over the whole chunk, and the
// filters of every group sample by sample, each group's chain waiting on its tanh while the others
// compute; the baseline build runs the per-voice path instead. Per voice: a chunk in which a voice ends or glides, or acid's one gliding voice, runs
// through the per-voice path (PolyPerVoice.h); the sum into the output runs in voice order. Why
// the bits match: the lanes do the operations of one voice in the same order, the sum adds the
// voices in the order one voice after the other would, and the saturation is the same fastTanh.
#include "modules/poly/PolyPerVoice.h"

#include "dsp/FastSine.h"
#include "dsp/FastTanh.h"
#include "dsp/simd/Dispatch.h"

#include <algorithm>
#include <type_traits>

namespace pelun::sulvo::poly::detail
{

namespace
{
/** One group's envelopes, lane by lane. */
struct LaneEnvelopes
{
    Lanes<float, 8> level, filterEnv, age, velocity;
    Lanes<int, 8> stage;
};

enum class StageMix { mixed, decaying, releasing };

/** Envelopes of eight lanes for n samples into the chunk's cutoff and amplitude; returns the lanes
    that fell silent (then the chunk must run voice by voice). With all lanes decaying (and no
    automatic release) or all releasing, the stages cannot change but by ending. */
template <StageMix Mix, bool KeepAge>
inline Lanes<int, 8> runEnvelopes (LaneEnvelopes& e, const PolyBlock& b, GroupChunk& out, float* ageAt, int n) noexcept
{
    Lanes<int, 8> ended {};
    const float ageStep = 1.0f / b.sr;
    const Lanes<int, 8> autoRelease = Lanes<int, 8> {} + (b.autoRelease ? -1 : 0), shapedAttack = Lanes<int, 8> {} + (b.shapedAttack ? -1 : 0);
    const Lanes<float, 8> maxCutoff = Lanes<float, 8> {} + b.maxCutoffHz, minCutoff = Lanes<float, 8> {} + 65.0f, one = Lanes<float, 8> {} + 1.0f;
    for (int i = 0; i < n; ++i)
    {
        const Lanes<float, 8> before = e.level;
        Lanes<float, 8> now;
        Lanes<int, 8> shaped {};
        if constexpr (Mix == StageMix::decaying)
        {
            now = b.sustain + (before - b.sustain) * b.decayCoef;
            e.filterEnv *= b.filterEnvCoef;
        }
        else if constexpr (Mix == StageMix::releasing)
        {
            now = before * b.releaseCoef;
            ended |= now < 0.0005f;
            e.filterEnv *= b.filterEnvCoef;
        }
        else
        {
            const Lanes<int, 8> attacking = e.stage == int (stageAttack), decaying = e.stage == int (stageDecay);
            const Lanes<float, 8> rising = before + b.attackInc;
            const Lanes<int, 8> attackDone = rising >= 1.0f;
            const Lanes<float, 8> falling = b.sustain + (before - b.sustain) * b.decayCoef;
            const Lanes<float, 8> releasing = before * b.releaseCoef;
            now = attacking ? (attackDone ? one : rising) : (decaying ? falling : releasing);
            const Lanes<int, 8> inAttack = attacking & ~attackDone;
            const Lanes<int, 8> autoReleased = decaying & autoRelease & (falling < 0.055f);
            e.stage = attacking ? (attackDone ? Lanes<int, 8> {} + int (stageDecay) : e.stage)
                                : (autoReleased ? Lanes<int, 8> {} + int (stageRelease) : e.stage);
            ended |= ~(attacking | decaying) & (releasing < 0.0005f);
            e.filterEnv = inAttack ? e.filterEnv : e.filterEnv * b.filterEnvCoef;
            shaped = inAttack & shapedAttack;
        }
        e.level = now;
        e.age += ageStep;
        const Lanes<float, 8> squared = now * now;
        const Lanes<float, 8> cutoffHz = b.baseCutoffHz + (shaped ? squared : e.filterEnv) * b.envDepthHz;
        const int k = i * lanes;
        store (out.cutoffHz + k, cutoffHz < 65.0f ? minCutoff : (maxCutoff < cutoffHz ? maxCutoff : cutoffHz));
        store (out.amp + k, (shaped ? squared : now) * e.velocity * b.voiceGain);
        if constexpr (KeepAge)
            store (ageAt + k, e.age);
    }
    return ended;
}

/** Up to eight voices' envelopes and oscillators over n samples, side by side. Returns false,
    with nothing changed, when a voice would end inside the chunk. */
template <Wave W>
bool runGroupLanes (PolyVoice* const* voice, int used, const PolyBlock& b, const WaveShape& shape,
                    detail::PolyLaneScratch& s, GroupChunk& out, int n, int* counts) noexcept
{
    constexpr int oscillators = W == Wave::supersaw ? 5 : (W == Wave::subsaw ? 3 : 2);
    alignas (32) float level[lanes], filterEnv[lanes], age[lanes], velocity[lanes];
    alignas (32) int stage[lanes];
    LaneOscillators o;
    bool idleLanes = false, allDecaying = ! b.autoRelease, allReleasing = true;
    const double invRate = 1.0 / b.sampleRate;
    for (int j = 0; j < lanes; ++j)
    {
        const bool live = j < used && voice[j]->active;
        counts[j] = live ? n : 0;
        if (live)
        {
            const auto& v = *voice[j];
            level[j] = v.level;  filterEnv[j] = v.filterEnv;  age[j] = v.age;  velocity[j] = v.velocity;
            stage[j] = v.stage;
            allDecaying = allDecaying && v.stage == stageDecay;
            allReleasing = allReleasing && v.stage == stageRelease;
            const double baseInc = v.freq * invRate;
            for (int k = 0; k < oscillators; ++k)
            {
                o.phase[k][j] = v.phase[(std::size_t) k];
                o.inc[k][j] = baseInc * shape.ratios[k];
            }
        }
        else
        {
            // An idle lane runs on harmless values; its output is replaced by silence.
            idleLanes = true;
            level[j] = 1.0f;  filterEnv[j] = 0.0f;  age[j] = 0.0f;  velocity[j] = 0.0f;
            stage[j] = stageRelease;
            for (int k = 0; k < oscillators; ++k)
            {
                o.phase[k][j] = 0.0;
                o.inc[k][j] = 0.0;
            }
        }
    }

    LaneEnvelopes e { load<8> (level), load<8> (filterEnv), load<8> (age),
                      load<8> (velocity), load<8> (stage) };
    constexpr bool keepAge = W == Wave::pulse;
    const Lanes<int, 8> ended = allDecaying ? runEnvelopes<StageMix::decaying, keepAge> (e, b, out, s.ageAt, n)
                     : allReleasing ? runEnvelopes<StageMix::releasing, keepAge> (e, b, out, s.ageAt, n)
                                    : runEnvelopes<StageMix::mixed, keepAge> (e, b, out, s.ageAt, n);
    for (int j = 0; j < lanes; ++j)
        if (ended[j] != 0 && counts[j] != 0)
            return false;

    oscillateLanes<W> (o, shape, s, out, n);

    store (level, e.level);  store (filterEnv, e.filterEnv);  store (age, e.age);
    store (stage, e.stage);
    for (int j = 0; j < lanes; ++j)
    {
        if (counts[j] == 0)
            continue;
        auto& v = *voice[j];
        v.level = level[j];  v.filterEnv = filterEnv[j];  v.age = age[j];  v.stage = stage[j];
        for (int k = 0; k < oscillators; ++k)
            v.phase[(std::size_t) k] = o.phase[k][j];
    }
    if (idleLanes)
        for (int j = 0; j < lanes; ++j)
            if (counts[j] == 0)
                for (int i = 0; i < n; ++i)
                {
                    const int k = i * lanes + j;
                    out.left[k] = out.right[k] = out.amp[k] = 0.0f;
                    out.cutoffHz[k] = 65.0f;
                }
    return true;
}

/** Envelopes and oscillators of one group for a chunk: across the lanes where it can, else voice by voice. */
template <Wave W>
void oscillateGroup (PolyVoice* const* voice, int used, const PolyBlock& b, const WaveShape& shape,
                     detail::PolyLaneScratch& s, GroupChunk& out, int n, int* counts) noexcept
{
    if (b.mode == Mode::acid || ! runGroupLanes<W> (voice, used, b, shape, s, out, n, counts))
        oscillateByVoice<W> (voice, used, b, shape, out, n, counts);
}

/** The chunk's filtered lanes of every group at samples i to i + 7 added into left and right,
    voice after voice as one voice after the other would add them: the rows turned into one column
    per voice, so that each voice joins the eight sums in one vector step. */
inline void addEightInVoiceOrder (const detail::PolyLaneScratch& s, int groups, int active, float* left, float* right, int i) noexcept
{
    Lanes<float, 8> sumL = load<8> (left + i), sumR = load<8> (right + i);
    for (int g = 0; g < groups; ++g)
    {
        const int used = std::min (lanes, active - g * lanes);
        Lanes<float, 8> voiceL[lanes], voiceR[lanes];
        for (int r = 0; r < lanes; ++r)
        {
            voiceL[r] = load<8> (s.group[g].outL + (i + r) * lanes);
            voiceR[r] = load<8> (s.group[g].outR + (i + r) * lanes);
        }
        simd::transpose (voiceL);
        simd::transpose (voiceR);
        for (int j = 0; j < used; ++j)
        {
            sumL += voiceL[j];
            sumR += voiceR[j];
        }
    }
    store (left + i, sumL);
    store (right + i, sumR);
}

/** The same for samples from to n - 1, one at a time. */
inline void addRestInVoiceOrder (const detail::PolyLaneScratch& s, int groups, int active, float* left, float* right,
                                 int from, int n) noexcept
{
    for (int i = from; i < n; ++i)
    {
        float sumL = left[i], sumR = right[i];
        for (int g = 0; g < groups; ++g)
        {
            const float* l = s.group[g].outL + i * lanes;
            const float* r = s.group[g].outR + i * lanes;
            const int used = std::min (lanes, active - g * lanes);
            for (int j = 0; j < used; ++j)
            {
                sumL += l[j];
                sumR += r[j];
            }
        }
        left[i] = sumL;
        right[i] = sumR;
    }
}

/** Every active voice, in groups of eight in voice order, added into left and right. */
template <Wave W>
void renderVoices (std::array<PolyVoice, PolySynth::numVoices>& voices, const PolyBlock& b, const WaveShape& shape,
                   detail::PolyLaneScratch& s, float* left, float* right, int numSamples) noexcept
{
    constexpr int maxGroups = detail::polyGroups;
    PolyVoice* voice[maxGroups * lanes] {};
    int active = 0;
    for (auto& v : voices)
        if (v.active)
            voice[active++] = &v;
    if (active == 0)
        return;
    const int groups = (active + lanes - 1) / lanes;

    alignas (32) float state[maxGroups][4][lanes] {};   // lowL, bandL, lowR, bandR by group and lane
    for (int j = 0; j < active; ++j)
    {
        const auto& v = *voice[j];
        auto& st = state[j / lanes];
        st[0][j % lanes] = v.lowL;  st[1][j % lanes] = v.bandL;  st[2][j % lanes] = v.lowR;  st[3][j % lanes] = v.bandR;
    }
    Lanes<float, 8> lowL[maxGroups], bandL[maxGroups], lowR[maxGroups], bandR[maxGroups];
    for (int g = 0; g < groups; ++g)
    {
        lowL[g] = load<8> (state[g][0]);  bandL[g] = load<8> (state[g][1]);
        lowR[g] = load<8> (state[g][2]);  bandR[g] = load<8> (state[g][3]);
    }
    const float damping = b.damping;
    const float cyclesPerHz = 0.5f / b.sr;   // the coefficient's sine takes π × fc / rate

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int n = std::min (chunkSize, numSamples - start);
        int counts[maxGroups][lanes] {};
        bool whole = true;
        for (int g = 0; g < groups; ++g)
        {
            const int used = std::min (lanes, active - g * lanes);
            oscillateGroup<W> (voice + g * lanes, used, b, shape, s, s.group[g], n, counts[g]);
            for (int j = 0; j < used; ++j)
                whole = whole && counts[g][j] == n;
        }

        // An ended voice's lane runs on: an idle voice's filter starts from zero again.
        const auto coefficientAt = [cyclesPerHz] (const float* cutoffHz)
        {
            return simd::minOf (2.0f * dsp::sinCyclesBlockwise (load<8> (cutoffHz) * cyclesPerHz), Lanes<float, 8> {} + 0.82f);
        };
        // With every lane running the whole chunk, each eight samples join the sum as soon as they
        // are filtered: that work waits on nothing, and fills the time the filters wait on their tanh.
        const auto runFilters = [&] (auto&& gainAt)
        {
            for (int i = 0; i < n; ++i)
            {
                if (whole && (i & (lanes - 1)) == 0 && i >= lanes)
                    addEightInVoiceOrder (s, groups, active, left + start, right + start, i - lanes);
                const int k = i * lanes;
                for (int g = 0; g < groups; ++g)
                {
                    auto& c = s.group[g];
                    const auto gain = gainAt (c, k);
                    const auto amp = load<8> (c.amp + k);
                    bandL[g] = dsp::fastTanh (bandL[g] + gain * (load<8> (c.left + k) - lowL[g] - damping * bandL[g]));
                    lowL[g] += gain * bandL[g];
                    bandR[g] = dsp::fastTanh (bandR[g] + gain * (load<8> (c.right + k) - lowR[g] - damping * bandR[g]));
                    lowR[g] += gain * bandR[g];
                    store (c.outL + k, lowL[g] * amp);
                    store (c.outR + k, lowR[g] * amp);
                }
            }
        };
        if (groups == 1)
        {
            // One group's filters mostly wait on their tanh: the coefficients' sines fill the waits.
            runFilters ([&] (const GroupChunk& c, int k) { return coefficientAt (c.cutoffHz + k); });
        }
        else
        {
            for (int g = 0; g < groups; ++g)
                for (int k = 0; k < n * lanes; k += lanes)
                    store (s.group[g].g + k, coefficientAt (s.group[g].cutoffHz + k));
            runFilters ([] (const GroupChunk& c, int k) { return load<8> (c.g + k); });
        }

        // Summed in voice order, as one voice after the other would be.
        if (whole)
        {
            const int summed = (n - 1) / lanes * lanes;   // as the filter loop left them
            const int eights = n / lanes * lanes;
            if (summed < eights)
                addEightInVoiceOrder (s, groups, active, left + start, right + start, summed);
            addRestInVoiceOrder (s, groups, active, left + start, right + start, eights, n);
        }
        else
        {
            for (int j = 0; j < active; ++j)
            {
                const auto& c = s.group[j / lanes];
                for (int i = 0; i < counts[j / lanes][j % lanes]; ++i)
                {
                    left[start + i] += c.outL[i * lanes + j % lanes];
                    right[start + i] += c.outR[i * lanes + j % lanes];
                }
            }
        }
    }

    for (int g = 0; g < groups; ++g)
    {
        store (state[g][0], lowL[g]);  store (state[g][1], bandL[g]);
        store (state[g][2], lowR[g]);  store (state[g][3], bandR[g]);
    }
    for (int j = 0; j < active; ++j)
    {
        auto& v = *voice[j];
        const auto& st = state[j / lanes];
        v.lowL = st[0][j % lanes];  v.bandL = st[1][j % lanes];  v.lowR = st[2][j % lanes];  v.bandR = st[3][j % lanes];
    }
}

template <bool InLanes>
inline void renderWave (std::array<PolyVoice, PolySynth::numVoices>& voices, const PolyBlock& block,
                        detail::PolyLaneScratch& scratch, float* left, float* right, int numSamples) noexcept
{
    const auto shape = makeWaveShape (block.wave, block.detune);
    const auto run = [&] (auto wave)
    {
        constexpr Wave W = decltype (wave)::value;
        if constexpr (InLanes)
            renderVoices<W> (voices, block, shape, scratch, left, right, numSamples);
        else
            renderVoicesByVoice<W> (voices, block, shape, scratch, left, right, numSamples);
    };
    switch (block.wave)
    {
        case Wave::pulse:    run (std::integral_constant<Wave, Wave::pulse> {}); break;
        case Wave::supersaw: run (std::integral_constant<Wave, Wave::supersaw> {}); break;
        case Wave::tri:      run (std::integral_constant<Wave, Wave::tri> {}); break;
        case Wave::subsaw:   run (std::integral_constant<Wave, Wave::subsaw> {}); break;
        case Wave::saw:
        default:             run (std::integral_constant<Wave, Wave::saw> {}); break;
    }

    // Eight samples to a vector where the build has them: the same operations as one at a time.
    int i = 0;
    if constexpr (InLanes)
        for (; i + lanes <= numSamples; i += lanes)
        {
            store (left + i, dsp::fastTanh (load<8> (left + i)));
            store (right + i, dsp::fastTanh (load<8> (right + i)));
        }
    for (; i < numSamples; ++i)
    {
        left[i] = dsp::fastTanh (left[i]);
        right[i] = dsp::fastTanh (right[i]);
    }
}

/** The voices in lanes in the wide build; voice by voice in the baseline build, where eight-lane
    vectors split in two cost the block twice the per-voice path's time. */
template <typename Isa>
struct PolyLanesKernel
{
    static void run (std::array<PolyVoice, PolySynth::numVoices>& voices, const PolyBlock& block,
                     detail::PolyLaneScratch& scratch, float* left, float* right, int numSamples) noexcept
    {
        renderWave<Isa::wide> (voices, block, scratch, left, right, numSamples);
    }
};
} // namespace

void renderBlock (std::array<PolyVoice, PolySynth::numVoices>& voices, const PolyBlock& block,
                  PolyLaneScratch& scratch, float* left, float* right, int numSamples) noexcept
{
    simd::run<PolyLanesKernel> (voices, block, scratch, left, right, numSamples);
}

} // namespace pelun::sulvo::poly::detail
