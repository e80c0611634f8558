// The effect node's 21 algorithms: names, the parameter key and default of each slot, sub-modes.
#pragma once

#include "engine/PatchDescriptors.h"

#include <array>
#include <string_view>

namespace pelun::sulvo::fx
{

enum class FxType : int {
    filter, echo, degrade, shimmer, comb, chorus, space, duck, aiact, autopan, crystals,
    bloom, dusk, prism, bounce, stutter, abyss, eq3, comp, utility, distortion
};
inline constexpr int kNumFxTypes = 21;

struct FxParamKey { std::string_view key; float def; };

/** How a slot's value is found when the plain key and default do not tell all. */
enum class SlotRule {
    plain,
    driveOrGrit,      // degrade p3: "drive", whose default is the stored "grit" (0.30 when absent)
    decayOrSize,      // space p0: "decay" when the module stores it, else the value of "size"
};

/** How the sub-mode comes from the module. */
enum class SubModeRule {
    none,             // leaves the node's sub-mode as it was
    byName,           // field's text at position i of names gives i + 1, anything else 0
    aiactBits,        // "comb" 1 + "crush" 2 + "pump" 4 found in fxSubMode (ignoring case); empty gives 1
    utilityBits,      // phaseInvert + 2 swapLR + 4 mono
};

struct FxAlgorithmInfo
{
    std::string_view name;
    std::array<FxParamKey, 9> slots;
    int numSlots;
    SlotRule slotRule;                 // special reading of one slot
    SubModeRule subModeRule;
    juce::String ModuleDesc::* subModeField;
    std::array<std::string_view, 7> subModeNames;
    bool fadesOwnSubMode;              // changes of its sub-mode are crossfaded by the algorithm itself
};

using SubModeField = juce::String ModuleDesc::*;
inline constexpr SubModeField kNoField = nullptr;

inline constexpr std::array<FxAlgorithmInfo, kNumFxTypes> kFxAlgorithms {{
    { "filter",   {{ { "cutoff", 0.58f }, { "reso", 0.42f }, { "drive", 0.26f }, { "mix", 1.0f } }}, 4,
      SlotRule::plain, SubModeRule::byName, &ModuleDesc::mode, { "bandpass", "highpass", "peaking" }, true },
    { "echo",     {{ { "time", 0.34f }, { "feedback", 0.54f }, { "wobble", 0.30f }, { "mix", 0.48f } }}, 4,
      SlotRule::plain, SubModeRule::none, kNoField, {}, false },
    { "degrade",  {{ { "bits", 0.0f }, { "rate", 0.0f }, { "depth", 0.34f }, { "drive", 0.30f }, { "noise", 0.22f },
                     { "tone", 0.64f }, { "mix", 1.0f } }}, 7,
      SlotRule::driveOrGrit, SubModeRule::byName, &ModuleDesc::degradeMode, { "crush", "vinyl", "vhs" }, false },
    { "shimmer",  {{ { "shimmer", 0.66f }, { "scatter", 0.5f }, { "tone", 0.64f }, { "mix", 0.54f } }}, 4,
      SlotRule::plain, SubModeRule::none, kNoField, {}, false },
    { "comb",     {{ { "tune", 0.5f }, { "decay", 0.64f }, { "damp", 0.42f }, { "mix", 0.56f } }}, 4,
      SlotRule::plain, SubModeRule::none, kNoField, {}, false },
    { "chorus",   {{ { "rate", 0.28f }, { "depth", 0.6f }, { "spread", 0.78f }, { "mix", 0.58f } }}, 4,
      SlotRule::plain, SubModeRule::none, kNoField, {}, false },
    { "space",    {{ { "decay", 0.66f }, { "size", 0.64f }, { "warp", 0.58f }, { "predelay", 0.08f }, { "shimmer", 0.0f },
                     { "damp", 0.38f }, { "lowcut", 0.2f }, { "mod", 0.36f }, { "mix", 0.58f } }}, 9,
      SlotRule::decayOrSize, SubModeRule::byName, &ModuleDesc::reverbMode,
      { "blossom", "mist", "nebula", "plate", "room", "massive", "void" }, true },
    { "duck",     {{ { "rate", 0.34f }, { "depth", 0.58f }, { "glue", 0.34f }, { "width", 0.66f } }}, 4,
      SlotRule::plain, SubModeRule::byName, &ModuleDesc::duckCurve, { "wave", "chop" }, false },
    { "aiact",    {{ { "p1", 0.62f }, { "p2", 0.48f }, { "p3", 0.36f }, { "mix", 0.72f } }}, 4,
      SlotRule::plain, SubModeRule::aiactBits, kNoField, {}, false },
    { "autopan",  {{ { "rate", 0.38f }, { "depth", 0.68f }, { "phase", 1.0f }, { "width", 0.55f } }}, 4,
      SlotRule::plain, SubModeRule::byName, &ModuleDesc::panWave, { "tri", "sqr", "rnd", "orbit" }, false },
    { "crystals", {{ { "time", 0.36f }, { "feedback", 0.56f }, { "tone", 0.72f }, { "mix", 0.56f } }}, 4,
      SlotRule::plain, SubModeRule::byName, &ModuleDesc::fxSubMode, { "fifth", "dual" }, false },
    { "bloom",    {{ { "swell", 0.52f }, { "feedback", 0.54f }, { "damp", 0.38f }, { "mix", 0.58f } }}, 4,
      SlotRule::plain, SubModeRule::none, kNoField, {}, false },
    { "dusk",     {{ { "attack", 0.56f }, { "sens", 0.62f }, { "warmth", 0.42f }, { "mix", 0.86f } }}, 4,
      SlotRule::plain, SubModeRule::none, kNoField, {}, false },
    { "prism",    {{ { "rate", 0.32f }, { "depth", 0.72f }, { "feedback", 0.54f }, { "mix", 0.64f } }}, 4,
      SlotRule::plain, SubModeRule::none, kNoField, {}, false },
    { "bounce",   {{ { "gravity", 0.5f }, { "decay", 0.62f }, { "tone", 0.68f }, { "mix", 0.54f } }}, 4,
      SlotRule::plain, SubModeRule::none, kNoField, {}, false },
    { "stutter",  {{ { "rate", 0.28f }, { "chance", 0.48f }, { "smooth", 0.24f }, { "mix", 0.85f } }}, 4,
      SlotRule::plain, SubModeRule::byName, &ModuleDesc::fxSubMode, { "rev", "chop" }, false },
    { "abyss",    {{ { "sub", 0.64f }, { "drive", 0.34f }, { "lowpass", 0.42f }, { "mix", 0.55f } }}, 4,
      SlotRule::plain, SubModeRule::none, kNoField, {}, false },
    { "eq3",      {{ { "low", 0.5f }, { "mid", 0.5f }, { "high", 0.5f }, { "hpf", 0.0f } }}, 4,
      SlotRule::plain, SubModeRule::none, kNoField, {}, false },
    { "comp",     {{ { "thresh", 0.46f }, { "ratio", 0.38f }, { "drive", 0.28f }, { "makeup", 0.36f } }}, 4,
      SlotRule::plain, SubModeRule::none, kNoField, {}, false },
    { "utility",  {{ { "gain", 0.5f }, { "pan", 0.5f }, { "width", 0.5f }, { "hpf", 0.0f } }}, 4,
      SlotRule::plain, SubModeRule::utilityBits, kNoField, {}, false },
    { "distortion", {{ { "drive", 0.42f }, { "bias", 0.5f }, { "punch", 0.34f }, { "tone", 0.74f }, { "lowcut", 0.14f },
                       { "sub", 0.25f }, { "mix", 1.0f } }}, 7,
      SlotRule::plain, SubModeRule::byName, &ModuleDesc::fxSubMode,
      { "tape", "overdrive", "diode", "fuzz", "fold", "rectify", "scream" }, true },
}};

static_assert (kFxAlgorithms[static_cast<int> (FxType::shimmer)].name == "shimmer", "table and types drifted apart");
static_assert (kFxAlgorithms[static_cast<int> (FxType::distortion)].name == "distortion", "table and types drifted apart");

/** Table index of an algorithm name (exact, case-sensitive); any other name is the filter. */
int fxTypeIndex (std::string_view name) noexcept;

/** The algorithm a module runs: its fxEngine for "fx", its type otherwise ("duck"). */
int fxTypeOf (const ModuleDesc& desc);

/** The module's sub-mode for an algorithm, or -1 when the algorithm has none. */
int fxSubModeOf (const FxAlgorithmInfo& info, const ModuleDesc& desc);

} // namespace pelun::sulvo::fx
