// A node script that drives headless chromium against a page the test serves: its output lines
// are read on their own thread while the message thread serves the page and answers its natives.
#pragma once

#include "support/MessagePump.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <thread>

namespace pelun::sulvo::test
{

inline juce::File sourceTree()
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("SULVO_SOURCE_DIR", {});
    return dir.isNotEmpty() ? juce::File (dir) : juce::File::getCurrentWorkingDirectory();
}

/** A plug-in binary in an LV2 bundle below root, whose "UI" folder beside it (where the bundle
    keeps the page) is the repository's page files. */
inline juce::File binaryServingRepositoryPage (const juce::File& root)
{
    const auto binary = root.getChildFile ("Sulvo.lv2/Sulvo.so");
    binary.getParentDirectory().createDirectory();
    binary.replaceWithText ("binary");
    sourceTree().getChildFile ("ui").createSymbolicLink (binary.getSiblingFile ("UI"), true);
    return binary;
}

class BrowserDriver
{
public:
    ~BrowserDriver()
    {
        if (reader.joinable())
        {
            process.kill();
            reader.join();
        }
    }

    /** Starts `node tests/editor/browser/<script> <args...>`; false when node cannot start. */
    bool start (const juce::String& script, const juce::StringArray& args)
    {
        juce::StringArray command { "node", sourceTree().getChildFile ("tests/editor/browser/" + script).getFullPathName() };
        command.addArray (args);
        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return false;
        reader = std::thread ([this] { readLines(); });
        return true;
    }

    bool has (const juce::String& prefix) { return line (prefix).isNotEmpty(); }

    /** The first line that starts with prefix; empty when none has yet. */
    juce::String line (const juce::String& prefix)
    {
        const std::lock_guard<std::mutex> l (lock);
        for (const auto& candidate : lines)
            if (candidate.startsWith (prefix))
                return candidate;
        return {};
    }

    juce::String allLines()
    {
        const std::lock_guard<std::mutex> l (lock);
        return lines.joinIntoString ("\n");
    }

    bool finished()
    {
        const std::lock_guard<std::mutex> l (lock);
        return ended;
    }

    /** Waits for the reader after finished(); the driver's exit code. */
    juce::uint32 join()
    {
        reader.join();
        return process.getExitCode();
    }

private:
    void readLines()
    {
        std::string pending;
        char buffer[1];
        for (;;)
        {
            // One byte at a time: a larger read waits until the buffer is full or the driver ends.
            const int n = process.readProcessOutput (buffer, sizeof (buffer));
            if (n <= 0)
                break;
            if (buffer[0] != '\n')
            {
                pending += buffer[0];
                continue;
            }
            {
                const std::lock_guard<std::mutex> l (lock);
                lines.add (juce::String::fromUTF8 (pending.data(), (int) pending.size()));
            }
            pending.clear();
            wakeMessageLoop();
        }
        process.waitForProcessToFinish (60000);   // a safety net: the output has already ended
        {
            const std::lock_guard<std::mutex> l (lock);
            if (! pending.empty())
                lines.add (juce::String::fromUTF8 (pending.data(), (int) pending.size()));
            ended = true;
        }
        wakeMessageLoop();
    }

    juce::ChildProcess process;
    std::thread reader;
    std::mutex lock;
    juce::StringArray lines;
    bool ended = false;
};

} // namespace pelun::sulvo::test
