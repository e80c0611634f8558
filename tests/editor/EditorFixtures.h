// Temporary folders, environment settings and served bodies for the editor tests.
#pragma once

#include "editor/BridgeCore.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace pelun::sulvo::test
{

/** A served resource's body as bytes; "<not found>" for no resource. */
inline std::string bodyOf (const std::optional<BridgeResource>& r)
{
    return r ? std::string (reinterpret_cast<const char*> (r->data.data()), r->data.size()) : std::string ("<not found>");
}

/** A fresh folder, removed with everything in it at the end of the test. */
struct TempFolder
{
    TempFolder() : root (juce::File::createTempFile ("sulvo-test"))
    {
        root.createDirectory();
    }
    ~TempFolder() { root.deleteRecursively(); }

    juce::File file (const juce::String& relative, const juce::String& text) const
    {
        auto f = root.getChildFile (relative);
        f.getParentDirectory().createDirectory();
        f.replaceWithText (text);
        return f;
    }

    const juce::File root;
};

/** Sets (or clears, with nullopt) an environment variable for one scope. */
class ScopedEnv
{
public:
    ScopedEnv (const char* nameToSet, std::optional<juce::String> value) : name (nameToSet)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        if (value)
            ::setenv (name, value->toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }
    ~ScopedEnv()
    {
        if (previous)
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

} // namespace pelun::sulvo::test
