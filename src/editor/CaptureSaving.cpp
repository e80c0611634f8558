// Saving finished captures where the user chose.
#include "editor/CaptureSaving.h"

#include "io/AtomicFileWriter.h"
#include "io/PlatformFolders.h"

#include <sys/stat.h>

#include <cstdio>

namespace pelun::sulvo
{

namespace
{
/** A rename replaces only what it may: nothing, or a plain file. A link would be replaced by the
    file instead of the file it points to, and a device node by a plain file; the copy treats both
    as the user means them. The new file keeps the old one's permissions, as a copy would. */
bool renameOver (const juce::File& temporary, const juce::File& target)
{
    const auto* to = target.getFullPathName().toRawUTF8();
    struct stat existing {};
    if (::lstat (to, &existing) == 0)
    {
        if (! S_ISREG (existing.st_mode)
            || ::chmod (temporary.getFullPathName().toRawUTF8(), existing.st_mode & 07777) != 0)
            return false;
    }
    return std::rename (temporary.getFullPathName().toRawUTF8(), to) == 0;
}
} // namespace

juce::File videoSaveFolder()
{
    const auto videos = userFolder (UserFolder::movies);
    return videos.isDirectory() ? videos : userFolder (UserFolder::desktop);
}

bool copyCaptureFileOver (const juce::File& temporary, const juce::File& target)
{
    juce::FileInputStream in (temporary);
    if (! in.openedOk())
        return false;
    return writeFileAtomically (target, [&in] (juce::OutputStream& out)
    {
        return out.writeFromInputStream (in, -1) == in.getTotalLength();
    }).wasOk();
}

bool replaceWithCaptureFile (const juce::File& temporary, const juce::File& target)
{
    return renameOver (temporary, target) || copyCaptureFileOver (temporary, target);
}

} // namespace pelun::sulvo
