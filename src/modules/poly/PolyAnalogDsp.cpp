// The voice maths of "poly".
#include "modules/poly/PolyAnalogDsp.h"

#include "dsp/Constants.h"
#include "dsp/FastSine.h"
#include "dsp/FastTanh.h"
#include "dsp/Smoothing.h"
#include "dsp/simd/Dispatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace pelun::sulvo::poly
{

namespace
{
// Renders polyphonic synth voices into a stereo buffer: oscillators and envelopes first, then a
// resonant low-pass per channel, then a tanh over the sum. makePolyBlock turns knobs into
// constants for one block, the note methods change the voices, and render adds the active ones in
// chunks. Two paths do this, one in eight-lane vectors and one voice by voice, sharing the same
// voice state and scratch buffers and keeping the same order of arithmetic. Calls go beginBlock,
// notes, render, endBlock, because a release held back during a block takes effect in endBlock.
constexpr float inverseTwoPi = 1.0f / dsp::kTwoPiF;

// Polynomial band-limiting residual around the wrap of a phase p advancing by d per sample.
inline double residual (double p, double d) noexcept
{
    // Without a positive increment there is no wrap to smooth, and leaving here also keeps the
    // divisions below from dividing by zero.
    if (d <= 0.0)
        return 0.0;
    if (p < d)
    {
        // Just after the wrap t climbs from 0 to 1 and the residual from -1 to 0. At p = 0.25 d it
        // is 0.5 - 0.0625 - 1 = -0.5625.
        const double t = p / d;
        return 2.0 * t - t * t - 1.0;
    }
    if (p > 1.0 - d)
    {
        // Just before the wrap t climbs from -1 to 0 and the residual from 0 to 1. At p = 1 - 0.5
        // d it is 0.25 - 1 + 1 = 0.25.
        const double t = (p - 1.0) / d;
        return t * t + 2.0 * t + 1.0;
    }
    return 0.0;
}

// The bare ramp drops from 1 to -1 at the wrap. The residual is 1 just before it and -1 just
// after, so subtracting it brings both sides to 0 and the jump is spread over two samples.
inline double saw (double p, double d) noexcept { return (2.0 * p - 1.0) - residual (p, d); }

inline double pulse (double p, double d, double width) noexcept
{
    // Moves the falling edge to the wrap of a second phase, so the same residual can smooth it.
    // With width 0.25, p = 0.25 gives 1.0, which wraps to 0. One subtraction is enough because p
    // is below 1 and the width is positive.
    double shifted = p + 1.0 - width;
    if (shifted >= 1.0)
        shifted -= 1.0;
    // The edge at p = 0 rises, so its residual is added; the edge at the width falls, so its
    // residual is subtracted.
    return (p < width ? 1.0 : -1.0) + residual (p, d) - residual (shifted, d);
}

inline double advance (double& phase, double inc) noexcept
{
    // A single subtraction keeps the phase in 0..1 only while inc is below one cycle per sample.
    phase += inc;
    if (phase >= 1.0)
        phase -= 1.0;
    return phase;
}

struct StereoSample { float left, right; };

// Per-wave constants that depend only on the block.
struct WaveShape
{
    // Entries a wave does not set stay 0, so increments made from them are 0 as well.
    double ratios[5] {};
    float gainL[5] {}, gainR[5] {};
    float triSubLevel = 0.0f;
    float pulsePhase = 0.0f;        // the pulse-width LFO's phase offset, radians
};

// d is the detune knob, 0..1. For saw at d = 1 the ratios are 0.9952 and 1.0048, so a 440 Hz note
// plays about 2.1 Hz low on the left and 2.1 Hz high on the right; at d = 0 both sides have the
// same pitch.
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
            // The offset keeps the five saws apart even with the knob at 0: the outer pair then
            // sits at 1 ± 0.0022, and at d = 1 (q = 1.14) at 1 ± 0.0116.
            const double q = 0.92 * d + 0.22;
            const double ratios[5] { 1.0, 1.0 - 0.0048 * q, 1.0 + 0.0048 * q, 1.0 - 0.0102 * q, 1.0 + 0.0102 * q };
            const float s = 0.65f * d + 0.35f;
            // Each detuned pair is panned to opposite sides, the lower saw to the left. Left and
            // right gains of one saw add up to 0.36 whatever the spread: at d = 1 the fourth saw
            // gets 0.306 on the left and 0.054 on the right.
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
            // Here the knob detunes nothing; it raises the sine an octave below from 0.1125 at d =
            // 0 to 0.315 at d = 1.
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
        // The sine moves the width between 0.14 and 0.5. Age counts seconds since the note began,
        // so 2.4 radians per second gives a cycle of about 2.6 s that starts afresh with each
        // note. The sine takes cycles, hence the division by two pi.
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
        // The folded phase gives 1 at p = 0, -1 at p = 0.5 and 1 again at the wrap. A triangle has
        // corners but no jump, so it takes no residual.
        const float x = 0.72f * (4.0f * std::abs (p0 - 0.5f) - 1.0f) + w.triSubLevel * dsp::sinCyclesBlockwise (p1);
        return { x, x };
    }
    else
    {
        const double d0 = inc[0], d1 = inc[1];
        const double l = 0.65 * saw (advance (v.phase[0], d0), d0);
        const double r = 0.65 * saw (advance (v.phase[1], d1), d1);
        // Both channels get the same square, so it stays in the middle while the two saws spread
        // apart.
        const double sub = advance (v.phase[2], inc[2]) < 0.5 ? 0.3025 : -0.3025;
        return { float (l + sub), float (r + sub) };
    }
}

