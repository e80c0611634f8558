// The library's folder, its documents by name and the older places of the saved patches.
#include "library/LibraryFolders.h"

#include "io/PlatformFolders.h"

namespace pelun::sulvo
{

namespace
{
// Maps the library's documents and sub-folders to paths under one root folder, which a caller may
// ask to have created on the way. Files themselves are not created here, just the folders that
// will hold them. Saved patches differ: reading searches older places too, while writing has one
// fixed target.
juce::File libraryChild (const char* name, bool create)
{
    return resolveSulvoDataDir (create).getChildFile (name);
}

juce::File libraryFolderChild (const char* name, bool create)
{
    const auto folder = libraryChild (name, create);
    // The library above it was already made by the call before.
    if (create)
        folder.createDirectory();
    return folder;
}
} // namespace

juce::File resolveSulvoDataDir (bool create)
{
    const auto folder = userLibraryFolder();
    if (create)
        folder.createDirectory();
    return folder;
}

juce::File resolveSavedPatchesFile (bool forWriting)
{
    if (forWriting)
        return libraryChild ("SavedPatches.json", true);

    const auto library = resolveSulvoDataDir (false);
    // Order matters: once the current name exists, it hides the older file beside it.
    for (const auto& candidate : { library.getChildFile ("SavedPatches.json"), library.getChildFile ("SavedActs.json") })
        if (candidate.existsAsFile())
            return candidate;
    // Last resort, so a reader must still check that the file exists.
    return library.getParentDirectory().getChildFile ("Acts").getChildFile ("SavedActs.json");
}

juce::File resolveImportedPatchesFile (bool create) { return libraryChild ("ImportedPatches.json", create); }
juce::File resolveFavoritesFile (bool create)       { return libraryChild ("Favorites.json", create); }
juce::File resolveMidiMappingsFile (bool create)    { return libraryChild ("MidiMappings.json", create); }
juce::File resolveLastSessionFile (bool create)     { return libraryChild ("LastSession.json", create); }
juce::File resolvePacksDir (bool create)            { return libraryFolderChild ("Packs", create); }
juce::File resolveSamplesDir (bool create)          { return libraryFolderChild ("Samples", create); }

} // namespace pelun::sulvo
