// Writing a patch file in either form and importing one, with its bundled audio, for the page.
#include "library/PatchFiles.h"

#include "io/AtomicFileWriter.h"
#include "io/JsonInput.h"
#include "io/PlatformFolders.h"
#include "library/DeckTracks.h"
#include "library/LibraryDocuments.h"
#include "library/Packs.h"

#include <climits>
#include <cstdio>

namespace pelun::sulvo
{

namespace
{
// Exports a patch as plain JSON text or as a zip with its audio, and imports both forms for the
// page. On export, deck tracks are sorted into present and missing files, and the present ones get
// entry names which the patch then refers to with a "bundle:" prefix. Import reverses this: it
// extracts the samples and replaces those references with the paths on disk. The first bytes of a
// file decide between text and archive, and archives that look like packs go to the pack
// installer.
constexpr int kPatchJsonDecimalPlaces = 15;
constexpr int kPatchJsonDeflateLevel = 6;
constexpr juce::uint64 kNameHashSeed = 0x14650fb0739d0383ULL;
constexpr juce::uint64 kNameHashPrime = 0x100000001b3ULL;
constexpr juce::uint32 kZipSignature = 0x04034b50;
const juce::String kBundlePrefix = "bundle:";

// Text that is not accepted becomes a void var, in which forEachDeckTrack finds no tracks.
juce::var parsePatch (const juce::String& text)
{
    auto parsed = parseUntrustedJson (text);
    return parsed.ok ? parsed.value : juce::var();
}

/** The text the file holds: a patch file may be UTF-8 with or without a byte-order mark, or UTF-16
    with one. Empty when it cannot be read or holds more than the plain-file bound. */
juce::String readPlainPatchText (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen() || in.getTotalLength() > kMaxPlainPatchBytes)
        return {};
    juce::MemoryBlock bytes;
    // Asks for one byte over the bound, so a file that grew after the length check is still
    // caught.
    in.readIntoMemoryBlock (bytes, (ssize_t) kMaxPlainPatchBytes + 1);
    if ((juce::int64) bytes.getSize() > kMaxPlainPatchBytes || ! in.getStatus().wasOk())
        return {};
    return juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
}

bool startsWithZipSignature (const juce::File& file)
{
    juce::FileInputStream in (file);
    char head[4] = {};
    // The bytes 50 4B 03 04, read lowest first, give 0x04034b50. A file shorter than four bytes is
    // not a zip and is treated as text.
    return in.openedOk() && in.read (head, 4) == 4 && juce::ByteOrder::littleEndianInt (head) == kZipSignature;
}

ImportOutcome importPatchArchive (const juce::File& file, const juce::File& samplesDir, juce::String& pendingImportJson,
                                  const ArchiveLimits& limits)
{
    BoundedZipArchive archive (file, limits);
    if (! archive.isUsable())
        return ImportOutcome::refused (archive.getRefusal());
    const auto patchIndex = archive.indexOfEntry ("patch.json");
    if (patchIndex < 0)
        return {};

    // A document that is missing, too large or not JSON reads as void, and goes to the page as
    // "null"; one nested deeper than any patch is refused before any sample is written.
    juce::String refusal;
    auto patch = archive.readJsonDocument (patchIndex, &refusal);
    if (refusal.isNotEmpty())
        return ImportOutcome::refused (refusal);

    TrackPathMap samples;
    // If the folder cannot be made, the map stays empty and the import goes on with the "bundle:"
    // paths unchanged.
    if (samplesDir.createDirectory().wasOk())
    {
        FlatSampleExtractor extractor (samplesDir, SampleNameClash::keepBoth, limits.maxNumberedCopies);
        for (int i = 0; i < archive.getNumEntries(); ++i)
            if (const auto sample = extractor.extract (archive, i))
                samples[kBundlePrefix + sample->entryPath] = sample->file.getFullPathName();
    }

    rewriteTrackPaths (patch, samples);
    const auto text = jsonTextWithin (patch, limits.rewrittenDocumentBytes, kPatchJsonDecimalPlaces);
    if (! text.has_value())
        return ImportOutcome::refused (tooLargeToWrite (limits));
    pendingImportJson = *text;
    return { pendingImportJson.isNotEmpty(), {} };
}

bool writeArchive (const juce::File& target, const juce::var& patch, const std::map<juce::String, juce::String>& entries,
                   juce::int64 zip32Limit)
{
    const auto json = juce::JSON::toString (patch, false, kPatchJsonDecimalPlaces);
    const juce::MemoryBlock jsonBytes (json.toRawUTF8(), json.getNumBytesAsUTF8());
    return writeFileAtomically (target, [&] (juce::OutputStream& out)
    {
        ZipStreamWriter zip (out, zip32Limit);
        // The patch is compressed, while the audio files below are stored as they are. finish
        // comes last, after each entry has been added.
        if (! zip.addDeflated ("patch.json", jsonBytes, kPatchJsonDeflateLevel, juce::Time::getCurrentTime()))
            return false;
        for (const auto& [sourcePath, entryName] : entries)
            if (! zip.addStoredFile (entryName, juce::File (sourcePath)))
                return false;
        return zip.finish();
    }).wasOk();
}
} // namespace

