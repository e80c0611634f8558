// What the effect slot knows of one algorithm: its name, the module parameter key and default of
// each knob, and how its sub-mode comes from the module. Each algorithm folder holds its own row.
#pragma once

#include "patch/ParamInfo.h"
#include "patch/PatchDescriptors.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace pelun::sulvo::fx
{

inline constexpr std::size_t kMaxFxSlots = 9;

using SubModeField = juce::String ModuleDesc::*;

/** The node's shared delay lines an algorithm reads and writes. A node makes them when the first
    algorithm that uses them is chosen, so one that never runs such an algorithm holds none. */
enum class FxLines : unsigned char { none = 0, main = 1, grain = 2 };

struct FxAlgorithmInfo;

/** A knob's value for a module, where the plain key and default do not tell all (message thread). */
using KnobBinding = float (*) (const FxAlgorithmInfo& row, const ModuleDesc& desc, std::size_t knob);

/** The sub-mode of a module, for an algorithm that decodes its own (message thread). */
using SubModeDecoder = int (*) (const ModuleDesc& desc);

struct FxAlgorithmInfo
{
    std::string_view name;
    std::array<ParamInfo, kMaxFxSlots> params {};
    int numParams = 4;
    KnobBinding bindKnob = nullptr;                // none: params[key], else the default
    // The sub-mode: decodeSubMode where given; else the text of subModeField at position i of
    // subModeNames gives i + 1 and any other text 0; with neither, the node's sub-mode stays.
    SubModeDecoder decodeSubMode = nullptr;
    SubModeField subModeField = nullptr;
    std::array<std::string_view, 7> subModeNames {};
    bool fadesOwnSubMode = false;                  // changes of its sub-mode are crossfaded by the algorithm itself
    FxLines lines = FxLines::none;                 // the shared lines its process uses
};

/** Whether an algorithm's knob enum and its row agree: the last knob sits in the row's last slot
    and names its key. */
template <class Knob>
constexpr bool knobsMatchRow (const FxAlgorithmInfo& row, Knob last, std::string_view key) noexcept
{
    const auto slot = static_cast<std::size_t> (last);
    return static_cast<int> (slot) == row.numParams - 1 && row.params[slot].key == key;
}

/** The plain reading of a knob: the module's stored value (or the row's default) plus its modulation. */
float plainKnob (const FxAlgorithmInfo& row, const ModuleDesc& desc, std::size_t knob);

} // namespace pelun::sulvo::fx
