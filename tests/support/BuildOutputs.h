// Where the tests find what the build made: the plug-in bundles and the tools.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo::test
{

/** The build tree the tests run from (CTest passes it); the current folder's "build" otherwise. */
inline juce::File buildTree()
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("SULVO_BINARY_DIR", {});
    return dir.isNotEmpty() ? juce::File (dir) : juce::File::getCurrentWorkingDirectory().getChildFile ("build");
}

/** The built bundle of one build in one format ("VST3" or "LV2"), or a file that does not exist
    when the plug-ins were not built. */
inline juce::File builtBundle (bool effect, const juce::String& format)
{
    const auto target = juce::String (effect ? "SulvoFX" : "Sulvo");
    const auto bundle = juce::String (effect ? "Sulvo FX." : "Sulvo.") + format.toLowerCase();
    const auto artefacts = buildTree().getChildFile ("plugins").getChildFile (target + "_artefacts");

    for (const auto& config : artefacts.findChildFiles (juce::File::findDirectories, false))
        if (const auto candidate = config.getChildFile (format).getChildFile (bundle); candidate.isDirectory())
            return candidate;
    return artefacts.getChildFile ("none").getChildFile (bundle);
}

/** The built VST3 bundle of one build, or a file that does not exist when the plug-ins were not built. */
inline juce::File builtVst3Bundle (bool effect)
{
    return builtBundle (effect, "VST3");
}

inline juce::File builtTool (const char* name)
{
    return buildTree().getChildFile ("tools").getChildFile (name);
}

} // namespace pelun::sulvo::test
