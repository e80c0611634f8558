// What /proc says about this process's children, for tests of components that start processes
// (the web view's engine).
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

} // namespace pelun::sulvo::test
