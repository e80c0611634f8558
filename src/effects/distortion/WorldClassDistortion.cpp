// The eight-mode distortion and its crossfading pair.
#include "effects/distortion/WorldClassDistortion.h"

#include "dsp/Constants.h"
#include "dsp/FastTanh.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fx
{
namespace
{
using dsp::kPi;
using dsp::kTwoPi;

// Distorts stereo audio in place at four times the sample rate, and crossfades between two such
// shapers when the mode changes. WorldClassDistortion::process glides its controls and stores the
// dry sample, then takes the channels one after the other through low cut, mid emphasis,
// upsampling, shapeSample, downsampling, DC blocking, tone and sub before mixing. The two channels
// share one level follower and one set of smoothed controls. WorldClassDistortionDual::process
// splits a block into chunks and runs one shaper, or both during a fade; its prepare has to come
// first so the filters match the real rate.
constexpr std::array<float, 4> kUp1A { 0.036681503f, 0.27463177f, 0.56109869f, 0.76974183f };
constexpr std::array<float, 4> kUp1B { 0.13654763f, 0.42313862f, 0.67754006f, 0.83988965f };
constexpr std::array<float, 2> kUp2A { 0.077115081f, 0.48207062f };
constexpr std::array<float, 2> kUp2B { 0.26596853f, 0.66510415f };

float clamp01 (float v) noexcept { return std::clamp (v, 0.0f, 1.0f); }

/** w / (1 + w) with w = 2 pi f / rate. */
float onePole (double hz, double rate) noexcept
{
    // The quotient stays below 1 for any positive frequency, so the smoothers built from it remain
    // stable. For example, 9500 Hz at 192000 gives w = 0.311 and a coefficient of 0.237.
    const auto w = kTwoPi * hz / rate;
    return static_cast<float> (w / (1.0 + w));
}

/** A state-variable filter's settings from its g and damping. */
dsp::SvfCoeffs svf (double g, float damping) noexcept
{
    return { static_cast<float> (g), damping, static_cast<float> (1.0 / (1.0 + g * (g + damping))) };
}

/** Magnitudes above k bend softly towards 1. */
float knee (float t, float k) noexcept
{
    const auto a = std::abs (t);
    if (a <= k)
        return t;
    // The bend starts at k with slope 1, so there is no step or corner where it joins the straight
    // part. With k = 0.5, an input of 1.0 comes out near 0.88. k has to stay below 1 because of
    // the division.
    const auto bent = k + (1.0f - k) * dsp::fastTanh ((a - k) / (1.0f - k));
    return t < 0.0f ? -bent : bent;
}

// Gain is g0 + gScale * drive^gPow and make-up is mNum / (1 + mScale * drive^mPow). At full drive
// the first row gives a gain of 15 and a make-up of about 0.65. Rows are picked by mode number, so
// their order must follow the Mode enum.
struct DriveCurve { float g0, gScale, gPow, mNum, mScale, mPow; };
constexpr std::array<DriveCurve, 8> kDrive {{
    { 1.0f, 14.0f, 1.45f, 1.0f, 0.55f, 0.95f },    // default
    { 1.0f, 11.0f, 1.35f, 1.0f, 0.45f, 0.9f },     // tape
    { 1.2f, 24.0f, 1.55f, 1.0f, 0.62f, 0.85f },    // overdrive
    { 1.15f, 28.0f, 1.5f, 1.0f, 0.68f, 0.82f },    // diode
    { 1.8f, 56.0f, 1.6f, 0.86f, 0.55f, 0.75f },    // fuzz
    { 1.0f, 9.5f, 1.35f, 0.92f, 0.35f, 1.0f },     // fold
    { 1.2f, 18.0f, 1.45f, 0.94f, 0.52f, 1.0f },    // rectify
    { 1.6f, 34.0f, 1.55f, 0.84f, 0.58f, 1.0f },    // scream
}};
} // namespace

// The smoothed controls are left as they are; dropping the initialised flag makes the next process
// call load them from its targets.
void WorldClassDistortion::clear() noexcept
{
    channels = {};
    dryWrite = 0;
    level = 0.0f;
    initialised = false;
}

// Here drive is the effective gain rather than the 0..1 knob, and bias runs from -1 to 1. The
// coefficients belong to the oversampled rate: scream uses kA and kB, tape uses kC. Calls for one
// channel must come in time order because of the stored state.
float WorldClassDistortion::shapeSample (float x, float drive, float bias, float env, int mode, int channel, float kA,
                                         float kB, float kC) noexcept
{
    auto& ch = channels[static_cast<std::size_t> (channel & 1)];
    const auto v = x * drive;
    switch (mode)
    {
        case tape:
        {
            const auto u = static_cast<float> (2.0 / kPi) * std::atan (1.45f * (v + 0.35f * bias));
            ch.tapeState += kC * (u - ch.tapeState);
            // The low-passed copy takes a larger share as the sample gets louder, 0.19 at |u| =
            // 0.5, so loud peaks lose more treble.
            const auto k = std::min (0.38f * std::abs (u), 0.45f);
            return (1.0f - k) * u + k * ch.tapeState;
        }
        case overdrive:
        {
            const auto q = v + 0.42f * bias;
            return q >= 0.0f ? 0.94f * dsp::fastTanh (1.35f * q) : 1.06f * dsp::fastTanh (0.88f * q);
        }
        case diode:
        {
            const auto q = v + 0.48f * bias;
            return q >= 0.0f ? knee (1.15f * q, 0.58f) : knee (0.96f * q, 0.68f);
        }
        case fuzz:
        {
            auto r = v + 0.72f * bias;
            const auto gate = 0.24f * std::abs (bias);
            // Samples inside the gate shrink by the square of their distance ratio, which joins
            // smoothly at the edge where f is 1. With bias 0.5 the gate is 0.12, and 0.06 becomes
            // 0.015. The 0.01 test also prevents a division by zero.
            if (gate > 0.01f && std::abs (r) < gate)
            {
                const auto f = std::abs (r) / gate;
                r *= f * f;
            }
            return knee (1.35f * dsp::fastTanh (2.2f * r), 0.42f);
        }
        case fold:
        {
            const auto q = v + 0.65f * bias;
            // The sine peaks at q = 1 and is back at zero by q = 2, so louder input folds over
            // instead of clipping. The second fold is blended in more strongly as |q| grows.
            const auto w = std::sin (dsp::kHalfPiF * q);
            const auto z = std::sin (2.35f * w + 0.45f * q);
            const auto k = 0.55f * std::min (0.22f * std::abs (q), 1.0f);
            return dsp::fastTanh (1.15f * ((1.0f - k) * w + k * z));
        }
        case rectify:
        {
            const auto q = v + 0.4f * bias;
            const auto p = 0.5f + 0.45f * std::clamp (bias + 0.4f, -0.5f, 1.0f);
            // This is an absolute value with a rounded corner; 0.1095445 is the root of 0.012, so
            // the bracket is zero at q = 0. The offset that remains at silence is taken out later
            // by the DC blocker.
            const auto r = 1.65f * (std::sqrt (q * q + 0.012f) - 0.1095445f) - 0.35f;
            return dsp::fastTanh (1.18f * ((1.0f - 0.45f * p) * dsp::fastTanh (q) + p * r));
        }
        case scream:
        {
            const auto w = dsp::fastTanh (0.65f * v + 0.38f * bias);
            ch.scream1 += kA * (w - ch.scream1);
            // Subtracting the first low-pass leaves the highs, and the second low-pass trims them,
            // so a mid band reaches the output stage.
            ch.scream2 += kB * (w - ch.scream1 - ch.scream2);
            const auto o = (2.6f + std::min (0.14f * drive, 6.0f)) * ch.scream2 - 0.28f * bias;
            return knee (o, 0.5f);
        }
        default:
        {
            const auto q = v + 0.55f * bias - 0.12f * env;
            return q >= 0.0f ? dsp::fastTanh (1.05f * q) : q / (1.0f + 0.78f * std::abs (q));
        }
    }
}

void WorldClassDistortion::process (float* left, float* right, int numSamples, float drive, float bias, float punch,
                                    float tone, float lowcut, float sub, float mix, int mode) noexcept
{
    if (numSamples < 1)
        return;
    mode = std::clamp (mode, 0, 7);
    drive = clamp01 (drive);
    bias = clamp01 (bias);
    punch = clamp01 (punch);
    tone = clamp01 (tone);
    lowcut = clamp01 (lowcut);
    sub = clamp01 (sub);
    mix = clamp01 (mix);
    if (! initialised)
    {
        smDrive = drive;
        smBias = bias;
        smPunch = punch;
        smTone = tone;
        smLowcut = lowcut;
        smSub = sub;
        smMix = mix;
        initialised = true;
    }

    const auto sr = rate;
    // s1 serves filters that tick once per input sample, s4 those inside shapeSample, which runs
    // four times per input sample.
    const auto s1 = std::max (1000.0, sr), s4 = std::max (1000.0, 4.0 * sr);
    const auto kSub = onePole (165.0, s1), kAtt = onePole (45.0, s1), kRel = onePole (4.5, s1);
    const auto kA = onePole (190.0, s4), kB = onePole (5200.0, s4), kC = onePole (9500.0, s4);
    const auto dcR = static_cast<float> (1.0 - kTwoPi * 18.0 / sr);
    const auto emphasis = svf (std::tan (std::min (kTwoPi * 980.0 / sr, 2.8) / 2.0), 1.15f);
    // Testing the smoothed value too keeps the filter running while the control glides down to
    // zero.
    const auto lowCutRuns = lowcut > 0.015f || smLowcut > 0.015f;
    // The cutoff runs exponentially from 20 Hz to 480 Hz, about 98 Hz at the midpoint. Its cap
    // keeps the tangent's argument below a quarter turn, where it would blow up. It is worked out
    // once per call, so it moves in steps between calls.
    const auto lowCut = svf (std::tan (kPi * std::min (0.42 * sr, 20.0 * std::pow (24.0, static_cast<double> (smLowcut))) / sr),
                             static_cast<float> (std::sqrt (2.0)));
    const auto kT = onePole (std::min (0.46 * sr, 320.0 * std::pow (57.8125, static_cast<double> (smTone))), s1);
    // At 0.985 toneBlend has already reached 1, so skipping the filter from there on changes
    // nothing audible.
    const auto toneBypassed = tone >= 0.985f && smTone >= 0.985f;
    const auto emphasisExtra = mode == overdrive ? 0.55f : 0.0f;
    const auto& curve = kDrive[static_cast<std::size_t> (mode)];

    // The drive curves need powers; they are redone only when the smoothed drive moves.
    float lastDrive = -1.0f, gain = 1.0f, makeUp = 1.0f;
    constexpr float kGlide = 0.0045f;

    for (int i = 0; i < numSamples; ++i)
    {
        smDrive += (drive - smDrive) * kGlide;
        smBias += (bias - smBias) * kGlide;
        smPunch += (punch - smPunch) * kGlide;
        smTone += (tone - smTone) * kGlide;
        smLowcut += (lowcut - smLowcut) * kGlide;
        smSub += (sub - smSub) * kGlide;
        smMix += (mix - smMix) * kGlide;

        const auto inL = left[i], inR = right[i];
        auto& chL = channels[0];
        auto& chR = channels[1];
        const auto ring = static_cast<std::size_t> (dryWrite);
        // The mask also wraps negative positions: a write index of 1 reads slot 14, three samples
        // back. The dry path is delayed to line up with the wet path's filters.
        const auto delayed = static_cast<std::size_t> ((dryWrite - 3) & 15);
        chL.dryRing[ring] = inL;
        chR.dryRing[ring] = inR;
        const auto dryL = chL.dryRing[delayed], dryR = chR.dryRing[delayed];
        dryWrite = (dryWrite + 1) & 15;

        // The glides and the dry ring have already advanced here, so they are current when the mix
        // rises again; the filters and level follower hold their last state.
        if (smMix <= 0.0005f)
            continue;                              // the input passes unchanged and undelayed

        const auto peak = std::max (std::abs (inL), std::abs (inR));
        level += (peak - level) * (peak > level ? kAtt : kRel);
        const auto env = std::min (level, 1.5f);

        if (smDrive != lastDrive)
        {
            lastDrive = smDrive;
            gain = curve.g0 + curve.gScale * std::pow (smDrive, curve.gPow);
            makeUp = curve.mNum / (1.0f + curve.mScale * (curve.mPow == 1.0f ? smDrive : std::pow (smDrive, curve.mPow)));
        }
        // With punch up, loud passages are driven less: at punch 1 and env 1 a gain of 15 falls to
        // about 10.1.
        const auto effDrive = gain / (1.0f + 0.48f * smPunch * env);
        const auto b = 2.0f * (smBias - 0.5f);
        const auto emph = 1.45f * smPunch + emphasisExtra;
        const auto lowBlend = std::min (smLowcut / 0.06f, 1.0f);
        const auto toneBlend = smTone > 0.94f ? std::min ((smTone - 0.94f) / 0.045f, 1.0f) : 0.0f;

        float wet[2];
        for (int c = 0; c < 2; ++c)
        {
            auto& ch = channels[static_cast<std::size_t> (c)];
            auto x = c == 0 ? inL : inR;

            // The sub band is taken from the untouched input, so neither the low cut nor the
            // shaper can thin it out.
            ch.sub1 += (x - ch.sub1) * kSub;
            ch.sub2 += (ch.sub1 - ch.sub2) * kSub;

            if (lowCutRuns)
            {
                const auto f = ch.lowCut.tick (lowCut, x);
                x += (f.hp - x) * lowBlend;
            }
            x += emph * ch.emphasis.tick (emphasis, x).bp;

            float u1, u2, a, bb, cc, d;
            // The four samples come out in time order a, bb, cc, d. The half-band stages and
            // shapers keep state, so u1 must be handled before u2 and the first pair before the
            // second.
            ch.up1.up (kUp1A, kUp1B, x, u1, u2);
            ch.up2.up (kUp2A, kUp2B, u1, a, bb);
            ch.up2.up (kUp2A, kUp2B, u2, cc, d);
            a = shapeSample (a, effDrive, b, env, mode, c, kA, kB, kC);
            bb = shapeSample (bb, effDrive, b, env, mode, c, kA, kB, kC);
            cc = shapeSample (cc, effDrive, b, env, mode, c, kA, kB, kC);
            d = shapeSample (d, effDrive, b, env, mode, c, kA, kB, kC);
            const auto h1 = ch.down2.down (kUp2A, kUp2B, a, bb);
            const auto h2 = ch.down2.down (kUp2A, kUp2B, cc, d);
            const auto y = ch.down1.down (kUp1A, kUp1B, h1, h2);

            // Bias and rectifying add a constant offset, which this high-pass removes before
            // make-up gain could raise it.
            const auto out = y - ch.dcIn + dcR * ch.dcOut;
            ch.dcIn = y;
            ch.dcOut = out;
            auto z = out * makeUp;

            // The tone filters tick even when bypassed, so their state is current when the bypass
            // ends.
            ch.tone1 += (z - ch.tone1) * kT;
            ch.tone2 += (ch.tone1 - ch.tone2) * kT;
            if (! toneBypassed)
                z = ch.tone2 + (z - ch.tone2) * toneBlend;

            if (smSub > 0.002f)
                z += 0.95f * smSub * ch.sub2;
            wet[c] = 1.1765f * dsp::fastTanh (0.85f * z);
        }

        if (smMix >= 0.998f)
        {
            left[i] = wet[0];
            right[i] = wet[1];
        }
        else
        {
            // Equal-power weights: at mix 0.5 both are about 0.707, and their squares sum to 1.
            const auto dg = std::cos (dsp::kHalfPiF * smMix), wg = std::sin (dsp::kHalfPiF * smMix);
            left[i] = dryL * dg + wet[0] * wg;
            right[i] = dryR * dg + wet[1] * wg;
        }
    }
}

//==============================================================================
void WorldClassDistortionDual::prepare (double sampleRate) noexcept
{
    rate = sampleRate > 8000.0 ? sampleRate : 48000.0;
    for (auto& s : shapers)
    {
        s.setSampleRate (rate);
        s.clear();
    }
    initialised = false;
    crossfading = false;
}

void WorldClassDistortionDual::process (float* left, float* right, int numSamples, float drive, float bias, float punch,
                                        float tone, float lowcut, float sub, float mix, int modeIn,
                                        float transitionMs) noexcept
{
    if (numSamples < 1)
        return;
    const auto m = std::clamp (modeIn, 0, 7);
    if (! initialised)
    {
        active = 0;
        previous = 1;
        mode = previousMode = requestedMode = m;
        initialised = true;
    }
    requestedMode = m;
    if (m != mode && transitionMs <= 0.5f)
        mode = m;                      // same shaper at once; a running fade goes on

    for (int start = 0; start < numSamples;)
    {
        // Checked per chunk, so a waiting change can start within the same call once the running
        // fade ends. The cleared shaper takes its controls straight from the targets.
        if (! crossfading && requestedMode != mode)
        {
            previous = active;
            previousMode = mode;
            active = 1 - previous;
            mode = requestedMode;
            shapers[static_cast<std::size_t> (active)].clear();
            counter = 0.0f;
            // At 48000 Hz, 10 ms gives 480 samples, while 2 ms would give 96 and is raised to 256.
            length = std::max (transitionMs * static_cast<float> (rate) * 0.001f, 256.0f);
            crossfading = true;
        }

        const auto n = std::min (numSamples - start, kChunk);
        auto* l = left + start;
        auto* r = right + start;
        auto& now = shapers[static_cast<std::size_t> (active)];
        if (! crossfading)
        {
            now.process (l, r, n, drive, bias, punch, tone, lowcut, sub, mix, mode);
        }
        else
        {
            // Shapers overwrite their buffers, so the old one needs its own copy of the input
            // before the new one runs.
            std::copy (l, l + n, scratchL.begin());
            std::copy (r, r + n, scratchR.begin());
            shapers[static_cast<std::size_t> (previous)].process (scratchL.data(), scratchR.data(), n, drive, bias, punch,
                                                                  tone, lowcut, sub, mix, previousMode);
            now.process (l, r, n, drive, bias, punch, tone, lowcut, sub, mix, mode);
            for (int i = 0; i < n; ++i)
            {
                // The counter carries over between chunks. Past the fade's end the angle stays at
                // a quarter turn, leaving just the new shaper for the rest of the chunk.
                const auto t = std::min (counter / length, 1.0f) * dsp::kHalfPiF;
                const auto c = std::cos (t), s = std::sin (t);
                l[i] = scratchL[static_cast<std::size_t> (i)] * c + l[i] * s;
                r[i] = scratchR[static_cast<std::size_t> (i)] * c + r[i] * s;
                counter += 1.0f;
            }
            if (counter >= length)
                crossfading = false;
        }
        start += n;
    }
}

} // namespace pelun::sulvo::fx