// Each distinct path lands in exactly one of the two sets, however many tracks use it. Empty and
// "factory:" paths land in neither. A relative path, or a "bundle:" one never resolved, counts as
// missing.
ExportTracks selectExportTracks (const juce::var& patch, const AudioFileCheck& isAudio)
{
    ExportTracks tracks;
    forEachDeckTrack (patch, [&] (juce::DynamicObject& track)
    {
        const auto path = track.getProperty ("filePath").toString();
        if (path.isEmpty() || path.startsWithIgnoreCase ("factory:") || tracks.present.count (path) > 0 || tracks.missing.count (path) > 0)
            return;
        // Only an absolute path names a file: the framework asserts on any other.
        const auto file = path.startsWithChar ('/') ? juce::File (path) : juce::File();
        // isAudio comes last, so it is asked only about files that passed the regular-file test.
        if (file != juce::File() && isRegularSampleFile (file.getFullPathName()) && isAudio (file))
            tracks.present[path] = file.getSize();
        else
            tracks.missing.insert (path);
    });
    return tracks;
}

ExportSummary inspectExportBundle (const juce::String& patchJson, const AudioFileCheck& isAudio)
{
    const auto tracks = selectExportTracks (parsePatch (patchJson), isAudio);
    ExportSummary summary;
    summary.audioCount = (int) tracks.present.size();
    for (const auto& [path, bytes] : tracks.present)
        summary.totalBytes += (double) bytes;
    summary.missingCount = (int) tracks.missing.size();
    return summary;
}

// Mixes the file size and each byte of the full path into a hash, so that two files called
// "kick.wav" in different folders get different prefixes. The same path and size give the same
// name again. The result has the form "Samples/<hex>-kick.wav".
juce::String bundleEntryName (const juce::String& sourcePath, juce::int64 bytes)
{
    auto hash = (juce::uint64) bytes ^ kNameHashSeed;
    for (auto* p = sourcePath.toRawUTF8(); *p != 0; ++p)
    {
        hash ^= (juce::uint8) *p;
        hash *= kNameHashPrime;
    }
    // With the top bit cleared, the value also fits a signed 64-bit integer. At most 16 hex digits
    // and the terminator fill the buffer; leading zeros are not printed.
    hash &= ~(juce::uint64 (1) << 63);
    char hex[17] = {};
    std::snprintf (hex, sizeof (hex), "%llx", (unsigned long long) hash);
    return "Samples/" + juce::String (hex) + "-" + juce::File::createLegalFileName (juce::File (sourcePath).getFileName());
}

juce::File withSulvoExtension (const juce::File& chosen)
{
    return chosen.hasFileExtension (".sulvo") ? chosen : chosen.withFileExtension (".sulvo");
}

// Returns the number of distinct audio files bundled, 0 for a plain text file, and nothing when
// writing failed.
std::optional<int> writePatchFile (const juce::File& target, const juce::String& patchJson, bool bundleAudio,
                                   const AudioFileCheck& isAudio, juce::int64 zip32Limit)
{
    if (bundleAudio)
    {
        const auto patch = parsePatch (patchJson);
        const auto tracks = selectExportTracks (patch, isAudio);
        // With no audio present, even a requested bundle falls through to the plain form, which
        // writes patchJson as it was received.
        if (! tracks.present.empty())
        {
            std::map<juce::String, juce::String> entries;   // source path -> entry name, in source path order
            TrackPathMap bundled;
            for (const auto& [path, bytes] : tracks.present)
            {
                entries[path] = bundleEntryName (path, bytes);
                // The import builds the same key from the prefix and the entry's path, so both
                // sides must keep to this form.
                bundled[path] = kBundlePrefix + entries[path];
            }
            // Changes the parsed objects in place although patch is const; the caller's text is
            // not affected.
            rewriteTrackPaths (patch, bundled);
            if (! writeArchive (target, patch, entries, zip32Limit))
                return std::nullopt;
            return (int) entries.size();
        }
    }
    if (writeLibraryDocument (target, patchJson).failed())
        return std::nullopt;
    return 0;
}

ImportOutcome loadSulvoFileFromDisk (const juce::File& file, const ImportFolders& folders, juce::String& pendingImportJson,
                                     juce::int64 nowMs, const ArchiveLimits& limits)
{
    pendingImportJson = {};
    if (file == juce::File() || ! file.exists())
        return {};
    // Opening a named pipe waits for a writer, and a device may never end: only files are read.
    if (! isRegularSampleFile (file.getFullPathName()))
        return ImportOutcome::refused ("Only a regular file can be imported");

    if (! startsWithZipSignature (file))
    {
        // Handed over unread: judging the text is the page's business.
        pendingImportJson = readPlainPatchText (file);
        // An empty text counts as not imported and carries no reason, also when the file was
        // unreadable or over the bound.
        return { pendingImportJson.isNotEmpty(), {} };
    }

    {
        BoundedZipArchive probe (file, limits);
        // Either sign is enough: the extension makes an archive a pack even without a manifest,
        // and a manifest does so under any file name.
        if (probe.indexOfEntry ("pack.json") >= 0 || file.hasFileExtension (".sulvopack"))
            return loadSulvoPackFromDisk (file, folders.packs, pendingImportJson, nowMs, limits);
    }
    auto outcome = importPatchArchive (file, folders.samples, pendingImportJson, limits);
    // Keeps the promise that a failed import leaves no text behind.
    if (! outcome.imported)
        pendingImportJson = {};
    return outcome;
}

} // namespace pelun::sulvo
