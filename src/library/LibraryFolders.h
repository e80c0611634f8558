// The user library's folder and where each of its files lies.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo
{

/** The user library (userLibraryFolder()); with create set it is made with its parents. Readers
    pass false, so that looking at the library never leaves a folder behind. */
juce::File resolveSulvoDataDir (bool create);

/** For writing, always "SavedPatches.json" in the library (which is created). For reading, the
    first existing file of "SavedPatches.json", "SavedActs.json" and the older library's
    "Acts/SavedActs.json" beside it; the last whether or not it exists. Older files are read where
    they lie and never moved, so the first save writes the current name beside them. */
juce::File resolveSavedPatchesFile (bool forWriting);

juce::File resolveImportedPatchesFile (bool create);
juce::File resolveFavoritesFile (bool create);
juce::File resolveMidiMappingsFile (bool create);
juce::File resolveLastSessionFile (bool create);

/** One sub-folder per installed pack; with create set, made with the library. */
juce::File resolvePacksDir (bool create);

/** The flat folder of the audio files that imports and the deck write; made like "Packs". */
juce::File resolveSamplesDir (bool create);

} // namespace pelun::sulvo
