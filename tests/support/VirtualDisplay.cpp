#include "support/VirtualDisplay.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pelun::sulvo::test
{
namespace
{
struct DisplayState
{
    std::once_flag once;
    juce::String failure;
    juce::String name;
    pid_t server = -1;

    ~DisplayState()
    {
        if (server > 0)
        {
            ::kill (server, SIGTERM);
            ::waitpid (server, nullptr, 0);
        }
    }
};

DisplayState& state()
{
    static DisplayState s;
    return s;
}

// Xlib's default handler prints and exits; a test wants to go on and assert. libX11 is opened
// by name because JUCE loads it the same way at run time and the tests do not link it.
int ignoreXError (void*, void*) { return 0; }

juce::String installXErrorHandler()
{
    auto* x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (x11 == nullptr)
        return "libX11.so.6 cannot be opened";
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    auto* set = reinterpret_cast<SetHandler> (::dlsym (x11, "XSetErrorHandler"));
    if (set == nullptr)
        return "XSetErrorHandler is missing from libX11";
    set (ignoreXError);
    return {};
}

// JUCE opens GTK and WebKitGTK in this process to find the web view's functions and closes them
// at shutdown. What their constructors allocate stays for the life of the process; once they are
// unloaded, the leak report can no longer name them and so cannot take their suppressions. Kept
// loaded, they stay named. Missing libraries are the web view's own business (it makes no view).
void keepWebEngineLibrariesLoaded()
{
    for (const auto* name : { "libgtk-3.so", "libwebkit2gtk-4.0.so" })
        ::dlopen (name, RTLD_NOW | RTLD_NODELETE);
}

/** Starts Xvfb on a display number it picks itself (-displayfd) and waits until it accepts
    clients; sets pid and name, or answers why it could not start. */
juce::String spawnXvfb (pid_t& pid, juce::String& name)
{
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return "pipe: " + juce::String (std::strerror (errno));

    const auto parent = ::getpid();
    const auto child = ::fork();
    if (child < 0)
        return "fork: " + juce::String (std::strerror (errno));
    if (child == 0)
    {
        // The server must not outlive a test that crashes.
        ::prctl (PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit (127);
        ::dup2 (fds[1], 3);
        const int null = ::open ("/dev/null", O_RDWR);
        ::dup2 (null, 0);
        ::dup2 (null, 1);
        ::dup2 (null, 2);
        ::execlp ("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24",
                  "-nolisten", "tcp", "-noreset", static_cast<char*> (nullptr));
        ::_exit (127);
    }
    ::close (fds[1]);

    // Xvfb writes the display number and a newline once it accepts clients.
    std::string number;
    pollfd reader { fds[0], POLLIN, 0 };
    while (number.find ('\n') == std::string::npos)
    {
        const int ready = ::poll (&reader, 1, 15000);
        if (ready <= 0)
            break;
        char chunk[16];
        const auto got = ::read (fds[0], chunk, sizeof (chunk));
        if (got <= 0)
            break;
        number.append (chunk, static_cast<size_t> (got));
    }
    ::close (fds[0]);

    if (number.find ('\n') == std::string::npos)
    {
        ::kill (child, SIGKILL);
        ::waitpid (child, nullptr, 0);
        return "Xvfb did not start (is the xvfb package installed?)";
    }
    pid = child;
    name = ":" + juce::String (number).trim();
    return {};
}

// A desktop's window manager has made WM_STATE before any client starts. The framework looks that
// atom up only if it exists, so without it no window of the process could be seen minimised.
juce::String makeWindowManagerAtoms (const juce::String& displayName)
{
    auto* x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (x11 == nullptr)
        return "libX11.so.6 cannot be opened";
    auto* open = reinterpret_cast<void* (*) (const char*)> (::dlsym (x11, "XOpenDisplay"));
    auto* intern = reinterpret_cast<unsigned long (*) (void*, const char*, int)> (::dlsym (x11, "XInternAtom"));
    auto* close = reinterpret_cast<int (*) (void*)> (::dlsym (x11, "XCloseDisplay"));
    if (open == nullptr || intern == nullptr || close == nullptr)
        return "libX11 lacks XOpenDisplay, XInternAtom or XCloseDisplay";
    auto* display = open (displayName.toRawUTF8());
    if (display == nullptr)
        return "the virtual X server refused a connection";
    intern (display, "WM_STATE", 0);   // atoms outlive the connection that made them
    close (display);
    return {};
}

juce::String launchServer (DisplayState& s)
{
    if (auto failure = spawnXvfb (s.server, s.name); failure.isNotEmpty())
        return failure;
    ::setenv ("DISPLAY", s.name.toRawUTF8(), 1);
    keepWebEngineLibrariesLoaded();
    if (auto failure = makeWindowManagerAtoms (s.name); failure.isNotEmpty())
        return failure;
    return installXErrorHandler();
}
} // namespace

juce::String startVirtualDisplay()
{
    auto& s = state();
    std::call_once (s.once, [&s] { s.failure = launchServer (s); });
    return s.failure;
}

juce::String virtualDisplayName() { return state().name; }

PrivateXServer::PrivateXServer() : failure (spawnXvfb (pid, name)) {}

PrivateXServer::~PrivateXServer() { stop(); }

void PrivateXServer::stop()
{
    if (pid <= 0)
        return;
    ::kill (pid, SIGTERM);
    ::waitpid (pid, nullptr, 0);
    pid = -1;
}

bool isContinuousIntegration()
{
    const auto* ci = std::getenv ("CI");
    return ci != nullptr && *ci != '\0' && std::strcmp (ci, "0") != 0 && std::strcmp (ci, "false") != 0;
}

} // namespace pelun::sulvo::test
