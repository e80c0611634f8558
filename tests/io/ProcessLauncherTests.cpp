// The system launcher: arguments reach the program verbatim, no shell reads them, and no child
// is left behind unreaped.
#include "io/ProcessLauncher.h"
#include "support/AudioFixtures.h"
#include "support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

namespace pelun::sulvo::test
{
namespace
{

/** True when this process has no child at all, ended or running. */
bool hasNoChildren()
{
    siginfo_t info {};
    return ::waitid (P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

/** Waits for the detached program's file: it runs on its own, after launchDetached returned. */
juce::String readWhenWritten (const juce::File& file)
{
    for (int i = 0; i < 1000 && ! file.existsAsFile(); ++i)
        juce::Thread::sleep (10);
    for (int i = 0; i < 100 && ! file.loadFileAsString().endsWith ("\n"); ++i)
        juce::Thread::sleep (10);
    return file.loadFileAsString();
}

struct RecordingLauncher final : ProcessLauncher
{
    bool launchDetached (const juce::StringArray& argv) override { launched.add (argv.joinIntoString ("|")); return true; }
    juce::StringArray launched;
};

TEST (ProcessLauncher, PassesEachArgumentVerbatimAndLeavesNoChild)
{
    const auto folder = juce::File::createTempFile ("sulvo-launch");
    ASSERT_TRUE (folder.createDirectory());
    const auto marker = folder.getChildFile ("out.txt");
    const auto planted = folder.getChildFile ("planted");
    const juce::String hostile = "$(touch " + planted.getFullPathName() + ") `x` ; \"'";

    SpawnProcessLauncher launcher;
    ASSERT_TRUE (launcher.launchDetached ({ "/bin/sh", "-c", "printf '%s\\n' \"$1\" > \"$2\"", "probe",
                                            hostile, marker.getFullPathName() }));
    EXPECT_TRUE (hasNoChildren()) << "the intermediate was reaped, the program adopted elsewhere";
    EXPECT_EQ (readWhenWritten (marker), hostile + "\n");
    EXPECT_FALSE (planted.exists());
    folder.deleteRecursively();
}

TEST (ProcessLauncher, AMissingProgramIsAFailureAndStillReaped)
{
    SpawnProcessLauncher launcher;
    EXPECT_FALSE (launcher.launchDetached ({ "sulvo-no-such-program-anywhere" }));
    EXPECT_FALSE (launcher.launchDetached ({}));
    EXPECT_TRUE (hasNoChildren());
}

TEST (ProcessLauncher, DesktopOpensTakeTheTargetAsOneArgument)
{
    RecordingLauncher launcher;
    EXPECT_TRUE (openWithDesktop (launcher, "/tmp/a b;$(c).txt"));
    EXPECT_FALSE (openWithDesktop (launcher, {}));
    EXPECT_TRUE (openWithDesktopAfter (launcher, "/opt/x/Sulvo.vst3", 1100));
    ASSERT_EQ (launcher.launched.size(), 2);
    EXPECT_EQ (launcher.launched[0], "xdg-open|/tmp/a b;$(c).txt");
    EXPECT_EQ (launcher.launched[1], "/bin/sh|-c|sleep \"$1\"; exec xdg-open \"$2\"|sulvo-relaunch|1.100|/opt/x/Sulvo.vst3");
}

TEST (ProcessLauncher, RunToExitReportsTheProgramsOwnExitStatusAndReapsIt)
{
    SpawnProcessLauncher launcher;
    EXPECT_TRUE (launcher.runToExit ({ "/bin/sh", "-c", "exit 0" }));
    EXPECT_FALSE (launcher.runToExit ({ "/bin/sh", "-c", "exit 3" }));
    EXPECT_FALSE (launcher.runToExit ({ "/bin/sh", "-c", "kill -9 $$" }));
    // Only a full path is started: the caller looks the program up itself.
    EXPECT_FALSE (launcher.runToExit ({ "sh", "-c", "exit 0" }));
    EXPECT_FALSE (launcher.runToExit ({ "/nonexistent/sulvo-no-such-program" }));
    EXPECT_FALSE (launcher.runToExit ({}));
    EXPECT_TRUE (hasNoChildren());
}

TEST (ProcessLauncher, RunToExitWaitsForTheFirstProcessOnlyNotForWhatItLeavesRunning)
{
    // As xclip does: the first process exits, its background part lives on. Here that part waits
    // on a pipe that only this test opens, so a call that waited for it would never return.
    SpawnProcessLauncher launcher;
    TemporaryFolder folder;
    const auto gate = folder.root.getChildFile ("gate");
    ASSERT_EQ (::mkfifo (gate.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_TRUE (launcher.runToExit ({ "/bin/sh", "-c", "(read line < \"$1\") & exit 0", "probe", gate.getFullPathName() }));
    EXPECT_TRUE (hasNoChildren());

    const int writer = ::open (gate.getFullPathName().toRawUTF8(), O_WRONLY);
    ASSERT_GE (writer, 0);
    EXPECT_EQ (::write (writer, "go\n", 3), 3);
    ::close (writer);
}

TEST (ProcessLauncher, ProgramsAreFoundOnPathOnlyAsExecutableFilesInAbsoluteFolders)
{
    TemporaryFolder folder;
    const auto plain = folder.write ("plain/tool", juce::MemoryBlock ("x", 1));
    const auto runnable = folder.write ("runnable/tool", juce::MemoryBlock ("x", 1));
    ASSERT_TRUE (runnable.setExecutePermission (true));
    folder.root.getChildFile ("asfolder/tool").createDirectory();

    const auto path = [&] (std::initializer_list<const char*> parts)
    {
        juce::StringArray folders;
        for (const auto* part : parts)
            folders.add (juce::String (part).startsWith ("/") ? juce::String (part) : folder.root.getChildFile (part).getFullPathName());
        return folders.joinIntoString (":");
    };
    {
        ScopedEnvironmentVariable onPath ("PATH", path ({ "asfolder", "plain", "runnable" }));
        EXPECT_EQ (findProgramOnPath ("tool"), runnable.getFullPathName());
        EXPECT_EQ (findProgramOnPath ("runnable/tool"), juce::String()) << "a name, never a path";
        EXPECT_EQ (findProgramOnPath ({}), juce::String());
    }
    {
        // A relative entry would search whatever folder the host runs in.
        ScopedEnvironmentVariable onPath ("PATH", "runnable:/nonexistent");
        const auto previous = juce::File::getCurrentWorkingDirectory();
        folder.root.setAsCurrentWorkingDirectory();
        EXPECT_EQ (findProgramOnPath ("tool"), juce::String());
        previous.setAsCurrentWorkingDirectory();
    }
}

} // namespace
} // namespace pelun::sulvo::test
