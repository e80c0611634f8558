// The effect node's comb filter, tuned to a note of the current chord.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

namespace pelun::sulvo::fx
{

/** Knobs: tune (which chord note), decay, damp, mix. A retune glides the delay over 24 ms. */
class CombFx
{
public:
    enum class Knob { tune, decay, damp, mix };
    static constexpr FxAlgorithmInfo info {
        .name = "comb",
        .params = {{ { "tune", 0.5f }, { "decay", 0.64f }, { "damp", 0.42f }, { "mix", 0.56f } }},
        .lines = FxLines::main };
    static_assert (knobsMatchRow (info, Knob::mix, "mix"), "knobs and row drifted apart");

    void prepare (double) noexcept { resetTuning(); }
    /** The next block takes its delay at once (after a prepare). */
    void resetTuning() noexcept { ready = false; fadePos = 1.0f; }

    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    /** Frequency in Hz the comb rings at for a tune value and a chord. */
    static double tunedHz (float p0, const FxChord& chord) noexcept;

    /** Delay in samples for that frequency: at least 16 samples (1/3000 s below 48 kHz), at most 1/20 s. */
    static double delaySamples (double hz, double sampleRate) noexcept;

private:
    double delay = 120.0, previousDelay = 120.0;   // samples
    float fadePos = 1.0f;                          // 0..1 through a retune
    bool ready = false;
};

} // namespace pelun::sulvo::fx
