// Pack installation, the installed-packs list, and deleting a pack without ever leaving its folder.
#include "library/Packs.h"

#include "io/FileNames.h"
#include "io/JsonInput.h"
#include "library/DeckTracks.h"
#include "library/LibraryDocuments.h"

#include <algorithm>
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
// Turns a pack archive into a folder holding pack.json, Patches and Samples, lists such folders as
// JSON, and deletes them. Installing extracts the samples first, because the patches are then
// rewritten to point at the extracted files. Patch texts are held in memory until the whole result
// is known to fit, and pack.json is written after them. The list and the deletion both identify a
// pack by its folder name, which installation derives as the slug.
const juce::String kDefaultPackColour = "#A78BFA";
constexpr int kJsonDecimalPlaces = 15;


// A null object or a missing key both read as an empty text, so callers test for emptiness alone.
juce::String textOf (const juce::DynamicObject* object, const char* key)
{
    return object != nullptr ? object->getProperty (key).toString() : juce::String();
}

struct PackFields
{
    juce::String name, author, description, colour, version, idSource;
};

// Works without a manifest too: "Deep Bass.sulvopack" lacking a pack.json gets the name "Deep
// Bass", which also becomes the id source and so the slug "deep-bass".
PackFields packFields (const juce::DynamicObject* manifest, const juce::File& archive)
{
    const auto field = [manifest] (const char* key) { return textOf (manifest, key).trim(); };
    PackFields f;
    f.name = field ("name");
    if (f.name.isEmpty())
        f.name = archive.getFileNameWithoutExtension().trim();
    if (f.name.isEmpty())
        f.name = "Imported Pack";
    f.author = field ("author");
    f.description = field ("description");
    f.colour = field ("color");
    if (f.colour.isEmpty())
        f.colour = kDefaultPackColour;
    // The default applies when there is no manifest at all; a manifest without a version leaves
    // this empty.
    f.version = manifest != nullptr ? field ("version") : juce::String ("1.0.0");
    f.idSource = field ("id");
    if (f.idSource.isEmpty())
        f.idSource = f.name;
    return f;
}

// The prefix tests keep JSON files lying among the samples or in the macOS metadata folder from
// being taken for patches.
bool isPatchEntry (const juce::String& path)
{
    return ! path.equalsIgnoreCase ("pack.json") && ! path.startsWithIgnoreCase ("Samples/") && ! path.startsWithIgnoreCase ("__MACOSX/")
        && (path.endsWithIgnoreCase (".json") || path.endsWithIgnoreCase (".sulvo"));
}

/** Fills the keys a pack leaves empty, as the pack's own: name, id numbered by acceptance, pack, author. */
void completePatch (juce::DynamicObject& patch, const juce::String& stem, const PackFields& pack, const juce::String& slug, int acceptedBefore)
{
    const auto isBlank = [&patch] (const char* key) { return textOf (&patch, key).trim().isEmpty(); };
    if (isBlank ("name"))
        patch.setProperty ("name", stem);
    // Numbering follows accepted patches, not archive entries: with slug "deep-bass" and two
    // accepted before, a patch without an id becomes "deep-bass-3". Skipped documents leave no
    // gap.
    if (isBlank ("id"))
        patch.setProperty ("id", slug + "-" + juce::String (acceptedBefore + 1));
    if (isBlank ("pack"))
        patch.setProperty ("pack", pack.name);
    if (pack.author.isNotEmpty() && isBlank ("author"))
        patch.setProperty ("author", pack.author);
    // Set even when the patch brings its own value, since it has to match the folder the pack is
    // installed in.
    patch.setProperty ("packId", slug);
}

juce::var packDocument (const PackFields& f, const juce::String& slug, juce::int64 nowMs)
{
    // The var returned below takes ownership of this reference-counted object.
    auto* pack = new juce::DynamicObject();
    pack->setProperty ("id", slug);
    pack->setProperty ("name", f.name);
    pack->setProperty ("author", f.author);
    pack->setProperty ("description", f.description);
    pack->setProperty ("color", f.colour);
    pack->setProperty ("version", f.version);
    pack->setProperty ("installedAt", nowMs);
    return juce::var (pack);
}

