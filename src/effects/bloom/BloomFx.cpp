// The effect node's bloom.
#include "effects/bloom/BloomFx.h"

#include "effects/shared/GrainFeedback.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fx
{

// At 48 kHz a swell of 0.52 gives 0.5336 s, about 25613 samples. The upper limit leaves 512
// samples of the line unused.
double BloomFx::baseSamples (float swell, double sampleRate, int lineLength) noexcept
{
    const auto b = (0.18 + 0.68 * swell) * sampleRate;
    return b < 2048.0 ? 2048.0 : std::min (b, static_cast<double> (lineLength - 512));
}

void BloomFx::process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    auto& g = shared.grain;
    const auto len = g.lines.length();
    // With 4096 samples or more, the upper limit in baseSamples is at least 3584 and so stays
    // above its floor of 2048.
    if (numSamples < 1 || len < 4096)
        return;

    const auto B = baseSamples (block.knob (Knob::swell), block.sampleRate, len);
    const auto half = 0.5 * B;
    const auto G = std::max (half, 512.0);
    // The phase crosses one cycle in G samples while the delay falls by G. The longest read, on
    // the right at phase 0, is G + half = B, which fits the line.
    const auto step = 1.0 / G;
    const auto D = 0.3333 * B;
    // Feedback runs from 0.14 to 0.68 over the knob, below unity.
    GrainFeedback loop { .tapL = D, .tapR = half, .stepL = step, .stepR = step,
                         .feedback = std::min (0.72f, 0.14f + 0.54f * block.knob (Knob::feedback)),
                         .tone = std::clamp (1.0f - 0.86f * block.knob (Knob::damp), 0.05f, 0.9f),
                         .mix = equalPowerMix (block.knob (Knob::mix)) };
    loop.mix.wet *= 1.15f;

    // A grain's delay shrinks by one sample per sample: it reads at twice the speed.
    runGrainFeedback (g, loop, [G, D] (double ph) { return (1.0 - ph) * G + D; },
                      [G, half] (double ph) { return (1.0 - ph) * G + half; },
                      [] (float grain, float tap) { return 0.65f * grain + 0.45f * tap; }, left, right, numSamples);
}

} // namespace pelun::sulvo::fx
