// Atomic file replacement through a synced temporary file and rename.
#include "io/AtomicFileWriter.h"
#include "io/SecureRandom.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace pelun::sulvo
{

namespace
{
/** An output stream on a file descriptor that remembers the first failed write. */
class DescriptorOutputStream final : public juce::OutputStream
{
public:
    explicit DescriptorOutputStream (int descriptor) noexcept : fd (descriptor) {}

    void flush() override {}

    // Seekable, so that writers which finish a header after the data (WAV) can go back to it.
    bool setPosition (juce::int64 newPosition) override
    {
        if (! ok || newPosition < 0 || ::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            return false;
        position = newPosition;
        return true;
    }
    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t numBytes) override
    {
        auto* bytes = static_cast<const char*> (data);
        while (numBytes > 0 && ok)
        {
            const auto written = ::write (fd, bytes, numBytes);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
            {
                ok = false;
                error = std::strerror (errno);
                break;
            }
            bytes += written;
            numBytes -= (size_t) written;
            position += written;
        }
        return ok;
    }

    bool ok = true;
    juce::String error;

private:
    const int fd;
    juce::int64 position = 0;
};

juce::String lastError()
{
    return juce::String (std::strerror (errno));
}


/** A body that throws has failed like one that answers false. */
bool runBody (juce::OutputStream& out, const std::function<bool (juce::OutputStream&)>& writeBody)
{
    try
    {
        return writeBody (out);
    }
    catch (...)
    {
        return false;
    }
}

/** Writes into a node that is not a regular file. A pipe without a reader fails at once rather
    than waiting for one. */
juce::Result writeInPlace (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writeBody,
                           const std::function<juce::Result (const juce::String&)>& describe)
{
    const int fd = ::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return describe ("cannot open (" + lastError() + ")");
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);

    DescriptorOutputStream stream (fd);
    const bool bodyOk = runBody (stream, writeBody);
    ::close (fd);
    if (! stream.ok)
        return describe ("write failed (" + stream.error + ")");
    return bodyOk ? juce::Result::ok() : describe ("write failed");
}

// The file a path names once symbolic links are followed: a rename over a link would replace the
// link and leave the file it points to as it was. A loop of links is left as it stands.
juce::File followLinks (const juce::File& path)
{
    std::filesystem::path p (path.getFullPathName().toStdString());
    std::error_code error;
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink (p, error); ++hops)
    {
        const auto to = std::filesystem::read_symlink (p, error);
        if (error)
            break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return juce::File (juce::String::fromUTF8 (p.lexically_normal().c_str()));
}
} // namespace

juce::Result writeFileAtomically (const juce::File& path, const std::function<bool (juce::OutputStream&)>& writeBody)
{
    const auto target = followLinks (path);
    const auto folder = target.getParentDirectory();
    const auto describe = [&] (const juce::String& what) { return juce::Result::fail (what + ": " + target.getFullPathName()); };

    if (target.isDirectory())
        return describe ("a folder is in the way");

    // A device or a pipe is written where it stands: renaming over it would put a regular file in
    // the place of the node ("--out /dev/null" run as root would replace the system's null device).
    if (struct stat node {}; ::stat (target.getFullPathName().toRawUTF8(), &node) == 0 && ! S_ISREG (node.st_mode))
        return writeInPlace (target, writeBody, describe);

    // A short, hidden, exclusive name in the same folder, so the rename stays on one file system
    // and a target whose name is near the longest allowed can still be written.
    juce::File temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        temp = folder.getChildFile (".sulvo-" + secureRandomHex (8) + ".tmp");
        fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return describe ("cannot create a temporary file (" + lastError() + ")");

    const auto abandon = [&] (const juce::String& why)
    {
        ::close (fd);
        ::unlink (temp.getFullPathName().toRawUTF8());
        return describe (why);
    };

    struct stat existing {};
    if (::stat (target.getFullPathName().toRawUTF8(), &existing) == 0 && ::fchmod (fd, existing.st_mode & 07777) != 0)
        return abandon ("cannot keep the file's permissions (" + lastError() + ")");

    DescriptorOutputStream stream (fd);
    const bool bodyOk = runBody (stream, writeBody);
    if (! stream.ok)
        return abandon ("write failed (" + stream.error + ")");
    if (! bodyOk)
        return abandon ("write failed");
    if (::fsync (fd) != 0)
        return abandon ("cannot sync to disk (" + lastError() + ")");
    if (::close (fd) != 0)
    {
        ::unlink (temp.getFullPathName().toRawUTF8());
        return describe ("cannot close the file (" + lastError() + ")");
    }
    if (::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        const auto why = lastError();
        ::unlink (temp.getFullPathName().toRawUTF8());
        return describe ("cannot replace the file (" + why + ")");
    }

    // The rename itself reaches the disk with the folder's entry.
    if (const int dirFd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0)
    {
        ::fsync (dirFd);
        ::close (dirFd);
    }
    return juce::Result::ok();
}

juce::Result writeFileAtomically (const juce::File& target, const void* data, size_t numBytes)
{
    return writeFileAtomically (target, [&] (juce::OutputStream& out) { return numBytes == 0 || out.write (data, numBytes); });
}

juce::Result writeTextAtomically (const juce::File& target, const juce::String& text)
{
    return writeFileAtomically (target, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

} // namespace pelun::sulvo
