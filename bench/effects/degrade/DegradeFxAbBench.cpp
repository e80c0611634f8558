// The degrade's process against the form it had before its coefficient step and stages were named,
// alternated block by block (bench/effects/AlternatingAb.h): the same bits, the same speed.
#include "BenchAlternation.h"
#include "BenchCounters.h"
#include "dsp/FastSine.h"
#include "dsp/FastTanh.h"
#include "effects/degrade/DegradeFx.h"
#include "effects/shared/LineRuns.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace pelun::sulvo::fx::degrade_before
{
// The previous form, kept here only to be measured against.
struct ModeTraits
{
    double wowHz, flutterHz;
    // Peak deviation of the delay in milliseconds at full depth, for each of the two sines.
    double wowMs, flutterMs;
    double lowCutHz;
    // drive is the gain added at a full knob, and lowCutAmount the share of the lows taken out:
    // 0.65 leaves about a third of them.
    float drive, lowCutAmount, toneFeedback;
};

// Indexed by Mode, so the rows must keep the order of the enum.
constexpr std::array<ModeTraits, 4> kModes {{
    { 0.42, 6.8, 3.0, 0.48, 36.0, 4.2f, 0.65f, -0.14f },    // tape
    { 0.28, 5.2, 0.9, 0.14, 26.0, 6.0f, 0.65f, -0.24f },    // crush
    { 0.55, 3.8, 1.8, 0.24, 135.0, 3.0f, 0.85f, -0.08f },   // vinyl
    { 0.72, 9.4, 4.4, 0.95, 175.0, 5.2f, 0.85f, -0.20f },   // vhs
}};

// Nearest multiple of 1/levels, halves away from zero.
float quantise (float x, float levels) noexcept { return std::round (x * levels) / levels; }

enum class Mode : int { tape, crush, vinyl, vhs };

// Holds the media's memory between blocks: modulation phases, input follower, dropout gain and the
// noise and filter states. The delay lines, their write position, the held sample and the random
// generator belong to FxShared, so an instance needs the same one on every call.
class DegradeBefore
{
public:
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;
    static double levels (float p0) noexcept;
    static double holdStep (float p1, double sampleRate) noexcept;

private:
    // Upper bound on a run; process also limits it to the size of its scratch arrays.
    int runLength = 128;
    double wowPhase = 0.0, flutterPhase = 0.0;   // cycles
    float envelope = 0.0f;
    // A gain, with 1 meaning no dropout; a dropout pulls it down and it climbs back.
    float dropout = 1.0f;
    float crackleL = 0.0f, crackleR = 0.0f;
    float hissL = 0.0f, hissR = 0.0f;
    float rumble = 0.0f;
    float lowCutL = 0.0f, lowCutR = 0.0f;
    float tone1L = 0.0f, tone1R = 0.0f, tone2L = 0.0f, tone2R = 0.0f;
};

// Falls steeply as p0 rises: 0.5 gives about 28 levels and 1 gives about 1.4. p0 must not exceed
// 1, or the inner power has a negative base and yields NaN.
double DegradeBefore::levels (float p0) noexcept
{
    return p0 > 0.015f ? std::pow (2.0, 14.5 * std::pow (1.0 - p0, 1.75) + 0.5) : 32768.0;
}

// The share of a held sample that passes per sample. At 48 kHz, p1 = 0.5 aims at 4200 Hz and gives
// 0.0875, a new value about every 11.4 samples; p1 = 1 gives 400 / 48000, one in 120. The floor of
// 0.005 means a value is held for about 200 samples at most, before any jitter.
double DegradeBefore::holdStep (float p1, double sampleRate) noexcept
{
    return p1 > 0.015f ? std::clamp (44100.0 * std::pow (400.0 / 44100.0, static_cast<double> (p1)) / sampleRate, 0.005, 1.0)
                       : 1.0;
}

// Works in runs: modulation first, then the input into the lines, then the taps, then the
// sample-by-sample chain, then the output stage. The random draws must keep their order and their
// conditions, because every later draw shifts when one is added or skipped.
void DegradeBefore::process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    auto& lines = shared.lines;
    const auto len = lines.length();
    if (numSamples < 1 || len < 4)
        return;

    const auto sr = block.sampleRate;
    const auto& p = block.p;
    const auto p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3], p4 = p[4], p5 = p[5];
    // An out-of-range subMode falls to the nearest mode, which also keeps the table index valid.
    const auto mode = static_cast<Mode> (std::clamp (block.subMode, 0, 3));
    const auto& m = kModes[static_cast<std::size_t> (mode)];
    const auto tapeLike = mode == Mode::tape || mode == Mode::vhs;

    const auto qn = static_cast<float> (levels (p0));
    const auto hold = static_cast<float> (holdStep (p1, sr));
    // The same thresholds as in levels and holdStep, so a knob at rest skips its stage altogether.
    const auto quantising = p0 > 0.015f, holding = p1 > 0.015f;
    const auto crusher = quantising || holding;
    const auto cf = static_cast<float> (1.0 - std::exp (-dsp::kTwoPi * std::min (m.lowCutHz, 0.45 * sr) / sr));
    // The corner runs from 320 Hz at p5 = 0 to 18500 Hz at 1. At 48 kHz that gives coefficients of
    // about 0.04 and 0.91.
    const auto ct = static_cast<float> (std::clamp (1.0 - std::exp (-dsp::kTwoPi * 320.0 * std::pow (57.8125, static_cast<double> (p5)) / sr),
                                                    0.02, 0.98));
    const auto dg = 1.0f + m.drive * p3;
    // Evens out the level for an input of 0.65 and never boosts. With dg = 1 the quotient is about
    // 0.88, so nm is 1; with dg = 7 it is about 1.54, so nm is 0.65.
    const auto nm = 1.0f / std::max (std::tanh (0.65f * dg) / 0.65f, 1.0f);
    const auto rise = static_cast<float> (std::exp (-1.0 / (0.008 * sr)));
    const auto fall = static_cast<float> (std::exp (-1.0 / (0.42 * sr)));
    const auto kr = static_cast<float> (1.0 - std::exp (-1.0 / (0.065 * sr)));
    const auto kd = static_cast<float> (std::exp (-1.0 / (0.0022 * sr)));
    const auto mix = gatedEqualPowerMix (p[6]);
    const auto maxDelay = static_cast<double> (len - 2);
    // A fixed 10 ms, 480 samples at 48 kHz. It leaves the modulation room to swing both ways, and
    // the dry signal takes the same delay so that it lines up with the wet.
    const auto base = 0.01 * sr;
    const auto baseClamped = std::clamp (base, 1.0, maxDelay);
    const auto modulated = p2 > 0.001f;
    // Milliseconds to samples, scaled by the depth: p2 = 0.34 at 48 kHz gives 16.32, so a wow of 3
    // ms swings about 49 samples each way.
    const auto modScale = p2 * 0.001 * sr;
    const auto wowStep = m.wowHz / sr, flutterStep = m.flutterHz / sr;

    const auto tb = 0.08f * p3;
    const auto to = dsp::fastTanh (tb * dg);   // as the saturator computes it, so silence stays 0
    const auto vhsBiasL = 0.12f * p3, vhsBiasR = -0.06f * p3;
    const auto sideFactor = 1.0f - 0.25f * p3;
    // Follows the quantiser's step, so the dither shrinks as the levels grow finer.
    const auto ditherAmount = 0.28f / qn;
    const auto noisy = p4 > 0.005f;
    const auto noiseAmount = mode == Mode::tape    ? 0.055f * p4 * p4
                           : mode == Mode::crush   ? 0.045f * p4 * p4
                           : mode == Mode::vinyl   ? 0.024f * p4
                                                          : 0.065f * p4 * p4;
    // A chance per sample and channel: p4 = 0.8 gives 0.0027, about 131 clicks a second at 48 kHz.
    const auto crackleChance = 0.0038f * p4 * p4 + 0.0003f;
    const auto crackleSize = 0.34f * p4 + 0.16f;
    const auto burstChance = 0.0022f * p4;
    // A negative chance turns dropouts off, and the test in the loop then draws no random number
    // for them.
    const auto dropoutChance = mode == Mode::tape ? (p4 > 0.38f ? (p4 - 0.38f) * 0.00018f : -1.0f)
                             : mode == Mode::vhs  ? (p4 > 0.28f ? (p4 - 0.28f) * 0.00028f : -1.0f)
                                                         : -1.0f;

    auto& rng = shared.random;
    auto* lineL = lines.left.data();
    auto* lineR = lines.right.data();
    auto w = lines.write;
    auto held = shared.held;
    // The media state in locals for the block: stores to the output could alias the members and
    // would send every filter's memory through a load and a store per sample.
    auto wow = wowPhase, flutter = flutterPhase;
    auto follower = envelope, gap = dropout;
    auto crackL = crackleL, crackR = crackleR, hissLeft = hissL, hissRight = hissR, rumbleLow = rumble;
    auto cutL = lowCutL, cutR = lowCutR, t1L = tone1L, t1R = tone1R, t2L = tone2L, t2R = tone2R;

    // The wow and flutter depend on nothing but their phases: a run's sines go first, four at a
    // time (four lanes give the bits dsp::sinCycles would), ahead of the per-sample media chain.
    constexpr int longestRun = kLineRunLength;
    constexpr double rightWow = 0.24 / dsp::kTwoPi, rightFlutter = 0.65 / dsp::kTwoPi;   // radians as cycles
    // Rows are wow left, flutter left, wow right and flutter right. Each holds phases first and is
    // then turned into sines in place.
    alignas (16) std::array<std::array<float, longestRun>, 4> sines;
    std::array<double, longestRun + 4> modsL, modsR;
    alignas (16) std::array<double, longestRun + 4> wows, flutters;
    // The taps read at least a sample back, so a run's inputs can go into the lines first and its
    // taps be read in a pass of their own, unless the longest reaches round the line to the run's
    // later writes (only on lines a few runs long): then a run is one sample.
    const auto longest = base + (m.wowMs + m.flutterMs) * std::abs (modScale) * 1.001 + 1.0;
    // At least one, so the outer loop always advances, and no more than the scratch arrays hold.
    const auto most = std::clamp (runLength, 1, longestRun);
    const auto runMost = longest + most + 4.0 < maxDelay ? most : 1;
    alignas (16) std::array<float, longestRun> dryTapL {}, dryTapR {}, tapL {}, tapR {}, satL {}, satR {}, toneL {}, toneR {};
    LineTapRun dryTapsL (len), dryTapsR (len), tapsL (len), tapsR (len);
    // The saturator of the mode, for one sample or four lanes; bits as the same float operations.
    const auto saturate = [&] (auto a, auto b, auto& yl, auto& yr) noexcept
    {
        switch (mode)
        {
            case Mode::crush:
            {
                const auto sat = [&] (auto v) {
                    const auto z = v * dg, t = dsp::fastTanh (z);
                    // Adds back up to 18 % of what the tanh took off, then clips. With z = 2 and
                    // p3 = 1, 0.96 + 0.19 is 1.15 and is limited to 1. The empty decltype makes
                    // the limits work for a float and for four lanes alike.
                    return simd::minOf (simd::maxOf (t + (z - t) * 0.18f * p3, decltype (v) {} - 1.0f), decltype (v) {} + 1.0f) * nm;
                };
                yl = sat (a);
                yr = sat (b);
                break;
            }
            case Mode::vinyl:
            {
                // Narrows the stereo image before the curve: at full drive the side signal keeps
                // three quarters of its level.
                const auto mid = (a + b) * 0.5f, side = (a - b) * 0.5f * sideFactor;
                yl = dsp::fastTanh ((mid + side) * dg) * nm;
                yr = dsp::fastTanh ((mid - side) * dg) * nm;
                break;
            }
            case Mode::vhs:
                yl = dsp::fastTanh ((a + vhsBiasL) * dg);
                yr = dsp::fastTanh ((b + vhsBiasR) * dg);
                break;
            case Mode::tape:
            default:
                yl = dsp::fastTanh ((a + tb) * dg) - to;
                yr = dsp::fastTanh ((b + tb) * dg) - to;
                break;
        }
    };
    for (int start = 0; start < numSamples; start += runMost)
    {
        const int count = std::min (runMost, numSamples - start);
        for (int j = 0; j < count; ++j)
        {
            wow = dsp::wrapCycles (wow + wowStep);
            flutter = dsp::wrapCycles (flutter + flutterStep);
            wows[(std::size_t) j] = wow;
            flutters[(std::size_t) j] = flutter;
        }
        if (modulated)
        {
            // Whole cycles off in double, two at a time, as the cast to an integer does.
            if (count % 2 != 0)
                wows[(std::size_t) count] = flutters[(std::size_t) count] = 0.0;
            const auto fractions = [] (Lanes<double, 2> cycles) noexcept
            {
                return simd::narrow (cycles - simd::truncated (cycles));
            };
            for (int j = 0; j < count; j += 2)
            {
                const auto wowNow = simd::load<2> (wows.data() + j);
                const auto flutterNow = simd::load<2> (flutters.data() + j);
                simd::store (sines[0].data() + j, fractions (wowNow));
                simd::store (sines[1].data() + j, fractions (flutterNow));
                // The right channel runs slightly ahead in phase, so the two sides drift apart
                // instead of moving as one.
                simd::store (sines[2].data() + j, fractions (wowNow + rightWow));
                simd::store (sines[3].data() + j, fractions (flutterNow + rightFlutter));
            }
            for (auto& lane : sines)
            {
                // Pairs have already filled up to the next even index, so only the rest of the
                // last four is cleared: with count = 5, that is entries 6 and 7.
                for (int j = (count + 1) & ~1; j < ((count + 3) & ~3); ++j)
                    lane[(std::size_t) j] = 0.0f;
                for (int j = 0; j < count; j += 4)
                    simd::store (lane.data() + j, dsp::sinCyclesBlockwise (simd::load<4> (lane.data() + j)));
            }
            for (int j = 0; j < count; ++j)
            {
                modsL[(std::size_t) j] = m.wowMs * sines[0][(std::size_t) j] + m.flutterMs * sines[1][(std::size_t) j];
                modsR[(std::size_t) j] = m.wowMs * sines[2][(std::size_t) j] + m.flutterMs * sines[3][(std::size_t) j];
            }
        }

        // The copy splits at the line's end: with 10 samples left there and count = 64, 10 go to
        // the end and 54 to the start.
        const auto firstPart = std::min (count, len - w);
        std::copy (left + start, left + start + firstPart, lineL + w);
        std::copy (right + start, right + start + firstPart, lineR + w);
        std::copy (left + start + firstPart, left + start + count, lineL);
        std::copy (right + start + firstPart, right + start + count, lineR);
        // Taps are placed in pairs, so an odd run loads one modulation value too many; this gives
        // it a defined value. The reads below stop at count.
        if (count % 2 != 0)
            modsL[(std::size_t) count] = modsR[(std::size_t) count] = 0.0;
        auto where = writePositions (w, len);
        for (int j = 0; j < count; j += 2)
        {
            dryTapsL.place (j, where - baseClamped);
            dryTapsR.place (j, where - baseClamped);
            if (modulated)
            {
                // At least one sample back and never past the line's oldest usable sample, however
                // deep the modulation.
                tapsL.place (j, where - simd::clamp (base + simd::load<2> (modsL.data() + j) * modScale, 1.0, maxDelay));
                tapsR.place (j, where - simd::clamp (base + simd::load<2> (modsR.data() + j) * modScale, 1.0, maxDelay));
            }
            where = nextWritePositions (where, len);
        }
        dryTapsL.read (lineL, dryTapL.data(), count);
        dryTapsR.read (lineR, dryTapR.data(), count);
        if (modulated)
        {
            tapsL.read (lineL, tapL.data(), count);
            tapsR.read (lineR, tapR.data(), count);
        }
        // Without modulation the wet tap would equal the dry one, so the dry read serves for both.
        const auto& inL = modulated ? tapL : dryTapL;
        const auto& inR = modulated ? tapR : dryTapR;
        // Without the crusher nothing ahead of the saturator depends on the previous sample, so it
        // can run in fours here. With the crusher it has to wait until each sample has been held
        // and quantised.
        if (! crusher)
            for (int j = 0; j < count; j += 4)
            {
                simd::Lanes<float, 4> yl, yr;
                saturate (simd::load<4> (inL.data() + j), simd::load<4> (inR.data() + j), yl, yr);
                simd::store (satL.data() + j, yl);
                simd::store (satR.data() + j, yr);
            }

        for (int i = start; i < start + count; ++i)
        {
            // The follower listens to the undelayed input, which is still intact because the run's
            // output is copied over it only after this loop.
            const auto xl = left[i], xr = right[i];
            const auto flutterNow = flutters[(std::size_t) (i - start)];

            // Input follower: the hiss rides the programme a little, as it does on tape.
            const auto peak = std::max (std::abs (xl), std::abs (xr));
            // Rises over about 8 ms and falls over about 420 ms.
            follower += (peak - follower) * (1.0f - (peak > follower ? rise : fall));
            // From 0.2 in silence to 1 once the follower reaches 0.2: a follower of 0.1 gives 0.6.
            const auto eg = 0.2f + 0.8f * std::min (5.0f * follower, 1.0f);

            const auto j = (std::size_t) (i - start);
            auto a = inL[j], b = inR[j];

            if (crusher)
            {
                if (holding)
                {
                    // The tape-like modes let the hold time wander by up to 3 % at full depth, at
                    // the price of one random draw per sample.
                    const auto stepNow = tapeLike ? hold * (1.0f + (rng.nextFloat() - 0.5f) * 0.06f * p2) : hold;
                    held.position += stepNow;
                    if (held.position >= 1.0f)
                    {
                        // Keeps the fraction, so the average rate is exact even when a value lasts
                        // 11 samples one time and 12 the next.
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
                if (quantising)
                {
                    // The difference of two draws is triangular noise centred on zero. The other
                    // two modes quantise without dither and draw nothing.
                    const auto dither = (mode == Mode::tape || mode == Mode::vinyl)
                                            ? (rng.nextFloat() - rng.nextFloat()) * ditherAmount : 0.0f;
                    a = quantise (a + dither, qn);
                    b = quantise (b + dither, qn);
                }
            }

            float yl = satL[j], yr = satR[j];
            // satL and satR were not filled for this run when the crusher is on, so the values
            // just loaded are replaced.
            if (crusher)
                saturate (a, b, yl, yr);
            if (tapeLike)
            {
                if (dropoutChance > 0.0f && rng.nextFloat() < dropoutChance)
                    gap = mode == Mode::tape ? 0.32f + 0.35f * rng.nextFloat() : 0.22f + 0.38f * rng.nextFloat();
                // The curves of these two modes leave nm out, unlike crush and vinyl, so it is
                // applied here.
                yl *= nm;
                yr *= nm;
                // Recovers over about 65 ms. A new dropout sets the gain outright, even if the
                // last one has not finished recovering.
                gap += (1.0f - gap) * kr;
                yl *= gap;
                yr *= gap;
            }

            if (noisy)
            {
                const auto nl = 2.0f * rng.nextFloat() - 1.0f;
                const auto nr = 2.0f * rng.nextFloat() - 1.0f;
                hissLeft += (nl - hissLeft) * 0.14f;
                hissRight += (nr - hissRight) * 0.14f;
                switch (mode)
                {
                    case Mode::tape:
                        yl += eg * noiseAmount * (0.28f * nl + 0.72f * hissLeft);
                        yr += eg * noiseAmount * (0.28f * nr + 0.72f * hissRight);
                        break;
                    case Mode::crush:
                        // Taking the low-passed noise away leaves a brighter hiss than the one
                        // tape adds.
                        yl += eg * noiseAmount * (nl - 0.6f * hissLeft);
                        yr += eg * noiseAmount * (nr - 0.6f * hissRight);
                        break;
                    case Mode::vinyl:
                        // Each channel draws for its own clicks. A new click replaces what is left
                        // of the previous one, then dies away over about 2.2 ms.
                        if (rng.nextFloat() < crackleChance)
                            crackL = (2.0f * rng.nextFloat() - 1.0f) * crackleSize;
                        if (rng.nextFloat() < crackleChance)
                            crackR = (2.0f * rng.nextFloat() - 1.0f) * crackleSize;
                        // Fed from the left noise alone and added equally to both sides, so the
                        // rumble is mono.
                        rumbleLow += (nl - rumbleLow) * 0.008f;
                        crackL *= kd;
                        crackR *= kd;
                        yl += crackL + eg * noiseAmount * hissLeft + 0.06f * p4 * rumbleLow;
                        yr += crackR + eg * noiseAmount * hissRight + 0.06f * p4 * rumbleLow;
                        break;
                    case Mode::vhs:
                    default:
                    {
                        // Six times the flutter rate, 56.4 Hz at 9.4 Hz. A whole multiple is
                        // needed: flutterNow wraps at one, and a fractional factor would make the
                        // hum jump there.
                        const auto hum = dsp::sinCycles (6.0 * flutterNow) * 0.012f * p4;
                        const auto burst = rng.nextFloat() < burstChance ? nl * 0.18f * p4 : 0.0f;
                        yl += eg * noiseAmount * hissLeft + hum + burst;
                        yr += eg * noiseAmount * hissRight - 0.7f * hum + 0.6f * burst;
                        break;
                    }
                }
            }

            // Tracks the lows, which are then partly subtracted; the remainder is the high-passed
            // signal.
            cutL += (yl - cutL) * cf;
            cutR += (yr - cutR) * cf;
            const auto ul = yl - m.lowCutAmount * cutL;
            const auto ur = yr - m.lowCutAmount * cutR;
            // Two one-pole stages in a row, with the difference between them fed back. This uses
            // t2 from the previous sample, so t1 must be updated first.
            t1L += (ul + m.toneFeedback * (t2L - t1L) - t1L) * ct;
            t1R += (ur + m.toneFeedback * (t2R - t1R) - t1R) * ct;
            t2L += (t1L - t2L) * ct;
            t2R += (t1R - t2R) * ct;

            toneL[j] = t2L;
            toneR[j] = t2R;
        }
        // The output stage four at a time, into the run's scratch and then the block.
        for (int j = 0; j < count; j += 4)
        {
            // Whole fours may run past count, so they land in scratch and only count samples are
            // copied out. Writing straight to the block could overrun its end.
            simd::store (toneL.data() + j, dsp::fastTanh (simd::load<4> (toneL.data() + j)) * mix.wet
                                                   + simd::load<4> (dryTapL.data() + j) * mix.dry);
            simd::store (toneR.data() + j, dsp::fastTanh (simd::load<4> (toneR.data() + j)) * mix.wet
                                                   + simd::load<4> (dryTapR.data() + j) * mix.dry);
        }
        std::copy_n (toneL.data(), count, left + start);
        std::copy_n (toneR.data(), count, right + start);
        w += count;
        if (w >= len)
            w -= len;
    }

    // Carries everything over to the next block, so the result does not jump at block edges.
    lines.write = w;
    shared.held = held;
    wowPhase = wow;
    flutterPhase = flutter;
    envelope = follower;
    dropout = gap;
    crackleL = crackL;
    crackleR = crackR;
    hissL = hissLeft;
    hissR = hissRight;
    rumble = rumbleLow;
    lowCutL = cutL;
    lowCutR = cutR;
    tone1L = t1L;
    tone1R = t1R;
    tone2L = t2L;
    tone2R = t2R;
}

} // namespace pelun::sulvo::fx::degrade_before

