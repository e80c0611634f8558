// PNG bytes onto the desktop's clipboard, through xclip: it stays in the background as the
// clipboard's owner and answers other programs' pastes.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo
{

class ProcessLauncher;

/** Writes png to a file in folder, starts "xclip -selection clipboard -t image/png -i <file>" (xclip
    found on PATH first, started by its path) and waits for its first process, which exits once it
    has read the file and owns the clipboard; the file is removed then. False when xclip is
    missing, the file cannot be written or xclip fails. Blocks: not on the message thread. */
bool copyPngToClipboard (ProcessLauncher& launcher, const juce::MemoryBlock& png, const juce::File& folder);

} // namespace pelun::sulvo
