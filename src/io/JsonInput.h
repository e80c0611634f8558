// The one door for JSON that comes from outside (page, host state, files).
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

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

/** How deep a patch, pack or library document read from a file may nest: patches nest about six
    levels, so this leaves room for any the page makes while keeping a rewritten document's
    indentation small. */
inline constexpr int kMaxFileDocumentNesting = 32;

/** Parses untrusted JSON text. Documents nested deeper than maxNesting (at most kMaxJsonNesting)
    are refused before the recursive parser sees them. */
JsonParseResult parseUntrustedJson (const juce::String& text, int maxNesting = kMaxJsonNesting);

/** How deep JUCE's JSON parser would nest on this text: it is read with the parser's own rules and
    only as far as the parser would read it. Counting stops one level past maxNesting (at most
    kMaxJsonNesting); text that would take the parser past its end counts as INT_MAX. */
int jsonNestingDepth (const juce::String& text, int maxNesting = kMaxJsonNesting) noexcept;

/** The value as JSON text no longer than maxBytes of UTF-8: over several lines, as JUCE's writer
    indents them, when that fits; else all on one line, since the indentation of a deep or long
    document can grow it many times over; nullopt when neither fits. The writer stops keeping what
    it writes once past the bound, so a refused document costs no more memory than the bound. */
std::optional<juce::String> jsonTextWithin (const juce::var& value, juce::int64 maxBytes, int maximumDecimalPlaces);

} // namespace pelun::sulvo