// Voices render in chunks of samples, in groups of eight side by side, one voice per vector lane.
// A chunk in which every voice of a group goes on sounding (none ends, no glide) runs the group's
// envelopes and oscillators across the lanes too; otherwise its voices run one after the other.
// The filter coefficients then come over the whole chunk at once, and the filters of all groups
// run sample by sample, each group's chain waiting on its tanh while the others compute. The lanes
// do the operations of one voice in the same order, so the bits are those of one voice at a time.
using simd::Lanes;
using detail::polyChunk;
using detail::polyLanes;
// Chunk buffers are indexed i * lanes + j for sample i and lane j, so one vector load reads eight
// voices at the same moment. Sample 3 of lane 2 is at 3 * 8 + 2 = 26.
constexpr int chunkSize = polyChunk;
constexpr int lanes = polyLanes;
using GroupChunk = detail::PolyGroupChunk;

/** Envelopes and oscillators of one voice for n samples into its lane; returns how many it
    rendered before it fell silent (then it is no longer active). */
template <Wave W, bool Glides>
int oscillateChunk (PolyVoice& voice, const PolyBlock& block, const WaveShape& waveShape, GroupChunk& out, int lane, int n) noexcept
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
        // runGroupLanes forms its increments from the same product in the same order. Regrouping
        // the factors in one place would let the two paths differ in their last bits.
        const double baseInc = v.freq * invRate;
        for (std::size_t k = 0; k < 5; ++k)
            inc[k] = baseInc * shape.ratios[k];
    };
    updateIncrements();   // the same every sample unless the pitch glides

    for (int i = 0; i < n; ++i)
    {
        if constexpr (Glides)
        {
            // Each sample closes a fixed share of the remaining distance, so the pitch nears the
            // target ever more slowly. The increments depend on it and must be worked out again
            // before the oscillators run.
            v.freq += (v.targetFreq - v.freq) * b.glideMix;
            updateIncrements();
        }

        bool inAttack = false;
        if (v.stage == stageAttack)
        {
            // The climb starts from whatever level the voice has, so a retaken voice reaches full
            // level sooner than one starting from 0. On the sample that reaches 1 the attack
            // counts as over, and the filter envelope begins to fall on that same sample.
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
            // The level nears the sustain value without leaving this stage, so a held note can
            // stay here. With automatic release on, falling under 0.055 moves it on without a key
            // release; the pluck sustain of 0.04 lies below that, so the level does get there.
            v.level = b.sustain + (v.level - b.sustain) * b.decayCoef;
            if (b.autoRelease && v.level < 0.055f)
                v.stage = stageRelease;
        }
        else
        {
            // A release falls towards 0 and would never quite arrive, so the voice ends at 0.0005,
            // about 66 dB below full level. The loop stops before writing sample i, which makes i
            // the count of valid samples; the caller fills the rest of the lane.
            v.level *= b.releaseCoef;
            if (v.level < 0.0005f)
            {
                v.active = false;
                rendered = i;
                break;
            }
        }
        // The filter envelope waits at its starting value through the attack, so the filter's
        // sweep begins when the level peaks.
        if (! inAttack)
            v.filterEnv *= b.filterEnvCoef;

        v.age += ageStep;

        // Runs after age has moved on, because the pulse width reads it. runEnvelopes likewise
        // stores the age after its step, which keeps both paths on the same width.
        const auto x = oscillate<W> (v, shape, inc);

        // A slow attack also opens the filter along the squared level.
        const bool shaped = inAttack && b.shapedAttack;
        const float squared = v.level * v.level;
        const float cutoffHz = b.baseCutoffHz + (shaped ? squared : v.filterEnv) * b.envDepthHz;
        const int k = i * lanes + lane;
        out.cutoffHz[k] = cutoffHz < 65.0f ? 65.0f : std::min (cutoffHz, b.maxCutoffHz);
        out.left[k] = x.left;
        out.right[k] = x.right;
        // The amplitude travels separately and is applied after the filter. The filter's tanh is
        // therefore driven equally hard by soft and loud notes.
        out.amp[k] = (shaped ? squared : v.level) * v.velocity * b.voiceGain;
    }
    // Also carries back active = false for a voice that ended. Filter states are not advanced
    // here: the render functions hold them in vectors and write them to the voices after the last
    // chunk.
    voice = v;
    return rendered;
}

