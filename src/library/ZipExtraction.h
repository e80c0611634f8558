// Reading pack and patch archives that may be hostile: safe entry paths and bounded extraction.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelun::sulvo
{

/** What an archive may cost. Headers are not trusted: every bound holds on the bytes actually read. */
struct ArchiveLimits
{
    juce::int64 documentBytes = juce::int64 (16) << 20;   // a manifest or patch document
    juce::int64 allDocumentBytes = juce::int64 (256) << 20; // every document read from one archive, all held at once
    juce::int64 sampleBytes   = juce::int64 (1) << 30;    // one extracted audio file
    juce::int64 diskMarginBytes = juce::int64 (64) << 20; // free space an extraction always leaves
    int maxEntries = 10000;                                // more and the archive is refused whole
};

/** A zip archive read through JUCE's reader, with each entry's name checked against the bytes the
    archive really holds: JUCE's names stop at a NUL, so "Samples/a.wav\0/../x" would pass as
    "Samples/a.wav". Entries whose names cannot be confirmed are never offered. */
class BoundedZipArchive
{
public:
    explicit BoundedZipArchive (const juce::File& archive, ArchiveLimits limits = {});
    ~BoundedZipArchive();

    /** False for a file that is not a readable zip archive, one without entries, or one with more
        entries than the limits allow. */
    bool isUsable() const noexcept;

    int getNumEntries() const noexcept;

    /** The entry's path with backslashes turned into slashes; nullopt for folders, symbolic links,
        names that are absolute, hold "..", a NUL or bytes that are not UTF-8. */
    std::optional<juce::String> entryPath (int index) const;

    /** The index of the entry whose whole name matches, ignoring case; -1 when there is none or
        its name is unsafe. */
    int indexOfEntry (const juce::String& wholeName) const;

    /** The uncompressed size the headers claim. */
    juce::int64 claimedSize (int index) const noexcept;

    /** The entry's JSON document: void when it is missing, over the document bound or larger than
        its header claims, not UTF-8, nested too deeply or not JSON, or when it would take the
        documents read from this archive past their sum's bound. */
    juce::var readJsonDocument (int index);

    /** Streams the entry over target through an exclusive temporary file. Fails, leaving target as
        it was, when nothing was read, the entry grows past its header's size, the sample bound or
        the disk's free space less the margin, or the write fails. */
    bool extractTo (int index, const juce::File& target);

private:
    bool isSafeEntry (int index) const noexcept;

    /** Copies at most maxBytes of the entry; false when it holds more or cannot be opened. */
    bool copyEntry (int index, juce::int64 maxBytes, juce::OutputStream& out, juce::int64& copied);

    ArchiveLimits limits;
    std::unique_ptr<juce::ZipFile> zip;
    std::vector<bool> nameConfirmed;
    juce::int64 documentBytesLeft = 0;
};

/** The JSON document in bytes: void when over the document bound, not UTF-8 (a UTF-8 byte-order
    mark is allowed), nested deeper than the JSON door allows or not JSON. */
juce::var parseJsonDocumentBytes (const juce::MemoryBlock& bytes, juce::int64 maxBytes = ArchiveLimits {}.documentBytes);

/** The JSON document in a file on disk, read no further than the bound; as above. */
juce::var readJsonDocumentFile (const juce::File& file, juce::int64 maxBytes = ArchiveLimits {}.documentBytes);

/** The file called name directly inside folder; nullopt for an empty name, ".", "..", a name with
    a slash, or any name that would lead elsewhere. */
std::optional<juce::File> childFileInside (const juce::File& folder, const juce::String& name);

/** An extracted sample: the archive entry's path and the file it now lies in. */
struct FlatSample
{
    juce::String entryPath;
    juce::File file;
};

/** What becomes of a file of the sample's name but another size: a pack's own folder is its to
    replace; the shared folder keeps it, since other patches may play it. */
enum class SampleNameClash { replace, keepBoth };

/** A "Samples/" entry extracted flat into samplesDir under its legal file name, unless a file of
    the claimed size already lies there. A file of another size is replaced, or with keepBoth kept,
    the entry then going to the next free name ("Kick (2).wav"). nullopt when the entry is no
    sample, its name gives no file inside samplesDir, or no file of that name exists afterwards. */
std::optional<FlatSample> extractFlatSample (BoundedZipArchive& archive, int index, const juce::File& samplesDir,
                                             SampleNameClash clash = SampleNameClash::replace);

} // namespace pelun::sulvo
