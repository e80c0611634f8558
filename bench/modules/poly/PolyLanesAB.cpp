// In-process A/B of "poly"'s lane kernel: held notes of the supersaw and the saw, the kernel as it
// is against the copy below of the kernel as it was (each supersaw oscillator's naive wave in a pass
// of its own and mixed in a pass of its own, the voices summed one sample at a time and saturated
// one sample at a time).
#include "BenchAlternation.h"
#include "modules/poly/PolyPerVoice.h"

#include "dsp/FastSine.h"
#include "dsp/FastTanh.h"
#include "dsp/simd/Dispatch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <type_traits>

namespace pelun::sulvo::poly::detail::lanesAsBefore
{
namespace
{
/** The phases of the first Count oscillators of the eight lanes over n samples, into phaseAt:
    each sample waits on the one before, so all oscillators advance in one loop. */
template <int Count>
inline void advancePhasesAsBefore (double (*phase)[lanes], const double (*inc)[lanes], double (*phaseAt)[chunkSize * lanes], int n) noexcept
{
    Lanes<double, 4> p[Count][2], d[Count][2];
    for (int osc = 0; osc < Count; ++osc)
        for (int h = 0; h < 2; ++h)
        {
            p[osc][h] = load<4> (phase[osc] + 4 * h);
            d[osc][h] = load<4> (inc[osc] + 4 * h);
        }
    for (int i = 0; i < n; ++i)
        for (int osc = 0; osc < Count; ++osc)
            for (int h = 0; h < 2; ++h)
            {
                p[osc][h] = simd::wrappedPhase (p[osc][h] + d[osc][h]);
                store (phaseAt[osc] + i * lanes + 4 * h, p[osc][h]);
            }
    for (int osc = 0; osc < Count; ++osc)
        for (int h = 0; h < 2; ++h)
            store (phase[osc] + 4 * h, p[osc][h]);
}

/** dst gets exact.value (p, d, k) rounded to float, for the lanes of oscillator osc over n samples:
    first exact.naive, without the band-limiting residual, then the samples near a wrap again.
    PhaseAlone: a lane needs its residual only near a wrap of its own phase. */
template <bool PhaseAlone, typename Exact>
inline void sawLanesAsBefore (const LaneOscillators& o, PolyLaneScratch& s, int n, int osc, float* dst, const Exact& exact) noexcept
{
    const double* phaseAt = s.phaseAt[osc];
    bool* const nearAt = s.nearAt;
    if constexpr (PhaseAlone)
    {
        for (int k = 0; k < n * lanes; k += 4)
            store (dst + k, simd::narrow (exact.naive (load<4> (phaseAt + k), k)));
        // A phase climbs by d a sample: from one away from a wrap, the next sample that can be
        // near one is (1 - d - p) / d samples on; one less, for the rounding of the sums.
        for (int j = 0; j < lanes; ++j)
        {
            const double d = o.inc[osc][j];
            if (! (d > 0.0))
                continue;
            for (int i = 0; i < n;)
            {
                const int k = i * lanes + j;
                const double p = phaseAt[k];
                if (nearWrap (p, d))
                {
                    dst[k] = float (exact.value (p, d, k));
                    ++i;
                }
                else
                {
                    const double clear = (1.0 - d - p) / d;
                    i += clear < double (n) ? std::max (1, int (clear) - 1) : n;
                }
            }
        }
    }
    else
    {
        const Lanes<double, 4> d0 = load<4> (o.inc[osc]), d1 = load<4> (o.inc[osc] + 4);
        const Lanes<double, 4> upper0 = 1.0 - d0, upper1 = 1.0 - d1;
        for (int i = 0; i < n; ++i)
        {
            const int k = i * lanes;
            const auto p0 = load<4> (phaseAt + k), p1 = load<4> (phaseAt + k + 4);
            store (dst + k, simd::narrow (exact.naive (p0, k)));
            store (dst + k + 4, simd::narrow (exact.naive (p1, k + 4)));
            const auto near = exact.nearLanes (p0, d0, upper0, k) | exact.nearLanes (p1, d1, upper1, k + 4);
            nearAt[i] = (near[0] | near[1] | near[2] | near[3]) != 0;
        }
        for (int i = 0; i < n; ++i)
            if (nearAt[i])
                for (int j = 0; j < lanes; ++j)
                {
                    const int k = i * lanes + j;
                    if (exact.near (phaseAt[k], o.inc[osc][j], k))
                        dst[k] = float (exact.value (phaseAt[k], o.inc[osc][j], k));
                }
    }
}

/** Oscillators of eight lanes for n samples into the chunk's left and right: each output first
    without the band-limiting residual, which is zero away from the wraps, then the samples near a
    wrap again through the one-voice formula. */
template <Wave W>
void oscillateLanesAsBefore (LaneOscillators& o, const WaveShape& shape, detail::PolyLaneScratch& s, GroupChunk& out, int n) noexcept
{
    constexpr int oscillators = W == Wave::supersaw ? 5 : (W == Wave::subsaw ? 3 : 2);
    advancePhasesAsBefore<oscillators> (o.phase, o.inc, s.phaseAt, n);

    if constexpr (W == Wave::saw || W == Wave::subsaw)
    {
        const double* sub = s.aux;
        if constexpr (W == Wave::subsaw)
        {
            // The square an octave down, without band-limiting, joins each saw before the rounding.
            for (int k = 0; k < n * lanes; k += 4)
                store (s.aux + k, load<4> (s.phaseAt[2] + k) < 0.5 ? Lanes<double, 4> {} + 0.3025 : Lanes<double, 4> {} - 0.3025);
        }
        struct
        {
            const double* sub;
            Lanes<double, 4> naive (Lanes<double, 4> p, int k) const noexcept
            {
                const Lanes<double, 4> v = 0.65 * (2.0 * p - 1.0);
                if constexpr (W == Wave::subsaw)
                    return v + load<4> (sub + k);
                return v;
            }
            auto nearLanes (Lanes<double, 4> p, Lanes<double, 4> d, Lanes<double, 4> upper, int) const noexcept { return nearWrap (p, d, upper); }
            bool near (double p, double d, int) const noexcept { return nearWrap (p, d); }
            double value (double p, double d, int k) const noexcept
            {
                if constexpr (W == Wave::subsaw)
                    return 0.65 * saw (p, d) + sub[k];
                return 0.65 * saw (p, d);
            }
        } const exact { sub };
        sawLanesAsBefore<true> (o, s, n, 0, out.left, exact);
        sawLanesAsBefore<true> (o, s, n, 1, out.right, exact);
    }
    else if constexpr (W == Wave::pulse)
    {
        for (int k = 0; k < n * lanes; k += 8)
        {
            const auto sine = dsp::sinCyclesBlockwise ((2.4f * load<8> (s.ageAt + k) + shape.pulsePhase) * inverseTwoPi);
            const auto low = simd::widen (simd::lowHalf (sine));
            const auto high = simd::widen (simd::highHalf (sine));
            store (s.aux + k, 0.14 + 0.36 * (0.5 + 0.5 * low));
            store (s.aux + k + 4, 0.14 + 0.36 * (0.5 + 0.5 * high));
        }
        struct
        {
            const double* width;
            Lanes<double, 4> naive (Lanes<double, 4> p, int k) const noexcept
            {
                return 0.55 * (p < load<4> (width + k) ? Lanes<double, 4> {} + 1.0 : Lanes<double, 4> {} - 1.0);
            }
            auto nearLanes (Lanes<double, 4> p, Lanes<double, 4> d, Lanes<double, 4> upper, int k) const noexcept
            {
                return nearWrap (p, d, upper) | nearWrap (simd::wrappedPhase (p + 1.0 - load<4> (width + k)), d, upper);
            }
            bool near (double p, double d, int k) const noexcept
            {
                double shifted = p + 1.0 - width[k];
                if (shifted >= 1.0)
                    shifted -= 1.0;
                return nearWrap (p, d) || nearWrap (shifted, d);
            }
            double value (double p, double d, int k) const noexcept { return 0.55 * pulse (p, d, width[k]); }
        } const exact { s.aux };
        // The shifted phase wraps too: every sample is checked.
        sawLanesAsBefore<false> (o, s, n, 0, out.left, exact);
        sawLanesAsBefore<false> (o, s, n, 1, out.right, exact);
    }
    else if constexpr (W == Wave::supersaw)
    {
        struct
        {
            Lanes<double, 4> naive (Lanes<double, 4> p, int) const noexcept { return 2.0 * p - 1.0; }
            auto nearLanes (Lanes<double, 4> p, Lanes<double, 4> d, Lanes<double, 4> upper, int) const noexcept { return nearWrap (p, d, upper); }
            bool near (double p, double d, int) const noexcept { return nearWrap (p, d); }
            double value (double p, double d, int) const noexcept { return saw (p, d); }
        } const exact {};
        for (int osc = 0; osc < 5; ++osc)
        {
            sawLanesAsBefore<true> (o, s, n, osc, s.wave[0], exact);
            const float gainL = shape.gainL[osc], gainR = shape.gainR[osc];
            for (int k = 0; k < n * lanes; k += 8)
            {
                const auto x = load<8> (s.wave[0] + k);
                store (out.left + k, (osc == 0 ? Lanes<float, 8> {} : load<8> (out.left + k)) + x * gainL);
                store (out.right + k, (osc == 0 ? Lanes<float, 8> {} : load<8> (out.right + k)) + x * gainR);
            }
        }
    }
    else
    {
        for (int osc = 0; osc < 2; ++osc)
        {
            float* dst = osc == 0 ? out.left : out.right;
            for (int k = 0; k < n * lanes; k += 4)
                store (dst + k, simd::narrow (load<4> (s.phaseAt[osc] + k)));
        }
        for (int k = 0; k < n * lanes; k += 8)
        {
            const auto p0 = load<8> (out.left + k);
            auto folded = p0 - 0.5f;
            folded = folded < 0.0f ? -folded : folded;   // |x|, as std::abs
            const auto x = 0.72f * (4.0f * folded - 1.0f) + shape.triSubLevel * dsp::sinCyclesBlockwise (load<8> (out.right + k));
            store (out.left + k, x);
            store (out.right + k, x);
        }
    }
}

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

