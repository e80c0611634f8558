// What /proc says about this process's children and sockets, for tests of components that start
// processes (the web view's engine) or serve the page (the loopback transport).
#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

namespace pelun::sulvo::test
{

/** Process ids whose parent is the given one, zombies included (children not yet reaped). */
inline std::set<int> childrenOf (int parent)
{
    std::set<int> children;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        // "pid (name) state ppid ...": the name may hold spaces and brackets, so read after the last ')'.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", {});
        if (fields.size() > 2 && fields[2].getIntValue() == parent)
            children.insert (entry.getFileName().getIntValue());
    }
    return children;
}

inline std::set<int> childrenOfThisProcess() { return childrenOf ((int) ::getpid()); }

inline bool processExists (int pid)
{
    return juce::File ("/proc/" + juce::String (pid)).isDirectory();
}

/** How often the threads of this process with the given name have gone to sleep so far (their
    voluntary context switches); -1 when no thread has the name. A thread that waits on events
    adds none while nothing happens; one that polls on a timeout adds one every round, however
    busy the machine is. */
inline long threadSleeps (const juce::String& name)
{
    long sleeps = -1;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        if (task.getChildFile ("comm").loadFileAsString().trim() != name)
            continue;
        juce::StringArray lines;
        lines.addLines (task.getChildFile ("status").loadFileAsString());
        for (const auto& line : lines)
            if (line.startsWith ("voluntary_ctxt_switches:"))
                sleeps = std::max (sleeps, 0L) + line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    }
    return sleeps;
}

/** Whether a client has reached a loopback server of this process: a connection, open or already
    closed and waiting out its time, on a port that a socket of this process listens on. The page's
    requests are short, so an open connection alone can be missed between two looks. */
inline bool hasLoopbackConnectionToThisProcess()
{
    std::set<std::string> ownInodes;
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator ("/proc/self/fd", error))
    {
        const auto target = std::filesystem::read_symlink (fd.path(), error).string();
        if (target.rfind ("socket:[", 0) == 0)
            ownInodes.insert (target.substr (8, target.size() - 9));
    }

    // /proc/net/tcp: "sl local rem st ... inode", addresses as hex "0100007F:PORT"; 0A listens.
    std::set<juce::String> listening;
    juce::StringArray others;
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/net/tcp").loadFileAsString());
    for (const auto& line : lines)
    {
        auto f = juce::StringArray::fromTokens (line, " ", {});
        f.removeEmptyStrings();   // the columns are padded with runs of spaces
        if (f.size() < 10 || ! f[1].startsWith ("0100007F:"))
            continue;
        if (f[3] == "0A")
        {
            if (ownInodes.count (f[9].toStdString()) > 0)
                listening.insert (f[1]);
        }
        else
        {
            others.add (f[1]);
        }
    }
    for (const auto& local : others)
        if (listening.count (local) > 0)
            return true;
    return false;
}

} // namespace pelun::sulvo::test
