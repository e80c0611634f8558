// The effect node's autopan.
#include "effects/autopan/AutopanFx.h"

#include "dsp/FastSine.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fx
{

void AutopanFx::prepare (double sampleRate)
{
    const auto r = sampleRate > 0.0 ? sampleRate : 48000.0;
    // At 48 kHz this gives 2160 samples; the floor of 256 takes over below about 5.7 kHz.
    shortLines.prepare (std::max (static_cast<int> (0.045 * r), 256));
    bassLowL = bassLowR = orbitLowL = orbitLowR = 0.0f;
}

// Squaring the knob gives slow sweeps more of its travel: 0.38 yields 0.08 + 10 * 0.1444, about
// 1.52 Hz, and 1 yields 10.08 Hz. A synced sweep lasts at least 0.05 s, so it stays at or below 20
// Hz.
double AutopanFx::rateHz (float rate, bool synced, double bpm) noexcept
{
    return synced ? 1.0 / std::max (syncedLengthSeconds (rate, bpm), 0.05) : 0.08 + 10.0 * rate * rate;
}

namespace
{
// 1 - 4|x - N| with N the nearest integer: a triangle that peaks at x = 0.
float triangleAt (double x) noexcept
{
    return static_cast<float> (1.0 - 4.0 * std::abs (x - std::round (x)));
}

double frac (double x) noexcept { return x - std::floor (x); }
} // namespace

// Pans by gain alone or, for orbit, by gain and short delays; both paths then meet in one mid/side
// stage that applies width and mono bass.
void AutopanFx::process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    const auto sr = block.sampleRate;
    const auto depth = block.knob (Knob::depth), lanePhase = block.knob (Knob::phase);
    const auto rate = rateHz (block.knob (Knob::rate), block.synced, block.bpm);
    const auto step = rate / sr;
    // Running at 0.74 of the sweep rate lets the low band's sway drift against the delays, so the
    // image does not repeat with each sweep.
    const auto orbitStep = 0.74 * rate / sr;
    const auto c140 = static_cast<float> (1.0 - std::exp (-dsp::kTwoPi * 140.0 / sr));
    const auto c720 = static_cast<float> (1.0 - std::exp (-dsp::kTwoPi * 720.0 / sr));
    const auto offset = 0.5 * lanePhase;
    const auto shortLen = shortLines.length();
    const auto wave = static_cast<PanWave> (block.subMode);
    const auto orbit = wave == PanWave::orbit && shortLen >= 65;
    const auto sw = 2.0f * block.knob (Knob::width);
    const auto bassMono = monoBass.load();
    // The random wave has no phase to shift, so the lane offset scales the right lane instead: 0
    // moves both together, 0.5 holds the right still, 1 mirrors it.
    const auto randomRightGain = std::cos (dsp::kPiF * lanePhase);
    const auto orbitDepth = 0.0024 * (0.25 + 0.75 * depth);

    auto* shortL = shortLines.left.data();
    auto* shortR = shortLines.right.data();
    auto ws = shortLines.write;
    float pan = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        auto xl = left[i], xr = right[i];
        phase = dsp::wrapCycles (phase + step);

        if (! orbit)
        {
            const auto rightPhase = frac (phase + offset);
            float vl, vr;
            switch (wave)
            {
                case PanWave::triangle:
                    // The quarter-cycle shift lines the triangle up with the sine: phase 0 gives
                    // 0, 0.25 gives 1, 0.75 gives -1.
                    vl = triangleAt (phase - 0.25);
                    vr = triangleAt (rightPhase - 0.25);
                    break;
                case PanWave::square:
                    vl = phase < 0.5 ? 1.0f : -1.0f;
                    vr = rightPhase < 0.5 ? 1.0f : -1.0f;
                    break;
                case PanWave::random:
                {
                    const auto s = static_cast<int> (std::floor (2.0 * phase));
                    if (s != randomStep)
                    {
                        randomStep = s;
                        randomTarget = 2.0f * shared.random.nextFloat() - 1.0f;
                    }
                    // Glides with a time constant of about 555 samples (1 / 0.0018), since a jump
                    // in gain would click.
                    randomValue += (randomTarget - randomValue) * 0.0018f;
                    vl = randomValue;
                    vr = randomValue * randomRightGain;
                    break;
                }
                case PanWave::sine:
                case PanWave::orbit:   // without its lines
                default:
                    vl = dsp::sinCycles (phase);
                    vr = dsp::sinCycles (rightPhase);
                    break;
            }
            // Gain runs from 1 at the wave's top to 1 - 0.92 * depth at its bottom, so full depth
            // still leaves 0.08.
            const auto gl = 1.0f - 0.46f * depth * (1.0f - vl);
            const auto gr = 1.0f - 0.46f * depth * (1.0f - vr);
            xl *= gl;
            xr *= gr;
            pan = gr - gl;
        }
        else
        {
            // Splits at 720 Hz and delays just the upper band; a moving delay would bend the pitch
            // of the lows.
            orbitLowL += (xl - orbitLowL) * c720;
            orbitLowR += (xr - orbitLowR) * c720;
            shortL[ws] = xl - orbitLowL;
            shortR[ws] = xr - orbitLowR;
            orbitPhase = dsp::wrapCycles (orbitPhase + orbitStep);
            const auto s = dsp::sinCycles (phase);
            const auto c = dsp::cosCycles (phase + 0.5 * lanePhase);
            // Read before ws advances, so the delay counts from the sample just written. At full
            // depth it swings between 0.8 and 5.6 ms.
            const auto tl = readLinear (shortL, shortLen, ws - sr * (0.0032 + orbitDepth * s));
            const auto tr = readLinear (shortR, shortLen, ws - sr * (0.0032 + orbitDepth * c));
            if (++ws == shortLen)
                ws = 0;
            const auto gl = 1.0f - 0.34f * depth * (1.0f - s);
            const auto gr = 1.0f - 0.34f * depth * (1.0f - c);
            const auto k = dsp::cosCycles (orbitPhase);
            const auto hl = 1.0f - 0.22f * depth * (1.0f - k);
            const auto hr = 1.0f - 0.22f * depth * (1.0f + k);
            // Dry fades towards 0.12 as the wet part grows with depth; depth 0 passes the input
            // unchanged.
            xl = xl * (1.0f - 0.88f * depth) + 1.05f * depth * (orbitLowL * hl + gl * (0.84f * tl + 0.22f * tr));
            xr = xr * (1.0f - 0.88f * depth) + 1.05f * depth * (orbitLowR * hr + gr * (0.84f * tr + 0.22f * tl));
            pan = depth * s;
        }

        float mid, side;
        if (bassMono)
        {
            bassLowL += (xl - bassLowL) * c140;
            bassLowR += (xr - bassLowR) * c140;
            const auto hl = xl - bassLowL, hr = xr - bassLowR;
            // Mid comes to the same sum as in the other branch; the lows turn mono because side is
            // built from the highs alone.
            mid = (bassLowL + bassLowR) * 0.5f + (hl + hr) * 0.5f;
            side = (hl - hr) * 0.5f * sw;
        }
        else
        {
            mid = (xl + xr) * 0.5f;
            side = (xl - xr) * 0.5f * sw;
        }
        left[i] = mid + side;
        right[i] = mid - side;
    }

    shortLines.write = ws;
    position = std::clamp (pan, -1.0f, 1.0f);
}

} // namespace pelun::sulvo::fx
