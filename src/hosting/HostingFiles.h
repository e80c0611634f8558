// The hosting code's own access to the user's files: the user library folder and whole-file
// replacement. Kept private to the hosting code.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo::hosting
{

/** $XDG_DATA_HOME/Pelun Audio/Sulvo (~/.local/share when unset); SULVO_DATA_DIR, when set, takes
    the place of the XDG folder. Not created here. */
juce::File userLibraryFolder();

/** Replaces target with text as one step: an exclusive temporary file beside it is written,
    checked, flushed to disk and renamed over it. False, with target untouched, on any failure. */
bool replaceFileAtomically (const juce::File& target, const juce::String& text);

} // namespace pelun::sulvo::hosting
