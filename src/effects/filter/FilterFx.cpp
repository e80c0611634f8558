// The effect node's state-variable filter.
#include "effects/filter/FilterFx.h"

#include "dsp/FastTanh.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fx
{

double FilterFx::cutoffHz (float p0) noexcept
{
    return std::clamp (85.0 * std::pow (180.0, static_cast<double> (p0)), 70.0, 16500.0);
}

void FilterFx::takeMode (int requested, const FxBlock& block) noexcept
{
    if (! ready)
    {
        mode = requested;
        ready = true;
        fading = false;
        return;
    }
    if (requested == mode)
        return;
    if (block.transitionMs <= 0.5f)
    {
        mode = requested;
        fading = false;
        return;
    }
    // Whatever blend is heard now is where the new fade starts, so a change in mid-fade is smooth.
    std::array<float, numModes> now {};
    if (fading)
    {
        const auto theta = std::min (fadePos / fadeLength, 1.0f) * kHalfPi;
        for (int m = 0; m < numModes; ++m)
            now[static_cast<std::size_t> (m)] = fadeFrom[static_cast<std::size_t> (m)] * std::cos (theta);
        now[static_cast<std::size_t> (mode)] += std::sin (theta);
    }
    else
    {
        now[static_cast<std::size_t> (mode)] = 1.0f;
    }
    fadeFrom = now;
    mode = requested;
    fadePos = 0.0f;
    fadeLength = std::max (block.transitionMs * 0.001f * static_cast<float> (block.sampleRate), 256.0f);
    fading = true;
}

void FilterFx::process (const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    if (numSamples < 1)
        return;
    takeMode (std::clamp (block.subMode, 0, numModes - 1), block);

    const auto p0 = block.p[0], p1 = block.p[1], p2 = block.p[2];
    const auto coeffs = dsp::SvfCoeffs::make (cutoffHz (p0), 0.707 + 9.0 * p1, block.sampleRate);
    const auto driveGain = 1.0f + 4.5f * p2;
    const auto boost = 0.65f + 2.85f * p1 + 1.15f * p2;
    const auto mix = gatedEqualPowerMix (block.p[3]);

    const auto modeOutput = [boost] (int m, const dsp::SvfOutputs& o, float x) noexcept
    {
        switch (m)
        {
            case 1:  return o.bp;
            case 2:  return o.hp;
            case 3:  return dsp::fastTanh (x + boost * o.bp);   // peaking: the band added to the input
            default: return o.lp;
        }
    };

    float* channels[2] { left, right };
    for (int i = 0; i < numSamples; ++i)
    {
        float fadeIn = 1.0f, fadeOut = 0.0f;
        if (fading)
        {
            const auto theta = std::min (fadePos / fadeLength, 1.0f) * kHalfPi;
            fadeIn = std::sin (theta);
            fadeOut = std::cos (theta);
            fadePos += 1.0f;
        }
        for (int c = 0; c < 2; ++c)
        {
            const auto x = channels[c][i];
            // The series tanh stays within 4e-7 of the library's, at a fraction of its cost.
            const auto o = svf[static_cast<std::size_t> (c)].tick (coeffs, dsp::fastTanh (driveGain * x));
            auto y = modeOutput (mode, o, x);
            if (fading)
            {
                float old = 0.0f;
                for (int m = 0; m < numModes; ++m)
                    if (const auto w = fadeFrom[static_cast<std::size_t> (m)]; w != 0.0f)
                        old += w * modeOutput (m, o, x);
                y = y * fadeIn + old * fadeOut;
            }
            channels[c][i] = y * mix.wet + x * mix.dry;
        }
    }
    if (fading && fadePos >= fadeLength)
        fading = false;
}

} // namespace pelun::sulvo::fx
