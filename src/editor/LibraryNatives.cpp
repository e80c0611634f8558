// The page's library natives: its own documents, stored as it sends them, and pack deletion.
#include "editor/NativeArgs.h"
#include "editor/SulvoMainComponent.h"
#include "library/LibraryDocuments.h"
#include "library/LibraryFolders.h"
#include "library/Packs.h"

namespace pelun::sulvo
{

namespace
{
/** A save without a document writes nothing, not even the library folder. */
void answerLibrarySave (const NativeArgs& args, const NativeCompletion& done, juce::File (*resolve) (bool create))
{
    if (! args.has (0))
    {
        done (false);
        return;
    }
    // The path is resolved with create set only once a document is known to be there. A failed
    // write answers false, the same as a missing document, so the page cannot tell the two apart.
    done (writeLibraryDocument (resolve (true), args.getText (0)).wasOk());
}
} // namespace

// A new document kind needs an entry here, a member and a resolver for its file; the check, the
// write and the answer are shared.
SulvoMainComponent::NativeEntries SulvoMainComponent::libraryNatives()
{
    static constexpr NativeEntry natives[] {
        { "loadSavedActs", &SulvoMainComponent::loadSavedActs },
        { "saveSavedActs", &SulvoMainComponent::saveSavedActs },
        { "saveImportedPatches", &SulvoMainComponent::saveImportedPatches },
        { "saveFavorites", &SulvoMainComponent::saveFavorites },
        { "saveGlobalMidiMappings", &SulvoMainComponent::saveGlobalMidiMappings },
        { "deleteInstalledPack", &SulvoMainComponent::deleteInstalledPack },
        { "saveLastSession", &SulvoMainComponent::saveLastSession },
    };
    return natives;
}

void SulvoMainComponent::loadSavedActs (const NativeArgs&, const NativeCompletion& done)
{
    done (readSavedPatchesAnswer());
}

void SulvoMainComponent::saveSavedActs (const NativeArgs& args, const NativeCompletion& done)
{
    // Passes the resolver itself, not its result: calling it here would resolve the path before
    // the argument check. The other saves differ only in this function.
    answerLibrarySave (args, done, &resolveSavedPatchesFile);
}

void SulvoMainComponent::saveImportedPatches (const NativeArgs& args, const NativeCompletion& done)
{
    answerLibrarySave (args, done, &resolveImportedPatchesFile);
}

void SulvoMainComponent::saveFavorites (const NativeArgs& args, const NativeCompletion& done)
{
    answerLibrarySave (args, done, &resolveFavoritesFile);
}

void SulvoMainComponent::saveGlobalMidiMappings (const NativeArgs& args, const NativeCompletion& done)
{
    answerLibrarySave (args, done, &resolveMidiMappingsFile);
}

void SulvoMainComponent::saveLastSession (const NativeArgs& args, const NativeCompletion& done)
{
    answerLibrarySave (args, done, &resolveLastSessionFile);
}

void SulvoMainComponent::deleteInstalledPack (const NativeArgs& args, const NativeCompletion& done)
{
    // Passes false where the saves pass true, as a deletion has no use for a folder that is not
    // there yet. The qualifier picks the free function over this member.
    done (pelun::sulvo::deleteInstalledPack (resolvePacksDir (false), args.getText (0)));
}

} // namespace pelun::sulvo
