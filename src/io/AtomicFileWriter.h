// Replaces a file whole or not at all.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace pelun::sulvo
{

/** Writes an exclusive temporary file beside the target, checks every write, syncs it to disk and
    renames it over the target. On any failure the temporary file is removed and the target is left
    as it was. A target that exists keeps its permissions; a symbolic link is followed, so the file
    it points to is the one replaced. */
juce::Result writeFileAtomically (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writeBody);

juce::Result writeFileAtomically (const juce::File& target, const void* data, size_t numBytes);

/** The text as UTF-8 without a byte-order mark. */
juce::Result writeTextAtomically (const juce::File& target, const juce::String& text);

} // namespace pelun::sulvo
