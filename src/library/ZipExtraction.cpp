// Hostile archives: names confirmed against the archive's own bytes, reads bounded by what is read.
#include "library/ZipExtraction.h"

#include "io/AtomicFileWriter.h"
#include "io/FileNames.h"
#include "io/JsonInput.h"
#include "io/PlatformFolders.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace pelun::sulvo
{

namespace
{
constexpr juce::uint32 kEndOfDirectorySignature = 0x06054b50;
constexpr int kDirectoryHeaderSignature = 0x02014b50;
constexpr juce::uint32 kLocalEntrySignature = 0x04034b50;
constexpr int kCopyChunkBytes = 16384;
constexpr int kMaxNumberedNames = 10000;

juce::uint32 littleEndian32 (const char* p) noexcept { return juce::ByteOrder::littleEndianInt (p); }
juce::uint16 littleEndian16 (const char* p) noexcept { return juce::ByteOrder::littleEndianShort (p); }

// The central directory found step for step as JUCE's ZipFile finds it (the same backward scan, the
// same repair of an offset that points past the header), so that entry i here is entry i there.
juce::int64 findCentralDirectory (juce::InputStream& input, int& numEntries)
{
    juce::BufferedInputStream in (input, 8192);
    in.setPosition (in.getTotalLength());
    auto pos = in.getPosition();
    const auto lowestPos = std::max<juce::int64> (0, pos - 1048576);
    char buffer[32] = {};

    while (pos > lowestPos)
    {
        in.setPosition (pos - 22);
        pos = in.getPosition();
        std::memcpy (buffer + 22, buffer, 4);
        if (in.read (buffer, 22) != 22)
            return 0;

        for (int i = 0; i < 22; ++i)
        {
            if (littleEndian32 (buffer + i) != kEndOfDirectorySignature)
                continue;
            in.setPosition (pos + i);
            in.read (buffer, 22);
            numEntries = littleEndian16 (buffer + 10);
            auto offset = (juce::int64) littleEndian32 (buffer + 16);
            if (offset >= 4)
            {
                in.setPosition (offset);
                if (in.readInt() != kDirectoryHeaderSignature)
                {
                    in.setPosition (offset - 4);
                    if (in.readInt() == kDirectoryHeaderSignature)
                        offset -= 4;
                }
            }
            return offset;
        }
    }
    return 0;
}

/** One entry as the central directory states it. */
struct RawEntry
{
    std::string name;                    // the bytes the directory holds
    juce::int64 headerOffset = 0;
    juce::int64 dataBytes = 0;           // what JUCE's reader may take from the file after the local header
};

/** Each entry as the central directory holds it, in JUCE's entry order. Read header by header,
    where JUCE reads the whole rest of the file: a forged directory offset costs no memory. */
std::vector<RawEntry> rawEntries (juce::InputStream& file)
{
    int numEntries = 0;
    const auto start = findCentralDirectory (file, numEntries);
    if (numEntries == 0 || start < 0 || start >= file.getTotalLength())
        return {};

    juce::BufferedInputStream in (file, 8192);
    in.setPosition (start);
    std::vector<RawEntry> entries;
    char header[46];
    for (int i = 0; i < numEntries; ++i)
    {
        if (in.read (header, 46) != 46)
            break;
        // A stored entry is read no further than its uncompressed size, whatever its compressed
        // size claims; a deflated one as far as its compressed size.
        const juce::int64 compressed = littleEndian32 (header + 20), uncompressed = littleEndian32 (header + 24);
        const bool deflated = littleEndian16 (header + 10) != 0;
        RawEntry entry { std::string (littleEndian16 (header + 28), '\0'), littleEndian32 (header + 42),
                         deflated ? compressed : std::min (compressed, uncompressed) };
        if (! entry.name.empty() && in.read (entry.name.data(), (int) entry.name.size()) != (int) entry.name.size())
            break;
        entries.push_back (std::move (entry));
        in.skipNextBytes (littleEndian16 (header + 30) + littleEndian16 (header + 32));
    }
    return entries;
}

/** Whether two entries' bytes overlap: the local header and the data JUCE reads for each, the
    header's length taken from the header itself as JUCE takes it. Honest archives never share a
    byte; a hostile one points hundreds of entries at one block, each written out whole. */
bool entriesShareData (juce::InputStream& file, const std::vector<RawEntry>& entries)
{
    std::vector<std::pair<juce::int64, juce::int64>> spans;   // [start, end) of each entry's bytes
    spans.reserve (entries.size());
    for (const auto& entry : entries)
    {
        char local[30];
        juce::int64 headerBytes = 0;
        if (file.setPosition (entry.headerOffset) && file.read (local, 30) == 30 && littleEndian32 (local) == kLocalEntrySignature)
            headerBytes = 30 + littleEndian16 (local + 26) + littleEndian16 (local + 28);
        spans.emplace_back (entry.headerOffset, entry.headerOffset + headerBytes + entry.dataBytes);
    }
    std::sort (spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second)
            return true;
    return false;
}

bool isConfirmedName (const juce::String& name, const std::vector<RawEntry>& raw, int index)
{
    if (index >= (int) raw.size())
        return false;
    const auto& bytes = raw[(size_t) index].name;
    return bytes.find ('\0') == std::string::npos
        && juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size())
        && bytes == name.toStdString();
}
} // namespace