juce::Array<juce::File> sortedIgnoringCase (juce::Array<juce::File> files)
{
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        // Names that differ in case alone compare equal here, so the exact comparison decides
        // between them. That keeps the order the same from run to run, whatever order the folder
        // scan gave.
        const auto byCase = a.getFullPathName().compareIgnoreCase (b.getFullPathName());
        return byCase != 0 ? byCase < 0 : a.getFullPathName() < b.getFullPathName();
    });
    return files;
}

juce::Array<juce::var> listedPatches (const juce::File& patchesDir, const juce::String& packId)
{
    juce::Array<juce::var> patches;
    if (! patchesDir.isDirectory())
        return patches;
    for (const auto& file : sortedIgnoringCase (patchesDir.findChildFiles (juce::File::findFiles, false, "*.json")))
    {
        auto patch = readJsonDocumentFile (file);
        if (auto* object = patch.getDynamicObject())
        {
            // Replaces what the file says by the folder's name, so the list stays consistent if
            // the folder was renamed. The file on disk is not changed.
            object->setProperty ("packId", packId);
            patches.add (patch);
        }
    }
    return patches;
}
/** Removes the entry `name` of the open folder parentFd and, when it is a folder, everything in
    it. Each level is opened relative to its parent and without following a link, so a folder
    swapped for a link while the walk runs is removed as a link, not entered. */
bool removeEntryAt (int parentFd, const char* name)
{
    const int fd = ::openat (parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A plain file fails O_DIRECTORY and a link fails O_NOFOLLOW, so both end up here and are
    // unlinked themselves. A folder that cannot be opened also lands here; unlinkat without
    // AT_REMOVEDIR does not remove it, and the result is false.
    if (fd < 0)
        return ::unlinkat (parentFd, name, 0) == 0;

    DIR* folder = ::fdopendir (fd);
    if (folder == nullptr)
    {
        ::close (fd);
        return false;
    }
    // The names are copied before anything is deleted, because readdir does not specify what it
    // returns for entries removed during the scan.
    std::vector<std::string> names;
    while (const auto* entry = ::readdir (folder))
        if (std::string_view (entry->d_name) != "." && std::string_view (entry->d_name) != "..")
            names.emplace_back (entry->d_name);

    bool removed = true;
    // The call stands before "&& removed" on purpose: the other way round, one failure would
    // short-circuit and leave the remaining children untouched.
    for (const auto& child : names)
        removed = removeEntryAt (fd, child.c_str()) && removed;
    ::closedir (folder);
    // closedir has closed fd as well, so the emptied folder is removed through its parent. This
    // fails if anything is left inside.
    return ::unlinkat (parentFd, name, AT_REMOVEDIR) == 0 && removed;
}

/** Only a plain name can name a direct sub-folder: "." is the packs folder itself. */
bool isPlainPackId (const juce::String& id)
{
    // Any ".." is refused, even within a name such as "a..b".
    return id.isNotEmpty() && id != "." && ! id.contains ("..") && ! id.containsAnyOf ("/\\");
}
} // namespace

juce::String tooLargeToWrite (const ArchiveLimits& limits)
{
    const auto bytes = limits.rewrittenDocumentBytes;
    // Whole multiples of 1048576 are shown in MiB: 16777216 gives "16 MiB", while 1500000 gives
    // "1500000 bytes".
    const auto size = bytes % (1 << 20) == 0 ? juce::String (bytes >> 20) + " MiB" : juce::String (bytes) + " bytes";
    return "The patch would be larger than " + size + " once written";
}

