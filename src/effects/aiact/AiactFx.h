// The effect node's compact multi-effect: comb or band-pass, crusher or modulated delay, and pump,
// chosen by a bit set.
#pragma once

#include "dsp/StateVariableFilter.h"
#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

#include <array>

namespace pelun::sulvo::fx
{

/** Knobs: pitch ("p1"), character ("p2"), drive and pump ("p3"), mix; subMode bits: comb 1,
    crush 2, pump 4. Runs on the shared delay lines, feedback state and sample-and-hold. */
class AiactFx
{
public:
    enum class Knob { pitch, character, drivePump, mix };
    static constexpr int combBit = 1, crushBit = 2, pumpBit = 4;

    /** The bits of the stages named in fxSubMode (ignoring case); an empty text is the comb alone. */
    static int decodeSubMode (const ModuleDesc& desc)
    {
        const auto& text = desc.fxSubMode;
        if (text.isEmpty())
            return combBit;
        return (text.containsIgnoreCase ("comb") ? combBit : 0) + (text.containsIgnoreCase ("crush") ? crushBit : 0)
             + (text.containsIgnoreCase ("pump") ? pumpBit : 0);
    }

    static constexpr FxAlgorithmInfo info {
        .name = "aiact",
        .params = {{ { "p1", 0.62f }, { "p2", 0.48f }, { "p3", 0.36f }, { "mix", 0.72f } }},
        .decodeSubMode = &decodeSubMode, .lines = FxLines::main };
    static_assert (knobsMatchRow (info, Knob::mix, "mix"), "knobs and row drifted apart");

    void prepare (double) noexcept
    {
        bandPass = {};
        pumpPhase = 0.0;
    }
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    /** Frequency in Hz of the chord note a pitch value picks. */
    static double tunedHz (float p0, const FxChord& chord) noexcept;

private:
    std::array<dsp::SvfState, 2> bandPass {};
    double pumpPhase = 0.0;       // cycles
};

} // namespace pelun::sulvo::fx
