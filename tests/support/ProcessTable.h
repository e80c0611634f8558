// What /proc says about this process's children and sockets, for tests of components that start
// processes (the web view's engine) or serve the page (the loopback transport).
#pragma once

#include <juce_core/juce_core.h>

#include <set>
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

/** Whether a connection to 127.0.0.1 is open on a port that a socket of this process listens on:
    a page that has reached a loopback server of this process. */
inline bool hasLoopbackConnectionToThisProcess()
{
    std::set<juce::String> ownInodes;
    for (const auto& fd : juce::File ("/proc/self/fd").findChildFiles (juce::File::findFilesAndDirectories, false))
    {
        const auto target = fd.getLinkedTarget().getFileName();
        if (target.startsWith ("socket:["))
            ownInodes.insert (target.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false));
    }

    // /proc/net/tcp: "sl local rem st ... inode", addresses as hex "0100007F:PORT"; 0A listens, 01 is open.
    std::set<juce::String> listening;
    juce::StringArray established;
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/net/tcp").loadFileAsString());
    for (const auto& line : lines)
    {
        const auto f = juce::StringArray::fromTokens (line, " ", {});
        if (f.size() < 10 || ! f[1].startsWith ("0100007F:"))
            continue;
        if (f[3] == "0A" && ownInodes.count (f[9]) > 0)
            listening.insert (f[1]);
        else if (f[3] == "01")
            established.add (f[1]);
    }
    for (const auto& local : established)
        if (listening.count (local) > 0)
            return true;
    return false;
}

} // namespace pelun::sulvo::test
