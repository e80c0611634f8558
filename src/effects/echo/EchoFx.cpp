// The effect node's ping-pong echo.
#include "effects/echo/EchoFx.h"

#include "dsp/FastSine.h"
#include "dsp/Smoothing.h"
#include "effects/shared/LineRuns.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace pelun::sulvo::fx
{

double EchoFx::targetSeconds (float time, bool synced, double bpm) noexcept
{
    return synced ? std::clamp (syncedLengthSeconds (time, bpm), 0.05, 1.9) : 0.07 + 0.85 * time;
}

void EchoFx::process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    auto& lines = shared.lines;
    const auto len = lines.length();
    if (numSamples < 1 || len < 4)
        return;

    const auto sr = block.sampleRate;
    const auto target = targetSeconds (block.knob (Knob::time), block.synced, block.bpm);
    if (! timeReady)
    {
        timeSec = target;
        timeReady = true;
    }
    const auto k = dsp::onePoleCoefficient (1.0, std::max (0.045 * sr, 1.0));   // 45 ms glide of the time
    const auto fb = std::clamp (0.78f * block.knob (Knob::feedback), 0.0f, 0.8f);
    const auto wobbleSec = block.knob (Knob::wobble) * 0.0035;
    auto mix = equalPowerMix (block.knob (Knob::mix));
    mix.wet *= 1.08f;
    const auto phaseStep = 0.58 / sr;
    const auto maxDelay = static_cast<double> (len - 2);

    auto* lineL = lines.left.data();
    auto* lineR = lines.right.data();
    auto w = lines.write;
    auto phase = shared.modPhase;
    auto stateL = shared.feedbackL, stateR = shared.feedbackR;
    auto time = timeSec;

    // While every tap of a run reaches back further than the run is long, the taps only read what
    // earlier runs wrote: a run's taps can be read first, and the feedback filters and writes follow,
    // with the modulation before and the mix after in passes of their own. The time moves from
    // where it is towards its target only, so its smaller end bounds the shortest tap.
    constexpr int runLength = 128;
    const auto shortest = (0.75 * std::min (time, target) - std::abs (wobbleSec)) * sr;
    if (shortest > runLength + 4.0)
    {
        alignas (16) std::array<double, runLength + 4> times;
        alignas (16) std::array<float, runLength + 4> wobble;
        alignas (16) std::array<float, runLength> tapL, tapR;
        LineTapRun tapsL (len), tapsR (len);
        for (int start = 0; start < numSamples; start += runLength)
        {
            const int m = std::min (runLength, numSamples - start);
            float* l = left + start;
            float* r = right + start;
            // The wobble's sine four at a time: the series stays within 2.5e-7 of the exact value.
            for (int i = 0; i < m; ++i)
            {
                phase += phaseStep;
                if (phase >= 1.0)
                    phase -= 1.0;
                wobble[(std::size_t) i] = static_cast<float> (phase);
            }
            for (int i = m; i < ((m + 3) & ~3); ++i)
                wobble[(std::size_t) i] = 0.0f;
            for (int i = 0; i < m; i += 4)
                simd::store (wobble.data() + i, dsp::sinCyclesBlockwise (simd::load<4> (wobble.data() + i)));
            // Once the glide has arrived where its next step changes nothing, it stays there.
            if (time + (target - time) * k == time)
                std::fill (times.begin(), times.begin() + m, time);
            else
                for (int i = 0; i < m; ++i)
                {
                    time += (target - time) * k;
                    times[(std::size_t) i] = time;
                }
            for (int i = m; i < ((m + 1) & ~1); ++i)
                times[(std::size_t) i] = time;
            auto where = writePositions (w, len);
            for (int i = 0; i < m; i += 2)
            {
                const auto now = simd::load<2> (times.data() + i);
                const auto wob = simd::widen (simd::load<2> (wobble.data() + i)) * wobbleSec;
                tapsL.place (i, where - simd::clamp ((now + wob) * sr, 1.0, maxDelay));
                tapsR.place (i, where - simd::clamp ((0.75 * now - wob) * sr, 1.0, maxDelay));
                where = nextWritePositions (where, len);
            }
            tapsL.read (lineL, tapL.data(), m);
            tapsR.read (lineR, tapR.data(), m);
            for (int i = 0; i < m; ++i)
            {
                stateL += (tapL[(std::size_t) i] - stateL) * 0.35f;
                stateR += (tapR[(std::size_t) i] - stateR) * 0.35f;
                lineL[w] = l[i] + stateR * fb;
                lineR[w] = r[i] + stateL * fb;
                if (++w == len)
                    w = 0;
            }
            for (int i = 0; i < m; ++i)
            {
                l[i] = l[i] * mix.dry + tapL[(std::size_t) i] * mix.wet;
                r[i] = r[i] * mix.dry + tapR[(std::size_t) i] * mix.wet;
            }
        }
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            time += (target - time) * k;
            phase += phaseStep;
            if (phase >= 1.0)
                phase -= 1.0;
            const auto wob = dsp::sinCycles (phase) * wobbleSec;   // the same bits as the lanes above
            const auto dl = std::clamp ((time + wob) * sr, 1.0, maxDelay);
            const auto dr = std::clamp ((0.75 * time - wob) * sr, 1.0, maxDelay);
            const auto tapL = readLinear (lineL, len, w - dl);
            const auto tapR = readLinear (lineR, len, w - dr);
            stateL += (tapL - stateL) * 0.35f;
            stateR += (tapR - stateR) * 0.35f;
            const auto inL = left[i], inR = right[i];
            lineL[w] = inL + stateR * fb;
            lineR[w] = inR + stateL * fb;
            if (++w == len)
                w = 0;
            left[i] = inL * mix.dry + tapL * mix.wet;
            right[i] = inR * mix.dry + tapR * mix.wet;
        }

    }

    lines.write = w;
    shared.modPhase = phase;
    shared.feedbackL = stateL;
    shared.feedbackR = stateR;
    timeSec = time;
}

} // namespace pelun::sulvo::fx
