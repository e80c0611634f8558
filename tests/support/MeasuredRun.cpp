// Runs a built program to its end and reports what it printed and the most memory it held.
#include "support/MeasuredRun.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace pelun::sulvo::test
{

MeasuredRun runMeasured (const juce::StringArray& argv)
{
    MeasuredRun run;
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("sulvo-run-XXXXXX").getFullPathName().toStdString();
    // The pattern must be writable, because mkstemp puts the chosen name in place of its X's. The
    // name is unlinked right after, so nothing stays on disk once the last descriptor closes.
    const int out = ::mkstemp (pattern.data());
    if (out < 0)
        return run;
    ::unlink (pattern.c_str());

    std::vector<std::string> args;
    for (const auto& a : argv)
        args.push_back (a.toStdString());
    // The pointers lead into the strings of args, so args has to be complete first: a later
    // push_back could move them. The closing null marks the end of argv.
    std::vector<char*> pointers;
    for (auto& a : args)
        pointers.push_back (a.data());
    pointers.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_adddup2 (&actions, out, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2 (&actions, out, STDERR_FILENO);
    pid_t pid = -1;
    const auto started = ::posix_spawn (&pid, pointers[0], &actions, nullptr, pointers.data(), environ) == 0;
    ::posix_spawn_file_actions_destroy (&actions);

    if (started)
    {
        int status = 0;
        rusage usage {};
        // A signal can interrupt the wait, which is then repeated. wait4 reports the usage of this
        // one child.
        while (::wait4 (pid, &status, 0, &usage) < 0 && errno == EINTR) {}
        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        run.peakBytes = (juce::int64) usage.ru_maxrss * 1024;   // kilobytes on Linux
    }

    // The child wrote through duplicates of out, which share its file offset, so reading has to
    // rewind first.
    std::string text;
    char chunk[4096];
    ::lseek (out, 0, SEEK_SET);
    for (ssize_t got; (got = ::read (out, chunk, sizeof (chunk))) > 0;)
        text.append (chunk, (size_t) got);
    ::close (out);
    run.output = juce::String::fromUTF8 (text.data(), (int) text.size());
    return run;
}

} // namespace pelun::sulvo::test
