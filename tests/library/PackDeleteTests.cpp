// Deleting a pack whose id JUCE's paths would read as a home folder.
#include "PackFixtures.h"
#include "support/ScopedEnvironmentVariable.h"

namespace pelun::sulvo::test
{
namespace
{

class PackDeleteHome : public PackInstallFixture
{
protected:
    PackDeleteHome()
    {
        temp.write ("data/Packs/dusk/pack.json", block ("{}"));
        temp.write ("home/notes.txt", block ("NOTES"));
    }

    // The home here is the test's own, so that a deletion that went there would lose nothing real.
    const ScopedEnvironmentVariable home { "HOME", temp.root.getChildFile ("home").getFullPathName() };
};

TEST_F (PackDeleteHome, AnIdStartingWithATildeNamesNoHomeFolder)
{
    const auto before = treeOf (temp.root);
    for (const auto* id : { "~", " ~ ", "~root", "~/notes.txt" })
        EXPECT_FALSE (deleteInstalledPack (packs, id)) << "id '" << id << "'";
    EXPECT_EQ (treeOf (temp.root), before);

    temp.write ("data/Packs/~/pack.json", block ("{}"));
    EXPECT_TRUE (deleteInstalledPack (packs, "~"));
    EXPECT_FALSE (juce::File (packs.getFullPathName() + "/~").exists());   // getChildFile ("~") would be the home
    EXPECT_TRUE (temp.root.getChildFile ("home/notes.txt").existsAsFile());
}

} // namespace
} // namespace pelun::sulvo::test
