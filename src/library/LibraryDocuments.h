// The page's own library documents: stored and handed back as the page sent them, never parsed.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo
{

/** Every line feed not already preceded by a carriage return becomes CR LF; CR LF pairs and lone
    carriage returns stay as they are. */
juce::String withCrLfLineEnds (const juce::String& text);

/** How the library's documents and a pack's JSON files are written: UTF-8 without a byte-order
    mark, CR LF line ends, the whole file replaced at once, so a failed write leaves the old one. */
juce::Result writeLibraryDocument (const juce::File& target, const juce::String& text);

/** The most bytes of saved patches the page takes in one answer. */
inline constexpr juce::int64 kMaxSavedPatchesAnswerBytes = 65535;

/** The saved patches as located for reading, whole, when the file holds at most
    kMaxSavedPatchesAnswerBytes (an empty file gives an empty text); "[]" when it is missing,
    unreadable or larger. */
juce::String readSavedPatchesAnswer();

} // namespace pelun::sulvo
