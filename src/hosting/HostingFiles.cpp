/*
 * Works out where the user's library lives and replaces files there or elsewhere through a
 * temporary file and a rename. The folder lookup only builds a path. The replacement writes,
 * flushes and checks the new content under a temporary name, and only then renames it over the
 * target, so readers find either the old file or the whole new one. The parent folder must already
 * exist, or opening the temporary file fails.
 */
#include "hosting/HostingFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelun::sulvo::hosting
{
namespace
{
juce::File absoluteFolderFromEnvironment (const char* variable)
{
    const auto value = juce::SystemStats::getEnvironmentVariable (variable, {});
    // An unset or relative value gives an empty File, which the caller takes as a cue to try the
    // next location.
    return juce::File::isAbsolutePath (value) ? juce::File (value) : juce::File();
}

bool writeAll (int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        // write may take fewer bytes than asked or be interrupted by a signal, so the loop resumes
        // from the first unwritten byte.
        const auto written = ::write (fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= (std::size_t) written;
    }
    return true;
}

void syncFolder (const juce::File& folder)
{
    // The rename itself lasts through a crash only once the folder is flushed. Failure is not
    // reported, as the new file is already in place.
    const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}
} // namespace

juce::File userLibraryFolder()
{
    auto base = absoluteFolderFromEnvironment ("SULVO_DATA_DIR");
    if (base == juce::File())
        base = absoluteFolderFromEnvironment ("XDG_DATA_HOME");
    if (base == juce::File())
        base = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    return base.getChildFile ("Pelun Audio").getChildFile ("Sulvo");
}

bool replaceFileAtomically (const juce::File& target, const juce::String& text)
{
    const auto folder = target.getParentDirectory();
    const auto* bytes = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();

    // A name of our own per attempt, so writers in other processes never share a temporary file.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const auto temp = folder.getChildFile ("." + target.getFileName() + ".tmp-" + juce::String (::getpid())
                                               + "-" + juce::String::toHexString (juce::Random().nextInt64()));
        const auto path = temp.getFullPathName();
        const auto fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
        {
            // Only a name collision earns another attempt; other errors end the call.
            if (errno == EEXIST)
                continue;
            return false;
        }

        struct stat written {};
        // Flushing before the rename keeps a crash from leaving the target's name on incomplete
        // data.
        const bool ok = writeAll (fd, bytes, size) && ::fsync (fd) == 0
                     && ::fstat (fd, &written) == 0 && (std::size_t) written.st_size == size;
        // Closed outside the chain above, so the descriptor is released even when a write failed.
        const bool closed = ::close (fd) == 0;

        if (ok && closed && ::rename (path.toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        {
            syncFolder (folder);
            return true;
        }

        ::unlink (path.toRawUTF8());
        return false;
    }
    return false;
}

} // namespace pelun::sulvo::hosting
