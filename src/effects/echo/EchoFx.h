// The effect node's ping-pong echo on the shared delay lines.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

namespace pelun::sulvo::fx
{

/** Knobs: time, feedback, wobble, mix. The right tap sits at three quarters of the left
    one and the feedback crosses the channels. */
class EchoFx
{
public:
    enum class Knob { time, feedback, wobble, mix };
    static constexpr FxAlgorithmInfo info {
        .name = "echo",
        .params = {{ { "time", 0.34f }, { "feedback", 0.54f }, { "wobble", 0.30f }, { "mix", 0.48f } }},
        .lines = FxLines::main };
    static_assert (knobsMatchRow (info, Knob::mix, "mix"), "knobs and row drifted apart");

    /** A prepare leaves the smoothed time where it was. */
    void prepare (double) noexcept {}
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    /** Left delay in seconds that a time value asks for, before smoothing and wobble. */
    static double targetSeconds (float p0, bool synced, double bpm) noexcept;

private:
    double timeSec = 0.36;       // smoothed left delay; taken over unsmoothed on first use
    bool timeReady = false;
};

} // namespace pelun::sulvo::fx
