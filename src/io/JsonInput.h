// The one door for JSON that comes from outside (page, host state, files).
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo
{

struct JsonParseResult
{
    bool ok = false;
    juce::var value;                  // void unless ok
    juce::String error;               // English, empty when ok
};

/** Deep enough for any patch or harmony document, shallow enough for JUCE's recursive parser. */
inline constexpr int kMaxJsonNesting = 512;

/** Parses untrusted JSON text. Documents nested deeper than kMaxJsonNesting are refused before
    the recursive parser sees them. */
JsonParseResult parseUntrustedJson (const juce::String& text);

/** How deep JUCE's JSON parser would nest on this text: it is read with the parser's own rules and
    only as far as the parser would read it. Counting stops one level past kMaxJsonNesting; text
    that would take the parser past its end counts as INT_MAX. */
int jsonNestingDepth (const juce::String& text) noexcept;

} // namespace pelun::sulvo
