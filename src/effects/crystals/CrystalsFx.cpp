// The effect node's crystals.
#include "effects/crystals/CrystalsFx.h"

#include "effects/shared/GrainFeedback.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::fx
{

// Runs stereo grain echoes with feedback on the shared grain lines. grainSamples turns the time
// knob, or the synced length, into the left grain's length in samples; process derives the right
// length, the phase steps and the loop gains from it and hands them to runGrainFeedback.
double CrystalsFx::grainSamples (const FxBlock& block, int lineLength) noexcept
{
    const auto seconds = block.synced ? std::clamp (syncedLengthSeconds (block.knob (Knob::time), block.bpm), 0.08, 1.4)
                                      : 0.12 + 0.72 * block.knob (Knob::time);
    const auto samples = seconds * block.sampleRate;
    return samples < 1024.0 ? 1024.0 : std::min (samples, static_cast<double> (lineLength - 256));
}

void CrystalsFx::process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    auto& g = shared.grain;
    const auto len = g.lines.length();
    // With at least 2048 samples of line, the upper limit in grainSamples (length - 256) stays
    // above its floor of 1024.
    if (numSamples < 1 || len < 2048)
        return;

    const auto I = grainSamples (block, len);
    const auto J = 0.75 * I;
    const auto mode = block.subMode;
    // Delay growth in samples per sample: mode 0 uses 2 on both sides, mode 1 uses 3, mode 2 uses
    // 2 left and 3 right. Against a write position advancing by one, 2 reads back one sample per
    // sample and 3 reads back two.
    const auto r0 = mode == 1 ? 3.0 : 2.0;
    const auto r1 = mode == 0 ? 2.0 : 3.0;
    const auto tone = block.knob (Knob::tone);
    GrainFeedback loop { .tapL = I, .tapR = J, .stepL = r0 / I, .stepR = r1 / J,
                         .feedback = std::clamp (0.68f * block.knob (Knob::feedback), 0.0f, 0.74f),
                         .tone = std::clamp (0.08f + 0.86f * tone * tone, 0.06f, 0.94f),
                         .mix = equalPowerMix (block.knob (Knob::mix)) };
    loop.mix.wet *= 1.15f;

    // A grain's delay grows by its rate per sample: it reads backwards.
    runGrainFeedback (g, loop, [I] (double ph) { return ph * I; }, [J] (double ph) { return ph * J; },
                      [] (float grain, float) { return grain; }, left, right, numSamples);
}

} // namespace pelun::sulvo::fx
