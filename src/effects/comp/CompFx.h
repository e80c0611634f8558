// The effect node's peak compressor with drive.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

#include "dsp/simd/Lanes.h"

namespace pelun::sulvo::fx
{

/** Knobs: threshold (-42..0 dB), ratio (1.5..12), drive, makeup (-4.5..+13.5 dB). Its gain
    reduction is the node's duck meter (18 dB full scale). */
class CompFx
{
public:
    enum class Knob { thresh, ratio, drive, makeup };
    static constexpr FxAlgorithmInfo info {
        .name = "comp",
        .params = {{ { "thresh", 0.46f }, { "ratio", 0.38f }, { "drive", 0.28f }, { "makeup", 0.36f } }} };
    static_assert (knobsMatchRow (info, Knob::makeup, "makeup"), "knobs and row drifted apart");

    void prepare (double) noexcept { envelope = meterDb = 0.0f; }
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    /** Compresses a block in place; returns the meter 0..1. */
    float compress (const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    /** The gain for four envelope values: within 2e-6 (relative) of 10^(-reduction / 20). */
    static simd::Lanes<float, 4> gainOf (simd::Lanes<float, 4> env, float thresholdDb, float slope) noexcept;
    /** The reduction in dB for an envelope value. */
    static float reductionDb (float env, float thresholdDb, float slope) noexcept;

    static float thresholdDb (float thresh) noexcept { return 42.0f * thresh - 42.0f; }
    static float ratio (float ratio) noexcept { return 1.5f + 10.5f * ratio; }

    /** Its gain reduction, 0..1 (18 dB full scale): the node's duck meter. */
    float meterValue() const noexcept { return meter; }
    void report (FxTelemetry& out) const noexcept { out.duck = meter; }

private:
    static constexpr int kCompRun = 128;   // a multiple of four
    float envelope = 0.0f;
    float meterDb = 0.0f;     // held largest reduction, decaying per block
    float meter = 0.0f;
};

} // namespace pelun::sulvo::fx
