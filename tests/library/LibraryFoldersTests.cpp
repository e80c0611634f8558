// The library's folder and files: where each lies, who creates the folder, and the order in which
// the saved patches are looked for.
#include "library/LibraryFolders.h"
#include "support/LibraryTestFolder.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{

// Checks the path resolvers against a LibraryTestFolder, comparing what they return with places
// below its home root. Each resolver takes a bool: false asks for a path to read and leaves the
// disk alone, true asks for a path to write and creates the folders it needs. The table drives the
// resolvers that have a single fixed place. The saved patches have a suite of their own, because
// their place for reading depends on which files exist.
struct FolderCase { const char* name; juce::File (*resolve) (bool); const char* relative; bool isFolder; };

const FolderCase kLibraryFiles[] {
    { "imported", &resolveImportedPatchesFile, "ImportedPatches.json", false },
    { "favorites", &resolveFavoritesFile, "Favorites.json", false },
    { "mappings", &resolveMidiMappingsFile, "MidiMappings.json", false },
    { "session", &resolveLastSessionFile, "LastSession.json", false },
    { "packs", &resolvePacksDir, "Packs", true },
    { "samples", &resolveSamplesDir, "Samples", true },
};

TEST (LibraryFolders, ReadersFindEachFileInTheLibraryWithoutCreatingAnything)
{
    LibraryTestFolder folder;
    EXPECT_EQ (resolveSulvoDataDir (false), folder.home.root.getChildFile ("Pelun Audio/Sulvo"));
    for (const auto& c : kLibraryFiles)
        EXPECT_EQ (c.resolve (false), folder.library().getChildFile (c.relative)) << c.name;
    // With nothing saved yet, the reader is given the Acts folder, which lies beside the library
    // and not in it.
    EXPECT_EQ (resolveSavedPatchesFile (false), folder.home.root.getChildFile ("Pelun Audio/Acts/SavedActs.json"));
    // Checked after all the resolvers have run, and on the parent of both Sulvo and Acts, so a
    // folder made by any of them would show.
    EXPECT_FALSE (folder.home.root.getChildFile ("Pelun Audio").exists());
}

TEST (LibraryFolders, WritersCreateTheLibraryAndItsFoldersButNoDocument)
{
    for (const auto& c : kLibraryFiles)
    {
        // A fresh folder for each case, or the library created by one resolver would satisfy the
        // check for the next.
        LibraryTestFolder folder;
        const auto file = c.resolve (true);
        EXPECT_TRUE (folder.library().isDirectory()) << c.name;
        // Together with the next check: a document's path must not exist at all, while Packs and
        // Samples must exist as folders.
        EXPECT_EQ (file.isDirectory(), c.isFolder) << c.name;
        EXPECT_FALSE (file.existsAsFile()) << c.name;
    }
    LibraryTestFolder folder;
    EXPECT_EQ (resolveSavedPatchesFile (true), folder.library().getChildFile ("SavedPatches.json"));
    EXPECT_TRUE (folder.library().isDirectory());
}

struct SavedPatchesCase { std::vector<const char*> existing; const char* forReading; };

class LibrarySavedPatches : public ::testing::TestWithParam<SavedPatchesCase> {};

TEST_P (LibrarySavedPatches, AreReadFromTheFirstThatExistsAndAlwaysWrittenUnderTheCurrentName)
{
    // The content "x" is not JSON, so the choice must rest on which files exist and not on what
    // they hold.
    LibraryTestFolder folder;
    for (const auto* relative : GetParam().existing)
        folder.put (relative, "x");
    EXPECT_EQ (resolveSavedPatchesFile (false), folder.home.root.getChildFile (GetParam().forReading));
    EXPECT_EQ (resolveSavedPatchesFile (true), folder.library().getChildFile ("SavedPatches.json"));
}

INSTANTIATE_TEST_SUITE_P (Places, LibrarySavedPatches, ::testing::Values (
    SavedPatchesCase { {}, "Pelun Audio/Acts/SavedActs.json" },
    SavedPatchesCase { { "Pelun Audio/Acts/SavedActs.json" }, "Pelun Audio/Acts/SavedActs.json" },
    SavedPatchesCase { { "Pelun Audio/Acts/SavedActs.json", "Pelun Audio/Sulvo/SavedActs.json" }, "Pelun Audio/Sulvo/SavedActs.json" },
    SavedPatchesCase { { "Pelun Audio/Sulvo/SavedActs.json", "Pelun Audio/Sulvo/SavedPatches.json" }, "Pelun Audio/Sulvo/SavedPatches.json" },
    // A folder by a file's name is not a file: the next place is read.
    SavedPatchesCase { { "Pelun Audio/Sulvo/SavedPatches.json/inner", "Pelun Audio/Sulvo/SavedActs.json" }, "Pelun Audio/Sulvo/SavedActs.json" }));

} // namespace
} // namespace pelun::sulvo::test
