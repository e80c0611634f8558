// One scanner child process: started by argument list, its standard output read while it runs
// (up to a limit), killed on request and always reaped.
#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <sys/types.h>

namespace pelun::sulvo
{

class ScannerProcess
{
public:
    explicit ScannerProcess (std::size_t maxOutputBytes) : maxOutput (maxOutputBytes) {}

    /** Kills the child if it still runs. */
    ~ScannerProcess();

    /** Starts args[0] with the rest as its arguments (no shell, no search of PATH); standard input
        and error go to /dev/null. False when the program could not be started. */
    bool start (const juce::StringArray& args);

    /** Reads what the child has written, waiting up to timeoutMs for output; then reports whether
        it still runs. Once the child has ended, the output is complete. */
    bool waitAndRead (int timeoutMs);

    /** Kills the child (SIGKILL) and reaps it. */
    void kill();

    /** True when the child exited by itself with code 0. */
    bool exitedCleanly() const noexcept { return finished && exitStatusOk; }

    /** More than the limit was written: the output is incomplete and must be refused. */
    bool overflowed() const noexcept { return tooMuch; }

    const std::string& output() const noexcept { return text; }

private:
    void readAvailable();
    void closePipe();

    const std::size_t maxOutput;
    pid_t pid = -1;
    int pipeFd = -1;
    bool pipeAtEnd = false, finished = false, exitStatusOk = false, tooMuch = false;
    std::string text;

    JUCE_DECLARE_NON_COPYABLE (ScannerProcess)
};

} // namespace pelun::sulvo
