// Deleting an installed pack: only a direct sub-folder of "Packs" goes, and no link is followed.
#include "library/LibraryFolders.h"
#include "library/Packs.h"
#include "support/LibraryTestFolder.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{

/** Two installed packs, the library's samples beside them, and a folder outside the library. */
struct InstalledPacks
{
    InstalledPacks()
    {
        folder.put ("Pelun Audio/Sulvo/Packs/dusk/pack.json", "{}");
        folder.put ("Pelun Audio/Sulvo/Packs/dusk/Patches/a.json", "{}");
        folder.put ("Pelun Audio/Sulvo/Packs/dusk/Samples/.hidden.wav", "w");
        folder.put ("Pelun Audio/Sulvo/Packs/dawn/pack.json", "{}");
        folder.put ("Pelun Audio/Sulvo/Samples/kick.wav", "kick");
        folder.put ("outside/keep.txt", "keep");
        folder.home.root.getChildFile ("outside").createSymbolicLink (packs().getChildFile ("link-out"), true);
        // Inside a pack, a link to the outside: deleting the pack removes the link only.
        folder.home.root.getChildFile ("outside").createSymbolicLink (packs().getChildFile ("dusk/Samples/out"), true);
    }

    juce::File packs() const { return folder.library().getChildFile ("Packs"); }

    /** Every file that was laid out, except those of the pack named. */
    void expectEverythingBut (const char* gone) const
    {
        const juce::StringArray files { "Packs/dusk/pack.json", "Packs/dusk/Patches/a.json", "Packs/dusk/Samples/.hidden.wav",
                                        "Packs/dawn/pack.json", "Samples/kick.wav" };
        for (const auto& relative : files)
            EXPECT_EQ (folder.library().getChildFile (relative).existsAsFile(), ! relative.startsWith (juce::String ("Packs/") + gone + "/"))
                << relative;
        EXPECT_TRUE (folder.home.root.getChildFile ("outside/keep.txt").existsAsFile());
        EXPECT_TRUE (packs().isDirectory());
    }

    LibraryTestFolder folder;
};

class PackDeletionRefused : public ::testing::TestWithParam<const char*> {};

TEST_P (PackDeletionRefused, AnswersFalseAndDeletesNothing)
{
    InstalledPacks installed;
    EXPECT_FALSE (deleteInstalledPack (installed.packs(), juce::String::fromUTF8 (GetParam())));
    installed.expectEverythingBut ("none");
    EXPECT_TRUE (installed.packs().getChildFile ("link-out").isSymbolicLink());
}

INSTANTIATE_TEST_SUITE_P (UnsafeIds, PackDeletionRefused, ::testing::Values (
    "", " . ", ".", "..", "../Samples", "a/b", "a\\b", "dusk/..", "dusk/Samples", "/", "   ", "\t\n",
    "link-out", "missing", "dusk/Patches/a.json", "..dusk"));

TEST (PackDeletion, DeletesTheNamedPackWithEverythingInIt)
{
    InstalledPacks installed;
    EXPECT_TRUE (deleteInstalledPack (installed.packs(), " dusk "));   // the id is trimmed
    EXPECT_FALSE (installed.packs().getChildFile ("dusk").exists());
    installed.expectEverythingBut ("dusk");
}

TEST (PackDeletion, RefusesAFileWhereAPackFolderShouldBe)
{
    InstalledPacks installed;
    installed.folder.put ("Pelun Audio/Sulvo/Packs/loose.json", "{}");
    EXPECT_FALSE (deleteInstalledPack (installed.packs(), "loose.json"));
    EXPECT_TRUE (installed.packs().getChildFile ("loose.json").existsAsFile());
}

TEST (PackDeletion, AnswersFalseWithoutAPacksFolder)
{
    LibraryTestFolder folder;
    EXPECT_FALSE (deleteInstalledPack (resolvePacksDir (false), "dusk"));
    EXPECT_FALSE (folder.library().exists());
}

} // namespace
} // namespace pelun::sulvo::test
