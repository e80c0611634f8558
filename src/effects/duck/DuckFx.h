// The effect node's tempo-locked ducker with a glue compressor and a saturator; it also runs every
// "duck" module.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

namespace pelun::sulvo::fx
{

enum class DuckCurve : int { tight, wave, chop };

/** Knobs: rate, depth, glue, width; subMode is the DuckCurve. Publishes its gain reduction
    as the node's duck meter. */
class DuckFx
{
public:
    enum class Knob { rate, depth, glue, width };
    static constexpr FxAlgorithmInfo info {
        .name = "duck",
        .params = {{ { "rate", 0.34f }, { "depth", 0.58f }, { "glue", 0.34f }, { "width", 0.66f } }},
        .subModeField = &ModuleDesc::duckCurve, .subModeNames = { "wave", "chop" } };
    static_assert (knobsMatchRow (info, Knob::width, "width"), "knobs and row drifted apart");

    /** The phase runs on; only the level follower starts again. */
    void prepare (double) noexcept { envelope = 0.0f; }
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    /** Ducks per second for a rate value. */
    static double rateHz (float rate, bool synced, double bpm) noexcept;

    /** The curve's level (0 ducked .. 1 open) at a phase in cycles. */
    static float curve (int shape, double phase) noexcept;

    double phase() const noexcept { return duckPhase; }

    /** Its gain reduction, 0..1: the node's duck meter. */
    float meterValue() const noexcept { return meter; }
    void report (FxTelemetry& out) const noexcept { out.duck = meter; }

private:
    double duckPhase = 0.0;        // cycles
    int lastEpoch = 0;
    float envelope = 0.0f;
    float meter = 0.0f;
};

} // namespace pelun::sulvo::fx
