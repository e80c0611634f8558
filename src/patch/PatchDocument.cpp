#include "patch/PatchDocument.h"

#include "io/JsonInput.h"
#include "patch/PatchDecoding.h"

#include <cmath>

namespace pelun::sulvo
{
namespace
{
PatchDecodeResult refused (const juce::String& error)
{
    PatchDecodeResult result;
    result.error = error;
    return result;
}
} // namespace

PatchDecodeResult decodePatchDocument (const juce::var& document)
{
    // JUCE counts arrays as objects too: only a real JSON object is a patch.
    if (document.getDynamicObject() == nullptr)
        return refused ("the patch is not a JSON object");

    PatchDecodeResult result;
    result.ok = true;
    auto& patch = result.patch;

    // A tempo given as text or truth value is no tempo.
    if (const auto& bpm = document["bpm"]; bpm.isDouble() || bpm.isInt() || bpm.isInt64())
        patch.bpm = static_cast<double> (bpm);

    patch.seed = parsePatchSeed (document);

    // Half a graph is no graph: with only one of the two keys the playing patch stays.
    if (document.hasProperty ("modules") && document.hasProperty ("cables"))
    {
        patch.hasGraph = true;
        patch.modules = parseModules (document["modules"]);
        patch.cables = parseCables (document["cables"]);
    }

    if (const auto& harmony = document["harmonyState"]; harmony.getDynamicObject() != nullptr)
        patch.harmonyState = harmony;

    if (const auto& spatial = document["spatial"]; spatial.getDynamicObject() != nullptr)
    {
        if (spatial.hasProperty ("enabled"))
            patch.spatialEnabled = static_cast<bool> (spatial["enabled"]);

        // The framework's conversion (a text gives its leading number); not a number is no value.
        if (const auto intensity = static_cast<double> (spatial["intensity"]);
            spatial.hasProperty ("intensity") && std::isfinite (intensity))
            patch.spatialIntensity = intensity;
    }
    return result;
}

PatchDecodeResult decodePatchDocumentText (const juce::String& text)
{
    const auto parsed = parseUntrustedJson (text);
    if (! parsed.ok)
        return refused (parsed.error);
    return decodePatchDocument (parsed.value);
}

} // namespace pelun::sulvo
