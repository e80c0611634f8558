// The effect node's degrade.
#include "effects/degrade/DegradeFx.h"

#include "dsp/FastSine.h"
#include "dsp/FastTanh.h"
#include "effects/shared/LineRuns.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace pelun::sulvo::fx
{
namespace
{
struct ModeTraits
{
    double wowHz, flutterHz;
    double wowMs, flutterMs;
    double lowCutHz;
    float drive, lowCutAmount, toneFeedback;
};

constexpr std::array<ModeTraits, 4> kModes {{
    { 0.42, 6.8, 3.0, 0.48, 36.0, 4.2f, 0.65f, -0.14f },    // tape
    { 0.28, 5.2, 0.9, 0.14, 26.0, 6.0f, 0.65f, -0.24f },    // crush
    { 0.55, 3.8, 1.8, 0.24, 135.0, 3.0f, 0.85f, -0.08f },   // vinyl
    { 0.72, 9.4, 4.4, 0.95, 175.0, 5.2f, 0.85f, -0.20f },   // vhs
}};

// Nearest multiple of 1/levels, halves away from zero.
float quantise (float x, float levels) noexcept { return std::round (x * levels) / levels; }
} // namespace

double DegradeFx::levels (float bits) noexcept
{
    return bits > 0.015f ? std::pow (2.0, 14.5 * std::pow (1.0 - bits, 1.75) + 0.5) : 32768.0;
}

double DegradeFx::holdStep (float rate, double sampleRate) noexcept
{
    return rate > 0.015f ? std::clamp (44100.0 * std::pow (400.0 / 44100.0, static_cast<double> (rate)) / sampleRate, 0.005, 1.0)
                       : 1.0;
}

/** One block's settings of the media, from the knobs, the mode and the rate. */
struct DegradeFx::Settings
{
    DegradeMode mode;
    bool tapeLike;                                 // tape and VHS: speed jitter on the hold, dropouts
    float levels, holdStep;                        // quantisation levels; hold steps per sample
    bool quantising, holding, crusher;
    float lowCutCoeff, toneCoeff;                  // one-pole coefficients, 0..1
    float lowCutAmount, toneFeedback;              // the mode's low cut depth and tone resonance
    float driveGain, driveNorm;                    // into the saturator; the gain that keeps its peak at 1
    float tapeBias, tapeBiasOut;                   // tape's bias, and what it gives on silence
    float vhsBiasL, vhsBiasR, sideFactor;
    float followerRise, followerFall;              // the input follower's per-sample factors
    float dropoutRecovery, crackleDecay;
    MixGains mix;
    double baseDelay, baseDelayClamped, maxDelay;  // samples
    bool modulated;
    double modScale;                               // samples per millisecond of wow and flutter
    double wowStep, flutterStep;                   // cycles per sample
    double wowMs, flutterMs;
    float ditherAmount;
    bool noisy;
    float noiseAmount, crackleChance, crackleSize, burstChance, dropoutChance;   // a chance below 0: never
    float depth, drive, noise;                     // the knobs the samples read
    int runLength;                                 // samples per run: 1 where the taps reach round the line
};

/** A run's scratch: the wow and flutter ahead of the samples, the taps and the output stage. */
struct DegradeFx::RunScratch
{
    static constexpr int longest = kLineRunLength;
    alignas (16) std::array<std::array<float, longest>, 4> sines;
    std::array<double, longest + 4> modsL, modsR;
    alignas (16) std::array<double, longest + 4> wows, flutters;
    alignas (16) std::array<float, longest> dryTapL {}, dryTapR {}, tapL {}, tapR {}, satL {}, satR {}, toneL {}, toneR {};
};

DegradeFx::Settings DegradeFx::settings (const FxBlock& block, int lineLength) const noexcept
{
    const auto sr = block.sampleRate;
    const auto bits = block.knob (Knob::bits), rate = block.knob (Knob::rate), depth = block.knob (Knob::depth);
    const auto drive = block.knob (Knob::drive), noise = block.knob (Knob::noise), tone = block.knob (Knob::tone);
    const auto mode = static_cast<DegradeMode> (std::clamp (block.subMode, 0, 3));
    const auto& m = kModes[static_cast<std::size_t> (mode)];

    const auto qn = static_cast<float> (levels (bits));
    const auto dg = 1.0f + m.drive * drive;
    const auto tb = 0.08f * drive;
    const auto maxDelay = static_cast<double> (lineLength - 2);
    const auto base = 0.01 * sr;
    const auto modScale = depth * 0.001 * sr;
    // The taps read at least a sample back, so a run's inputs can go into the lines first and its
    // taps be read in a pass of their own, unless the longest reaches round the line to the run's
    // later writes (only on lines a few runs long): then a run is one sample.
    const auto longest = base + (m.wowMs + m.flutterMs) * std::abs (modScale) * 1.001 + 1.0;
    const auto most = std::clamp (runLength, 1, RunScratch::longest);

    return {
        .mode = mode,
        .tapeLike = mode == DegradeMode::tape || mode == DegradeMode::vhs,
        .levels = qn,
        .holdStep = static_cast<float> (holdStep (rate, sr)),
        .quantising = bits > 0.015f,
        .holding = rate > 0.015f,
        .crusher = bits > 0.015f || rate > 0.015f,
        .lowCutCoeff = static_cast<float> (1.0 - std::exp (-dsp::kTwoPi * std::min (m.lowCutHz, 0.45 * sr) / sr)),
        .toneCoeff = static_cast<float> (std::clamp (1.0 - std::exp (-dsp::kTwoPi * 320.0 * std::pow (57.8125, static_cast<double> (tone)) / sr),
                                                     0.02, 0.98)),
        .lowCutAmount = m.lowCutAmount,
        .toneFeedback = m.toneFeedback,
        .driveGain = dg,
        .driveNorm = 1.0f / std::max (std::tanh (0.65f * dg) / 0.65f, 1.0f),
        .tapeBias = tb,
        .tapeBiasOut = dsp::fastTanh (tb * dg),   // as the saturator computes it, so silence stays 0
        .vhsBiasL = 0.12f * drive,
        .vhsBiasR = -0.06f * drive,
        .sideFactor = 1.0f - 0.25f * drive,
        .followerRise = static_cast<float> (std::exp (-1.0 / (0.008 * sr))),
        .followerFall = static_cast<float> (std::exp (-1.0 / (0.42 * sr))),
        .dropoutRecovery = static_cast<float> (1.0 - std::exp (-1.0 / (0.065 * sr))),
        .crackleDecay = static_cast<float> (std::exp (-1.0 / (0.0022 * sr))),
        .mix = gatedEqualPowerMix (block.knob (Knob::mix)),
        .baseDelay = base,
        .baseDelayClamped = std::clamp (base, 1.0, maxDelay),
        .maxDelay = maxDelay,
        .modulated = depth > 0.001f,
        .modScale = modScale,
        .wowStep = m.wowHz / sr,
        .flutterStep = m.flutterHz / sr,
        .wowMs = m.wowMs,
        .flutterMs = m.flutterMs,
        .ditherAmount = 0.28f / qn,
        .noisy = noise > 0.005f,
        .noiseAmount = mode == DegradeMode::tape    ? 0.055f * noise * noise
                     : mode == DegradeMode::crush   ? 0.045f * noise * noise
                     : mode == DegradeMode::vinyl   ? 0.024f * noise
                                                    : 0.065f * noise * noise,
        .crackleChance = 0.0038f * noise * noise + 0.0003f,
        .crackleSize = 0.34f * noise + 0.16f,
        .burstChance = 0.0022f * noise,
        .dropoutChance = mode == DegradeMode::tape ? (noise > 0.38f ? (noise - 0.38f) * 0.00018f : -1.0f)
                       : mode == DegradeMode::vhs  ? (noise > 0.28f ? (noise - 0.28f) * 0.00028f : -1.0f)
                                                   : -1.0f,
        .depth = depth,
        .drive = drive,
        .noise = noise,
        .runLength = longest + most + 4.0 < maxDelay ? most : 1,
    };
}

// The stages below run per run or per sample: inlined into the loop, which keeps the media state
// in registers.

/** The saturator of the mode, for one sample or four lanes; bits as the same float operations. */
template <class V>
[[gnu::always_inline]] inline void DegradeFx::saturate (const Settings& s, V a, V b, V& yl, V& yr) noexcept
{
    const auto dg = s.driveGain, nm = s.driveNorm;
    switch (s.mode)
    {
        case DegradeMode::crush:
        {
            const auto sat = [&] (V v) {
                const auto z = v * dg, t = dsp::fastTanh (z);
                return simd::minOf (simd::maxOf (t + (z - t) * 0.18f * s.drive, V {} - 1.0f), V {} + 1.0f) * nm;
            };
            yl = sat (a);
            yr = sat (b);
            break;
        }
        case DegradeMode::vinyl:
        {
            const auto mid = (a + b) * 0.5f, side = (a - b) * 0.5f * s.sideFactor;
            yl = dsp::fastTanh ((mid + side) * dg) * nm;
            yr = dsp::fastTanh ((mid - side) * dg) * nm;
            break;
        }
        case DegradeMode::vhs:
            yl = dsp::fastTanh ((a + s.vhsBiasL) * dg);
            yr = dsp::fastTanh ((b + s.vhsBiasR) * dg);
            break;
        case DegradeMode::tape:
        default:
            yl = dsp::fastTanh ((a + s.tapeBias) * dg) - s.tapeBiasOut;
            yr = dsp::fastTanh ((b + s.tapeBias) * dg) - s.tapeBiasOut;
            break;
    }
}

/** The run's wow and flutter phases, and with depth its delay offsets in milliseconds: they depend
    on nothing but their phases, so they go first, four sines at a time (four lanes give the bits
    dsp::sinCycles would). */
[[gnu::always_inline]] inline void DegradeFx::modulationRun (const Settings& s, MediaState& st, RunScratch& r, int count) noexcept
{
    constexpr double rightWow = 0.24 / dsp::kTwoPi, rightFlutter = 0.65 / dsp::kTwoPi;   // radians as cycles
    for (int j = 0; j < count; ++j)
    {
        st.wowPhase = dsp::wrapCycles (st.wowPhase + s.wowStep);
        st.flutterPhase = dsp::wrapCycles (st.flutterPhase + s.flutterStep);
        r.wows[(std::size_t) j] = st.wowPhase;
        r.flutters[(std::size_t) j] = st.flutterPhase;
    }
    if (! s.modulated)
        return;
    // Whole cycles off in double, two at a time, as the cast to an integer does.
    if (count % 2 != 0)
        r.wows[(std::size_t) count] = r.flutters[(std::size_t) count] = 0.0;
    const auto fractions = [] (Lanes<double, 2> cycles) noexcept
    {
        return simd::narrow (cycles - simd::truncated (cycles));
    };
    for (int j = 0; j < count; j += 2)
    {
        const auto wowNow = simd::load<2> (r.wows.data() + j);
        const auto flutterNow = simd::load<2> (r.flutters.data() + j);
        simd::store (r.sines[0].data() + j, fractions (wowNow));
        simd::store (r.sines[1].data() + j, fractions (flutterNow));
        simd::store (r.sines[2].data() + j, fractions (wowNow + rightWow));
        simd::store (r.sines[3].data() + j, fractions (flutterNow + rightFlutter));
    }
    for (auto& lane : r.sines)
    {
        for (int j = (count + 1) & ~1; j < ((count + 3) & ~3); ++j)
            lane[(std::size_t) j] = 0.0f;
        for (int j = 0; j < count; j += 4)
            simd::store (lane.data() + j, dsp::sinCyclesBlockwise (simd::load<4> (lane.data() + j)));
    }
    for (int j = 0; j < count; ++j)
    {
        r.modsL[(std::size_t) j] = s.wowMs * r.sines[0][(std::size_t) j] + s.flutterMs * r.sines[1][(std::size_t) j];
        r.modsR[(std::size_t) j] = s.wowMs * r.sines[2][(std::size_t) j] + s.flutterMs * r.sines[3][(std::size_t) j];
    }
}

/** Writes the run's input into the lines, then reads its dry taps (10 ms back) and, with depth,
    its modulated taps, and saturates those where no crusher stands before the saturator. */
[[gnu::always_inline]] inline void DegradeFx::tapRun (const Settings& s, StereoDelayLines& lines, RunScratch& r,
                                                       const float* left, const float* right, int count) noexcept
{
    const auto len = lines.length();
    auto* lineL = lines.left.data();
    auto* lineR = lines.right.data();
    const auto w = lines.write;
    const auto firstPart = std::min (count, len - w);
    std::copy (left, left + firstPart, lineL + w);
    std::copy (right, right + firstPart, lineR + w);
    std::copy (left + firstPart, left + count, lineL);
    std::copy (right + firstPart, right + count, lineR);
    if (count % 2 != 0)
        r.modsL[(std::size_t) count] = r.modsR[(std::size_t) count] = 0.0;
    LineTapRun dryTapsL (len), dryTapsR (len), tapsL (len), tapsR (len);
    auto where = writePositions (w, len);
    for (int j = 0; j < count; j += 2)
    {
        dryTapsL.place (j, where - s.baseDelayClamped);
        dryTapsR.place (j, where - s.baseDelayClamped);
        if (s.modulated)
        {
            tapsL.place (j, where - simd::clamp (s.baseDelay + simd::load<2> (r.modsL.data() + j) * s.modScale, 1.0, s.maxDelay));
            tapsR.place (j, where - simd::clamp (s.baseDelay + simd::load<2> (r.modsR.data() + j) * s.modScale, 1.0, s.maxDelay));
        }
        where = nextWritePositions (where, len);
    }
    dryTapsL.read (lineL, r.dryTapL.data(), count);
    dryTapsR.read (lineR, r.dryTapR.data(), count);
    if (s.modulated)
    {
        tapsL.read (lineL, r.tapL.data(), count);
        tapsR.read (lineR, r.tapR.data(), count);
    }
    if (s.crusher)
        return;
    const auto& inL = s.modulated ? r.tapL : r.dryTapL;
    const auto& inR = s.modulated ? r.tapR : r.dryTapR;
    for (int j = 0; j < count; j += 4)
    {
        simd::Lanes<float, 4> yl, yr;
        saturate (s, simd::load<4> (inL.data() + j), simd::load<4> (inR.data() + j), yl, yr);
        simd::store (r.satL.data() + j, yl);
        simd::store (r.satR.data() + j, yr);
    }
}

/** The sample-and-hold (its rate jittered on tape-like media) and the quantiser with dither. */
[[gnu::always_inline]] inline void DegradeFx::crushSample (const Settings& s, HeldSample& held, dsp::SeededRandom& rng,
                                                            float& a, float& b) noexcept
{
    if (s.holding)
    {
        const auto stepNow = s.tapeLike ? s.holdStep * (1.0f + (rng.nextFloat() - 0.5f) * 0.06f * s.depth) : s.holdStep;
        held.position += stepNow;
        if (held.position >= 1.0f)
        {
            held.position -= std::floor (held.position);
            held.left = a;
            held.right = b;
        }
        else
        {
            a = held.left;
            b = held.right;
        }
    }
    if (s.quantising)
    {
        const auto dither = (s.mode == DegradeMode::tape || s.mode == DegradeMode::vinyl)
                                ? (rng.nextFloat() - rng.nextFloat()) * s.ditherAmount : 0.0f;
        a = quantise (a + dither, s.levels);
        b = quantise (b + dither, s.levels);
    }
}

/** The mode's noise: hiss, crackle and rumble, or hum and bursts; eg is the programme's share. */
[[gnu::always_inline]] inline void DegradeFx::addNoise (const Settings& s, MediaState& st, dsp::SeededRandom& rng, float eg,
                                                         double flutterNow, float& yl, float& yr) noexcept
{
    const auto nl = 2.0f * rng.nextFloat() - 1.0f;
    const auto nr = 2.0f * rng.nextFloat() - 1.0f;
    st.hissL += (nl - st.hissL) * 0.14f;
    st.hissR += (nr - st.hissR) * 0.14f;
    const auto amount = s.noiseAmount;
    switch (s.mode)
    {
        case DegradeMode::tape:
            yl += eg * amount * (0.28f * nl + 0.72f * st.hissL);
            yr += eg * amount * (0.28f * nr + 0.72f * st.hissR);
            break;
        case DegradeMode::crush:
            yl += eg * amount * (nl - 0.6f * st.hissL);
            yr += eg * amount * (nr - 0.6f * st.hissR);
            break;
        case DegradeMode::vinyl:
            if (rng.nextFloat() < s.crackleChance)
                st.crackleL = (2.0f * rng.nextFloat() - 1.0f) * s.crackleSize;
            if (rng.nextFloat() < s.crackleChance)
                st.crackleR = (2.0f * rng.nextFloat() - 1.0f) * s.crackleSize;
            st.rumble += (nl - st.rumble) * 0.008f;
            st.crackleL *= s.crackleDecay;
            st.crackleR *= s.crackleDecay;
            yl += st.crackleL + eg * amount * st.hissL + 0.06f * s.noise * st.rumble;
            yr += st.crackleR + eg * amount * st.hissR + 0.06f * s.noise * st.rumble;
            break;
        case DegradeMode::vhs:
        default:
        {
            const auto hum = dsp::sinCycles (6.0 * flutterNow) * 0.012f * s.noise;
            const auto burst = rng.nextFloat() < s.burstChance ? nl * 0.18f * s.noise : 0.0f;
            yl += eg * amount * st.hissL + hum + burst;
            yr += eg * amount * st.hissR - 0.7f * hum + 0.6f * burst;
            break;
        }
    }
}

void DegradeFx::process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    auto& lines = shared.lines;
    const auto len = lines.length();
    if (numSamples < 1 || len < 4)
        return;

    const auto s = settings (block, len);
    auto& rng = shared.random;
    auto held = shared.held;
    // The media state in a local for the block: stores to the output could alias the members and
    // would send every filter's memory through a load and a store per sample.
    auto st = media;
    RunScratch r;

    for (int start = 0; start < numSamples; start += s.runLength)
    {
        const int count = std::min (s.runLength, numSamples - start);
        modulationRun (s, st, r, count);
        tapRun (s, lines, r, left + start, right + start, count);
        const auto& inL = s.modulated ? r.tapL : r.dryTapL;
        const auto& inR = s.modulated ? r.tapR : r.dryTapR;

        for (int i = start; i < start + count; ++i)
        {
            const auto xl = left[i], xr = right[i];
            const auto j = (std::size_t) (i - start);

            // Input follower: the hiss rides the programme a little, as it does on tape.
            const auto peak = std::max (std::abs (xl), std::abs (xr));
            st.envelope += (peak - st.envelope) * (1.0f - (peak > st.envelope ? s.followerRise : s.followerFall));
            const auto eg = 0.2f + 0.8f * std::min (5.0f * st.envelope, 1.0f);

            auto a = inL[j], b = inR[j];
            float yl = r.satL[j], yr = r.satR[j];
            if (s.crusher)
            {
                crushSample (s, held, rng, a, b);
                saturate (s, a, b, yl, yr);
            }
            if (s.tapeLike)
            {
                if (s.dropoutChance > 0.0f && rng.nextFloat() < s.dropoutChance)
                    st.dropout = s.mode == DegradeMode::tape ? 0.32f + 0.35f * rng.nextFloat() : 0.22f + 0.38f * rng.nextFloat();
                yl *= s.driveNorm;
                yr *= s.driveNorm;
                st.dropout += (1.0f - st.dropout) * s.dropoutRecovery;
                yl *= st.dropout;
                yr *= st.dropout;
            }
            if (s.noisy)
                addNoise (s, st, rng, eg, r.flutters[j], yl, yr);

            st.lowCutL += (yl - st.lowCutL) * s.lowCutCoeff;
            st.lowCutR += (yr - st.lowCutR) * s.lowCutCoeff;
            const auto ul = yl - s.lowCutAmount * st.lowCutL;
            const auto ur = yr - s.lowCutAmount * st.lowCutR;
            st.tone1L += (ul + s.toneFeedback * (st.tone2L - st.tone1L) - st.tone1L) * s.toneCoeff;
            st.tone1R += (ur + s.toneFeedback * (st.tone2R - st.tone1R) - st.tone1R) * s.toneCoeff;
            st.tone2L += (st.tone1L - st.tone2L) * s.toneCoeff;
            st.tone2R += (st.tone1R - st.tone2R) * s.toneCoeff;
            r.toneL[j] = st.tone2L;
            r.toneR[j] = st.tone2R;
        }
        // The output stage four at a time, into the run's scratch and then the block.
        for (int j = 0; j < count; j += 4)
        {
            simd::store (r.toneL.data() + j, dsp::fastTanh (simd::load<4> (r.toneL.data() + j)) * s.mix.wet
                                                     + simd::load<4> (r.dryTapL.data() + j) * s.mix.dry);
            simd::store (r.toneR.data() + j, dsp::fastTanh (simd::load<4> (r.toneR.data() + j)) * s.mix.wet
                                                     + simd::load<4> (r.dryTapR.data() + j) * s.mix.dry);
        }
        std::copy_n (r.toneL.data(), count, left + start);
        std::copy_n (r.toneR.data(), count, right + start);
        lines.write += count;
        if (lines.write >= len)
            lines.write -= len;
    }

    shared.held = held;
    media = st;
}

} // namespace pelun::sulvo::fx
