// The effect node's transient softener.
#include "effects/dusk/DuskFx.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fx
{

// Softens attacks by comparing a fast and a slow peak follower and lowering a shared stereo gain
// when the fast one pulls ahead. The result passes a low-pass whose state lives in the shared
// grain data, then is mixed with the input.
void DuskFx::process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    const auto sr = block.sampleRate;
    const auto release = 0.08 + 1.35 * block.knob (Knob::attack);
    const auto kA = static_cast<float> (1.0 - std::exp (-1.0 / (0.004 * sr)));
    const auto kB = static_cast<float> (1.0 - std::exp (-1.0 / (release * sr)));
    const auto s = 1.2f + 5.0f * block.knob (Knob::sens);
    const auto cw = std::clamp (0.92f - 0.82f * block.knob (Knob::warmth), 0.05f, 0.92f);
    const auto wet = block.knob (Knob::mix), dry = 1.0f - wet;

    auto toneL = shared.grain.toneL, toneR = shared.grain.toneR;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto xl = left[i], xr = right[i];
        const auto peak = std::max (std::abs (xl), std::abs (xr));
        fast += (peak - fast) * (fast < peak ? kA : 4.0f * kB);
        slow += (peak - slow) * (slow < peak ? kB : 0.6f * kB);
        // The 1.15 margin keeps steady sound, where both followers agree, from counting as a
        // transient. With fast 0.5, slow 0.2 and sens 0, the transient is 0.27 and the target gain
        // about 0.18.
        const auto transient = std::max (fast - 1.15f * slow, 0.0f);
        const auto target = 1.0f / (1.0f + 14.0f * transient * s);
        gain += (target - gain) * (target < gain ? 2.0f * kA : kB);   // quick dip, slow recovery
        toneL += (gain * xl - toneL) * cw;
        toneR += (gain * xr - toneR) * cw;
        left[i] = xl * dry + toneL * wet;
        right[i] = xr * dry + toneR * wet;
    }
    shared.grain.toneL = toneL;
    shared.grain.toneR = toneR;
}

} // namespace pelun::sulvo::fx
