// The effect node's slice repeater.
#pragma once

#include "dsp/PrefaultedFloats.h"
#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

#include <array>
#include <vector>

namespace pelun::sulvo::fx
{

enum class StutterMode : int { repeat, reverse, chop };

/** Knobs: rate (slice length), chance per slice, smooth (fade), mix; subMode is the
    StutterMode. At each slice boundary it decides whether the next slice repeats the last one. */
class StutterFx
{
public:
    enum class Knob { rate, chance, smooth, mix };
    static constexpr FxAlgorithmInfo info {
        .name = "stutter",
        .params = {{ { "rate", 0.28f }, { "chance", 0.48f }, { "smooth", 0.24f }, { "mix", 0.85f } }},
        .subModeField = &ModuleDesc::fxSubMode, .subModeNames = { "rev", "chop" } };
    static_assert (knobsMatchRow (info, Knob::mix, "mix"), "knobs and row drifted apart");

    static constexpr std::array<double, 5> sliceBeats { 0.0625, 0.125, 0.25, 0.375, 0.5 };

    /** Sizes and clears the slice buffers (1.2 s); the slice counter runs on. Allocates. */
    void prepare (double sampleRate);
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    /** Slice length in samples for a block's settings and a buffer length. */
    static int sliceSamples (const FxBlock& block, int bufferLength) noexcept;

    bool isStuttering() const noexcept { return stuttering; }

private:
    dsp::PrefaultedFloats bufferL, bufferR;
    int length = 0;
    int writeIndex = 0, readIndex = 0;
    double counter = 0.0;     // samples into the slice
    bool stuttering = false;
};

} // namespace pelun::sulvo::fx