using simd::load;
using simd::store;

/** Lanes whose phase p sits within one increment of a wrap: only there the band-limiting residual
    is not zero. upper is 1 - d. */
inline auto nearWrap (Lanes<double, 4> p, Lanes<double, 4> d, Lanes<double, 4> upper) noexcept { return (p < d) | (p > upper); }
// The comparisons are strict in the same way as in residual, so a sample this rejects is one where
// residual returns 0 and the plain waveform is already exact.
inline bool nearWrap (double p, double d) noexcept { return d > 0.0 && (p < d || p > 1.0 - d); }

/** One group's envelopes, lane by lane. */
struct LaneEnvelopes
{
    Lanes<float, 8> level, filterEnv, age, velocity;
    Lanes<int, 8> stage;
};

// The two uniform cases let runEnvelopes drop the per-lane stage choices from its loop; mixed
// handles any combination of stages.
enum class StageMix { mixed, decaying, releasing };

/** Envelopes of eight lanes for n samples into the chunk's cutoff and amplitude; returns the lanes
    that fell silent (then the chunk must run voice by voice). With all lanes decaying (and no
    automatic release) or all releasing, the stages cannot change but by ending. */
template <StageMix Mix, bool KeepAge>
inline Lanes<int, 8> runEnvelopes (LaneEnvelopes& e, const PolyBlock& b, GroupChunk& out, float* ageAt, int n) noexcept
{
    Lanes<int, 8> ended {};
    const float ageStep = 1.0f / b.sr;
    // The flags become masks with every bit set or none, the form vector comparisons yield, so
    // they can be combined with lane tests by bitwise operators.
    const Lanes<int, 8> autoRelease = Lanes<int, 8> {} + (b.autoRelease ? -1 : 0), shapedAttack = Lanes<int, 8> {} + (b.shapedAttack ? -1 : 0);
    const Lanes<float, 8> maxCutoff = Lanes<float, 8> {} + b.maxCutoffHz, minCutoff = Lanes<float, 8> {} + 65.0f, one = Lanes<float, 8> {} + 1.0f;
    for (int i = 0; i < n; ++i)
    {
        const Lanes<float, 8> before = e.level;
        Lanes<float, 8> now;
        Lanes<int, 8> shaped {};
        if constexpr (Mix == StageMix::decaying)
        {
            // No test for an ended voice is needed: a voice has to enter its release before it can
            // end.
            now = b.sustain + (before - b.sustain) * b.decayCoef;
            e.filterEnv *= b.filterEnvCoef;
        }
        else if constexpr (Mix == StageMix::releasing)
        {
            now = before * b.releaseCoef;
            // Gathered over the whole chunk, since one lane ending at any sample is enough to
            // reject the lane result.
            ended |= now < 0.0005f;
            e.filterEnv *= b.filterEnvCoef;
        }
        else
        {
            // The stages are read once at the top of the sample. Each lane computes all three
            // possible levels and picks one, and a new stage takes effect on the next sample, just
            // as the branches of oscillateChunk do it.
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
            // Selecting the old value for attacking lanes stands for the skipped multiplication of
            // the one-voice code.
            e.filterEnv = inAttack ? e.filterEnv : e.filterEnv * b.filterEnvCoef;
            shaped = inAttack & shapedAttack;
        }
        e.level = now;
        e.age += ageStep;
        const Lanes<float, 8> squared = now * now;
        const Lanes<float, 8> cutoffHz = b.baseCutoffHz + (shaped ? squared : e.filterEnv) * b.envDepthHz;
        const int k = i * lanes;
        // The comparisons pick the same operand as the clamp in oscillateChunk: the floor is
        // tested first, and the maximum is taken only when it is strictly below the cutoff.
        store (out.cutoffHz + k, cutoffHz < 65.0f ? minCutoff : (maxCutoff < cutoffHz ? maxCutoff : cutoffHz));
        store (out.amp + k, (shaped ? squared : now) * e.velocity * b.voiceGain);
        if constexpr (KeepAge)
            store (ageAt + k, e.age);
    }
    return ended;
}

