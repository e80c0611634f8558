// The effect node's stereo chorus.
#include "effects/chorus/ChorusFx.h"

#include "dsp/FastSine.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace pelun::sulvo::fx
{

double ChorusFx::rateHz (float p0, bool synced, double bpm) noexcept
{
    return synced ? 1.0 / syncedLengthSeconds (p0, bpm) : 0.15 + 3.2 * p0;
}

void ChorusFx::process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    auto& lines = shared.lines;
    const auto len = lines.length();
    if (numSamples < 1 || len < 4)
        return;

    const auto sr = block.sampleRate;
    const auto p1 = block.p[1], p2 = block.p[2];
    const auto step = rateHz (block.p[0], block.synced, block.bpm) / sr;
    const auto mix = equalPowerMix (block.p[3]);
    const auto width = 0.35f + 1.45f * p2;
    const auto depthSec = p1 * 0.0062;
    const auto baseL = 0.016, baseR = 0.016 + 0.009 * p2;
    const auto offsetCycles = 0.5 * p2;   // up to half a cycle between the taps
    const auto maxDelay = static_cast<double> (len - 2);

    auto* lineL = lines.left.data();
    auto* lineR = lines.right.data();
    auto w = lines.write;
    auto phase = shared.modPhase;

    // Without feedback the taps only read the lines. A run's inputs can go in first, and the
    // sines, reads and mix follow in passes, as long as no read reaches back far enough to meet
    // the samples the run has written ahead of it (the lines are far longer than the delays).
    constexpr int runLength = 128;
    const auto longest = (std::max (baseL, baseR) + depthSec * 1.001) * sr;
    if (longest + runLength + 4.0 < maxDelay)
    {
        alignas (16) std::array<float, runLength> sinL, sinR, tapL, tapR;
        for (int start = 0; start < numSamples; start += runLength)
        {
            const int m = std::min (runLength, numSamples - start);
            float* l = left + start;
            float* r = right + start;
            for (int i = 0, j = w; i < m; ++i)
            {
                lineL[j] = l[i];
                lineR[j] = r[i];
                if (++j == len)
                    j = 0;
            }
            // Whole cycles off in double, as dsp::sinCycles does, then the series four at a time.
            for (int i = 0; i < m; ++i)
            {
                phase += step;
                if (phase >= 1.0)
                    phase -= 1.0;
                const auto other = phase + offsetCycles;
                sinL[(std::size_t) i] = static_cast<float> (phase - static_cast<double> (static_cast<long long> (phase)));
                sinR[(std::size_t) i] = static_cast<float> (other - static_cast<double> (static_cast<long long> (other)));
            }
            for (int i = m; i < ((m + 3) & ~3); ++i)
                sinL[(std::size_t) i] = sinR[(std::size_t) i] = 0.0f;
            for (int i = 0; i < m; i += 4)
            {
                dsp::storeLanes (sinL.data() + i, dsp::sinCyclesBlockwise (dsp::loadLanes (sinL.data() + i)));
                dsp::storeLanes (sinR.data() + i, dsp::sinCyclesBlockwise (dsp::loadLanes (sinR.data() + i)));
            }
            for (int i = 0; i < m; ++i)
            {
                const auto mL = sinL[(std::size_t) i] * depthSec;
                const auto mR = sinR[(std::size_t) i] * depthSec;
                tapL[(std::size_t) i] = readLinear (lineL, len, w - std::clamp ((baseL + mL) * sr, 1.0, maxDelay));
                tapR[(std::size_t) i] = readLinear (lineR, len, w - std::clamp ((baseR + mR) * sr, 1.0, maxDelay));
                if (++w == len)
                    w = 0;
            }
            for (int i = 0; i < m; ++i)
            {
                const auto tL = tapL[(std::size_t) i], tR = tapR[(std::size_t) i];
                const auto mid = (tL + tR) * 0.5f;
                const auto side = (tL - tR) * 0.5f * width;
                l[i] = l[i] * mix.dry + (mid + side) * mix.wet;
                r[i] = r[i] * mix.dry + (mid - side) * mix.wet;
            }
        }
        lines.write = w;
        shared.modPhase = phase;
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        phase += step;
        if (phase >= 1.0)
            phase -= 1.0;
        // The series sine stays within 3e-7 of the library's, at a fraction of its cost.
        const auto mL = dsp::sinCycles (phase) * depthSec;
        const auto mR = dsp::sinCycles (phase + offsetCycles) * depthSec;
        const auto inL = left[i], inR = right[i];
        lineL[w] = inL;
        lineR[w] = inR;
        const auto tL = readLinear (lineL, len, w - std::clamp ((baseL + mL) * sr, 1.0, maxDelay));
        const auto tR = readLinear (lineR, len, w - std::clamp ((baseR + mR) * sr, 1.0, maxDelay));
        if (++w == len)
            w = 0;
        const auto mid = (tL + tR) * 0.5f;
        const auto side = (tL - tR) * 0.5f * width;
        left[i] = inL * mix.dry + (mid + side) * mix.wet;
        right[i] = inR * mix.dry + (mid - side) * mix.wet;
    }

    lines.write = w;
    shared.modPhase = phase;
}

} // namespace pelun::sulvo::fx