// Characters outside the permitted set are dropped, not replaced. "My  Pack!" becomes "my-pack":
// the second space adds nothing after a "-", and the "!" vanishes. If nothing remains, as with
// "!!!", a nowMs of 255 would give "pack-ff".
juce::String packSlug (const juce::String& idSource, juce::int64 nowMs)
{
    juce::String slug;
    for (auto p = idSource.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = juce::CharacterFunctions::toLowerCase (p.getAndAdvance());
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            slug << juce::String::charToString (c);
        else if (c == ' ' && ! slug.endsWithChar ('-'))
            slug << '-';
    }
    slug = slug.trimCharactersAtStart ("-").trimCharactersAtEnd ("-");
    return slug.isNotEmpty() ? slug : "pack-" + juce::String::toHexString (nowMs);
}

ImportOutcome loadSulvoPackFromDisk (const juce::File& archiveFile, const juce::File& packsDir, juce::String& pendingImportJson,
                                     juce::int64 nowMs, const ArchiveLimits& limits)
{
    pendingImportJson = {};
    BoundedZipArchive archive (archiveFile, limits);
    if (! archive.isUsable())
        return ImportOutcome::refused (archive.getRefusal());

    const auto manifest = archive.readJsonDocument (archive.indexOfEntry ("pack.json"));
    const auto pack = packFields (manifest.getDynamicObject(), archiveFile);
    const auto slug = packSlug (pack.idSource, nowMs);

    // The slug holds only letters, digits, "-" and "_", so the pack folder lies inside packsDir.
    const auto packDir = packsDir.getChildFile (slug);
    const auto patchesDir = packDir.getChildFile ("Patches"), samplesDir = packDir.getChildFile ("Samples");
    if (patchesDir.createDirectory().failed() || samplesDir.createDirectory().failed())
        return {};

    // Maps the "bundle:" paths used inside the patches to the extracted files. It must be complete
    // before the patch loop below starts, since a patch may come before its samples in the
    // archive.
    TrackPathMap samples;
    FlatSampleExtractor extractor (samplesDir, SampleNameClash::replace, limits.maxNumberedCopies);
    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        if (const auto sample = extractor.extract (archive, i))
        {
            const auto path = sample->file.getFullPathName();
            // Two keys lead to each sample: its path in the archive and "Samples/" plus its name
            // on disk. An entry "Samples/Drums/kick.wav" extracted as "kick.wav" is thus also
            // found as "bundle:Samples/kick.wav".
            samples["bundle:" + sample->entryPath] = path;
            samples["bundle:Samples/" + sample->file.getFileName()] = path;
        }
    }

    juce::Array<juce::var> accepted;
    std::vector<std::pair<juce::File, juce::String>> patchFiles;   // written once the whole result fits
    juce::String skippedBecause;
    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        const auto path = archive.entryPath (i);
        if (! path.has_value() || ! isPatchEntry (*path))
            continue;
        juce::String refusal;
        auto document = archive.readJsonDocument (i, &refusal);
        auto* patch = document.getDynamicObject();
        if (patch == nullptr)
        {
            // A document that merely fails to parse brings no refusal and must not wipe out an
            // earlier reason. Among several reasons, the last one is reported.
            skippedBecause = refusal.isNotEmpty() ? refusal : skippedBecause;
            continue;
        }

        const auto stem = withoutControlCharacters (path->fromLastOccurrenceOf ("/", false, false).upToLastOccurrenceOf (".", false, false));
        completePatch (*patch, stem, pack, slug, accepted.size());
        rewriteTrackPaths (document, samples);
        // Measured after the rewriting, because the absolute sample paths can be longer than the
        // "bundle:" ones they replace.
        const auto text = jsonTextWithin (document, limits.rewrittenDocumentBytes, kJsonDecimalPlaces);
        if (! text.has_value())
        {
            skippedBecause = tooLargeToWrite (limits);
            continue;
        }
        // A document that cannot be written is still reported: the page has it in the result.
        if (const auto target = childFileInside (patchesDir, safeFileName (stem + ".json")))
            patchFiles.emplace_back (*target, *text);
        accepted.add (document);
    }

    // With no reason recorded this is the plain "nothing to import" outcome. The folders and
    // samples made above stay on disk.
    if (accepted.isEmpty())
        return ImportOutcome::refused (skippedBecause);

    const auto packJson = packDocument (pack, slug, nowMs);
    auto* result = new juce::DynamicObject();
    result->setProperty ("__sulvoPackInstalled", true);
    result->setProperty ("pack", packJson);
    result->setProperty ("patches", accepted);
    // The temporary var holds the sole reference to result, which is freed when this statement
    // ends; don't use result after it.
    const auto resultText = jsonTextWithin (juce::var (result), limits.rewrittenDocumentBytes, kJsonDecimalPlaces);
    if (! resultText.has_value())
        return ImportOutcome::refused (tooLargeToWrite (limits));

    for (const auto& [target, text] : patchFiles)
        writeLibraryDocument (target, text);
    // installedPacksJson skips a folder without a readable pack.json, so the manifest is what
    // makes the pack appear in the list.
    writeLibraryDocument (packDir.getChildFile ("pack.json"), juce::JSON::toString (packJson, true, kJsonDecimalPlaces));
    pendingImportJson = *resultText;
    return { true, {} };
}

