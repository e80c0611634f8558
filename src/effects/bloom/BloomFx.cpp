// The effect node's bloom.
#include "effects/bloom/BloomFx.h"

#include "dsp/FastTanh.h"
#include "effects/shared/GrainPair.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fx
{

double BloomFx::baseSamples (float p0, double sampleRate, int lineLength) noexcept
{
    const auto b = (0.18 + 0.68 * p0) * sampleRate;
    return b < 2048.0 ? 2048.0 : std::min (b, static_cast<double> (lineLength - 512));
}

void BloomFx::process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    auto& g = shared.grain;
    const auto len = g.lines.length();
    if (numSamples < 1 || len < 4096)
        return;

    const auto fb = std::min (0.72f, 0.14f + 0.54f * block.p[1]);
    const auto a = std::clamp (1.0f - 0.86f * block.p[2], 0.05f, 0.9f);
    const auto B = baseSamples (block.p[0], block.sampleRate, len);
    const auto half = 0.5 * B;
    const auto G = std::max (half, 512.0);
    const auto step = 1.0 / G;
    const auto D = 0.3333 * B;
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
        const auto tA = readLinear (gl, len, w - D);
        const auto tB = readLinear (gr, len, w - half);
        gl[w] = dsp::fastTanh (inL + fb * tB);
        gr[w] = dsp::fastTanh (inR + fb * tA);

        ph0 = dsp::wrapCycles (ph0 + step);
        ph1 = dsp::wrapCycles (ph1 + step);
        // A grain's delay shrinks by one sample per sample: it reads at twice the speed.
        const auto outL = hannGrainPair (gl, len, w, ph0, [G, D] (double ph) { return (1.0 - ph) * G + D; });
        const auto outR = hannGrainPair (gr, len, w, ph1, [G, half] (double ph) { return (1.0 - ph) * G + half; });
        if (++w == len)
            w = 0;

        toneL += (0.65f * outL + 0.45f * tA - toneL) * a;
        toneR += (0.65f * outR + 0.45f * tB - toneR) * a;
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
