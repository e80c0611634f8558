// The effect node's LFO panner: five wave shapes, one a moving stereo image from short modulated
// delays, and an optional mono bass.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

#include <atomic>

namespace pelun::sulvo::fx
{

enum class PanWave : int { sine, triangle, square, random, orbit };

/** Knobs: rate, depth, phase (lane offset), width; subMode is the PanWave. Publishes the
    position as the node's pan position. */
class AutopanFx
{
public:
    enum class Knob { rate, depth, phase, width };
    static constexpr FxAlgorithmInfo info {
        .name = "autopan",
        .params = {{ { "rate", 0.38f }, { "depth", 0.68f }, { "phase", 1.0f }, { "width", 0.55f } }},
        .subModeField = &ModuleDesc::panWave,
        .subModeNames = { "tri", "sqr", "rnd", "orbit" } };
    static_assert (knobsMatchRow (info, Knob::width, "width"), "knobs and row drifted apart");

    /** Sizes and clears the short lines and the filters; phases and the random state run on. */
    void prepare (double sampleRate);
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    /** Message thread: the module's mono bass. */
    void sync (const ModuleDesc& desc) noexcept { setBassMono (desc.bassMono); }
    void setBassMono (bool on) noexcept { monoBass.store (on); }

    /** The pan position, -1..1: the node's pan position. */
    float panPosition() const noexcept { return position; }
    void report (FxTelemetry& out) const noexcept { out.pan = position; }

    /** Sweeps per second for a rate value. */
    static double rateHz (float rate, bool synced, double bpm) noexcept;

private:
    double phase = 0.0, orbitPhase = 0.0;     // cycles
    float randomTarget = 0.0f, randomValue = 0.0f;
    int randomStep = -1;                      // draws a target on the first sample
    float bassLowL = 0.0f, bassLowR = 0.0f;
    float orbitLowL = 0.0f, orbitLowR = 0.0f;
    StereoDelayLines shortLines;              // 45 ms, at least 256 samples
    float position = 0.0f;
    std::atomic<bool> monoBass { false };
};

} // namespace pelun::sulvo::fx
