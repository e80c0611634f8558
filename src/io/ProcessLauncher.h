// Starts outside programs from an argument list: no shell ever reads a path or an address.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo
{

/** Starts programs detached from the caller, argv only. */
class ProcessLauncher
{
public:
    virtual ~ProcessLauncher() = default;

    /** Starts argv[0] (looked up in PATH) with the arguments as given, its standard streams on the
        null device, and returns at once; nothing waits for it. False when it could not be started. */
    virtual bool launchDetached (const juce::StringArray& argv) = 0;

    /** Starts argv[0], a full path (no PATH search), with its standard streams on the null device
        and waits for that one process to exit; true when it exited with status 0. Programs that
        fork themselves into the background (a clipboard owner) report their start this way, and
        their background part may outlive the call. A launcher that cannot wait reports failure. */
    virtual bool runToExit (const juce::StringArray& argv) { juce::ignoreUnused (argv); return false; }
};

/** The system's launcher: posix_spawnp of a short-lived intermediate that starts the program in
    the background and exits; the intermediate is reaped at once and the program itself is adopted
    by the system, so no child is ever left as a zombie inside the host. Only the caller's standard
    streams are passed on, each on the null device; every other descriptor is closed. */
class SpawnProcessLauncher final : public ProcessLauncher
{
public:
    bool launchDetached (const juce::StringArray& argv) override;
    bool runToExit (const juce::StringArray& argv) override;
};

/** The first executable file called name in the folders of $PATH, as a full path; an empty text
    when there is none. Lets a program be started without the spawn searching PATH itself. */
juce::String findProgramOnPath (const juce::String& name);

/** The process-wide system launcher. */
ProcessLauncher& getSystemProcessLauncher();

/** Opens a file or an address with the desktop's handler: "xdg-open" with it as one argument. */
bool openWithDesktop (ProcessLauncher& launcher, const juce::String& fileOrAddress);

/** Opens target with the desktop's handler after delayMs, from a detached child that outlives the
    caller; target is a positional parameter of a fixed command, never part of its text. */
bool openWithDesktopAfter (ProcessLauncher& launcher, const juce::String& target, int delayMs);

} // namespace pelun::sulvo