/** The phases of the first Count oscillators of the eight lanes over n samples, into phaseAt:
    each sample waits on the one before, so all oscillators advance in one loop. */
template <int Count>
inline void advancePhases (double (*phase)[lanes], const double (*inc)[lanes], double (*phaseAt)[chunkSize * lanes], int n) noexcept
{
    // Four doubles fit one vector, so the eight lanes of an oscillator take two, with h choosing
    // the half.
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
                // The stored phase is the one after the step, matching advance, which also returns
                // the phase it has just moved. Storing before the step would shift the waveform by
                // one sample.
                p[osc][h] = simd::wrappedPhase (p[osc][h] + d[osc][h]);
                store (phaseAt[osc] + i * lanes + 4 * h, p[osc][h]);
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

/** Oscillators of eight lanes for n samples into the chunk's left and right: each output first
    without the band-limiting residual, which is zero away from the wraps, then the samples near a
    wrap again through the one-voice formula. */
template <Wave W>
void oscillateLanes (LaneOscillators& o, const WaveShape& shape, detail::PolyLaneScratch& s, GroupChunk& out, int n) noexcept
{
    // Has to agree with the count in runGroupLanes, which fills phases and increments for just
    // these oscillators.
    constexpr int oscillators = W == Wave::supersaw ? 5 : (W == Wave::subsaw ? 3 : 2);
    advancePhases<oscillators> (o.phase, o.inc, s.phaseAt, n);
    bool* const nearAt = s.nearAt;
    const auto rounded = [] (Lanes<double, 4> v) { return simd::narrow (v); };
    // dst gets exact.value (p, d, k) rounded, for the lanes of oscillator osc; PhaseAlone: a lane
    // needs its residual only near a wrap of its own phase.
    const auto sawLanes = [&] (int osc, float* dst, const auto& exact, auto phaseAlone)
    {
        const double* phaseAt = s.phaseAt[osc];
        if constexpr (decltype (phaseAlone)::value)
        {
            // Fills the chunk with the plain waveform first. The residual matters only at the few
            // samples around each wrap, and the loop below overwrites those.
            for (int k = 0; k < n * lanes; k += 4)
                store (dst + k, rounded (exact.naive (load<4> (phaseAt + k), k)));
            // A phase climbs by d a sample: from one away from a wrap, the next sample that can be
            // near one is (1 - d - p) / d samples on; one less, for the rounding of the sums.
            for (int j = 0; j < lanes; ++j)
            {
                const double d = o.inc[osc][j];
                // A lane whose increment is 0, as idle lanes have, does not wrap and would divide
                // by zero below.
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
                        // With p = 0.25 and d = 0.0625 this is 0.6875 / 0.0625 = 11, so the scan
                        // moves 10 samples on, to p = 0.875, still short of the zone above 0.9375.
                        // The minimum of 1 guarantees progress, and comparing with n first keeps a
                        // huge quotient from being converted to int.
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
                store (dst + k, rounded (exact.naive (p0, k)));
                store (dst + k + 4, rounded (exact.naive (p1, k + 4)));
                // The two halves are merged into one flag per sample: it says that some lane needs
                // its residual, not which. The second loop tests the lanes of flagged samples one
                // at a time.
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
    };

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
                // Same grouping as saw with its residual at 0, so away from a wrap the plain value
                // has the bits of the full formula. Folding 0.65 into the bracket could change the
                // rounding.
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
        sawLanes (0, out.left, exact, std::true_type {});
        sawLanes (1, out.right, exact, std::true_type {});
    }
    else if constexpr (W == Wave::pulse)
    {
        for (int k = 0; k < n * lanes; k += 8)
        {
            // The sine is computed in float and widened before the width arithmetic. In oscillate
            // the float sine is promoted to double at the same point, so both paths get the same
            // width.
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
                // A pulse has two edges, so a lane counts as near when either its own phase or the
                // one shifted by the width is close to a wrap.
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
        sawLanes (0, out.left, exact, std::false_type {});
        // Both channels share one width per sample and lane, but each follows its own oscillator
        // and so its own edges.
        sawLanes (1, out.right, exact, std::false_type {});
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
            sawLanes (osc, s.wave, exact, std::true_type {});
            const float gainL = shape.gainL[osc], gainR = shape.gainR[osc];
            for (int k = 0; k < n * lanes; k += 8)
            {
                const auto x = load<8> (s.wave + k);
                // The first saw starts the sum from 0, because the output still holds samples of
                // an earlier chunk. The later saws add in oscillator order, as the one-voice loop
                // does.
                store (out.left + k, (osc == 0 ? Lanes<float, 8> {} : load<8> (out.left + k)) + x * gainL);
                store (out.right + k, (osc == 0 ? Lanes<float, 8> {} : load<8> (out.right + k)) + x * gainR);
            }
        }
    }
    else
    {
        // The left and right outputs serve as temporary room for the two phases rounded to float.
        // The next loop loads both phases of a block of eight before it writes either output, so
        // that order must stay.
        for (int osc = 0; osc < 2; ++osc)
        {
            float* dst = osc == 0 ? out.left : out.right;
            for (int k = 0; k < n * lanes; k += 4)
                store (dst + k, rounded (load<4> (s.phaseAt[osc] + k)));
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
    // With automatic release on, a decaying voice may change stage within the chunk, so the
    // uniform decaying loop is ruled out from the start.
    bool idleLanes = false, allDecaying = ! b.autoRelease, allReleasing = true;
    const double invRate = 1.0 / b.sampleRate;
    for (int j = 0; j < lanes; ++j)
    {
        // The index is tested first because pointers past the last voice are null. A listed voice
        // can also be inactive here, having ended in an earlier chunk of this block.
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
            // Neither stage flag is touched for an idle lane, so one empty lane does not force the
            // slower mixed loop on voices that share a stage.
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
    // Idle lanes run on invented levels, so a crossing of the end threshold there is ignored
    // through their count of 0. Until this point only local copies and chunk buffers have changed,
    // which is what lets the caller start over from the untouched voices.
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
        // Only the oscillators this wave uses are written back; the voice's other phases keep
        // their values.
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
                    // An idle lane is not silent by itself: a saw resting at phase 0 gives a
                    // steady -0.65, which would keep driving that lane's filter. The cutoff gets
                    // its lower limit so the coefficient stays in range.
                    out.left[k] = out.right[k] = out.amp[k] = 0.0f;
                    out.cutoffHz[k] = 65.0f;
                }
    return true;
}

/** Envelopes and oscillators of one group for a chunk, one voice after the other. */
template <Wave W>
void oscillateByVoice (PolyVoice* const* voice, int used, const PolyBlock& b, const WaveShape& shape, GroupChunk& out,
                       int n, int* counts) noexcept
{
    // Visits all eight lanes, not just the used ones, so each sample the filters will read has
    // been written in this chunk.
    for (int j = 0; j < lanes; ++j)
    {
        counts[j] = 0;
        if (j < used && voice[j]->active)
            counts[j] = b.mode == Mode::acid ? oscillateChunk<W, true> (*voice[j], b, shape, out, j, n)
                                             : oscillateChunk<W, false> (*voice[j], b, shape, out, j, n);
        for (int i = counts[j]; i < n; ++i)   // a lane past its voice's end runs on silence
        {
            const int k = i * lanes + j;
            out.left[k] = out.right[k] = out.amp[k] = 0.0f;
            out.cutoffHz[k] = 65.0f;
        }
    }
}

/** Envelopes and oscillators of one group for a chunk: across the lanes where it can, else voice by voice. */
template <Wave W>
void oscillateGroup (PolyVoice* const* voice, int used, const PolyBlock& b, const WaveShape& shape,
                     detail::PolyLaneScratch& s, GroupChunk& out, int n, int* counts) noexcept
{
    // Acid goes voice by voice because its pitch can move each sample, while the lanes keep one
    // increment for the chunk. After a failed lane attempt the chunk is partly filled; the second
    // call overwrites its inputs and counts completely.
    if (b.mode == Mode::acid || ! runGroupLanes<W> (voice, used, b, shape, s, out, n, counts))
        oscillateByVoice<W> (voice, used, b, shape, out, n, counts);
}

/** Without 256-bit vectors the eight lanes run as two vectors of four through the filters only:
    the envelopes and oscillators run voice by voice. */
template <Wave W>
void renderVoicesByVoice (std::array<PolyVoice, PolySynth::numVoices>& voices, const PolyBlock& b, const WaveShape& shape,
                          detail::PolyLaneScratch& s, float* left, float* right, int numSamples) noexcept
{
    PolyVoice* voice[PolySynth::numVoices] {};
    int active = 0;
    for (auto& v : voices)
        if (v.active)
            voice[active++] = &v;
    // One chunk buffer serves every group, since each group is rendered to the end of the block
    // before the next begins.
    GroupChunk& chunk = s.group[0];
    const float cyclesPerHz = 0.5f / b.sr;   // the coefficient's sine takes π × fc / rate
    const simd::Lanes<float, 4> damping = simd::broadcast<4> (b.damping);
    for (int first = 0; first < active; first += lanes)
    {
        const int used = std::min (lanes, active - first);
        PolyVoice* const* group = voice + first;
        // Lanes without a voice keep a zero state and take silent input.
        alignas (16) float state[4][lanes] {};   // lowL, bandL, lowR, bandR by lane
        for (int j = 0; j < used; ++j)
        {
            state[0][j] = group[j]->lowL;  state[1][j] = group[j]->bandL;  state[2][j] = group[j]->lowR;  state[3][j] = group[j]->bandR;
        }
        simd::Lanes<float, 4> lowL[2], bandL[2], lowR[2], bandR[2];
        for (int h = 0; h < 2; ++h)
        {
            lowL[h] = simd::load<4> (state[0] + 4 * h);  bandL[h] = simd::load<4> (state[1] + 4 * h);
            lowR[h] = simd::load<4> (state[2] + 4 * h);  bandR[h] = simd::load<4> (state[3] + 4 * h);
        }
        for (int start = 0; start < numSamples; start += chunkSize)
        {
            const int n = std::min (chunkSize, numSamples - start);
            int counts[lanes] {};
            oscillateByVoice<W> (group, used, b, shape, chunk, n, counts);
            // The coefficient is 2 sin(π fc / rate), capped at 0.82. At 48 kHz a cutoff of 1000 Hz
            // gives about 0.131, and the cap takes hold from about 6.45 kHz, above which a higher
            // cutoff changes nothing.
            for (int k = 0; k < n * lanes; ++k)
                chunk.g[k] = std::min (2.0f * dsp::sinCyclesBlockwise (chunk.cutoffHz[k] * cyclesPerHz), 0.82f);
            for (int i = 0; i < n; ++i)
                for (int h = 0; h < 2; ++h)
                {
                    const int k = i * lanes + 4 * h;
                    const auto g = simd::load<4> (chunk.g + k), amp = simd::load<4> (chunk.amp + k);
                    // The band state is updated first, and the low state then uses the new value;
                    // swapping the lines would make a different filter. The tanh soft-limits the
                    // resonant state, and a smaller damping means stronger resonance. The low
                    // state is what gets heard.
                    bandL[h] = dsp::fastTanh (bandL[h] + g * (simd::load<4> (chunk.left + k) - lowL[h] - damping * bandL[h]));
                    lowL[h] += g * bandL[h];
                    bandR[h] = dsp::fastTanh (bandR[h] + g * (simd::load<4> (chunk.right + k) - lowR[h] - damping * bandR[h]));
                    lowR[h] += g * bandR[h];
                    simd::store (chunk.outL + k, lowL[h] * amp);
                    simd::store (chunk.outR + k, lowR[h] * amp);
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
                    for (int i = 0; i < counts[j]; ++i)
                    {
                        left[start + i] += chunk.outL[i * lanes + j];
                        right[start + i] += chunk.outR[i * lanes + j];
                    }
            }
        }
        // The vectors held the filter states across all chunks; storing them lets the next block
        // continue without a jump.
        for (int h = 0; h < 2; ++h)
        {
            simd::store (state[0] + 4 * h, lowL[h]);  simd::store (state[1] + 4 * h, bandL[h]);
            simd::store (state[2] + 4 * h, lowR[h]);  simd::store (state[3] + 4 * h, bandR[h]);
        }
        for (int j = 0; j < used; ++j)
        {
            group[j]->lowL = state[0][j];  group[j]->bandL = state[1][j];  group[j]->lowR = state[2][j];  group[j]->bandR = state[3][j];
        }
    }
}

/** Every active voice, in groups of eight in voice order, added into left and right. */
template <Wave W>
void renderVoices (std::array<PolyVoice, PolySynth::numVoices>& voices, const PolyBlock& b, const WaveShape& shape,
                   detail::PolyLaneScratch& s, float* left, float* right, int numSamples) noexcept
{
    constexpr int maxGroups = detail::polyGroups;
    // Sized to whole groups, so a partly filled last group still has eight pointers, the spare
    // ones null.
    PolyVoice* voice[maxGroups * lanes] {};
    int active = 0;
    for (auto& v : voices)
        if (v.active)
            voice[active++] = &v;
    // Nothing is added, but renderWave still runs its tanh over the buffer.
    if (active == 0)
        return;
    // Rounds up: 9 active voices give (9 + 7) / 8 = 2 groups, the second with one voice.
    const int groups = (active + lanes - 1) / lanes;

    alignas (32) float state[maxGroups][4][lanes] {};   // lowL, bandL, lowR, bandR by group and lane
    for (int j = 0; j < active; ++j)
    {
        const auto& v = *voice[j];
        // Voice 10 of the list goes to group 1, lane 2. The list is not rebuilt when a voice ends,
        // so these places hold for the whole block.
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
            // A single voice that stops early makes this false and sends the chunk to the summing
            // loop that respects each voice's own count.
            for (int j = 0; j < used; ++j)
                whole = whole && counts[g][j] == n;
        }

        // An ended voice's lane runs on: an idle voice's filter starts from zero again.
        const auto coefficientAt = [cyclesPerHz] (const float* cutoffHz)
        {
            return simd::minOf (2.0f * dsp::sinCyclesBlockwise (load<8> (cutoffHz) * cyclesPerHz), Lanes<float, 8> {} + 0.82f);
        };
        // Takes the source of the coefficient as a callable, so both cases below share one filter
        // loop and cannot drift apart in their arithmetic.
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
            // With several groups the waits are already filled by the other groups' filters, so
            // the coefficients are computed ahead for the whole chunk.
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
                // Starts from what the buffer already holds, so the voices add to it and do not
                // replace it.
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
            // A voice adds just the samples counted for it, so nothing its lane produced after the
            // end reaches the output.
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
    // Voices that ended in this block get their filter state back too; noteOn clears it when it
    // starts an inactive voice.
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
    // Turns the wave, known only at run time, into a template constant, so the choice is made once
    // per block and not once per sample.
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

    // Applied to the full sum, so chords saturate together. It covers whatever the caller left in
    // the buffer as well as the voices.
    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = dsp::fastTanh (left[i]);
        right[i] = dsp::fastTanh (right[i]);
    }
}

/** The voices in lanes, built for each instruction set. */
template <typename Isa>
struct PolyLanesKernel
{
    static void run (std::array<PolyVoice, PolySynth::numVoices>& voices, const PolyBlock& block,
                     detail::PolyLaneScratch& scratch, float* left, float* right, int numSamples) noexcept
    {
        renderWave<true> (voices, block, scratch, left, right, numSamples);
    }
};
} // namespace

PolyBlock makePolyBlock (const PolyParams& params, Wave wave, Mode mode,
                         const synth::CustomEnvelope& env, double sampleRate) noexcept
{
    // Knobs are limited to 0..1, on which the ranges of the formulas below depend.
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
        // A custom envelope replaces the mode's times and sustain entirely, and the decay knob
        // then no longer affects them.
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
        // With the decay knob at 0.5 a pad releases in 1.75 s and the other modes in 0.505 s.
        releaseTime = mode == Mode::pad ? 2.2f * decay + 0.65f : 0.85f * decay + 0.08f;
    }

    const float sr = b.sr;
    // The floor of 8 samples keeps a zero attack time from dividing by zero and still leaves a
    // short ramp. The 2 ms attack at 48 kHz is 96 samples, well above it.
    b.attackInc = 1.0f / std::max (8.0f, attack * sr);
    // Over one decay time the distance to the sustain level shrinks to exp(-3.2), about 4 %. One
    // release time leaves exp(-3.8), about 2 %, so a voice released from full level takes about
    // two release times to reach the 0.0005 at which it ends.
    b.decayCoef = std::exp (-3.2f / std::max (32.0f, decayTime * sr));
    b.releaseCoef = std::exp (-3.8f / std::max (32.0f, releaseTime * sr));
    b.sustain = sustain;
    const float filterTime = env.on ? 0.65f * decayTime : 0.58f * decay + 0.035f;
    b.filterEnvCoef = std::exp (-1.0f / std::max (32.0f, filterTime * sr));
    b.glideMix = dsp::onePoleCoefficient (1.0f, 0.045f * sr);   // 45 ms time constant
    b.autoRelease = mode == Mode::pluck && ! env.on;
    // Attacks up to 25 ms keep the plain linear ramp. Of the built-in modes only the pad, at 420
    // ms, gets the squared one.
    b.shapedAttack = attack > 0.025f;

    // The knob moves in equal ratios: at 0.5 the cutoff is 75 * sqrt(160), about 949 Hz.
    b.baseCutoffHz = 75.0f * std::pow (160.0f, cutoff);      // 75 Hz .. 12 kHz
    // In pluck and acid the sweep grows with the cutoff knob, from 1550 Hz at 0 to 6200 Hz at 1;
    // the other modes use a fixed depth.
    b.envDepthHz = (mode == Mode::pluck || mode == Mode::acid) ? (0.75f * cutoff + 0.25f) * 6200.0f : 3200.0f;
    b.maxCutoffHz = float (0.42 * sampleRate);                // keeps the filter stable at any rate
    // Full resonance gives 1.85 - 1.68 = 0.17, so some damping remains.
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
    // Mode and octave are fixed here for the notes that follow. They must be set before the
    // block's MIDI is applied, or noteOn would use the previous block's values.
    blockMode = mode;
    blockOctaveShift = std::clamp (octaveShift, -2, 2);
    releases.beginBlock();
}

void PolySynth::noteOn (int note, int velocity) noexcept
{
    // The octave shift moves the pitch first and the limit applies after: note 100 shifted by 2
    // octaves would be 124 and plays as 108.
    const int pitch = std::clamp (note + 12 * blockOctaveShift, 21, 108);
    const auto hz = double (synth::noteHz (pitch));
    const bool acid = blockMode == Mode::acid;

    std::size_t index = 0;
    if (acid)
    {
        // One gliding voice: a key pressed while another is held is legato.
        auto& v = voices[0];
        v.targetFreq = hz;
        // A voice that is idle, or still sounding but already released, jumps to the new pitch.
        // Otherwise freq stays and render glides it to the target.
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
    // Stores the key as received, not the shifted pitch, so its note-off still matches after the
    // octave has been changed.
    v.note = note;
    v.velocity = float (std::clamp (velocity, 0, 127)) / 127.0f;
    v.age = 0.0f;
    v.stage = stageAttack;
    v.filterEnv = 1.0f;

    // In acid the level is kept whole: a new key restarts the attack from where the envelope
    // stands and sets the filter envelope back to full.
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
        // Random phases keep the oscillators of a fresh voice from starting lined up in the same
        // way on each note. Acid carries its phases over from the last note.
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
    // A fresh voice still has level 0 until it is rendered. Entering the release at once would
    // multiply that 0, fall under the end threshold on the first sample and leave the note
    // unheard, so a held release waits for endBlock.
    if (! releases.holdUntilBlockEnd (index))
        v.stage = stageRelease;
}

void PolySynth::noteOff (int note) noexcept
{
    // Every sounding voice with this key is released, so a key struck twice leaves none hanging.
    // In acid the voice remembers just the latest key, and letting go of an earlier one does not
    // stop it.
    for (std::size_t i = 0; i < numVoices; ++i)
        if (voices[i].active && voices[i].note == note)
            release (i);
}

void PolySynth::allNotesOff() noexcept
{
    // Inactive voices are released as well, without effect: render skips them and noteOn sets
    // their stage again.
    for (std::size_t i = 0; i < numVoices; ++i)
        release (i);
}

void PolySynth::endBlock() noexcept
{
    // Has to come after render, so that the block just rendered gave these voices some of their
    // attack. The held list is gone through before the tracker is prepared for a new block.
    releases.forEachHeld ([this] (std::size_t i) { voices[i].stage = stageRelease; });
    releases.beginBlock();
}

void PolySynth::render (const PolyBlock& block, float* left, float* right, int numSamples) noexcept
{
    // An empty block leaves voices and envelopes where they were.
    if (numSamples <= 0)
        return;
    // The reference build takes the path that does oscillators and envelopes voice by voice; other
    // builds go through the dispatcher to the eight-lane kernel.
    if (simd::chosenBuild() == simd::Build::reference)
        renderWave<false> (voices, block, scratch, left, right, numSamples);
    else
        simd::run<PolyLanesKernel> (voices, block, scratch, left, right, numSamples);
}

} // namespace pelun::sulvo::poly
