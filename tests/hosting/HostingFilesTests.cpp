// The user library folder's place and whole-file replacement of the plug-in cache.
#include "ScanTestSupport.h"
#include "hosting/HostingFiles.h"
#include "support/ScopedEnvironmentVariable.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace pelun::sulvo::test
{
namespace
{

using HostingFiles = TempRootTest;

// Runs the two hosting file functions against a real folder, the fixture's root, so each outcome
// is read back from disk. The folder look-up is steered by environment variables set in separate
// scopes. The replacement tests check the target and also count what lies in root, which works
// because root starts empty: a leftover temporary would raise the count. They cover a success, two
// refusals and eight writers competing for one target.
TEST_F (HostingFiles, TheUserLibraryFollowsTheDataFolderVariable)
{
    {
        const ScopedEnvironmentVariable data ("SULVO_DATA_DIR", root.getFullPathName());
        EXPECT_EQ (hosting::userLibraryFolder(), root.getChildFile ("Pelun Audio").getChildFile ("Sulvo"));
    }
    {
        const ScopedEnvironmentVariable data ("SULVO_DATA_DIR", "relative/path");   // not a folder anyone meant: ignored
        // With the relative value passed over, this variable decides the place; pointing it under
        // root gives the expectation a known path.
        const ScopedEnvironmentVariable xdg ("XDG_DATA_HOME", root.getChildFile ("xdg").getFullPathName());
        EXPECT_EQ (hosting::userLibraryFolder(), root.getChildFile ("xdg/Pelun Audio/Sulvo"));
    }
}

TEST_F (HostingFiles, AReplacementLeavesTheNewTextAndNoTemporaryFile)
{
    const auto target = root.getChildFile ("KnownPlugins.xml");
    ASSERT_TRUE (target.replaceWithText ("old"));
    ASSERT_TRUE (hosting::replaceFileAtomically (target, juce::String::fromUTF8 ("new \xe2\x80\x94 text")));
    EXPECT_EQ (target.loadFileAsString(), juce::String::fromUTF8 ("new \xe2\x80\x94 text"));
    EXPECT_EQ (root.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST_F (HostingFiles, AFailedReplacementKeepsWhatWasThere)
{
    // A folder in the target's place cannot be replaced by a file.
    const auto target = root.getChildFile ("KnownPlugins.xml");
    // create() also makes missing parents, so KnownPlugins.xml itself becomes a folder with
    // something in it.
    ASSERT_TRUE (target.getChildFile ("kept").create());
    EXPECT_FALSE (hosting::replaceFileAtomically (target, "text"));
    EXPECT_TRUE (target.getChildFile ("kept").existsAsFile());
    EXPECT_EQ (root.getNumberOfChildFiles (juce::File::findFiles, "*"), 0);   // no temporary left behind

    // A missing parent folder is a failure too: the call must not create the folder to get its
    // file written.
    EXPECT_FALSE (hosting::replaceFileAtomically (root.getChildFile ("missing/KnownPlugins.xml"), "text"));
    EXPECT_FALSE (root.getChildFile ("missing").exists());
}

TEST_F (HostingFiles, WritersAtOnceLeaveOneWholeFileOfOneOfThem)
{
    const auto target = root.getChildFile ("KnownPlugins.xml");
    std::vector<juce::String> texts;
    // Each text is one digit repeated 200000 times, so a file cut short or mixed from two writers
    // equals none of them.
    for (int i = 0; i < 8; ++i)
        texts.push_back (juce::String::repeatedString (juce::String (i), 200000));

    std::vector<std::thread> writers;
    std::atomic<int> failures { 0 };
    for (const auto& text : texts)
        writers.emplace_back ([&, text]
        {
            for (int round = 0; round < 5; ++round)
                if (! hosting::replaceFileAtomically (target, text))
                    ++failures;
        });
    for (auto& writer : writers)
        writer.join();

    EXPECT_EQ (failures.load(), 0);
    EXPECT_NE (std::find (texts.begin(), texts.end(), target.loadFileAsString()), texts.end());
    EXPECT_EQ (root.getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
}

} // namespace
} // namespace pelun::sulvo::test
