// Files are replaced whole or not at all.
#include "io/AtomicFileWriter.h"
#include "editor/EditorFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pelun::sulvo::test
{
namespace
{

// Exercises whole-file replacement on a real file system: content, permission bits, long names,
// symbolic links, failures part-way, a folder that refuses writes, parallel writers and a named
// pipe. The tests build their scene in a temporary folder, call writeTextAtomically or
// writeFileAtomically, then read the disk back instead of relying on the returned result alone.
// Several finish by counting files, since a replacement that goes through a temporary file must
// not leave it behind. The permission and pipe tests rely on POSIX behaviour.
int filesIn (const juce::File& folder)
{
    // The first count skips hidden files and the second takes only dot names, so a forgotten
    // hidden temporary file raises the total.
    return folder.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*")
         + (int) folder.findChildFiles (juce::File::findFiles, false, ".*").size();
}

TEST (AtomicFileWriter, ReplacesTheFileAndKeepsItsPermissions)
{
    TempFolder folder;
    const auto target = folder.file ("doc.json", "old");
    ::chmod (target.getFullPathName().toRawUTF8(), 0640);

    EXPECT_TRUE (writeTextAtomically (target, juce::String::fromUTF8 ("new \xc2\xb7 text")).wasOk());
    EXPECT_EQ (target.loadFileAsString(), juce::String::fromUTF8 ("new \xc2\xb7 text"));
    struct stat info {};
    ::stat (target.getFullPathName().toRawUTF8(), &info);
    // The mask drops the file type bits that st_mode also carries and keeps the permission bits.
    EXPECT_EQ (info.st_mode & 07777, 0640u);
    EXPECT_EQ (filesIn (folder.root), 1);

    // Null data with length zero is a valid request for an empty file, not an error.
    EXPECT_TRUE (writeFileAtomically (folder.root.getChildFile ("empty"), nullptr, 0).wasOk());
    EXPECT_EQ (folder.root.getChildFile ("empty").getSize(), 0);
}

TEST (AtomicFileWriter, ANameAsLongAsTheFileSystemAllowsIsWritten)
{
    TempFolder folder;
    // 250 letters plus the 5 of ".json" make 255 bytes, the usual limit for one name on Linux. A
    // temporary name made by lengthening this one would be refused.
    const auto target = folder.root.getChildFile (juce::String::repeatedString ("n", 250) + ".json");
    EXPECT_TRUE (writeTextAtomically (target, "long").wasOk());
    EXPECT_EQ (target.loadFileAsString(), "long");
    EXPECT_EQ (filesIn (folder.root), 1);
}

TEST (AtomicFileWriter, WritingThroughASymbolicLinkReplacesTheFileItPointsTo)
{
    TempFolder folder;
    const auto real = folder.file ("real.json", "old");
    ASSERT_TRUE (folder.root.getChildFile ("sub").createDirectory());
    const auto relative = folder.root.getChildFile ("sub/relative.json");
    const auto chained = folder.root.getChildFile ("chained.json");
    // A relative link resolves against the folder holding it: from sub, "../real.json" is
    // real.json in the root. Chained points at this link by absolute path, so a write has two hops
    // to follow.
    ASSERT_EQ (::symlink ("../real.json", relative.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (relative.getFullPathName().toRawUTF8(), chained.getFullPathName().toRawUTF8()), 0);

    EXPECT_TRUE (writeTextAtomically (chained, "new").wasOk());
    EXPECT_EQ (real.loadFileAsString(), "new");
    // Renaming onto the link itself would turn it into a regular file and leave real.json with the
    // old text.
    EXPECT_TRUE (chained.isSymbolicLink());
    EXPECT_TRUE (relative.isSymbolicLink());
    EXPECT_EQ (chained.loadFileAsString(), "new");

    // The link's destination does not exist yet, so the write has to create it and keep the link.
    const auto dangling = folder.root.getChildFile ("dangling.json");
    ASSERT_EQ (::symlink ("made.json", dangling.getFullPathName().toRawUTF8()), 0);
    EXPECT_TRUE (writeTextAtomically (dangling, "made").wasOk());
    EXPECT_EQ (folder.root.getChildFile ("made.json").loadFileAsString(), "made");
    EXPECT_TRUE (dangling.isSymbolicLink());
}

TEST (AtomicFileWriter, AFailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    TempFolder folder;
    const juce::String old = "old contents\r\n";
    const auto target = folder.file ("doc.json", old);

    const auto streamFails = writeFileAtomically (target, [] (juce::OutputStream& out)
    {
        out.writeString ("partial");
        return false;   // the stream reported a failure part-way
    });
    EXPECT_TRUE (streamFails.failed());
    // An exception from the callback must come back as a failed result and not reach the caller.
    const auto throws = writeFileAtomically (target, [] (juce::OutputStream&) -> bool { throw std::runtime_error ("x"); });
    EXPECT_TRUE (throws.failed());
    EXPECT_TRUE (writeTextAtomically (folder.root, "x").failed());   // a folder is in the way
    EXPECT_EQ (target.loadFileAsString(), old);
    EXPECT_EQ (filesIn (folder.root), 1);
}

TEST (AtomicFileWriter, AReadOnlyFolderLeavesTheOldFileUntouched)
{
    TempFolder folder;
    // Root writes into any folder its mode forbids, but no one creates files in procfs.
    const bool root = ::geteuid() == 0;
    const auto target = root ? juce::File ("/proc/sys/kernel/ostype") : folder.file ("locked/doc.json", "old");
    const auto folderPath = target.getParentDirectory().getFullPathName();
    const auto before = target.loadFileAsString();
    // Mode 0555 still allows listing and reading, so only creating or renaming entries in the
    // folder is refused.
    if (! root)
        ::chmod (folderPath.toRawUTF8(), 0555);

    const auto result = writeTextAtomically (target, "new");
    // Write permission returns before the checks, because files in the folder could not be deleted
    // without it.
    if (! root)
        ::chmod (folderPath.toRawUTF8(), 0755);
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains (target.getFileName()));
    EXPECT_EQ (target.loadFileAsString(), before);
    EXPECT_TRUE (target.getParentDirectory().findChildFiles (juce::File::findFiles, false, "." + target.getFileName() + ".tmp-*").isEmpty());
}

TEST (AtomicFileWriter, ConcurrentWritersLeaveOneWholeFile)
{
    TempFolder folder;
    const auto target = folder.root.getChildFile ("doc.json");
    constexpr int kWriters = 8;
    std::vector<juce::String> texts;
    // Text i is the digit i repeated 100000 + i times, so text 3 is 100003 threes. A file mixed
    // from two writers, or cut short, equals none of them.
    for (int i = 0; i < kWriters; ++i)
        texts.push_back (juce::String::repeatedString (juce::String (i), 100000 + i));

    std::vector<std::thread> writers;
    std::atomic<int> failures { 0 };
    // The index is captured by value because the loop goes on changing it while the threads run;
    // the texts are complete by now and only read.
    for (int i = 0; i < kWriters; ++i)
        writers.emplace_back ([&, i] { failures += writeTextAtomically (target, texts[(size_t) i]).failed() ? 1 : 0; });
    for (auto& w : writers)
        w.join();

    // Every writer must succeed, even though just one text survives.
    EXPECT_EQ (failures.load(), 0);
    EXPECT_NE (std::find (texts.begin(), texts.end(), target.loadFileAsString()), texts.end());
    EXPECT_EQ (filesIn (folder.root), 1);
}

// A node that is not a regular file (a pipe here; "/dev/null" in the field) is written where it
// stands: renaming over it would replace the node itself.
TEST (AtomicFileWriter, APipeIsWrittenThroughAndWithoutAReaderFailsAtOnce)
{
    TempFolder folder;
    const auto pipe = folder.root.getChildFile ("pipe");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    // A blocking open for writing waits until a reader comes, so a writer that opened the pipe
    // that way would hang here.
    EXPECT_TRUE (writeTextAtomically (pipe, "nobody listens").failed());

    std::string received;
    std::thread reader ([&]
    {
        const int fd = ::open (pipe.getFullPathName().toRawUTF8(), O_RDONLY);
        char buffer[64];
        // Read returns 0 once the writing end is closed, which ends the loop.
        for (ssize_t n; (n = ::read (fd, buffer, sizeof (buffer))) > 0;)
            received.append (buffer, (size_t) n);
        ::close (fd);
    });
    // The reader may not have opened its end yet: the writer tries until it has.
    juce::Result written = juce::Result::fail ("not tried");
    // The loop stops at the first success, so the text is sent once; pauses of 1 ms bound it at
    // roughly five seconds or a little more.
    for (int attempt = 0; attempt < 5000 && written.failed(); ++attempt)
    {
        written = writeTextAtomically (pipe, "through the pipe");
        if (written.failed())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    // The reader thread fills received without a lock, so it must have ended before the text is
    // compared.
    reader.join();
    EXPECT_TRUE (written.wasOk()) << written.getErrorMessage();
    EXPECT_EQ (received, "through the pipe");

    struct stat node {};
    ASSERT_EQ (::stat (pipe.getFullPathName().toRawUTF8(), &node), 0);
    EXPECT_TRUE (S_ISFIFO (node.st_mode));
    EXPECT_TRUE (folder.root.findChildFiles (juce::File::findFiles, false, ".sulvo-*").isEmpty()) << "no temporary file is left";
}

} // namespace
} // namespace pelun::sulvo::test
