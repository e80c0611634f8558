// The data folders, the XDG user folders and the private temporary folder.
#include "io/PlatformFolders.h"
#include "editor/EditorFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

namespace pelun::sulvo::test
{
namespace
{

// Sets the environment to known values and checks which folder each lookup answers with. The first
// two tests use scoped variables, which must be in place before the lookup and hold for the block
// they stand in. The others look at the real private folder: its mode and owner are read, and this
// same program is run again as a child whose output names its own folder, which must be gone once
// the child has exited.
TEST (PlatformFolders, DataFoldersFollowXdgAndMoveTogetherWhenOverridden)
{
    {
        ScopedEnv moved ("SULVO_DATA_DIR", std::nullopt);
        ScopedEnv xdg ("XDG_DATA_HOME", juce::String ("/xdg/data"));
        EXPECT_EQ (userLibraryFolder().getFullPathName(), "/xdg/data/Pelun Audio/Sulvo");
        EXPECT_EQ (updateFolder().getFullPathName(), "/xdg/data/Pelun/Sulvo");
    }
    {
        ScopedEnv moved ("SULVO_DATA_DIR", std::nullopt);
        // An XDG_DATA_HOME that is not absolute counts as unset, so the answer falls back to
        // .local/share under HOME.
        ScopedEnv xdg ("XDG_DATA_HOME", juce::String ("relative/ignored"));
        ScopedEnv home ("HOME", juce::String ("/home/u"));
        EXPECT_EQ (userLibraryFolder().getFullPathName(), "/home/u/.local/share/Pelun Audio/Sulvo");
    }
    ScopedEnv moved ("SULVO_DATA_DIR", juce::String ("/tests/data"));
    EXPECT_EQ (userLibraryFolder().getFullPathName(), "/tests/data/Pelun Audio/Sulvo");
    EXPECT_EQ (updateFolder().getFullPathName(), "/tests/data/Pelun/Sulvo");
    EXPECT_FALSE (juce::File ("/tests").exists());   // found, never created
}

TEST (PlatformFolders, UserFoldersComeFromTheUserDirsFile)
{
    TempFolder folder;
    // Two entries are near misses: XDG_DESKTOP_DIRX only begins with the desktop key, and the
    // documents value is not absolute. Both must lead to the default under HOME, while $HOME in
    // the music entry becomes /home/u.
    folder.file ("config/user-dirs.dirs", "# comment\nXDG_MUSIC_DIR=\"$HOME/Tunes\"\nXDG_VIDEOS_DIR=\"/media/films\"\n"
                                          "XDG_DESKTOP_DIRX=\"/wrong\"\nXDG_DOCUMENTS_DIR=\"relative\"\n");
    ScopedEnv config ("XDG_CONFIG_HOME", folder.root.getChildFile ("config").getFullPathName());
    ScopedEnv home ("HOME", juce::String ("/home/u"));
    EXPECT_EQ (userFolder (UserFolder::music).getFullPathName(), "/home/u/Tunes");
    EXPECT_EQ (userFolder (UserFolder::movies).getFullPathName(), "/media/films");
    EXPECT_EQ (userFolder (UserFolder::desktop).getFullPathName(), "/home/u/Desktop");
    EXPECT_EQ (userFolder (UserFolder::documents).getFullPathName(), "/home/u/Documents");
}

TEST (PlatformFolders, PrivateTempFolderIsMadeOnceForThisUserOnly)
{
    const auto temp = privateTempFolder();
    ASSERT_TRUE (temp.isDirectory());
    EXPECT_EQ (privateTempFolder(), temp);
    struct stat info {};
    ASSERT_EQ (::stat (temp.getFullPathName().toRawUTF8(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_EQ (info.st_uid, ::getuid());
}

// Run only as the child of the test below: makes the folder, leaves a file in it and exits normally.
TEST (PlatformFoldersChild, DISABLED_LeavesAFileInItsTempFolder)
{
    const auto temp = privateTempFolder();
    ASSERT_TRUE (temp.getChildFile ("left-behind.mp4").replaceWithText ("partial"));
    std::printf ("temp-folder=%s\n", temp.getFullPathName().toRawUTF8());
}

TEST (PlatformFolders, PrivateTempFolderGoesWithItsProcess)
{
    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    ASSERT_TRUE (child.start (juce::StringArray { self, "--gtest_also_run_disabled_tests",
                                                  "--gtest_filter=PlatformFoldersChild.DISABLED_LeavesAFileInItsTempFolder" }));
    // Reading comes before waiting: it goes on until the child closes its output, so the child
    // cannot stall on a full pipe.
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (60000));
    ASSERT_EQ (child.getExitCode(), 0u) << output;
    // gtest prints its own lines around the marker, so only the rest of that one line is the path.
    // Without the marker the result is empty, and the absolute path check stops the test.
    const auto path = output.fromFirstOccurrenceOf ("temp-folder=", false, false).upToFirstOccurrenceOf ("\n", false, false);
    ASSERT_TRUE (juce::File::isAbsolutePath (path)) << output;
    EXPECT_NE (juce::File (path), privateTempFolder());
    EXPECT_FALSE (juce::File (path).exists());
}

} // namespace
} // namespace pelun::sulvo::test
