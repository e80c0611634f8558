// Where finished screenshots and videos are offered for saving, and how a finished capture's
// temporary file takes the place the user chose.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo
{

/** The folder the video save dialog starts in: the user's videos folder when it exists, else the
    Desktop. The XDG user folders name the videos folder's usual place even when it is missing. */
juce::File videoSaveFolder();

/** Puts the bytes of a finished capture's temporary file at target, replacing a file there whole
    or not at all: by renaming the temporary file over a regular file (or none) on the same file
    system, else by copying it through an exclusive temporary file beside target that is renamed
    over it. False, with target as it was, when neither works; the caller removes what is left of
    the temporary file. */
bool replaceWithCaptureFile (const juce::File& temporary, const juce::File& target);

/** The copying half of replaceWithCaptureFile: target is replaced whole or not at all. */
bool copyCaptureFileOver (const juce::File& temporary, const juce::File& target);

} // namespace pelun::sulvo
