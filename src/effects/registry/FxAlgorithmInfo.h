// What the effect slot knows of one algorithm: its name, the module parameter key and default of
// each slot, and how its sub-mode comes from the module. Each algorithm folder holds its own row.
#pragma once

#include "patch/ParamInfo.h"
#include "patch/PatchDescriptors.h"

#include <array>
#include <string_view>

namespace pelun::sulvo::fx
{

enum class FxType : int {
    filter, echo, degrade, shimmer, comb, chorus, space, duck, aiact, autopan, crystals,
    bloom, dusk, prism, bounce, stutter, abyss, eq3, comp, utility, distortion
};
inline constexpr int kNumFxTypes = 21;
inline constexpr std::size_t kMaxFxSlots = 9;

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

using SubModeField = juce::String ModuleDesc::*;

struct FxAlgorithmInfo
{
    std::string_view name;
    FxType type = FxType::filter;                  // its index in the slot's table
    std::array<ParamInfo, kMaxFxSlots> params {};
    int numParams = 4;
    SlotRule slotRule = SlotRule::plain;           // special reading of one slot
    SubModeRule subModeRule = SubModeRule::none;
    SubModeField subModeField = nullptr;
    std::array<std::string_view, 7> subModeNames {};
    bool fadesOwnSubMode = false;                  // changes of its sub-mode are crossfaded by the algorithm itself
};

} // namespace pelun::sulvo::fx
