// The effect node's chord-tuned comb filter.
#include "effects/comb/CombFx.h"

#include "dsp/Pitch.h"
#include "effects/shared/LineRuns.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace pelun::sulvo::fx
{

double CombFx::tunedHz (float tune, const FxChord& chord) noexcept
{
    const auto third = chord.third(), fifth = chord.fifth();
    const std::array<int, 9> offsets { -12, -5, 0, third, fifth, 7, 12, third + 12, 19 };
    const auto index = std::clamp (static_cast<int> (std::floor (9.0f * tune)), 0, 8);
    const auto note = chord.rootNote + offsets[static_cast<std::size_t> (index)] + 12;
    return std::max (dsp::noteHzPrecise (note), 40.0);
}

double CombFx::delaySamples (double hz, double sampleRate) noexcept
{
    // 16..2400 samples at 48 kHz. The longest scales with the rate, so that 40 Hz still fits at
    // 192 kHz; the shortest does not grow above 16 samples, or high chord notes would be held at
    // 3000 Hz at 96 kHz and up.
    return std::clamp (sampleRate / hz, std::min (16.0, sampleRate / 3000.0), sampleRate * 0.05);
}

void CombFx::process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    auto& lines = shared.lines;
    const auto len = lines.length();
    if (numSamples < 1 || len < 4)
        return;

    const auto sr = block.sampleRate;
    const auto target = delaySamples (tunedHz (block.knob (Knob::tune), block.chord), sr);
    if (! ready)
    {
        delay = previousDelay = target;
        fadePos = 1.0f;
        ready = true;
    }
    else if (std::abs (target - delay) > 0.5)
    {
        previousDelay = delay;
        delay = target;
        fadePos = 0.0f;
    }

    const auto fb = std::clamp (0.24f + 0.64f * block.knob (Knob::decay), 0.15f, 0.9f);
    const auto damp = std::clamp (1.0f - 0.82f * block.knob (Knob::damp), 0.08f, 0.92f);
    const auto fadeStep = static_cast<float> (1.0 / std::max (0.024 * sr, 64.0));
    const auto mix = equalPowerMix (block.knob (Knob::mix));
    const auto maxDelay = static_cast<double> (len - 2);
    const auto dL = std::clamp (delay, 1.0, maxDelay), dR = std::clamp (delay * 1.002, 1.0, maxDelay);
    const auto oldL = std::clamp (previousDelay, 1.0, maxDelay), oldR = std::clamp (previousDelay * 1.002, 1.0, maxDelay);

    auto* lineL = lines.left.data();
    auto* lineR = lines.right.data();
    auto w = lines.write;
    auto stateL = shared.feedbackL, stateR = shared.feedbackR;
    auto x = fadePos;

    // A run no longer than the shortest delay less one sample reads only what earlier runs wrote
    // (a tap's later sample sits a whole sample behind the run's first write): its taps are read
    // first, as readLinear reads them, and the recursion and the writes follow.
    constexpr int runLength = kLineRunLength;
    const auto shortest = std::min ({ dL, dR, oldL, oldR });
    const auto most = std::clamp (static_cast<int> (shortest) - 1, 1, runLength);
    alignas (16) std::array<float, runLength> tapL, tapR, prevL, prevR;
    LineTapRun tapsL (len), tapsR (len);
    for (int start = 0; start < numSamples; start += most)
    {
        const int m = std::min (most, numSamples - start);
        float* l = left + start;
        float* r = right + start;
        const auto fadingRun = x < 1.0f;
        const auto readTaps = [&] (double delayL, double delayR, float* outL, float* outR) noexcept
        {
            auto where = writePositions (w, len);
            for (int i = 0; i < m; i += 2)
            {
                tapsL.place (i, where - delayL);
                tapsR.place (i, where - delayR);
                where = nextWritePositions (where, len);
            }
            tapsL.read (lineL, outL, m);
            tapsR.read (lineR, outR, m);
        };
        readTaps (dL, dR, tapL.data(), tapR.data());
        if (fadingRun)
            readTaps (oldL, oldR, prevL.data(), prevR.data());

        for (int i = 0; i < m; ++i)
        {
            const auto k = static_cast<std::size_t> (i);
            auto tL = tapL[k], tR = tapR[k];
            if (x < 1.0f)
            {
                const auto u = 0.5f - 0.5f * std::cos (static_cast<float> (kPi) * x);
                tL = prevL[k] + (tL - prevL[k]) * u;
                tR = prevR[k] + (tR - prevR[k]) * u;
                x = std::min (x + fadeStep, 1.0f);
            }
            stateL += (tL - stateL) * damp;
            stateR += (tR - stateR) * damp;
            const auto inL = l[i], inR = r[i];
            lineL[w] = inL + stateL * fb;
            lineR[w] = inR + stateR * fb;
            if (++w == len)
                w = 0;
            l[i] = inL * mix.dry + stateL * mix.wet;
            r[i] = inR * mix.dry + stateR * mix.wet;
        }
    }

    lines.write = w;
    shared.feedbackL = stateL;
    shared.feedbackR = stateR;
    fadePos = x;
}

} // namespace pelun::sulvo::fx
