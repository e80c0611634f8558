// Installed packs in the library's "Packs" folder.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo
{

/** Deletes the pack folder packsDir/id with everything in it. The id is trimmed and must name a
    direct sub-folder of packsDir: an empty id, ".", or one holding "..", a slash or a backslash is
    refused, and so is an entry that is a symbolic link. Links inside the pack are removed as links,
    never followed. False when refused, when there is no such folder, or when anything stays. */
bool deleteInstalledPack (const juce::File& packsDir, const juce::String& id);

} // namespace pelun::sulvo
