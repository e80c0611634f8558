/*
 * Passes PNG bytes to xclip through a temporary file that is named, written, read and removed
 * within one blocking call.
 */
#include "capture/ClipboardCopy.h"

#include "io/AtomicFileWriter.h"
#include "io/ProcessLauncher.h"

#include <atomic>
#include <unistd.h>

namespace pelun::sulvo
{

bool copyPngToClipboard (ProcessLauncher& launcher, const juce::MemoryBlock& png, const juce::File& folder)
{
    const auto xclip = findProgramOnPath ("xclip");
    if (xclip.isEmpty() || png.isEmpty() || folder == juce::File())
        return false;

    // A name of this process's own for each copy: editors of several instances may copy at once.
    static std::atomic<juce::uint32> copies { 0 };
    // The process id separates processes and the counter separates copies within one: process
    // 4120's first copy is clipboard-4120-1.png.
    const auto file = folder.getChildFile ("clipboard-" + juce::String ((int) ::getpid()) + "-"
                                           + juce::String (++copies) + ".png");
    if (folder.createDirectory().failed() || writeFileAtomically (file, png.getData(), png.getSize()).failed())
        return false;

    const auto owned = launcher.runToExit ({ xclip, "-selection", "clipboard", "-t", "image/png", "-i",
                                             file.getFullPathName() });
    // Runs whether or not xclip succeeded, so a failed copy doesn't keep its picture either.
    file.deleteFile();
    return owned;
}

} // namespace pelun::sulvo
