// The effect node's worn media: tape, bit crusher, vinyl and VHS.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

namespace pelun::sulvo::fx
{

enum class DegradeMode : int { tape, crush, vinyl, vhs };

/** p0 bits, p1 rate, p2 depth (wow and flutter), p3 drive, p4 noise, p5 tone, p6 mix; subMode is
    the DegradeMode. Wow and flutter read the shared lines 10 ms behind, and the dry signal is read
    there too, so the mix stays aligned. */
class DegradeFx
{
public:
    static constexpr FxAlgorithmInfo info {
        .name = "degrade", .type = FxType::degrade,
        .params = {{ { "bits", 0.0f }, { "rate", 0.0f }, { "depth", 0.34f }, { "drive", 0.30f }, { "noise", 0.22f },
                     { "tone", 0.64f }, { "mix", 1.0f } }}, .numParams = 7,
        .slotRule = SlotRule::driveOrGrit, .subModeRule = SubModeRule::byName, .subModeField = &ModuleDesc::degradeMode,
        .subModeNames = { "crush", "vinyl", "vhs" } };

    /** The media state runs on across a prepare (the shared lines and hold are cleared there). */
    void prepare (double) noexcept {}
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    /** Quantisation levels for a bits value (32768 when off). */
    static double levels (float p0) noexcept;
    /** Sample-and-hold step per sample for a rate value (1 when off). */
    static double holdStep (float p1, double sampleRate) noexcept;

    /** Samples rendered per pass, at most 128; 1 renders strictly sample by sample. */
    void setRunLength (int samples) noexcept { runLength = samples; }

private:
    int runLength = 128;
    double wowPhase = 0.0, flutterPhase = 0.0;   // cycles
    float envelope = 0.0f;
    float dropout = 1.0f;
    float crackleL = 0.0f, crackleR = 0.0f;
    float hissL = 0.0f, hissR = 0.0f;
    float rumble = 0.0f;
    float lowCutL = 0.0f, lowCutR = 0.0f;
    float tone1L = 0.0f, tone1R = 0.0f, tone2L = 0.0f, tone2R = 0.0f;
};

} // namespace pelun::sulvo::fx
