// The system launcher: arguments reach the program verbatim, no shell reads them, and no child
// is left behind unreaped.
#include "io/ProcessLauncher.h"

#include <gtest/gtest.h>

#include <cerrno>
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

} // namespace
} // namespace pelun::sulvo::test
