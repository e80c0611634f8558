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

} // namespace pelun::sulvo
