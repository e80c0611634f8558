// Patch files (".sulvo"): the plain patch text or a zip archive with the deck tracks' audio, and
// importing them (or a pack, or plain ".act" and ".json" text) for the page.
#pragma once

#include "library/Packs.h"
#include "library/ZipExtraction.h"
#include "library/ZipStreamWriter.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <optional>
#include <set>

namespace pelun::sulvo
{

/** Whether the engine's audio formats open the file: only such files are bundled, so a patch from
    elsewhere cannot plant the path of a private file for the user to share. */
using AudioFileCheck = std::function<bool (const juce::File&)>;

/** The deck tracks' audio as an export sees it, each source path once as the patch writes it. */
struct ExportTracks
{
    std::map<juce::String, juce::int64> present;   // path -> size in bytes, in plain character order
    std::set<juce::String> missing;                // no file there, or none the audio formats open
};

/** Tracks with an empty path or a "factory:" one (ignoring case) are skipped. */
ExportTracks selectExportTracks (const juce::var& patch, const AudioFileCheck& isAudio);

struct ExportSummary
{
    int audioCount = 0;
    double totalBytes = 0.0;
    int missingCount = 0;
};

/** All zero for text that is not a JSON object. */
ExportSummary inspectExportBundle (const juce::String& patchJson, const AudioFileCheck& isAudio);

/** "Samples/" + the name hash of the source path and size + "-" + the file's legal name. */
juce::String bundleEntryName (const juce::String& sourcePath, juce::int64 bytes);

/** The chosen export file with the extension ".sulvo" (kept in its own case when it has it). */
juce::File withSulvoExtension (const juce::File& chosen);

/** Writes the patch over target, replacing it whole or not at all: the archive form when
    bundleAudio is set and a track's audio is present, otherwise the text as sent with CR LF line
    ends. The number of archived files, or nullopt when anything failed, a present file that cannot
    be read included. */
std::optional<int> writePatchFile (const juce::File& target, const juce::String& patchJson, bool bundleAudio,
                                   const AudioFileCheck& isAudio, juce::int64 zip32Limit = kZip32Limit);

/** Plain files larger than this are refused rather than read whole into memory. */
inline constexpr juce::int64 kMaxPlainPatchBytes = juce::int64 (64) << 20;

/** Where an import puts what it installs; each folder is made when first needed. */
struct ImportFolders
{
    juce::File samples, packs;
};

/** Imports the file into pendingImportJson: plain text as it is (unvalidated), a pack archive
    installed into folders.packs, a patch archive with its samples extracted into folders.samples
    and its tracks pointed at them. Imported when pendingImportJson is not empty afterwards; every
    failure empties it. A sample never replaces a file of its name and another size. Refused with
    a reason: anything but a regular file (a named pipe would block the caller), an archive whose
    entries share their data, and a "patch.json" nested too deeply or too large once rewritten. */
ImportOutcome loadSulvoFileFromDisk (const juce::File& file, const ImportFolders& folders, juce::String& pendingImportJson,
                                     juce::int64 nowMs = juce::Time::currentTimeMillis(), const ArchiveLimits& limits = {});

} // namespace pelun::sulvo
