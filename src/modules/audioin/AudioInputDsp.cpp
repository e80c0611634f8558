// The sound of "audioin": the input's drive, gate, tone and level, and the test strum.
#include "modules/audioin/AudioInputDsp.h"

#include "dsp/OnePoleBlock.h"
#include "dsp/simd/Dispatch.h"
#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace pelun::sulvo::audioin
{
namespace
{
// A host may hand over non-finite or absurd samples; they would poison the envelope and the tone
// memories for good, so they count as silence, and the rest is held within ±64 (36 dB over full scale).
inline float sanitiseInput (float x) noexcept
{
    // The same as isfinite and clamp, in a form that vectorises into a few compares and min/max.
    const float held = std::min (std::max (x, -64.0f), 64.0f);
    return std::abs (x) <= std::numeric_limits<float>::max() ? held : 0.0f;
}

// Runs short enough for the stack, long enough to vectorise.
constexpr int kAudioInRun = 128;

// Whether the gate stays open for a whole run from the follower at its start. Each step keeps at
// least 0.9992 of the follower (less one rounding), and 0.9992^128 > 0.9; tiny followers, where
// flushing to zero could break that, take the general path. A gate at zero never closes.
inline bool gateOpenThroughout (float env, float threshold) noexcept
{
    static_assert (kAudioInRun <= 128, "the bound holds for runs up to 128 samples");
    return ! (threshold > 0.0f) || (threshold > 1.0e-30f && env * 0.9f > threshold);
}

// The same for a whole block whose envelope steps are left to a later node: 0.9992^512 > 0.66.
inline bool gateOpenThroughoutBlock (float env, float threshold) noexcept
{
    static_assert (kLeftEnvelopeBlock <= 512, "the bound holds for blocks up to 512 samples");
    return ! (threshold > 0.0f) || (threshold > 1.0e-30f && env * 0.6f > threshold);
}

/** An open-gate run without strum: its samples, settings and the state it carries on. */
struct OpenRun
{
    float* l;
    float* r;
    int m;
    const float* peaks;
    float toneCoeff, level;
    bool placing;
    float& env;
    float& stateL;
    float& stateR;
    dsp::SpatialPlacer::Inline& spatial;
};

// The gate stays open and nothing is added: the follower only has to arrive at the run's end,
// exactly (the gate's later decisions read it), and the tone and placement one-poles take their
// block forms (dsp/OnePoleBlock.h) in the same loop, so that their work hides in the follower's
// chain, the one recursion left per sample. The follower runs in the first of four lanes, where its
// choice of arm is a mask: a branch would mispredict on every noisy input. Where a later node takes
// the follower's steps, only the one-poles run here, and the loop is bound by their work: built
// wide and baseline, the same operations give the same bits, and the wide build's three-operand
// forms save the copies.
template <typename Isa>
struct OpenRunKernel
{
    static void run (OpenRun& run, bool stepsHere) noexcept
    {
        stepsHere ? render (run, std::true_type {}) : render (run, std::false_type {});
    }

    template <typename StepsHere>
    static void render (OpenRun& run, StepsHere stepsHere) noexcept
    {
        float* const l = run.l;
        float* const r = run.r;
        const int m = run.m;
        const float* const peaks = run.peaks;
        const float toneCoeff = run.toneCoeff, level = run.level;
        const bool placing = run.placing;
        float stateL = run.stateL, stateR = run.stateR;
        const auto tone = dsp::OnePoleLanes::forCoefficient (toneCoeff);
        auto placer = run.spatial;   // a copy whose address never escapes stays in registers
        auto e = simd::Lanes<float, 4> { run.env };
        auto tl = simd::broadcast<4> (stateL), tr = simd::broadcast<4> (stateR);
        const auto gain = simd::broadcast<4> (level);
        const auto follow = [&] (int i) noexcept
        {
            if constexpr (! stepsHere.value)
                return;
            const auto p = simd::Lanes<float, 4> { peaks[i] };
            e = simd::select (p > e, e * kEnvelopeArms.attackKeep + p * kEnvelopeArms.attackTake,
                              e * kEnvelopeArms.releaseKeep + p * kEnvelopeArms.releaseTake);
        };
        if (placing)
            placer.beginFours();
        int i = 0;
        for (; i + 4 <= m; i += 4)
        {
            for (int k = 0; k < 4; ++k)
                follow (i + k);
            simd::store (l + i, dsp::onePoleStep (tone, tl, simd::load<4> (l + i)) * gain);
            simd::store (r + i, dsp::onePoleStep (tone, tr, simd::load<4> (r + i)) * gain);
            if (placing)
                placer.placeFour (l + i, r + i);
        }
        stateL = tl[0];
        stateR = tr[0];
        if (placing)
            placer.endFours();
        for (; i < m; ++i)
        {
            follow (i);
            stateL += (l[i] - stateL) * toneCoeff;
            stateR += (r[i] - stateR) * toneCoeff;
            l[i] = stateL * level;
            r[i] = stateR * level;
            if (placing)
                placer.place (l[i], r[i]);
        }
        run.env = e[0];
        run.stateL = stateL;
        run.stateR = stateR;
        run.spatial = placer;
    }
};
} // namespace

void AudioInputDsp::startStrum (const std::array<double, kStrumVoices>& freqHz, double sampleRate) noexcept
{
    for (int k = 0; k < kStrumVoices; ++k)
    {
        auto& v = voices[(std::size_t) k];
        v.freqHz = freqHz[(std::size_t) k];
        v.phase = 0.0;
        v.amplitude = 1.0f;
        v.filter = 0.0f;
        v.active = true;
        v.delay = (std::int32_t) (kStrumSpacingSeconds * k * sampleRate);
    }
}

bool AudioInputDsp::strumming() const noexcept
{
    return std::any_of (voices.begin(), voices.end(), [] (const StrumVoice& v) { return v.active; });
}

float AudioInputDsp::nextStrumSample (double sampleRate) noexcept
{
    float sum = 0.0f;
    for (auto& v : voices)
    {
        if (! v.active)
            continue;
        if (v.delay > 0)
        {
            --v.delay;
            continue;
        }
        v.amplitude *= 0.99993f;
        if (v.amplitude < 0.001f)
        {
            v.active = false;
            continue;
        }
        v.phase += v.freqHz / sampleRate;
        if (v.phase >= 1.0)
            v.phase -= 1.0;
        const auto x = (float) v.phase;
        const float raw = (std::abs (x - 0.5f) * 4.0f - 1.0f) * 0.7f + (2.0f * x - 1.0f) * 0.22f;   // triangle, a little saw
        v.filter += (raw - v.filter) * (v.amplitude * 0.45f + 0.05f);   // darker as the note fades
        sum += v.filter * v.amplitude * 0.24f;
    }
    return sum;
}

void AudioInputDsp::render (float* left, float* right, int numSamples, const AudioInBlock& block,
                            dsp::SpatialPlacer::Inline& spatial, bool placing) noexcept
{
    const float drive = block.drive, gateThreshold = block.gateThreshold, toneCoeff = block.toneCoeff, level = block.level;
    const double sampleRate = block.sampleRate;

    // Steps left in the last block that no later node took come first: this block's gate reads them.
    leftEnvelope.state = &envelope;
    leftEnvelope.inputs = leftPeaks.data();
    leftEnvelope.finish();

    // Between strums no voice sounds: the per-voice walk would only add zeros.
    const bool strumming = this->strumming();

    // Where the gate provably stays open for the whole block, its output does not read the
    // envelope, which a later node then steps beside a recursion of its own.
    const bool leaving = leftEnvelope.laterNodeTakes && blockForms && ! strumming && numSamples <= kLeftEnvelopeBlock
                      && (! placing || spatial.isCentred()) && gateOpenThroughoutBlock (envelope, gateThreshold);

    float env = envelope, stateL = toneL, stateR = toneR;
    std::array<float, kAudioInRun> runPeaks;
    for (int start = 0; start < numSamples; start += kAudioInRun)
    {
        const int m = std::min (kAudioInRun, numSamples - start);
        float* l = left + start;
        float* r = right + start;
        float* const peaks = leaving ? leftPeaks.data() + start : runPeaks.data();

        // Decided from the follower at the run's start, before anything of the run is computed.
        const bool open = leaving || gateOpenThroughout (env, gateThreshold);
        const bool plain = open && ! strumming;

        // Everything without a recursion first, over the run at once so that it vectorises. With the
        // gate open and no strum, the tone filters' input is complete here (the strum adds +0).
        const auto prepare = [&] (auto complete) noexcept
        {
            int i = 0;
            // Single minps/maxps (the vocabulary's min and max) where the compiler would keep
            // compare-and-select chains: the same values here, as non-finite samples are masked to
            // zero and the bounds are nonzero.
            const auto largest = simd::broadcast<4> (std::numeric_limits<float>::max());
            const auto lo = simd::broadcast<4> (-64.0f), hi = simd::broadcast<4> (64.0f), gain = simd::broadcast<4> (drive);
            const auto clean = [&] (simd::Lanes<float, 4> x) noexcept
            {
                const auto finite = simd::magnitude (x) <= largest;
                return simd::onlyWhere (finite, simd::minOf (hi, simd::maxOf (lo, x))) * gain;
            };
            for (; i + 4 <= m; i += 4)
            {
                const auto dL = clean (simd::load<4> (l + i)), dR = clean (simd::load<4> (r + i));
                simd::store (l + i, complete.value ? dL + simd::Lanes<float, 4> {} : dL);
                simd::store (r + i, complete.value ? dR + simd::Lanes<float, 4> {} : dR);
                simd::store (peaks + i, simd::maxOf (simd::magnitude (dR), simd::magnitude (dL)));
            }
            for (; i < m; ++i)
            {
                const float dL = sanitiseInput (l[i]) * drive;
                const float dR = sanitiseInput (r[i]) * drive;
                l[i] = complete.value ? dL + 0.0f : dL;
                r[i] = complete.value ? dR + 0.0f : dR;
                peaks[i] = std::max (std::abs (dL), std::abs (dR));
            }
        };
        plain ? prepare (std::true_type {}) : prepare (std::false_type {});

        if (plain && blockForms && (! placing || spatial.isCentred()))
        {
            OpenRun run { l, r, m, peaks, toneCoeff, level, placing, env, stateL, stateR, spatial };
            simd::run<OpenRunKernel> (run, ! leaving);
            continue;
        }

        // The follower and the tone filters stay in one loop: their chains overlap.
        const auto run = [&] (auto gateOpen, auto strumOn, auto placed) noexcept
        {
            // A copy whose address never escapes stays in registers across the loop.
            auto placer = spatial;
            for (int i = 0; i < m; ++i)
            {
                env = dsp::followUp (env, peaks[i], kEnvelopeArms);
                float xL = l[i], xR = r[i];
                if constexpr (! gateOpen.value)
                {
                    const float gate = env < gateThreshold ? 0.0f : 1.0f;
                    xL *= gate;
                    xR *= gate;
                }
                if constexpr (strumOn.value || ! gateOpen.value)
                {
                    // The strum is neither driven nor gated.
                    const float strum = strumOn.value ? nextStrumSample (sampleRate) : 0.0f;
                    xL += strum;
                    xR += strum;
                }
                stateL += (xL - stateL) * toneCoeff;
                stateR += (xR - stateR) * toneCoeff;
                if constexpr (placed.value)
                {
                    float outL = stateL * level, outR = stateR * level;
                    placer.place (outL, outR);
                    l[i] = outL;
                    r[i] = outR;
                }
                else
                {
                    l[i] = stateL;
                    r[i] = stateR;
                }
            }
            spatial = placer;
        };
        constexpr std::true_type yes {};
        constexpr std::false_type no {};
        if (strumming)
            open ? run (yes, yes, no) : run (no, yes, no);
        else if (placing)
            open ? run (yes, no, yes) : run (no, no, yes);
        else
            open ? run (yes, no, no) : run (no, no, no);

        if (! placing)
            for (int i = 0; i < m; ++i)
            {
                l[i] *= level;
                r[i] *= level;
            }
    }
    envelope = env;
    toneL = stateL;
    toneR = stateR;
    if (leaving)
    {
        leftEnvelope.numSamples = numSamples;
        leftEnvelope.pending = true;
    }
}

} // namespace pelun::sulvo::audioin
