// Decoders from the page's patch JSON to patch descriptors. They never fail: every missing,
// mistyped or out-of-range value becomes its default or is clamped.
#pragma once

#include "patch/PatchDescriptors.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace pelun::sulvo
{

/** Voice of each drum pad whose "voiceType" is missing or empty, by the pad's array index. */
inline constexpr std::array<std::string_view, ModuleDesc::maxDrumPads> kFallbackVoices {
    "kick", "snare", "clap", "chat", "perc", "ohat", "rim", "tom", "shaker", "sub808"
};

std::vector<ModuleDesc> parseModules (const juce::var& modules);
std::vector<CableDesc> parseCables (const juce::var& cables);
ChordState parseChord (const juce::var& chord);

/** The patch's "seed": a positive integer, else 0 (no seed: the nodes seed themselves). */
std::uint64_t parsePatchSeed (const juce::var& patch);

} // namespace pelun::sulvo
