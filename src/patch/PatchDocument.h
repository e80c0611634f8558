// The page's whole patch document ("bpm", "seed", "modules", "cables", "harmonyState", "spatial"),
// decoded once for every road it arrives by: the host's state and the page's load.
#pragma once

#include "patch/PatchDescriptors.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace pelun::sulvo
{

/** One patch document as the engine applies it. A key the document lacks, or holds in a form that
    says nothing, is absent here and leaves the engine's value alone. */
struct PatchDesc
{
    std::optional<double> bpm;                 // "bpm" when a number; the engine clamps it
    std::uint64_t seed = 0;                    // "seed" when a positive integer, else 0: no seed
    bool hasGraph = false;                     // "modules" and "cables" both present: the graph is replaced
    std::vector<ModuleDesc> modules;
    std::vector<CableDesc> cables;
    juce::var harmonyState;                    // "harmonyState" when an object, else void
    std::optional<bool> spatialEnabled;        // "spatial"."enabled"
    std::optional<double> spatialIntensity;    // "spatial"."intensity", finite; clamped where it is stored

    bool hasHarmonyState() const noexcept { return harmonyState.getDynamicObject() != nullptr; }
};

struct PatchDecodeResult
{
    bool ok = false;
    juce::String error;                        // English, empty when ok
    PatchDesc patch;                           // empty unless ok
};

/** A parsed document; anything but a JSON object is refused. */
PatchDecodeResult decodePatchDocument (const juce::var& document);

/** Text through the JSON door, then as above. */
PatchDecodeResult decodePatchDocumentText (const juce::String& text);

} // namespace pelun::sulvo
