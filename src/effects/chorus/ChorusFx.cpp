// The effect node's stereo chorus.
#include "effects/chorus/ChorusFx.h"

#include "dsp/FastSine.h"

#include <algorithm>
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
