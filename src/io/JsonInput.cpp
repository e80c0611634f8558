#include "io/JsonInput.h"

namespace pelun::sulvo
{

int jsonNestingDepth (const juce::String& text) noexcept
{
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            if (escaped)          escaped = false;
            else if (c == '\\')   escaped = true;
            else if (c == '"')    inString = false;
            continue;
        }
        if (c == '"')                    inString = true;
        else if (c == '[' || c == '{')   deepest = juce::jmax (deepest, ++depth);
        else if (c == ']' || c == '}')   depth = juce::jmax (0, depth - 1);
    }
    return deepest;
}

JsonParseResult parseUntrustedJson (const juce::String& text)
{
    JsonParseResult result;
    if (jsonNestingDepth (text) > kMaxJsonNesting)
    {
        result.error = "JSON is nested deeper than " + juce::String (kMaxJsonNesting) + " levels";
        return result;
    }

    juce::var parsed;
    const auto status = juce::JSON::parse (text, parsed);
    if (status.failed())
    {
        result.error = "Invalid JSON: " + status.getErrorMessage();
        return result;
    }
    result.ok = true;
    result.value = std::move (parsed);
    return result;
}

} // namespace pelun::sulvo
