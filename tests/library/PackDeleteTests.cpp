// Deleting an installed pack: only a real folder directly inside "Packs", and never through a link.
#include "PackFixtures.h"
#include "support/ScopedEnvironmentVariable.h"

namespace pelun::sulvo::test
{
namespace
{

class PackDelete : public PackInstallFixture
{
protected:
    PackDelete()
    {
        temp.write ("data/Packs/dusk/pack.json", block ("{}"));
        temp.write ("data/Packs/dusk/Samples/pad.wav", block ("PAD"));
        temp.write ("data/Packs/other/pack.json", block ("{}"));
        temp.write ("home/notes.txt", block ("NOTES"));
        temp.root.getChildFile ("outside").createSymbolicLink (packs.getChildFile ("linked"), true);
    }

    // JUCE reads a name that starts with "~" as a home folder; the home here is the test's own.
    const ScopedEnvironmentVariable home { "HOME", temp.root.getChildFile ("home").getFullPathName() };
};

TEST_F (PackDelete, RefusesIdsThatNameNoDirectSubFolderAndDeletesNothing)
{
    const auto before = treeOf (temp.root);
    for (const auto* id : { "", " . ", ".", "..", " .. ", "../Samples", "../../outside", "a/b", "dusk/Samples", "dusk/..",
                            "a\\b", "dusk\\", "   ", "linked", "~", "~/notes.txt", "missing", "dusk/pack.json" })
        EXPECT_FALSE (deleteInstalledPack (packs, id)) << "id '" << id << "'";
    EXPECT_EQ (treeOf (temp.root), before);
}

TEST_F (PackDelete, ARealPackIsDeletedWithEverythingInItAndTheIdIsTrimmed)
{
    temp.root.getChildFile ("outside").createSymbolicLink (pack ("dusk").getChildFile ("Samples/out"), true);
    const auto outside = treeOf (temp.root.getChildFile ("outside"));

    EXPECT_TRUE (deleteInstalledPack (packs, " dusk "));

    EXPECT_FALSE (pack ("dusk").exists());
    EXPECT_TRUE (pack ("other").getChildFile ("pack.json").existsAsFile());
    EXPECT_EQ (treeOf (temp.root.getChildFile ("outside")), outside) << "a link inside the pack was followed";
}

} // namespace
} // namespace pelun::sulvo::test
