// The oscillators of "poly": the band-limited saw and pulse and their mixes, for one voice a sample
// at a time and for the eight lanes of a group a chunk at a time.
//
// Map. In lanes: the phases of every oscillator of a group (doubles, four lanes to a vector, one
// serial chain per sample), the naive waves from those phases, and the pulse width's sine. Per
// sample and lane: the band-limiting residual, which is not zero only within one increment of a
// wrap; the lanes find those samples (and skip ahead where a phase is far from a wrap) and put the
// one-voice formula's value there. Why the bits match: a lane does the one-voice operations in the
// same order on the same doubles (no fused multiply-add in either build), the residual is the same
// function, and the naive wave equals the full formula wherever the residual is zero.
#pragma once

#include "dsp/Constants.h"
#include "dsp/FastSine.h"
#include "dsp/simd/Lanes.h"
#include "modules/poly/PolyAnalogDsp.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace pelun::sulvo::poly::detail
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

inline WaveShape makeWaveShape (Wave wave, float d) noexcept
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

using simd::Lanes;
constexpr int chunkSize = polyChunk;
constexpr int lanes = polyLanes;
using GroupChunk = PolyGroupChunk;

using simd::load;
using simd::store;

/** Lanes whose phase p sits within one increment of a wrap: only there the band-limiting residual
    is not zero. upper is 1 - d. */
inline auto nearWrap (Lanes<double, 4> p, Lanes<double, 4> d, Lanes<double, 4> upper) noexcept { return (p < d) | (p > upper); }
inline bool nearWrap (double p, double d) noexcept { return d > 0.0 && (p < d || p > 1.0 - d); }

/** The phases of the first Count oscillators of the eight lanes over n samples, into phaseAt:
    each sample waits on the one before, so all oscillators advance in one loop. With sawAt, each
    phase's saw without its band-limiting residual goes there too: that work waits on nothing, and
    fills the time the loop spends waiting on the phases. */
template <int Count>
inline void advancePhases (double (*phase)[lanes], const double (*inc)[lanes], double (*phaseAt)[chunkSize * lanes], int n,
                           float (*sawAt)[chunkSize * lanes] = nullptr) noexcept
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
                if (sawAt != nullptr)
                    store (sawAt[osc] + i * lanes + 4 * h, simd::narrow (2.0 * p[osc][h] - 1.0));
            }
    for (int osc = 0; osc < Count; ++osc)
        for (int h = 0; h < 2; ++h)
            store (phase[osc] + 4 * h, p[osc][h]);
}

/** Phases of one group's oscillators, by oscillator then lane. */
struct LaneOscillators
{
    alignas (32) double phase[5][lanes], inc[5][lanes];
};

/** dst, holding the naive wave of oscillator osc's lanes over n samples, gets exact.value where a
    lane's own phase is within one increment of a wrap. */
template <typename Exact>
inline void addResidualsNearWraps (const LaneOscillators& o, const PolyLaneScratch& s, int n, int osc, float* dst,
                                   const Exact& exact) noexcept
{
    const double* phaseAt = s.phaseAt[osc];
    // A phase climbs by d a sample: from one away from a wrap, the next sample that can be near
    // one is (1 - d - p) / d samples on; one less, for the rounding of the sums.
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

/** dst gets exact.value (p, d, k) rounded to float, for the lanes of oscillator osc over n samples:
    first exact.naive, without the band-limiting residual, then the samples near a wrap again.
    PhaseAlone: a lane needs its residual only near a wrap of its own phase. */
template <bool PhaseAlone, typename Exact>
inline void sawLanes (const LaneOscillators& o, PolyLaneScratch& s, int n, int osc, float* dst, const Exact& exact) noexcept
{
    const double* phaseAt = s.phaseAt[osc];
    bool* const nearAt = s.nearAt;
    if constexpr (PhaseAlone)
    {
        for (int k = 0; k < n * lanes; k += 4)
            store (dst + k, simd::narrow (exact.naive (load<4> (phaseAt + k), k)));
        addResidualsNearWraps (o, s, n, osc, dst, exact);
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
void oscillateLanes (LaneOscillators& o, const WaveShape& shape, detail::PolyLaneScratch& s, GroupChunk& out, int n) noexcept
{
    constexpr int oscillators = W == Wave::supersaw ? 5 : (W == Wave::subsaw ? 3 : 2);
    advancePhases<oscillators> (o.phase, o.inc, s.phaseAt, n, W == Wave::supersaw ? s.wave : nullptr);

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
        sawLanes<true> (o, s, n, 0, out.left, exact);
        sawLanes<true> (o, s, n, 1, out.right, exact);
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
        sawLanes<false> (o, s, n, 0, out.left, exact);
        sawLanes<false> (o, s, n, 1, out.right, exact);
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
        // The naive saws came with the phases; the five mix in one pass, in oscillator order.
        for (int osc = 0; osc < 5; ++osc)
            addResidualsNearWraps (o, s, n, osc, s.wave[osc], exact);
        for (int k = 0; k < n * lanes; k += 8)
        {
            Lanes<float, 8> left {}, right {};
            for (int osc = 0; osc < 5; ++osc)
            {
                const auto x = load<8> (s.wave[osc] + k);
                left += x * shape.gainL[osc];
                right += x * shape.gainR[osc];
            }
            store (out.left + k, left);
            store (out.right + k, right);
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

} // namespace pelun::sulvo::poly::detail
