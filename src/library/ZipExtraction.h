// Reading pack and patch archives that may be hostile: safe entry paths and bounded extraction.
#pragma once

#include <juce_core/juce_core.h>

#include <map>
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
    juce::int64 allSampleBytes = juce::int64 (2) << 30;   // every file extracted from one archive
    // What one archive may inflate to: this many times its own size, but never less than the
    // allowance, so that a small archive of quiet audio (which deflates very well) still installs.
    int maxInflationRatio = 100;
    juce::int64 inflationAllowanceBytes = juce::int64 (64) << 20;
    // A document an import writes or hands to the page: no more than a document read, so that every
    // pack patch written is read back by the installed-packs list.
    juce::int64 rewrittenDocumentBytes = juce::int64 (16) << 20;
    int maxEntries = 10000;                                // more and the archive is refused whole
    int maxNumberedCopies = 256;                           // samples one import keeps beside a namesake
};

/** A zip archive read through JUCE's reader, with each entry's name checked against the bytes the
    archive really holds: JUCE's names stop at a NUL, so "Samples/a.wav\0/../x" would pass as
    "Samples/a.wav". Entries whose names cannot be confirmed are never offered. */
class BoundedZipArchive
{
public:
    explicit BoundedZipArchive (const juce::File& archive, ArchiveLimits limits = {});
    ~BoundedZipArchive();

    /** False for a file that is not a regular file or not a readable zip archive, one without
        entries, one with more entries than the limits allow, or one whose entries share their
        data (each would be written out again from the same few bytes). */
    bool isUsable() const noexcept;

    /** Why an archive is not usable, for the archives refused as hostile; empty otherwise. */
    const juce::String& getRefusal() const noexcept { return refusal; }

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
        documents read from this archive past their sum's bound. A document nested deeper than
        kMaxFileDocumentNesting also gets a refusal text, when refusal is given. */
    juce::var readJsonDocument (int index, juce::String* refusal = nullptr);

    /** Streams the entry over target through an exclusive temporary file. Fails, leaving target as
        it was, when nothing was read, the entry grows past its header's size or the sample bound,
        or the write fails. An entry whose size does not fit what the archive may still extract
        (its total and inflation bounds) or the disk's free space less the margin stops the
        extraction: it and every later entry fail. */
    bool extractTo (int index, const juce::File& target);

    /** True once an entry did not fit, so that no later one is extracted. */
    bool extractionStopped() const noexcept { return stopped; }

private:
    bool isSafeEntry (int index) const noexcept;

    /** Copies at most maxBytes of the entry; false when it holds more or cannot be opened. */
    bool copyEntry (int index, juce::int64 maxBytes, juce::OutputStream& out, juce::int64& copied);

    ArchiveLimits limits;
    std::unique_ptr<juce::ZipFile> zip;
    std::vector<bool> nameConfirmed;
    juce::int64 documentBytesLeft = 0, sampleBytesLeft = 0;
    bool stopped = false;
    juce::String refusal;
};

/** The JSON document in bytes: void when over the document bound, not UTF-8 (a UTF-8 byte-order
    mark is allowed), nested deeper than kMaxFileDocumentNesting (which also sets refusal, when
    given) or not JSON. */
juce::var parseJsonDocumentBytes (const juce::MemoryBlock& bytes, juce::int64 maxBytes = ArchiveLimits {}.documentBytes,
                                  juce::String* refusal = nullptr);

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

/** Extracts one archive's "Samples/" entries flat into one folder. */
class FlatSampleExtractor
{
public:
    FlatSampleExtractor (const juce::File& samplesDir, SampleNameClash clash, int maxNumberedCopies = ArchiveLimits {}.maxNumberedCopies);

    /** The entry extracted under its legal file name (control and reordering characters dropped),
        unless a file of the claimed size already lies there. A file of another size is replaced,
        or with keepBoth kept, the entry then going to the next free name ("Kick (2).wav"): the
        numbering goes on from the last number this extractor gave the name, and stops after
        maxNumberedCopies numbered files. nullopt when the entry is no sample, its name gives no
        file inside the folder, or no file of that name exists afterwards. */
    std::optional<FlatSample> extract (BoundedZipArchive& archive, int index);

private:
    std::optional<juce::File> nextFreeName (const juce::File& taken);

    juce::File samplesDir;
    SampleNameClash clash;
    int numberedCopiesLeft;
    std::map<juce::String, int> nextNumber;   // file name -> the number to try next
};

} // namespace pelun::sulvo
