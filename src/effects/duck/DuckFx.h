// The effect node's tempo-locked ducker with a glue compressor and a saturator; it also runs every
// "duck" module.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

namespace pelun::sulvo::fx
{

enum class DuckCurve : int { tight, wave, chop };

/** p0 rate, p1 depth, p2 glue, p3 width; subMode is the DuckCurve. Publishes its gain reduction
    as the node's duck meter. */
class DuckFx
{
public:
    static constexpr FxAlgorithmInfo info {
        .name = "duck", .type = FxType::duck,
        .params = {{ { "rate", 0.34f }, { "depth", 0.58f }, { "glue", 0.34f }, { "width", 0.66f } }},
        .subModeRule = SubModeRule::byName, .subModeField = &ModuleDesc::duckCurve, .subModeNames = { "wave", "chop" } };

    /** The phase runs on; only the level follower starts again. */
    void prepare (double) noexcept { envelope = 0.0f; }
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    /** Ducks per second for a rate value. */
    static double rateHz (float p0, bool synced, double bpm) noexcept;

    /** The curve's level (0 ducked .. 1 open) at a phase in cycles. */
    static float curve (int shape, double phase) noexcept;

    double phase() const noexcept { return duckPhase; }

private:
    double duckPhase = 0.0;        // cycles
    int lastEpoch = 0;
    float envelope = 0.0f;
};

} // namespace pelun::sulvo::fx
