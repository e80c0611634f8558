// Small helpers for tests that feed JSON to the system.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo::test
{

/** Parses trusted test JSON; a malformed literal is a bug in the test itself. */
inline juce::var json (const char* text)
{
    juce::var v;
    const auto status = juce::JSON::parse (juce::String::fromUTF8 (text), v);
    if (status.failed())
        throw std::invalid_argument (("bad test JSON: " + status.getErrorMessage()).toStdString());
    return v;
}

/** An object's keys in their order; none for anything that is not an object. */
inline juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}

} // namespace pelun::sulvo::test
