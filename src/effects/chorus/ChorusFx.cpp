// The effect node's stereo chorus.
#include "effects/chorus/ChorusFx.h"

#include "dsp/FastSine.h"
#include "effects/shared/LineRuns.h"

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
    constexpr int runLength = kLineRunLength;
    const auto longest = (std::max (baseL, baseR) + depthSec * 1.001) * sr;
    if (longest + runLength + 4.0 < maxDelay)
    {
        alignas (16) std::array<float, runLength> tapL, tapR;
        alignas (16) std::array<double, runLength + 4> phases;
        LineTapRun tapsL (len), tapsR (len);
        for (int start = 0; start < numSamples; start += runLength)
        {
            const int m = std::min (runLength, numSamples - start);
            float* l = left + start;
            float* r = right + start;
            const auto firstPart = std::min (m, len - w);
            std::copy (l, l + firstPart, lineL + w);
            std::copy (r, r + firstPart, lineR + w);
            std::copy (l + firstPart, l + m, lineL);
            std::copy (r + firstPart, r + m, lineR);

            for (int i = 0; i < m; ++i)
            {
                phase += step;
                if (phase >= 1.0)
                    phase -= 1.0;
                phases[(std::size_t) i] = phase;
            }
            for (int i = m; i < ((m + 3) & ~3); ++i)
                phases[(std::size_t) i] = phase;

            // Four samples at a time: whole cycles off in double, as dsp::sinCycles does, the
            // series sine, the delays in double and the taps' positions behind the write position.
            auto where = writePositions (w, len);
            for (int i = 0; i < m; i += 4)
            {
                const auto own0 = dsp::loadVector<DoublePair> (phases.data() + i);
                const auto own1 = dsp::loadVector<DoublePair> (phases.data() + i + 2);
                const auto other0 = own0 + offsetCycles, other1 = own1 + offsetCycles;
                const auto sinL = dsp::sinCyclesBlockwise (floatsOf (own0 - wholeCycles (own0), own1 - wholeCycles (own1)));
                const auto sinR = dsp::sinCyclesBlockwise (floatsOf (other0 - wholeCycles (other0), other1 - wholeCycles (other1)));
                const auto delays = [&] (DoublePair sines, double base)
                {
                    return clampPair ((base + sines * depthSec) * sr, 1.0, maxDelay);
                };
                tapsL.place (i, where - delays (lowPair (sinL), baseL));
                tapsR.place (i, where - delays (lowPair (sinR), baseR));
                where = nextWritePositions (where, len);
                tapsL.place (i + 2, where - delays (highPair (sinL), baseL));
                tapsR.place (i + 2, where - delays (highPair (sinR), baseR));
                where = nextWritePositions (where, len);
            }
            tapsL.read (lineL, tapL.data(), m);
            tapsR.read (lineR, tapR.data(), m);
            w += m;
            if (w >= len)
                w -= len;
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