namespace pelun::sulvo
{
namespace
{

// Gives each form its own FxShared with the same seed, so both draw the same random numbers and
// their noise, clicks and dropouts can be compared. The seven knobs go in as p[0] to p[6].
void Degrade_AlternatingBeforeAndAfter (benchmark::State& state, int mode, std::array<float, 7> knobs)
{
    fx::DegradeFx current;
    fx::degrade_before::DegradeBefore before;
    fx::FxShared sharedCurrent, sharedBefore;
    sharedCurrent.prepare (bench::kRate);
    sharedBefore.prepare (bench::kRate);
    sharedCurrent.seed (7);
    sharedBefore.seed (7);
    fx::FxBlock block;
    std::copy (knobs.begin(), knobs.end(), block.p.begin());
    block.subMode = mode;
    block.sampleRate = bench::kRate;
    bench::alternateOnNoise (state, bench::kBlock, [&] (float* l, float* r, int n) { current.process (sharedCurrent, block, l, r, n); },
                            [&] (float* l, float* r, int n) { before.process (sharedBefore, block, l, r, n); });
}

// The initialiser registers the cases during static initialisation, before main runs the
// benchmarks.
const bool degradeAbRegistered = []
{
    struct Case { const char* name; int mode; std::array<float, 7> knobs; };
    // The tape and vinyl cases leave the crusher off and take the saturator in fours, while crush
    // and vhs take it per sample. All four modulate the delay, but only vhs has noise high enough
    // for dropouts.
    const Case cases[] {
        { "tapeDefaults", 0, { 0.0f, 0.0f, 0.34f, 0.30f, 0.22f, 0.64f, 1.0f } },
        { "crushBitsAndRate", 1, { 0.6f, 0.5f, 0.34f, 0.5f, 0.4f, 0.5f, 0.8f } },
        { "vinylNoisy", 2, { 0.0f, 0.0f, 0.5f, 0.4f, 0.8f, 0.6f, 1.0f } },
        { "vhsEverything", 3, { 0.4f, 0.3f, 0.9f, 0.7f, 0.9f, 0.4f, 0.9f } },
    };
    // The lambda copies mode and knobs because cases is gone by the time the benchmark runs.
    for (const auto& c : cases)
        benchmark::RegisterBenchmark ((std::string ("Degrade_AlternatingBeforeAndAfter/") + c.name).c_str(),
                                      [mode = c.mode, knobs = c.knobs] (benchmark::State& state)
                                      { Degrade_AlternatingBeforeAndAfter (state, mode, knobs); });
    return true;
}();

} // namespace
} // namespace pelun::sulvo
