// Writing patch files: which tracks' audio goes into the archive, under which names, in which
// order and at which compression, and that a failed write leaves the user's file as it was.
#include "PatchFileFixtures.h"
#include "support/ScopedFileSizeLimit.h"

#include <sys/stat.h>

namespace pelun::sulvo::test
{
namespace
{

// Exports small patches from a temporary folder and reads the results back from disk. Most tests
// make audio with wav, name it in a deckPatch text and pass that to exportTo, whose answer is the
// number of audio files bundled, or nullopt on failure. Archive checks draw on two readers:
// centralDirectoryOf for the raw header fields and juce::ZipFile for the unpacked contents. Tests
// that export to a new file create its parent folder first, while the failure tests start from an
// "OLD FILE" that has to survive.
std::string pathOf (const juce::File& f) { return f.getFullPathName().toStdString(); }

struct PlainExportCase
{
    // Becomes the last part of the test's name, so it may hold just letters, digits and
    // underscores.
    const char* what;
    bool factoryOnly;
    bool bundle;
};

class PatchExport : public PatchFileFixture {};

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one the fixture already has.
class PatchExportPlain : public PatchFileFixture, public ::testing::WithParamInterface<PlainExportCase> {};

TEST_P (PatchExportPlain, WritesTheTextAsSentWithCrLfAndCountsNoAudio)
{
    const auto kick = wav ("audio/kick.wav", 3);
    const auto patch = GetParam().factoryOnly ? deckPatch ({ "FACTORY:kick", "" }) : deckPatch ({ pathOf (kick) });
    // Swaps the patch's opening character for a brace and a line break, and ends the text with
    // another break. Such hand-placed breaks would not survive parsing and rewriting the JSON, so
    // the comparison below shows that a plain export changes the line ends and nothing else.
    const auto sent = "{\n" + patch.substr (1) + "\n";
    const auto target = temp.root.getChildFile ("out/take.sulvo");
    target.getParentDirectory().createDirectory();

    // In the factoryOnly case bundling is on, but no track names an audio file, so the result is
    // still plain text and not an archive. In the bundleOff case the track keeps its full path.
    EXPECT_EQ (exportTo (target, sent, GetParam().bundle), 0);

    auto expected = juce::String (sent).replace ("\n", "\r\n");
    EXPECT_EQ (target.loadFileAsString(), expected);
}

INSTANTIATE_TEST_SUITE_P (Cases, PatchExportPlain, ::testing::Values (
    PlainExportCase { "factoryOnly", true, true },
    PlainExportCase { "bundleOff", false, false }),
    [] (const auto& info) { return std::string (info.param.what); });

// Entries are keyed by the path text in the patch, not by the file it resolves to. Three tracks
// with the paths kick, kick and link therefore give two audio entries, although both paths lead to
// the same bytes.
TEST_F (PatchExport, OnePathUsedByTwoTracksGivesOneEntryAndTwoTextsForOneFileGiveTwo)
{
    const auto kick = wav ("audio/kick.wav", 3);
    const auto link = temp.root.getChildFile ("audio/link.wav");
    // The new link is the argument: link.wav points at kick.wav.
    ASSERT_TRUE (kick.createSymbolicLink (link, true));
    const auto target = temp.root.getChildFile ("out/a.sulvo");
    target.getParentDirectory().createDirectory();

    ASSERT_EQ (exportTo (target, deckPatch ({ pathOf (kick), pathOf (kick), pathOf (link) })), 2);

    const auto entries = centralDirectoryOf (bytesOf (target));
    // The patch document takes index 0, so the two audio files make three entries.
    ASSERT_EQ (entries.size(), 3u);
    EXPECT_EQ (entries[1].name, bundleEntryName (pathOf (kick), kick.getSize()).toStdString());
    // The size that goes into the name is that of the audio behind the link, hence kick's size
    // with link's path.
    EXPECT_EQ (entries[2].name, bundleEntryName (pathOf (link), kick.getSize()).toStdString());
    EXPECT_NE (entries[1].name, entries[2].name);
    // The link is stored as the audio it names, not as a link.
    for (const auto index : { 1, 2 })
    {
        EXPECT_EQ (entries[(size_t) index].crc, zlibCrcOf (bytesOf (kick)));
        EXPECT_EQ (entries[(size_t) index].size, (std::uint32_t) kick.getSize());
    }
    juce::ZipFile zip (target);
    ASSERT_EQ (zip.getNumEntries(), 3);
    EXPECT_FALSE (zip.getEntry (2)->isSymbolicLink);
}

TEST (PatchEntryName, HashesTheSourcePathAndSizeAsWritten)
{
    // The 64-bit hash worked by hand from its definition for the path "/a" and 5 bytes.
    std::uint64_t h = 5 ^ 0x14650fb0739d0383ULL;
    // Each byte is xored in before the multiplication, which wraps at 64 bits. The start value
    // already holds the size: 5 turns its low byte from 0x83 into 0x86. The unsigned char keeps
    // bytes above 0x7f from being sign-extended.
    for (const unsigned char c : std::string ("/a"))
        h = (h ^ c) * 0x100000001b3ULL;
    // The top bit is cleared, so a hash that fills all sixteen hex digits starts with 7 at most.
    h &= ~(std::uint64_t (1) << 63);
    // Sixteen hex digits and the terminator. The format pads nothing, so a smaller hash gives a
    // shorter name.
    char hex[17] = {};
    std::snprintf (hex, sizeof (hex), "%llx", (unsigned long long) h);

    EXPECT_EQ (bundleEntryName ("/a", 5), "Samples/" + juce::String (hex) + "-a");
    // Folder and size both feed the hash, so two files called Kick.wav get separate entries even
    // though the readable end of their names is the same.
    EXPECT_NE (bundleEntryName ("/x/Kick.wav", 5), bundleEntryName ("/y/Kick.wav", 5));
    EXPECT_NE (bundleEntryName ("/x/Kick.wav", 5), bundleEntryName ("/x/Kick.wav", 6));
    EXPECT_TRUE (bundleEntryName ("/x/a:b?.wav", 5).endsWith ("-" + juce::File::createLegalFileName ("a:b?.wav")));
}

// The chosen file name and the one expected back. Another extension is replaced, not added to:
// "take.json" becomes "take.sulvo". The match ignores case, so "take.SULVO" stays as typed.
struct ExtensionCase { const char* chosen; const char* written; };
class PatchExportName : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P (PatchExportName, ForcesTheSulvoExtension)
{
    EXPECT_EQ (withSulvoExtension (juce::File ("/d").getChildFile (GetParam().chosen)).getFileName(), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P (Names, PatchExportName, ::testing::Values (
    ExtensionCase { "take.json", "take.sulvo" }, ExtensionCase { "take.SULVO", "take.SULVO" },
    ExtensionCase { "take", "take.sulvo" }, ExtensionCase { "take.sulvo", "take.sulvo" }));

// The tracks name b before a, with a factory sound between them and a file that does not exist at
// the end. The archive sorts a before b, while the patch inside keeps the track order.
TEST_F (PatchExport, ArchiveHoldsThePatchDeflatedAtSixThenTheAudioStoredInSourcePathOrder)
{
    const auto b = wav ("audio/b.wav", 5), a = wav ("audio/a.wav", 3);
    const auto target = temp.root.getChildFile ("out/set.sulvo");
    target.getParentDirectory().createDirectory();

    ASSERT_EQ (exportTo (target, deckPatch ({ pathOf (b), "factory:x", pathOf (a), "/nowhere/c.wav" })), 2);

    const auto archive = bytesOf (target);
    const auto entries = centralDirectoryOf (archive);
    ASSERT_EQ (entries.size(), 3u);
    EXPECT_EQ (entries[0].name, "patch.json");
    // In the ZIP format method 8 is deflate and method 0 is stored, which is why the audio entries
    // below must have equal compressed and full sizes.
    EXPECT_EQ (entries[0].method, 8);
    EXPECT_EQ (entries[1].name, bundleEntryName (pathOf (a), a.getSize()).toStdString());
    EXPECT_EQ (entries[2].name, bundleEntryName (pathOf (b), b.getSize()).toStdString());
    for (const auto& e : { entries[1], entries[2] })
    {
        EXPECT_EQ (e.method, 0) << e.name;
        EXPECT_EQ (e.compressedSize, e.size) << e.name;
    }

    juce::ZipFile zip (target);
    ASSERT_EQ (zip.getNumEntries(), 3);
    std::unique_ptr<juce::InputStream> json (zip.createStreamForEntry (0));
    const auto text = json->readEntireStreamAsString();
    EXPECT_TRUE (text.contains ("\n")) << "written over several lines";
    // A ZIP checksum covers the uncompressed bytes, so it is compared with the text as read back,
    // in UTF-8.
    EXPECT_EQ (entries[0].crc, zlibCrcOf (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8())));

    // Level 6 is what the same bytes deflate to at level 6.
    juce::MemoryOutputStream level6;
    {
        // Raw deflate data has no zlib header or trailer, as in a ZIP entry; with them the size
        // would not match. The deflater finishes its output when it is destroyed, so level6 is
        // complete only after this block.
        juce::GZIPCompressorOutputStream deflater (level6, 6, juce::GZIPCompressorOutputStream::windowBitsRaw);
        deflater.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    EXPECT_EQ (entries[0].compressedSize, (std::uint32_t) level6.getDataSize());

    const auto patch = juce::JSON::parse (text);
    // Bundled tracks now name their entry behind "bundle:". The factory sound and the missing file
    // keep the text they had.
    EXPECT_EQ (trackPaths (patch), (std::vector<juce::String> { "bundle:" + bundleEntryName (pathOf (b), b.getSize()), "factory:x",
                                                                "bundle:" + bundleEntryName (pathOf (a), a.getSize()), "/nowhere/c.wav" }));
    for (const auto index : { 1, 2 })
    {
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));
        juce::MemoryBlock stored;
        in->readIntoMemoryBlock (stored);
        EXPECT_EQ (stored, bytesOf (index == 1 ? a : b));
        EXPECT_EQ (entries[(size_t) index].crc, zlibCrcOf (stored));
    }
}

TEST_F (PatchExport, ASampleManyTimesTheWritersBufferRoundTripsByteForByte)
{
    // Five full buffers and 123 bytes more, so the sample cannot pass through the buffer in one go
    // and does not end on the fifth buffer's edge.
    juce::MemoryBlock big ((size_t) ZipStreamWriter::kCopyBufferBytes * 5 + 123);
    for (size_t i = 0; i < big.getSize(); ++i)
        big[i] = (char) ((i * 7919) >> 3);
    const auto raw = temp.write ("audio/big.raw", big);
    const auto target = temp.root.getChildFile ("out/big.sulvo");
    target.getParentDirectory().createDirectory();
    // Any file counts as audio here: the writer is what is under test.
    ASSERT_EQ (writePatchFile (target, deckPatch ({ pathOf (raw) }), true, [] (const juce::File&) { return true; }), 1);

    juce::ZipFile zip (target);
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (1));
    // Stops the test here if the entry cannot be opened, since the next lines use the stream.
    ASSERT_NE (in, nullptr);
    juce::MemoryBlock stored;
    in->readIntoMemoryBlock (stored);
    EXPECT_EQ (stored, big);
    EXPECT_EQ (centralDirectoryOf (bytesOf (target))[1].crc, zlibCrcOf (big));
}

TEST_F (PatchExport, AnArchivePastTheThirtyTwoBitLimitFailsAndKeepsTheOldFile)
{
    const auto kick = wav ("audio/kick.wav", 3, 4000);
    const auto target = temp.write ("out/old.sulvo", block ("OLD FILE"));
    const auto patch = deckPatch ({ pathOf (kick) });

    // The limit lowered below the sample's size stands for 4 GiB.
    EXPECT_EQ (exportTo (target, patch, true, kick.getSize() - 1), std::nullopt);
    EXPECT_EQ (target.loadFileAsString(), "OLD FILE");
    // One child means that the old file is alone in the folder, with no temporary file left beside
    // it.
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // The same export passes once the limit leaves 4096 bytes for the patch and the headers, so
    // the failure above came from the limit alone. This time the old file is replaced.
    EXPECT_EQ (exportTo (target, patch, true, kick.getSize() + 4096), 1);
    EXPECT_EQ (juce::ZipFile (target).getNumEntries(), 2);
}

TEST_F (PatchExport, ATrackNamingAFileTheAudioFormatsCannotOpenIsNotBundledAndCountsAsMissing)
{
    const auto kick = wav ("audio/kick.wav", 3);
    const auto secret = temp.root.getChildFile ("outside/secret.txt");
    const auto patch = deckPatch ({ pathOf (kick), pathOf (secret), "/nowhere/x.wav", "factory:y", pathOf (kick) });

    const auto summary = inspectExportBundle (juce::String (patch), audioCheck());
    // kick.wav is named by two tracks but counted once, and its size is added once. The two
    // missing ones are secret.txt and the /nowhere path; the factory sound counts as neither.
    EXPECT_EQ (summary.audioCount, 1);
    EXPECT_EQ (summary.totalBytes, (double) kick.getSize());
    EXPECT_EQ (summary.missingCount, 2);

    const auto target = temp.root.getChildFile ("out/s.sulvo");
    target.getParentDirectory().createDirectory();
    ASSERT_EQ (exportTo (target, patch), 1);
    // Entry names end in the source's file name, so a bundled secret.txt would show up here.
    for (const auto& e : centralDirectoryOf (bytesOf (target)))
        EXPECT_EQ (e.name.find ("secret"), std::string::npos);
}

TEST_F (PatchExport, ANamedPipeCountsAsMissingWithoutBeingOpened)
{
    const auto pipe = temp.root.getChildFile ("audio/pipe.wav");
    pipe.getParentDirectory().createDirectory();
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    int opened = 0;

    // Opening the pipe would wait for a writer that never comes.
    const auto summary = inspectExportBundle (juce::String (deckPatch ({ pathOf (pipe) })), [&] (const juce::File&) { return ++opened > 0; });
    EXPECT_EQ (opened, 0);
    EXPECT_EQ (summary.audioCount, 0);
    EXPECT_EQ (summary.missingCount, 1);
}

TEST (PatchInspection, TextThatIsNoPatchObjectCountsNothing)
{
    // An array, text that is no JSON, and numbers where the module and track lists belong. The
    // check accepts any file, so the zeros come from finding no tracks.
    for (const auto* text : { "", "[1]", "nonsense", "{\"modules\":7}", "{\"modules\":[{\"type\":\"player\",\"tracks\":3}]}" })
    {
        const auto summary = inspectExportBundle (text, [] (const juce::File&) { return true; });
        EXPECT_EQ (summary.audioCount + summary.missingCount, 0) << text;
        EXPECT_EQ (summary.totalBytes, 0.0) << text;
    }
}

TEST_F (PatchExport, AFailedArchiveWriteKeepsTheOldFileByteForByte)
{
    const auto kick = wav ("audio/kick.wav", 3, 20000);
    const auto target = temp.write ("out/old.sulvo", block ("OLD FILE"));
    {
        // Stored audio is not compressed, so half the sample's size can never hold the archive and
        // the write has to break off. The inner block ends the limit before the results are read.
        ScopedFileSizeLimit limit ((rlim_t) kick.getSize() / 2);
        EXPECT_EQ (exportTo (target, deckPatch ({ pathOf (kick) })), std::nullopt);
    }
    EXPECT_EQ (target.loadFileAsString(), "OLD FILE");
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (PatchExport, AnAudioFileThatCannotBeReadWhileWritingFailsTheWholeExport)
{
    const auto a = wav ("audio/a.wav", 3), b = wav ("audio/b.wav", 5);
    const auto target = temp.write ("out/old.sulvo", block ("OLD FILE"));
    // Both are present when the tracks are chosen; the first is gone by the time it is read.
    int checks = 0;
    // Deleting on the second call lets both files pass their check first.
    const auto goneAfterChoosing = [&] (const juce::File&) { if (++checks == 2) a.deleteFile(); return true; };

    EXPECT_EQ (writePatchFile (target, deckPatch ({ pathOf (a), pathOf (b) }), true, goneAfterChoosing), std::nullopt);
    // Two calls for two files: the check is not run again while writing, so the loss of a.wav is
    // noticed only when it is read. An archive with b.wav alone is not an accepted result.
    EXPECT_EQ (checks, 2);
    EXPECT_EQ (target.loadFileAsString(), "OLD FILE");
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

} // namespace
} // namespace pelun::sulvo::test
