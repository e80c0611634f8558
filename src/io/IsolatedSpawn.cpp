#include "io/IsolatedSpawn.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pelun::sulvo
{

namespace
{
struct Argv
{
    explicit Argv (const juce::StringArray& argv)
    {
        for (const auto& arg : argv)
            storage.emplace_back (arg.toStdString());
        for (auto& arg : storage)
            pointers.push_back (arg.data());
        pointers.push_back (nullptr);
    }

    char* const* get() noexcept { return pointers.data(); }

    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

bool writeProcFile (pid_t pid, const char* name, const std::string& text)
{
    const auto path = "/proc/" + std::to_string (pid) + "/" + name;
    const int fd = ::open (path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write (fd, text.data(), text.size()) == (ssize_t) text.size();
    ::close (fd);
    return written;
}

/** Our user and group, mapped to themselves in the child's user namespace, so that it reads and
    writes files as we do. */
bool mapOwnIds (pid_t child)
{
    const auto uid = std::to_string (::getuid()), gid = std::to_string (::getgid());
    return writeProcFile (child, "setgroups", "deny")
        && writeProcFile (child, "uid_map", uid + " " + uid + " 1\n")
        && writeProcFile (child, "gid_map", gid + " " + gid + " 1\n");
}

/** The cloned child, up to the program's exec. Another thread of ours may have held a lock of the C library
    at the clone: from here on only system calls. */
[[noreturn]] void becomeContainedChild (char* const* args, int outputFd, int statusFd, int goFd, int goWriteFd)
{
    if (goFd >= 0)
    {
        // Our ids mean nothing in the new user namespace until the parent has mapped them.
        ::close (goWriteFd);
        char byte;
        while (::read (goFd, &byte, 1) < 0 && errno == EINTR) {}
    }
    ::setpgid (0, 0);

    // The first process of a namespace ignores the signals it sends itself, and the program must
    // die of a crash or a kill as anywhere: it runs as the second, and the first only waits for it
    // and ends with it, which ends everything else in the namespace.
    const auto program = (pid_t) ::syscall (SYS_clone, (unsigned long) SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (program < 0)
        ::_exit (127);
    if (program > 0)
    {
        ::close (statusFd);
        ::syscall (SYS_close_range, 0u, ~0u, 0u);
        for (;;)
        {
            int status = 0;
            const auto ended = ::waitpid (-1, &status, 0);
            if (ended == program)
                ::_exit (WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status));
            if (ended < 0 && errno != EINTR)
                ::_exit (127);
        }
    }

    const int nullIn = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
    const int nullOut = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2 (nullIn, STDIN_FILENO);
    ::dup2 (outputFd >= 0 ? outputFd : nullOut, STDOUT_FILENO);
    ::dup2 (nullOut, STDERR_FILENO);
    // Every other descriptor closes at the exec: the status pipe's end is close-on-exec already.
    if (statusFd > STDERR_FILENO + 1)
        ::syscall (SYS_close_range, (unsigned) STDERR_FILENO + 1, (unsigned) statusFd - 1, 0u);
    ::syscall (SYS_close_range, (unsigned) statusFd + 1, ~0u, 0u);
    ::execve (args[0], args, environ);
    const int error = errno;
    [[maybe_unused]] const auto told = ::write (statusFd, &error, sizeof (error));
    ::_exit (127);
}
} // namespace

pid_t spawnContained (const juce::StringArray& argv, int outputFd)
{
    if (argv.isEmpty() || argv[0].isEmpty())
        return -1;
    Argv args (argv);   // made before the clone: the child may not allocate

    for (const bool ownUsers : { false, true })
    {
        // The child tells of a failed exec through this pipe; at a successful one it closes.
        int status[2], go[2] = { -1, -1 };
        if (::pipe2 (status, O_CLOEXEC) != 0)
            return -1;
        if (ownUsers && ::pipe2 (go, O_CLOEXEC) != 0)
        {
            ::close (status[0]);
            ::close (status[1]);
            return -1;
        }
        const auto closeAll = [&]
        {
            for (const int fd : { status[0], status[1], go[0], go[1] })
                if (fd >= 0)
                    ::close (fd);
        };

        const unsigned long flags = CLONE_NEWPID | SIGCHLD | (ownUsers ? CLONE_NEWUSER : 0);
        const auto child = (pid_t) ::syscall (SYS_clone, flags, nullptr, nullptr, nullptr, nullptr);
        if (child == 0)
            becomeContainedChild (args.get(), outputFd, status[1], go[0], go[1]);
        if (child < 0)
        {
            closeAll();
            continue;   // not allowed here: the next way, or the plain spawn
        }

        ::close (status[1]);
        status[1] = -1;
        if (ownUsers)
        {
            const bool mapped = mapOwnIds (child);
            ::close (go[1]);
            go[1] = -1;
            if (! mapped)
            {
                ::kill (child, SIGKILL);
                while (::waitpid (child, nullptr, 0) < 0 && errno == EINTR) {}
                closeAll();
                break;
            }
        }

        int error = 0;
        ssize_t got;
        while ((got = ::read (status[0], &error, sizeof (error))) < 0 && errno == EINTR) {}
        closeAll();
        if (got == 0)
            return child;
        while (::waitpid (child, nullptr, 0) < 0 && errno == EINTR) {}
        return -1;
    }
    return spawnIsolated (argv, outputFd);
}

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
