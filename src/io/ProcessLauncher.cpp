#include "io/ProcessLauncher.h"
#include "io/IsolatedSpawn.h"

#include <cerrno>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace pelun::sulvo
{
namespace
{
/** Reaps the child; its exit status, or -1 when it did not exit normally. */
int waitForExitStatus (pid_t child)
{
    int status = 0;
    while (::waitpid (child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}
} // namespace

bool SpawnProcessLauncher::launchDetached (const juce::StringArray& argv)
{
    if (argv.isEmpty() || argv[0].isEmpty())
        return false;

    // The intermediate's text is fixed; the program and its arguments arrive as "$@". Its own exit
    // status tells whether the program could be found and started ("command -v"), so the caller
    // learns of a missing program without waiting for the program itself.
    juce::StringArray words { "/bin/sh", "-c", "command -v \"$1\" >/dev/null 2>&1 || exit 127; \"$@\" & exit 0",
                              "sulvo-launch" };
    words.addArray (argv);
    const auto child = spawnIsolated (words, -1, true);
    if (child < 0)
        return false;

    // The intermediate only looks the program up and forks: this wait is short.
    return waitForExitStatus (child) == 0;
}

bool SpawnProcessLauncher::runToExit (const juce::StringArray& argv)
{
    if (argv.isEmpty() || ! juce::File::isAbsolutePath (argv[0]))
        return false;
    const auto child = spawnIsolated (argv);
    return child >= 0 && waitForExitStatus (child) == 0;
}

juce::String findProgramOnPath (const juce::String& name)
{
    if (name.isEmpty() || name.containsChar ('/'))
        return {};
    const auto* path = std::getenv ("PATH");
    if (path == nullptr)
        return {};
    // An empty entry would mean the current folder, which is nobody's choice inside a host.
    for (const auto& folder : juce::StringArray::fromTokens (juce::String::fromUTF8 (path), ":", {}))
    {
        if (! juce::File::isAbsolutePath (folder))
            continue;
        const auto candidate = juce::File (folder).getChildFile (name);
        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate.getFullPathName();
    }
    return {};
}

ProcessLauncher& getSystemProcessLauncher()
{
    static SpawnProcessLauncher launcher;
    return launcher;
}

bool openWithDesktop (ProcessLauncher& launcher, const juce::String& fileOrAddress)
{
    if (fileOrAddress.isEmpty())
        return false;
    return launcher.launchDetached ({ "xdg-open", fileOrAddress });
}

bool openWithDesktopAfter (ProcessLauncher& launcher, const juce::String& target, int delayMs)
{
    if (target.isEmpty())
        return false;
    const auto seconds = juce::String (std::max (0, delayMs) / 1000.0, 3);
    return launcher.launchDetached ({ "/bin/sh", "-c", "sleep \"$1\"; exec xdg-open \"$2\"", "sulvo-relaunch",
                                      seconds, target });
}

} // namespace pelun::sulvo
