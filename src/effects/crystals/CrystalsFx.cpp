// The effect node's crystals.
#include "effects/crystals/CrystalsFx.h"

#include "dsp/FastTanh.h"
#include "effects/shared/GrainPair.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fx
{

double CrystalsFx::grainSamples (const FxBlock& block, int lineLength) noexcept
{
    const auto seconds = block.synced ? std::clamp (syncedLengthSeconds (block.p[0], block.bpm), 0.08, 1.4)
                                      : 0.12 + 0.72 * block.p[0];
    const auto samples = seconds * block.sampleRate;
    return samples < 1024.0 ? 1024.0 : std::min (samples, static_cast<double> (lineLength - 256));
}

void CrystalsFx::process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    auto& g = shared.grain;
    const auto len = g.lines.length();
    if (numSamples < 1 || len < 2048)
        return;

    const auto I = grainSamples (block, len);
    const auto J = 0.75 * I;
    const auto mode = block.subMode;
    const auto r0 = mode == 1 ? 3.0 : 2.0;
    const auto r1 = mode == 0 ? 2.0 : 3.0;
    const auto step0 = r0 / I, step1 = r1 / J;
    const auto fb = std::clamp (0.68f * block.p[1], 0.0f, 0.74f);
    const auto a = std::clamp (0.08f + 0.86f * block.p[2] * block.p[2], 0.06f, 0.94f);
    auto mix = equalPowerMix (block.p[3]);
    mix.wet *= 1.15f;

    auto* gl = g.lines.left.data();
    auto* gr = g.lines.right.data();
    auto w = g.lines.write;
    auto ph0 = g.phase0, ph1 = g.phase1;
    auto toneL = g.toneL, toneR = g.toneR;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto inL = left[i], inR = right[i];
        const auto fl = readLinear (gl, len, w - I);
        const auto fr = readLinear (gr, len, w - J);
        gl[w] = dsp::fastTanh (inL + fb * fr);
        gr[w] = dsp::fastTanh (inR + fb * fl);

        ph0 = dsp::wrapCycles (ph0 + step0);
        ph1 = dsp::wrapCycles (ph1 + step1);
        // A grain's delay grows by its rate per sample: it reads backwards.
        const auto outL = hannGrainPair (gl, len, w, ph0, [I] (double ph) { return ph * I; });
        const auto outR = hannGrainPair (gr, len, w, ph1, [J] (double ph) { return ph * J; });
        if (++w == len)
            w = 0;

        toneL += (outL - toneL) * a;
        toneR += (outR - toneR) * a;
        left[i] = inL * mix.dry + toneL * mix.wet;
        right[i] = inR * mix.dry + toneR * mix.wet;
    }

    g.lines.write = w;
    g.phase0 = ph0;
    g.phase1 = ph1;
    g.toneL = toneL;
    g.toneR = toneR;
}

} // namespace pelun::sulvo::fx
