// The effect node's six-stage modulated phaser with feedback.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

#include <array>

namespace pelun::sulvo::fx
{

/** Knobs: rate, depth, feedback, mix. The right channel's sweep is a quarter cycle ahead. */
class PrismFx
{
public:
    enum class Knob { rate, depth, feedback, mix };
    static constexpr FxAlgorithmInfo info {
        .name = "prism",
        .params = {{ { "rate", 0.32f }, { "depth", 0.72f }, { "feedback", 0.54f }, { "mix", 0.64f } }} };
    static_assert (knobsMatchRow (info, Knob::mix, "mix"), "knobs and row drifted apart");

    /** The sweep's phase runs on; the stages start silent. */
    void prepare (double) noexcept
    {
        stages = {};
        feedback = {};
    }
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    /** Sweeps per second for a rate value. */
    static double rateHz (float rate, bool synced, double bpm) noexcept;
    /** All-pass corner in Hz at a sweep position v (-1..1) and depth. */
    static double cornerHz (float depth, float v) noexcept;

private:
    double phase = 0.0;   // cycles
    std::array<std::array<float, 6>, 2> stages {};
    std::array<float, 2> feedback {};
};

} // namespace pelun::sulvo::fx
