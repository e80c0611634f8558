// The effect node's octave-up shimmer: two-grain pitch shifters in a feedback loop into a reverb.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"
#include "effects/shimmer/ShimmerReverb.h"

#include <array>

namespace pelun::sulvo::fx
{

/** Knobs: shimmer, scatter, tone, mix. */
class ShimmerFx
{
public:
    enum class Knob { shimmer, scatter, tone, mix };
    static constexpr FxAlgorithmInfo info {
        .name = "shimmer",
        .params = {{ { "shimmer", 0.66f }, { "scatter", 0.5f }, { "tone", 0.64f }, { "mix", 0.54f } }},
        .lines = FxLines::main };
    static_assert (knobsMatchRow (info, Knob::mix, "mix"), "knobs and row drifted apart");

    /** Samples processed at a time: the size of the dry scratch. */
    static constexpr int chunkSize = 4096;

    /** Sets the reverb's rate and clears the grain state. Allocates: message thread only. */
    void prepare (double sampleRate);

    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    /** The first grain's length in samples for a scatter value p1; the second grain is up to 1.42
        times longer, and the taps read back at most 1.45 times that, all inside the line. */
    static double grainLength (float p1, double sampleRate, int lineLength) noexcept;

private:
    void processChunk (FxShared& shared, const FxBlock& block, float* left, float* right, int n) noexcept;

    double phase1 = 0.0, phase2 = 0.0;         // grain phases, cycles
    float outL = 0.0f, outR = 0.0f;            // tone filter state
    ShimmerReverb reverb;
    std::array<float, chunkSize> dryL {}, dryR {};
};

} // namespace pelun::sulvo::fx