BoundedZipArchive::BoundedZipArchive (const juce::File& archive, ArchiveLimits l)
    : limits (l), documentBytesLeft (l.allDocumentBytes)
{
    // Opening a named pipe or a device would block the message thread, or never end.
    if (! isRegularSampleFile (archive.getFullPathName()))
    {
        refusal = "Only a regular file can be imported";
        return;
    }
    zip = std::make_unique<juce::ZipFile> (archive);
    if (! isUsable())
        return;

    juce::FileInputStream file (archive);
    const auto raw = file.openedOk() ? rawEntries (file) : std::vector<RawEntry>();
    if (entriesShareData (file, raw))
    {
        zip.reset();
        refusal = "The archive's entries share their data";
        return;
    }
    const auto inflationBound = std::max (limits.inflationAllowanceBytes, archive.getSize() * limits.maxInflationRatio);
    sampleBytesLeft = std::min (limits.allSampleBytes, inflationBound);

    nameConfirmed.resize ((size_t) zip->getNumEntries());
    for (int i = 0; i < zip->getNumEntries(); ++i)
        nameConfirmed[(size_t) i] = isConfirmedName (zip->getEntry (i)->filename, raw, i);
}

BoundedZipArchive::~BoundedZipArchive() = default;

bool BoundedZipArchive::isUsable() const noexcept
{
    return zip != nullptr && zip->getNumEntries() > 0 && zip->getNumEntries() <= limits.maxEntries;
}

int BoundedZipArchive::getNumEntries() const noexcept
{
    return isUsable() ? zip->getNumEntries() : 0;
}

bool BoundedZipArchive::isSafeEntry (int index) const noexcept
{
    return index >= 0 && index < getNumEntries() && nameConfirmed[(size_t) index] && ! zip->getEntry (index)->isSymbolicLink;
}

std::optional<juce::String> BoundedZipArchive::entryPath (int index) const
{
    if (! isSafeEntry (index))
        return std::nullopt;
    const auto& name = zip->getEntry (index)->filename;
    if (name.endsWithChar ('/') || name.endsWithChar ('\\'))
        return std::nullopt;
    auto path = name.replaceCharacter ('\\', '/');
    if (path.isEmpty() || path.startsWithChar ('/') || path.contains (".."))
        return std::nullopt;
    return path;
}

int BoundedZipArchive::indexOfEntry (const juce::String& wholeName) const
{
    for (int i = 0; i < getNumEntries(); ++i)
        if (isSafeEntry (i) && zip->getEntry (i)->filename.equalsIgnoreCase (wholeName))
            return i;
    return -1;
}

juce::int64 BoundedZipArchive::claimedSize (int index) const noexcept
{
    return index >= 0 && index < getNumEntries() ? zip->getEntry (index)->uncompressedSize : 0;
}

bool BoundedZipArchive::copyEntry (int index, juce::int64 maxBytes, juce::OutputStream& out, juce::int64& copied)
{
    copied = 0;
    std::unique_ptr<juce::InputStream> in (zip->createStreamForEntry (index));
    if (in == nullptr)
        return false;

    std::vector<char> chunk ((size_t) kCopyChunkBytes);
    for (;;)
    {
        const auto n = in->read (chunk.data(), kCopyChunkBytes);
        if (n <= 0)
            return true;
        if (copied + n > maxBytes || ! out.write (chunk.data(), (size_t) n))
            return false;
        copied += n;
    }
}

juce::var BoundedZipArchive::readJsonDocument (int index, juce::String* refusal)
{
    if (! isSafeEntry (index))
        return {};
    // Each document is held until the archive is done with, so their sum is bounded too: thousands of
    // small entries that each inflate to the document bound would otherwise take the host's memory.
    juce::MemoryOutputStream text;
    juce::int64 copied = 0;
    if (! copyEntry (index, std::min ({ limits.documentBytes, claimedSize (index), documentBytesLeft }), text, copied))
        return {};
    documentBytesLeft -= copied;
    return parseJsonDocumentBytes (text.getMemoryBlock(), limits.documentBytes, refusal);
}

