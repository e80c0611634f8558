#include "io/ProcessLauncher.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pelun::sulvo
{

bool SpawnProcessLauncher::launchDetached (const juce::StringArray& argv)
{
    if (argv.isEmpty() || argv[0].isEmpty())
        return false;

    // The intermediate's text is fixed; the program and its arguments arrive as "$@". Its own exit
    // status tells whether the program could be found and started ("command -v"), so the caller
    // learns of a missing program without waiting for the program itself.
    std::vector<std::string> words { "/bin/sh", "-c",
                                     "command -v \"$1\" >/dev/null 2>&1 || exit 127; \"$@\" & exit 0",
                                     "sulvo-launch" };
    for (const auto& a : argv)
        words.push_back (a.toStdString());
    std::vector<char*> args;
    for (auto& w : words)
        args.push_back (w.data());
    args.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The host's own descriptors (its sockets, audio devices, pipes) never reach the program.
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    // A group of its own: the host's terminal signals do not reach the program.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup (&attributes, 0);

    pid_t child = -1;
    const auto result = ::posix_spawnp (&child, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    if (result != 0)
        return false;

    // The intermediate only looks the program up and forks: this wait is short.
    int status = 0;
    while (::waitpid (child, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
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
