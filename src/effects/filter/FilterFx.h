// The effect node's state-variable filter (low-pass, band-pass, high-pass, peaking) with drive.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"
#include "dsp/StateVariableFilter.h"

#include <array>

namespace pelun::sulvo::fx
{

enum class FilterMode : int { lowpass, bandpass, highpass, peaking };

/** Knobs: cutoff, reso, drive, mix; subMode is the FilterMode. A mode change crossfades
    between the outputs of the one running filter, so the old mode never restarts from silence. */
class FilterFx
{
public:
    enum class Knob { cutoff, reso, drive, mix };
    static constexpr FxAlgorithmInfo info {
        .name = "filter",
        .params = {{ { "cutoff", 0.58f }, { "reso", 0.42f }, { "drive", 0.26f }, { "mix", 1.0f } }},
        .subModeField = &ModuleDesc::mode,
        .subModeNames = { "bandpass", "highpass", "peaking" }, .fadesOwnSubMode = true };
    static_assert (knobsMatchRow (info, Knob::mix, "mix"), "knobs and row drifted apart");
    static constexpr int numModes = 4;

    void prepare (double) noexcept { reset(); }

    /** After a prepare: silent filter state, and the next block takes its mode at once. */
    void reset() noexcept
    {
        svf = {};
        ready = false;
        fading = false;
    }

    void process (const FxBlock& block, float* left, float* right, int numSamples) noexcept;
    void process (FxShared&, const FxBlock& block, float* left, float* right, int numSamples) noexcept
    {
        process (block, left, right, numSamples);
    }

    bool isFading() const noexcept { return fading; }

    /** Cutoff in Hz of a cutoff value 0..1, before the clamp below Nyquist. */
    static double cutoffHz (float cutoff) noexcept;

private:
    void takeMode (int requested, const FxBlock& block) noexcept;

    std::array<dsp::SvfState, 2> svf {};
    int mode = 0;
    std::array<float, numModes> fadeFrom {};   // amplitude of each mode when the fade began
    bool ready = false, fading = false;
    float fadePos = 0.0f, fadeLength = 1.0f;   // samples
};

} // namespace pelun::sulvo::fx