bool BoundedZipArchive::extractTo (int index, const juce::File& target)
{
    if (stopped || ! isSafeEntry (index))
        return false;

    // The disk is asked afresh for each entry, since the ones before it have used some of it.
    const auto freeBytes = target.getParentDirectory().getBytesFreeOnVolume();
    const auto claimed = claimedSize (index);
    if (claimed > std::min (sampleBytesLeft, freeBytes - limits.diskMarginBytes))
    {
        stopped = true;
        return false;
    }
    const auto bound = std::min (limits.sampleBytes, claimed);
    if (bound <= 0)
        return false;

    juce::int64 copied = 0;
    const bool written = writeFileAtomically (target, [&] (juce::OutputStream& out)
    {
        return copyEntry (index, bound, out, copied) && copied > 0;
    }).wasOk();
    // What was read counts even when the write failed: the bound is on the work an archive causes.
    sampleBytesLeft -= copied;
    return written;
}

juce::var parseJsonDocumentBytes (const juce::MemoryBlock& bytes, juce::int64 maxBytes, juce::String* refusal)
{
    auto* data = static_cast<const char*> (bytes.getData());
    auto size = bytes.getSize();
    if ((juce::int64) size > maxBytes || size > (size_t) INT_MAX)
        return {};
    if (size >= 3 && std::memcmp (data, "\xef\xbb\xbf", 3) == 0)
    {
        data += 3;
        size -= 3;
    }
    if (size == 0 || std::memchr (data, 0, size) != nullptr || ! juce::CharPointer_UTF8::isValidString (data, (int) size))
        return {};

    const auto text = juce::String::fromUTF8 (data, (int) size);
    if (const auto depth = jsonNestingDepth (text, kMaxFileDocumentNesting); depth > kMaxFileDocumentNesting && depth != INT_MAX)
    {
        if (refusal != nullptr)
            *refusal = "The patch is nested deeper than " + juce::String (kMaxFileDocumentNesting) + " levels";
        return {};
    }
    auto parsed = parseUntrustedJson (text, kMaxFileDocumentNesting);
    return parsed.ok ? parsed.value : juce::var();
}

juce::var readJsonDocumentFile (const juce::File& file, juce::int64 maxBytes)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return {};
    // One byte past the bound tells an oversized file from one that fits exactly.
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, (ssize_t) std::min<juce::int64> (maxBytes + 1, INT_MAX));
    return parseJsonDocumentBytes (bytes, maxBytes);
}

std::optional<juce::File> childFileInside (const juce::File& folder, const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.containsChar ('/'))
        return std::nullopt;
    // Spelled out rather than getChildFile: JUCE reads a leading "~" as a home folder.
    const juce::File child (folder.getFullPathName() + "/" + name);
    if (child.getParentDirectory() != folder || child.getFileName() != name)
        return std::nullopt;
    return child;
}

FlatSampleExtractor::FlatSampleExtractor (const juce::File& folder, SampleNameClash c, int maxNumberedCopies)
    : samplesDir (folder), clash (c), numberedCopiesLeft (maxNumberedCopies)
{
}

/** The framework's bracketed numbering ("Kick (2).wav", "Kick (3).wav" ...), spelled out through
    childFileInside: getNonexistentChildFile would read a leading "~" as the home folder. Each name
    goes on from where its last search ended, so thousands of entries of one name cost one pass. */
std::optional<juce::File> FlatSampleExtractor::nextFreeName (const juce::File& taken)
{
    if (numberedCopiesLeft <= 0)
        return std::nullopt;
    const auto stem = taken.getFileNameWithoutExtension(), extension = taken.getFileExtension();
    auto& n = nextNumber.try_emplace (taken.getFileName(), 2).first->second;
    for (; n < kMaxNumberedNames; ++n)
    {
        const auto candidate = childFileInside (samplesDir, stem + " (" + juce::String (n) + ")" + extension);
        if (! candidate.has_value())
            return std::nullopt;
        if (! candidate->exists())
        {
            ++n;
            --numberedCopiesLeft;
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<FlatSample> FlatSampleExtractor::extract (BoundedZipArchive& archive, int index)
{
    const auto path = archive.entryPath (index);
    if (! path.has_value() || ! path->startsWithIgnoreCase ("Samples/"))
        return std::nullopt;

    // Sub-folders are flattened: only the last part of the path names the file.
    const auto legalName = safeFileName (path->fromLastOccurrenceOf ("/", false, false));
    auto target = childFileInside (samplesDir, legalName);
    if (target.has_value() && clash == SampleNameClash::keepBoth && target->exists()
        && ! (target->existsAsFile() && ! target->isSymbolicLink() && target->getSize() == archive.claimedSize (index)))
    {
        target = nextFreeName (*target);
    }
    if (! target.has_value() || target->isSymbolicLink())
        return std::nullopt;

    if (! target->existsAsFile() || target->getSize() != archive.claimedSize (index))
        archive.extractTo (index, *target);

    if (! target->existsAsFile())
        return std::nullopt;
    return FlatSample { *path, *target };
}

} // namespace pelun::sulvo
