// The effect node's bounce.
#include "effects/bounce/BounceFx.h"

#include "dsp/FastTanh.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fx
{

// Each lane writes its input plus the other lane's filtered echo, then sums three taps of its own
// line into the filter that feeds both the output and the next sample's writes.
void BounceFx::process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    auto& g = shared.grain;
    const auto len = g.lines.length();
    if (numSamples < 1 || len < 32)
        return;

    const auto ts = 0.45 + 1.55 * block.knob (Knob::gravity);
    const auto gs = 0.45f + 0.55f * block.knob (Knob::decay);
    // At full decay the left taps sum to 1.51 and the right to 1.20, so with feedback at 0.55 the
    // lane gains are about 0.83 and 0.66 and the echoes die away.
    const auto fb = std::clamp (0.55f * block.knob (Knob::decay), 0.0f, 0.62f);
    const auto a = std::clamp (0.08f + 0.86f * block.knob (Knob::tone) * block.knob (Knob::tone), 0.06f, 0.94f);
    const auto maxDelay = static_cast<double> (len - 16);
    auto mix = equalPowerMix (block.knob (Knob::mix));
    mix.wet *= 1.1f;

    std::array<double, 6> delays {};
    std::array<float, 6> gains {};
    for (std::size_t k = 0; k < delays.size(); ++k)
    {
        // One factor scales all taps, keeping the shrinking gaps in proportion until the line's
        // end; taps beyond it pile up at maxDelay.
        delays[k] = std::min (tapSeconds[k] * ts * block.sampleRate, maxDelay);
        gains[k] = tapGains[k] * gs;
    }

    auto* gl = g.lines.left.data();
    auto* gr = g.lines.right.data();
    auto w = g.lines.write;
    auto toneL = g.toneL, toneR = g.toneR;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto inL = left[i], inR = right[i];
        // Both writes use the filter states of the previous sample, and the tanh bounds what
        // recirculates.
        gl[w] = dsp::fastTanh (inL + fb * toneR);
        gr[w] = dsp::fastTanh (inR + fb * toneL);
        float sumL = 0.0f, sumR = 0.0f;
        for (std::size_t k = 0; k < delays.size(); k += 2)
        {
            sumL += gains[k] * readLinear (gl, len, w - delays[k]);
            sumR += gains[k + 1] * readLinear (gr, len, w - delays[k + 1]);
        }
        if (++w == len)
            w = 0;
        toneL += (sumL - toneL) * a;
        toneR += (sumR - toneR) * a;
        left[i] = inL * mix.dry + toneL * mix.wet;
        right[i] = inR * mix.dry + toneR * mix.wet;
    }

    g.lines.write = w;
    g.toneL = toneL;
    g.toneR = toneR;
}

} // namespace pelun::sulvo::fx
