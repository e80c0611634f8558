// Sets an environment variable for one scope (and the child processes started in it), then puts
// back what was there.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>

namespace pelun::sulvo::test
{

class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* variableName, const juce::String& value) : name (variableName)
    {
        if (const auto* old = std::getenv (name))
            saved = juce::String::fromUTF8 (old);
        ::setenv (name, value.toRawUTF8(), 1);
    }

    ~ScopedEnvironmentVariable()
    {
        if (saved.has_value())
            ::setenv (name, saved->toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::optional<juce::String> saved;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironmentVariable)
};

} // namespace pelun::sulvo::test
