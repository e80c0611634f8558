// The effect node's LFO panner: five wave shapes, one a moving stereo image from short modulated
// delays, and an optional mono bass.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

namespace pelun::sulvo::fx
{

enum class PanWave : int { sine, triangle, square, random, orbit };

/** p0 rate, p1 depth, p2 phase (lane offset), p3 width; subMode is the PanWave. Publishes the
    position as the node's pan position. */
class AutopanFx
{
public:
    static constexpr FxAlgorithmInfo info {
        .name = "autopan", .type = FxType::autopan,
        .params = {{ { "rate", 0.38f }, { "depth", 0.68f }, { "phase", 1.0f }, { "width", 0.55f } }},
        .subModeRule = SubModeRule::byName, .subModeField = &ModuleDesc::panWave,
        .subModeNames = { "tri", "sqr", "rnd", "orbit" } };

    /** Sizes and clears the short lines and the filters; phases and the random state run on. */
    void prepare (double sampleRate);
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    /** Sweeps per second for a rate value. */
    static double rateHz (float p0, bool synced, double bpm) noexcept;

private:
    double phase = 0.0, orbitPhase = 0.0;     // cycles
    float randomTarget = 0.0f, randomValue = 0.0f;
    int randomStep = -1;                      // draws a target on the first sample
    float bassLowL = 0.0f, bassLowR = 0.0f;
    float orbitLowL = 0.0f, orbitLowR = 0.0f;
    StereoDelayLines shortLines;              // 45 ms, at least 256 samples
};

} // namespace pelun::sulvo::fx
