// Native registry: look-up by name and answer-once completions.
#include "editor/BridgeCore.h"

namespace pelun::sulvo
{

// Keeps natives in a vector searched from the front by name, and runs one with a completion that
// an atomic flag limits to a single answer. Adding relies on the look-up to leave the first
// handler in place. invoke() shares the flag between the completion's copies and its own catch
// block, so a throw before any answer still yields one.
void NativeRegistry::add (const juce::String& name, NativeFunction function)
{
    if (! contains (name))
        entries.push_back ({ name, std::move (function) });
}

bool NativeRegistry::contains (const juce::String& name) const
{
    return std::any_of (entries.begin(), entries.end(), [&] (const Entry& e) { return e.name == name; });
}

juce::StringArray NativeRegistry::getNames() const
{
    juce::StringArray names;
    for (const auto& e : entries)
        names.add (e.name);
    return names;
}

bool NativeRegistry::invoke (const juce::String& name, const juce::Array<juce::var>& args,
                             std::function<void (juce::var)> onAnswer) const
{
    const auto it = std::find_if (entries.begin(), entries.end(), [&] (const Entry& e) { return e.name == name; });
    if (it == entries.end() || ! it->function)
        return false;

    // On the heap because a native may keep its completion and answer after invoke() has returned.
    // The drop counter is shared too, so counting a late answer does not need the registry.
    auto answered = std::make_shared<std::atomic<bool>> (false);
    NativeCompletion completion = [answered, dropped = droppedAnswers, onAnswer = std::move (onAnswer)] (juce::var value)
    {
        if (answered->exchange (true))
        {
            dropped->fetch_add (1);
            jassertfalse;   // a native answered twice
            return;
        }
        if (onAnswer)
            onAnswer (std::move (value));
    };

    try
    {
        it->function (args, completion);
    }
    catch (...)
    {
        // The page waits for one answer whatever happened; a dropped second answer is harmless here.
        if (! answered->load())
            completion (juce::var());
    }
    return true;
}

} // namespace pelun::sulvo
