#include "hosting/ScannerProcess.h"
#include "io/IsolatedSpawn.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pelun::sulvo
{

ScannerProcess::~ScannerProcess()
{
    kill();
    closePipe();
}

bool ScannerProcess::start (const juce::StringArray& args)
{
    if (args.isEmpty() || pid > 0)
        return false;

    // Both ends close on exec, so no other child started meanwhile keeps this pipe open; the
    // spawn's dup2 gives the child its own descriptor 1 without that flag.
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return false;

    // Its own PID namespace where the system allows one, else its own process group, so that the
    // plug-in's children die with it; none of our descriptors (the bridge's sockets, with their
    // token, among them) reaches the plug-in's code.
    const auto child = spawnContained (args, fds[1]);
    ::close (fds[1]);

    if (child < 0)
    {
        ::close (fds[0]);
        return false;
    }

    pid = child;
    pipeFd = fds[0];
    ::fcntl (pipeFd, F_SETFL, ::fcntl (pipeFd, F_GETFL) | O_NONBLOCK);
    return true;
}

bool ScannerProcess::waitAndRead (int timeoutMs)
{
    if (pid <= 0)
        return false;

    if (! pipeAtEnd && ! tooMuch)
    {
        pollfd entry { pipeFd, POLLIN, 0 };
        if (::poll (&entry, 1, timeoutMs) > 0)
            readAvailable();
    }
    else
    {
        ::poll (nullptr, 0, timeoutMs);   // the pipe has nothing more to say: just wait
    }

    // Seen ended but not yet reaped, the scanner's id still names its group: what the plug-in
    // started goes with it.
    siginfo_t ended {};
    const auto looked = ::waitid (P_PID, (id_t) pid, &ended, WEXITED | WNOHANG | WNOWAIT);
    if (looked == 0 && ended.si_pid == 0)
        return true;
    if (looked == 0)
        ::kill (-pid, SIGKILL);

    int status = 0;
    const auto reaped = ::waitpid (pid, &status, WNOHANG);
    if (reaped == 0)
        return true;

    if (reaped == pid)
    {
        finished = true;
        exitStatusOk = WIFEXITED (status) && WEXITSTATUS (status) == 0;
        readAvailable();   // what it wrote just before it ended
    }
    pid = -1;
    closePipe();
    return false;
}

void ScannerProcess::readAvailable()
{
    char buffer[65536];
    while (! pipeAtEnd && ! tooMuch && pipeFd >= 0)
    {
        const auto got = ::read (pipeFd, buffer, sizeof (buffer));
        if (got > 0)
        {
            if (text.size() + (std::size_t) got > maxOutput)
                tooMuch = true;
            else
                text.append (buffer, (std::size_t) got);
        }
        else if (got == 0)
            pipeAtEnd = true;
        else if (errno != EINTR)
            break;   // EAGAIN: nothing more for now
    }
}

void ScannerProcess::kill()
{
    if (pid <= 0)
        return;

    ::kill (-pid, SIGKILL);   // the whole group: the plug-in's children too
    ::kill (pid, SIGKILL);
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    pid = -1;
    finished = false;
    closePipe();
}

void ScannerProcess::closePipe()
{
    if (pipeFd >= 0)
        ::close (pipeFd);
    pipeFd = -1;
}

} // namespace pelun::sulvo
