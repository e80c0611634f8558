// Where a deck track's "filePath" points: user files by absolute path, and the factory samples that
// "factory:" references name, looked up in the factory sample folders.
#pragma once

#include "io/PlatformFolders.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace pelun::sulvo
{

/** The factory sample folders in the order they are searched: "Pelun Audio/Sulvo/FactorySamples"
    in each system data folder ($XDG_DATA_DIRS), "FactorySamples" in the user library, then the
    running plug-in bundle's "FactorySamples" folder (VST3 or LV2 shape). */
std::vector<juce::File> factorySampleFolders();

/** True for a reference that names a factory sample: "factory:" in any letter case. */
bool isFactorySampleReference (const juce::String& path);

/** The file a track's "filePath" names, as a full path; empty when it names none. A "factory:"
    reference becomes the first existing file of its name in the factory folders (a name that is
    empty or holds "..", "/" or "\\" names none); an absolute path is itself; any other text
    (relative, "~/…", "bundle:…") names none, so that nothing depends on the host's working folder. */
juce::String resolveSulvoSampleFile (const juce::String& path);

} // namespace pelun::sulvo