juce::String installedPacksJson (const juce::File& packsDir)
{
    if (! packsDir.isDirectory())
        return "[]";

    juce::Array<juce::var> entries;
    for (const auto& folder : sortedIgnoringCase (packsDir.findChildFiles (juce::File::findDirectories, false)))
    {
        const auto manifestVar = readJsonDocumentFile (folder.getChildFile ("pack.json"));
        const auto* manifest = manifestVar.getDynamicObject();
        if (manifest == nullptr)
            continue;

        // The folder name, not the manifest's "id", because deleteInstalledPack looks the pack up
        // by this name.
        const auto id = folder.getFileName();
        const auto name = textOf (manifest, "name"), colour = textOf (manifest, "color");
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("id", id);
        entry->setProperty ("name", name.isNotEmpty() ? name : id);
        entry->setProperty ("author", textOf (manifest, "author"));
        entry->setProperty ("description", textOf (manifest, "description"));
        entry->setProperty ("color", colour.isNotEmpty() ? colour : kDefaultPackColour);
        entry->setProperty ("version", textOf (manifest, "version"));
        entry->setProperty ("installedAt", manifest->getProperty ("installedAt"));
        entry->setProperty ("patches", listedPatches (folder.getChildFile ("Patches"), id));
        entries.add (juce::var (entry));
    }
    // Over several lines while that stays within a document's bound; a list of many large packs is
    // sent all on one line instead of indented many times over.
    const juce::var list (entries);
    // The second argument of toString, true, asks for a single line. That fallback text is built
    // on every call, even when the first one fits.
    return jsonTextWithin (list, ArchiveLimits {}.rewrittenDocumentBytes, kJsonDecimalPlaces)
        .value_or (juce::JSON::toString (list, true, kJsonDecimalPlaces));
}

bool deleteInstalledPack (const juce::File& packsDir, const juce::String& rawId)
{
    const auto id = rawId.trim();
    if (! isPlainPackId (id))
        return false;

    // Both the check and the removal go through this descriptor, so they act on the same packs
    // folder even if its path is renamed meanwhile.
    const int packsFd = ::open (packsDir.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (packsFd < 0)
        return false;

    struct stat info {};
    // Looks at the entry itself, not at a link's target. Without this test removeEntryAt would
    // also delete a plain file or a link lying directly in the packs folder.
    const bool isFolder = ::fstatat (packsFd, id.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR (info.st_mode);
    const bool deleted = isFolder && removeEntryAt (packsFd, id.toRawUTF8());
    ::close (packsFd);
    return deleted;
}

} // namespace pelun::sulvo
