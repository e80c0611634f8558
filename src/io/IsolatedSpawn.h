// Starting a child that inherits nothing of ours: the way every program we run is started.
#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace pelun::sulvo
{

/** Spawns argv (argv[0] a path, or a name looked up on PATH when searchPath) with standard input
    and error on the null device, standard output on outputFd (the null device when negative), no
    other descriptor of this process (its sockets, with the bridge's token, among them), and a
    process group of its own, so that a kill of the group reaches the child's own children and our
    terminal's signals do not reach it. Returns the child's id, or -1. */
pid_t spawnIsolated (const juce::StringArray& argv, int outputFd = -1, bool searchPath = false);

/** As spawnIsolated (argv[0] a path), with the child in a PID namespace of its own: the returned
    process waits for the program and ends with its exit code (128 + the signal that killed it),
    and when it ends, the kernel ends everything the program started, also what left its process
    group with setsid(). Killing the returned process kills them all. The namespace is made directly where this process may (as root, or with
    CAP_SYS_ADMIN), else inside a user namespace of its own that maps our user and group to
    themselves; where neither is allowed, the child runs as spawnIsolated starts it, reached only
    through its process group. Returns the child's id, or -1 when the program did not start. */
pid_t spawnContained (const juce::StringArray& argv, int outputFd = -1);

} // namespace pelun::sulvo
