// Children started in a PID namespace of their own: what they leave behind, even outside their
// session and process group, ends when they do.
#include "io/IsolatedSpawn.h"
#include "support/PidNamespaces.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pelun::sulvo::test
{
namespace
{

/** Runs argv contained; its exit status and what it wrote, or -1 when it did not start. */
struct Ran
{
    int status = -1;
    std::string output;
};

Ran runContained (const juce::StringArray& argv)
{
    Ran ran;
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return ran;
    const auto child = spawnContained (argv, fds[1]);
    ::close (fds[1]);
    char buffer[256];
    for (ssize_t got; child > 0 && (got = ::read (fds[0], buffer, sizeof (buffer))) > 0;)
        ran.output.append (buffer, (size_t) got);
    ::close (fds[0]);
    if (child > 0 && ::waitpid (child, &ran.status, 0) != child)
        ran.status = -1;
    return ran;
}

bool gone (pid_t pid)
{
    // A zombie no one has reaped yet counts: it runs nothing.
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return (::kill (pid, 0) != 0 && errno == ESRCH) || stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWithChar ('Z');
}

struct ContainedCase
{
    const char* name;
    juce::StringArray argv;
    bool starts;
    const char* output;
    int exitCode = 0;   // what the waiting process ends with
};

class SpawnContained : public ::testing::TestWithParam<ContainedCase> {};

TEST_P (SpawnContained, StartsTheProgramInANamespaceOfItsOwn)
{
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (pidNamespaceUnavailable());
    const auto& c = GetParam();
    const auto ran = runContained (c.argv);
    EXPECT_EQ (ran.status >= 0, c.starts);
    if (c.starts)
    {
        ASSERT_TRUE (WIFEXITED (ran.status));
        EXPECT_EQ (WEXITSTATUS (ran.status), c.exitCode);
        EXPECT_EQ (ran.output, c.output);
    }
}

INSTANTIATE_TEST_SUITE_P (IsolatedSpawn, SpawnContained, ::testing::Values (
    ContainedCase { "second_of_its_namespace", { "/bin/sh", "-c", "echo $$" }, true, "2\n" },
    ContainedCase { "exit_code_passed_on", { "/bin/sh", "-c", "exit 3" }, true, "", 3 },
    ContainedCase { "killed_by_its_own_signal", { "/bin/sh", "-c", "kill -SEGV $$" }, true, "", 128 + SIGSEGV },
    ContainedCase { "arguments_verbatim", { "/bin/echo", "$(id)", "a b" }, true, "$(id) a b\n" },
    ContainedCase { "no_inherited_descriptors", { "/bin/sh", "-c", "ls /proc/self/fd | wc -l" }, true, "4\n" },
    ContainedCase { "missing_program", { "/nonexistent/program" }, false, "" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (SpawnContained, WhatTheChildLeftBehindEndsWithItEvenInASessionOfItsOwn)
{
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (pidNamespaceUnavailable());
    // The grandchild leaves the session and group, writes its id as this process sees it (the
    // shell opens /proc/self itself) and would sleep a minute; the child ends once the file is
    // there.
    const auto pidFile = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("grandchild", ".pid");
    const auto path = pidFile.getFullPathName();
    const auto ran = runContained ({ "/bin/sh", "-c",
        "setsid sh -c 'read pid rest < /proc/self/stat; echo $pid > \"$0.part\"; mv \"$0.part\" \"$0\"; exec sleep 60' \"$0\" > /dev/null & "
        "while [ ! -e \"$0\" ]; do sleep 0.01; done", path });
    ASSERT_TRUE (WIFEXITED (ran.status));
    const auto grandchild = (pid_t) pidFile.loadFileAsString().trim().getIntValue();
    pidFile.deleteFile();
    ASSERT_GT (grandchild, 1);

    bool ended = false;
    for (int i = 0; i < 500 && ! ended; ++i)
    {
        ended = gone (grandchild);
        if (! ended)
            ::usleep (10000);
    }
    EXPECT_TRUE (ended) << "process " << grandchild << " outlived the child it came from";
    if (! ended)
        ::kill (grandchild, SIGKILL);
}

} // namespace
} // namespace pelun::sulvo::test
