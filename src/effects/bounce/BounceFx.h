// The effect node's six-tap ping-pong echo whose taps close in like a bouncing ball.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

#include <array>

namespace pelun::sulvo::fx
{

/** Knobs: gravity (time scale), decay, tone, mix. Even taps on the left, odd on the right;
    the output filter feeds back crossed. */
class BounceFx
{
public:
    enum class Knob { gravity, decay, tone, mix };
    static constexpr FxAlgorithmInfo info {
        .name = "bounce",
        .params = {{ { "gravity", 0.5f }, { "decay", 0.62f }, { "tone", 0.68f }, { "mix", 0.54f } }},
        .lines = FxLines::grain };
    static_assert (knobsMatchRow (info, Knob::mix, "mix"), "knobs and row drifted apart");

    static constexpr std::array<double, 6> tapSeconds { 0.21, 0.36, 0.468, 0.546, 0.602, 0.642 };
    static constexpr std::array<float, 6> tapGains { 0.74f, 0.60f, 0.48f, 0.38f, 0.29f, 0.22f };

    void prepare (double) noexcept {}
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;
};

} // namespace pelun::sulvo::fx
