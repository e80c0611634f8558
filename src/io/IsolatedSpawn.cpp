#include "io/IsolatedSpawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pelun::sulvo
{

pid_t spawnIsolated (const juce::StringArray& argv, int outputFd, bool searchPath)
{
    if (argv.isEmpty() || argv[0].isEmpty())
        return -1;

    std::vector<std::string> storage;
    for (const auto& arg : argv)
        storage.emplace_back (arg.toStdString());
    std::vector<char*> args;
    for (auto& arg : storage)
        args.push_back (arg.data());
    args.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outputFd >= 0)
        posix_spawn_file_actions_adddup2 (&actions, outputFd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup (&attributes, 0);

    pid_t child = -1;
    const auto result = searchPath ? ::posix_spawnp (&child, args[0], &actions, &attributes, args.data(), environ)
                                   : ::posix_spawn (&child, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    return result == 0 ? child : -1;
}

} // namespace pelun::sulvo