    oscillateLanesAsBefore<W> (o, shape, s, out, n);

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
        const auto runFilters = [&] (auto&& gainAt)
        {
            for (int i = 0; i < n; ++i)
            {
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
            for (int i = 0; i < n; ++i)
            {
                float sumL = left[start + i], sumR = right[start + i];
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
                left[start + i] = sumL;
                right[start + i] = sumR;
            }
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

    for (int i = 0; i < numSamples; ++i)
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

void renderBlockAsBefore (std::array<PolyVoice, PolySynth::numVoices>& voices, const PolyBlock& block,
                          PolyLaneScratch& scratch, float* left, float* right, int numSamples) noexcept
{
    simd::run<PolyLanesKernel> (voices, block, scratch, left, right, numSamples);
}

} // namespace pelun::sulvo::poly::detail::lanesAsBefore

namespace pelun::sulvo::poly
{
namespace
{
/** One side of the A/B: its own voices, struck as the synth strikes them, and its own scratch. */
struct PolyLaneSide
{
    std::array<PolyVoice, PolySynth::numVoices> voices {};
    detail::PolyLaneScratch scratch;

    explicit PolyLaneSide (int notes)
    {
        PolySynth synth;
        synth.beginBlock (Mode::poly, 0);
        for (int n = 0; n < notes; ++n)
            synth.noteOn (48 + 3 * n, 100);
        voices = synth.getVoices();
    }
};

/** Held notes in mode poly (they sustain, so every voice sounds for the whole run). */
void PolyLanesAB (benchmark::State& state, Wave wave, int notes)
{
    constexpr int kBlock = 512;
    PolyParams params;
    for (std::size_t slot = 0; slot < params.size(); ++slot)
        params[slot] = kPolyParams[slot].def;
    const auto b = makePolyBlock (params, wave, Mode::poly, synth::CustomEnvelope {}, 48000.0);
    auto before = std::make_unique<PolyLaneSide> (notes), now = std::make_unique<PolyLaneSide> (notes);
    auto renderOld = [&] (float* l, float* r)
    {
        detail::lanesAsBefore::renderBlockAsBefore (before->voices, b, before->scratch, l, r, kBlock);
    };
    auto renderNew = [&] (float* l, float* r) { detail::renderBlock (now->voices, b, now->scratch, l, r, kBlock); };
    bench::alternate (state, kBlock, renderOld, renderNew);
}

// Eight supersaw notes are one full group, as the sixteen-module patch mostly plays; five leave
// three lanes idle; twenty take three groups, the last one part full.
void PolyLanes_SupersawEightAB (benchmark::State& state)  { PolyLanesAB (state, Wave::supersaw, 8); }
void PolyLanes_SupersawFiveAB (benchmark::State& state)   { PolyLanesAB (state, Wave::supersaw, 5); }
void PolyLanes_SawTwentyAB (benchmark::State& state)      { PolyLanesAB (state, Wave::saw, 20); }
BENCHMARK (PolyLanes_SupersawEightAB);
BENCHMARK (PolyLanes_SupersawFiveAB);
BENCHMARK (PolyLanes_SawTwentyAB);
} // namespace
} // namespace pelun::sulvo::poly
