// Deleting an installed pack without ever leaving its folder.
#include "library/Packs.h"

#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelun::sulvo
{

namespace
{
/** Removes the entry `name` of the open folder parentFd and, when it is a folder, everything in
    it. Each level is opened relative to its parent and without following a link, so a folder
    swapped for a link while the walk runs is removed as a link, not entered. */
bool removeEntryAt (int parentFd, const char* name)
{
    const int fd = ::openat (parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return ::unlinkat (parentFd, name, 0) == 0;

    DIR* folder = ::fdopendir (fd);
    if (folder == nullptr)
    {
        ::close (fd);
        return false;
    }
    std::vector<std::string> names;
    while (const auto* entry = ::readdir (folder))
        if (std::string_view (entry->d_name) != "." && std::string_view (entry->d_name) != "..")
            names.emplace_back (entry->d_name);

    bool removed = true;
    for (const auto& child : names)
        removed = removeEntryAt (fd, child.c_str()) && removed;
    ::closedir (folder);
    return ::unlinkat (parentFd, name, AT_REMOVEDIR) == 0 && removed;
}

/** Only a plain name can name a direct sub-folder: "." is the packs folder itself. */
bool isPlainPackId (const juce::String& id)
{
    return id.isNotEmpty() && id != "." && ! id.contains ("..") && ! id.containsAnyOf ("/\\");
}
} // namespace

bool deleteInstalledPack (const juce::File& packsDir, const juce::String& rawId)
{
    const auto id = rawId.trim();
    if (! isPlainPackId (id))
        return false;

    const int packsFd = ::open (packsDir.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (packsFd < 0)
        return false;

    struct stat info {};
    const bool isFolder = ::fstatat (packsFd, id.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR (info.st_mode);
    const bool deleted = isFolder && removeEntryAt (packsFd, id.toRawUTF8());
    ::close (packsFd);
    return deleted;
}

} // namespace pelun::sulvo
