// Whether this machine lets a child have a PID namespace of its own, which ends whatever the
// child leaves behind.
#pragma once

#include "io/IsolatedSpawn.h"

#include <sys/wait.h>
#include <unistd.h>

namespace pelun::sulvo::test
{

/** A program started contained is the second process of its namespace, after the one that waits
    for it. Empty when the namespace was had, else why not, for SULVO_SKIP_OR_FAIL_UNLESS_EMPTY. */
inline juce::String pidNamespaceUnavailable()
{
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return "no pipe";
    const auto child = spawnContained ({ "/bin/sh", "-c", "echo $$" }, fds[1]);
    ::close (fds[1]);
    std::string said;
    char buffer[64];
    for (ssize_t got; (got = ::read (fds[0], buffer, sizeof (buffer))) > 0;)
        said.append (buffer, (size_t) got);
    ::close (fds[0]);
    if (child > 0)
        ::waitpid (child, nullptr, 0);
    return said == "2\n" ? juce::String() : juce::String ("this system allows no PID namespace here");
}

} // namespace pelun::sulvo::test
