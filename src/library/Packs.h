// Installed packs: installing a pack archive, the list the page reads, and deleting a pack.
#pragma once

#include "library/ZipExtraction.h"

#include <juce_core/juce_core.h>

namespace pelun::sulvo
{

/** The pack folder's name made from a pack's id (or name): lower-case letters, digits, "-" and
    "_", a space as one "-", no "-" at either end; "pack-" and nowMs in hexadecimal when nothing is
    left. */
juce::String packSlug (const juce::String& idSource, juce::int64 nowMs);

/** What an import or a pack installation did. Files refused for what they hold (beyond a bound the
    import sets) carry the reason; the other failures (no archive, nothing to import) carry none. */
struct ImportOutcome
{
    bool imported = false;
    juce::String refusal;   // English, empty unless the file was refused for what it holds

    static ImportOutcome refused (const juce::String& why) { return { false, why }; }
};

/** The refusal of a document that would be larger than the limits allow once rewritten. */
juce::String tooLargeToWrite (const ArchiveLimits& limits);

/** Installs the pack archive into packsDir/<slug> (folders made as needed, an existing pack of the
    same slug merged into) and puts the install result for the page into pendingImportJson. Not
    imported, with pendingImportJson empty, when no patch was installed. Patch documents nested too
    deeply or too large once rewritten are skipped like those that do not parse; a pack with no
    patch left for that reason, or whose result for the page would be too large, is refused with
    the reason. nowMs stamps "installedAt" and names a pack whose slug comes out empty. */
ImportOutcome loadSulvoPackFromDisk (const juce::File& archive, const juce::File& packsDir, juce::String& pendingImportJson,
                                     juce::int64 nowMs = juce::Time::currentTimeMillis(), const ArchiveLimits& limits = {});

/** The installed packs as the page reads them: a JSON array, "[]" without a packs folder. */
juce::String installedPacksJson (const juce::File& packsDir);

/** Deletes the pack folder packsDir/id with everything in it. The id is trimmed and must name a
    direct sub-folder of packsDir: an empty id, ".", or one holding "..", a slash or a backslash is
    refused, and so is an entry that is a symbolic link. Links inside the pack are removed as links,
    never followed. False when refused, when there is no such folder, or when anything stays. */
bool deleteInstalledPack (const juce::File& packsDir, const juce::String& id);

} // namespace pelun::sulvo
