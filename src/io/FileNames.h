// File names made from text that comes from outside: archive entries, pack documents and the names
// the page suggests for a save dialog.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo
{

/** The text without control characters (C0, DEL, C1), line and paragraph separators, and the
    characters that reorder text (bidirectional marks, embeddings, overrides and isolates): in a
    file name they hide or disguise what the name really says. */
juce::String withoutControlCharacters (const juce::String& text);

/** The framework's legal file name of the text without its control characters. */
juce::String safeFileName (const juce::String& text);

/** A name the page suggests for a save dialog reduced to a plain file name: only its last path
    component, no leading dots (so it names no hidden file) or "~", legal, and with the extension given
    (ignoring case when it already has it, replacing another). The fallback, when nothing is left;
    empty when that is empty too. */
juce::String suggestedFileName (const juce::String& suggested, const juce::String& fallback, const juce::String& extension);

} // namespace pelun::sulvo
