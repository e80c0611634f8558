// The effect node's worn media: tape, bit crusher, vinyl and VHS.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"
#include "patch/EffectiveKnob.h"

namespace pelun::sulvo::fx
{

enum class DegradeMode : int { tape, crush, vinyl, vhs };

/** Knobs: bits, rate, depth (wow and flutter), drive, noise, tone, mix; subMode is the DegradeMode. Wow and flutter read the shared lines 10 ms behind, and the dry signal is read
    there too, so the mix stays aligned. */
class DegradeFx
{
public:
    enum class Knob { bits, rate, depth, drive, noise, tone, mix };

    /** "drive" defaults to the module's stored "grit" (the row's default when it has none). */
    static float bindKnob (const FxAlgorithmInfo& row, const ModuleDesc& desc, std::size_t knob)
    {
        if (knob != static_cast<std::size_t> (Knob::drive))
            return plainKnob (row, desc, knob);
        const auto grit = desc.params.find ("grit");
        const auto& [key, def] = row.params[knob];
        return effectiveKnob (desc, key, grit != desc.params.end() ? grit->second : def);
    }

    static constexpr FxAlgorithmInfo info {
        .name = "degrade",
        .params = {{ { "bits", 0.0f }, { "rate", 0.0f }, { "depth", 0.34f }, { "drive", 0.30f }, { "noise", 0.22f },
                     { "tone", 0.64f }, { "mix", 1.0f } }}, .numParams = 7,
        .bindKnob = &bindKnob, .subModeField = &ModuleDesc::degradeMode,
        .subModeNames = { "crush", "vinyl", "vhs" }, .lines = FxLines::main };
    static_assert (knobsMatchRow (info, Knob::mix, "mix"), "knobs and row drifted apart");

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
    /** What runs on from block to block: the wow and flutter, the follower, dropout and noise
        memories, and the filters. */
    struct MediaState
    {
        double wowPhase = 0.0, flutterPhase = 0.0;   // cycles
        float envelope = 0.0f;
        float dropout = 1.0f;
        float crackleL = 0.0f, crackleR = 0.0f;
        float hissL = 0.0f, hissR = 0.0f;
        float rumble = 0.0f;
        float lowCutL = 0.0f, lowCutR = 0.0f;
        float tone1L = 0.0f, tone1R = 0.0f, tone2L = 0.0f, tone2R = 0.0f;
    };
    struct Settings;
    struct RunScratch;

    // The coefficient step, once per block, then the stages of a run and of a sample.
    Settings settings (const FxBlock& block, int lineLength) const noexcept;
    template <class V>
    static void saturate (const Settings& s, V a, V b, V& yl, V& yr) noexcept;
    static void modulationRun (const Settings& s, MediaState& st, RunScratch& r, int count) noexcept;
    static void tapRun (const Settings& s, StereoDelayLines& lines, RunScratch& r, const float* left, const float* right,
                        int count) noexcept;
    static void crushSample (const Settings& s, HeldSample& held, dsp::SeededRandom& rng, float& a, float& b) noexcept;
    static void addNoise (const Settings& s, MediaState& st, dsp::SeededRandom& rng, float eg, double flutterNow, float& yl,
                          float& yr) noexcept;

    int runLength = 128;
    MediaState media;
};

} // namespace pelun::sulvo::fx
