// The effect node's state-variable filter.
#include "effects/filter/FilterFx.h"

#include "dsp/FastTanh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

namespace pelun::sulvo::fx
{

double FilterFx::cutoffHz (float cutoff) noexcept
{
    return std::clamp (85.0 * std::pow (180.0, static_cast<double> (cutoff)), 70.0, 16500.0);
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

    const auto reso = block.knob (Knob::reso), drive = block.knob (Knob::drive);
    const auto coeffs = dsp::SvfCoeffs::make (cutoffHz (block.knob (Knob::cutoff)), 0.707 + 9.0 * reso, block.sampleRate);
    const auto driveGain = 1.0f + 4.5f * drive;
    const auto boost = 0.65f + 2.85f * reso + 1.15f * drive;
    const auto mix = gatedEqualPowerMix (block.knob (Knob::mix));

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

    // The states live in locals for the block: stores to the output could alias the members,
    // which would put a memory round trip into every sample's feedback.
    auto state = svf;
    if (! fading)
    {
        // One loop per mode, without the fade's branches, in runs: the drive's tanh before the filter
        // and the mode's output and the mix after it run four samples at a time (four lanes give the
        // bits four floats would); only the filters' recursion stays sample by sample.
        const auto run = [&] (auto modeConstant) noexcept
        {
            constexpr int runLength = 128;
            std::array<float, runLength> inL, inR;
            for (int start = 0; start < numSamples; start += runLength)
            {
                const int m = std::min (runLength, numSamples - start);
                float* l = left + start;
                float* r = right + start;
                int i = 0;
                for (; i + 4 <= m; i += 4)
                {
                    // The series tanh stays within 4e-7 of the library's, at a fraction of its cost.
                    simd::store (inL.data() + i, dsp::fastTanh (simd::load<4> (l + i) * driveGain));
                    simd::store (inR.data() + i, dsp::fastTanh (simd::load<4> (r + i) * driveGain));
                }
                for (; i < m; ++i)
                {
                    inL[(std::size_t) i] = dsp::fastTanh (driveGain * l[i]);
                    inR[(std::size_t) i] = dsp::fastTanh (driveGain * r[i]);
                }
                for (i = 0; i < m; ++i)
                {
                    // The band-pass feeds the peaking mode's output stage.
                    const auto pick = [&] (const dsp::SvfOutputs& o) noexcept
                    {
                        return modeConstant.value == 2 ? o.hp : modeConstant.value == 0 ? o.lp : o.bp;
                    };
                    inL[(std::size_t) i] = pick (state[0].tick (coeffs, inL[(std::size_t) i]));
                    inR[(std::size_t) i] = pick (state[1].tick (coeffs, inR[(std::size_t) i]));
                }
                const auto finish = [&] (auto y, auto x) noexcept
                {
                    if constexpr (modeConstant.value == 3)
                        y = dsp::fastTanh (x + y * boost);   // peaking: the band added to the input
                    return y * mix.wet + x * mix.dry;
                };
                for (i = 0; i + 4 <= m; i += 4)
                {
                    simd::store (l + i, finish (simd::load<4> (inL.data() + i), simd::load<4> (l + i)));
                    simd::store (r + i, finish (simd::load<4> (inR.data() + i), simd::load<4> (r + i)));
                }
                for (; i < m; ++i)
                {
                    l[i] = finish (inL[(std::size_t) i], l[i]);
                    r[i] = finish (inR[(std::size_t) i], r[i]);
                }
            }
        };
        switch (mode)
        {
            case 1:  run (std::integral_constant<int, 1> {}); break;
            case 2:  run (std::integral_constant<int, 2> {}); break;
            case 3:  run (std::integral_constant<int, 3> {}); break;
            default: run (std::integral_constant<int, 0> {}); break;
        }
        svf = state;
        return;
    }

    float* channels[2] { left, right };
    auto position = fadePos;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto theta = std::min (position / fadeLength, 1.0f) * kHalfPi;
        const auto fadeIn = std::sin (theta);
        const auto fadeOut = std::cos (theta);
        position += 1.0f;
        for (int c = 0; c < 2; ++c)
        {
            const auto x = channels[c][i];
            const auto o = state[static_cast<std::size_t> (c)].tick (coeffs, dsp::fastTanh (driveGain * x));
            float old = 0.0f;
            for (int m = 0; m < numModes; ++m)
                if (const auto w = fadeFrom[static_cast<std::size_t> (m)]; w != 0.0f)
                    old += w * modeOutput (m, o, x);
            const auto y = modeOutput (mode, o, x) * fadeIn + old * fadeOut;
            channels[c][i] = y * mix.wet + x * mix.dry;
        }
    }
    svf = state;
    fadePos = position;
    if (fadePos >= fadeLength)
        fading = false;
}

} // namespace pelun::sulvo::fx
