// The page's patch-file natives: the export summary, export and import through the file dialogs,
// and the file opened from outside that waits for the page.
#include "editor/NativeArgs.h"
#include "io/FileNames.h"
#include "editor/SulvoMainComponent.h"
#include "engine/SulvoEngine.h"
#include "library/LibraryFolders.h"
#include "library/PatchFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace pelun::sulvo
{

namespace
{
juce::var exportSummaryVar (const ExportSummary& summary)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("audioCount", summary.audioCount);
    o->setProperty ("totalBytes", summary.totalBytes);
    o->setProperty ("missingCount", summary.missingCount);
    return juce::var (o);
}

juce::var exportedVar (const juce::File& file, int bundledAudioCount)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("fileName", file.getFileName());
    o->setProperty ("bundledAudioCount", bundledAudioCount);
    return juce::var (o);
}
} // namespace

// The strings are the names the page calls by, so renaming one here needs the same change in the
// page. Static storage keeps the table alive after the return.
SulvoMainComponent::NativeEntries SulvoMainComponent::fileNatives()
{
    static constexpr NativeEntry natives[] {
        { "inspectExportBundle", &SulvoMainComponent::inspectExportBundle },
        { "exportActFile", &SulvoMainComponent::exportActFile },
        { "importActFile", &SulvoMainComponent::importActFile },
        { "consumePendingExternalSulvo", &SulvoMainComponent::consumePendingExternalSulvo },
    };
    return natives;
}

// A file counts as audio when one of the engine's registered formats creates a reader for it. The
// caller owns that reader, so the unique_ptr deletes it as soon as the test is made.
bool SulvoMainComponent::canOpenAsAudio (const juce::File& file) const
{
    return std::unique_ptr<juce::AudioFormatReader> (engine->getFormatManager().createReaderFor (file)) != nullptr;
}

void SulvoMainComponent::inspectExportBundle (const NativeArgs& args, const NativeCompletion& done)
{
    // The qualified name reaches the free function; unqualified, the lookup would stop at this
    // member of the same name.
    done (exportSummaryVar (pelun::sulvo::inspectExportBundle (args.getText (0), [this] (const juce::File& f) { return canOpenAsAudio (f); })));
}

// Takes a name, the patch text and an optional bundle flag that counts as true when absent. Fewer
// than two arguments answer false without a dialog; a cancelled dialog and a failed write both
// answer void.
void SulvoMainComponent::exportActFile (const NativeArgs& args, const NativeCompletion& done)
{
    if (args.size() < 2)
    {
        done (false);
        return;
    }
    // With an empty suggestion the dialog starts in the documents folder itself, not at a file in
    // it.
    const auto suggested = suggestedFileName (args.getText (0), {}, ".sulvo");
    const auto documents = userFolder (UserFolder::documents);
    FileDialogRequest request { FileDialogRequest::Mode::save, "Export Sulvo Patch (.sulvo)",
                                suggested.isEmpty() ? documents : documents.getChildFile (suggested), "*.sulvo" };

    // The patch text and flag are captured by value because the answer runs when the dialog
    // closes, after args may be gone. The component comes in as self instead of being captured.
    askForFiles (std::move (request), done,
                 [patchJson = args.getText (1), bundle = args.has (2) ? args.getBool (2) : true]
                 (SulvoMainComponent& self, const juce::Array<juce::File>& chosen) -> juce::var
    {
        if (chosen.isEmpty())
            return {};
        const auto target = withSulvoExtension (chosen.getFirst());
        const auto count = writePatchFile (target, patchJson, bundle, [&self] (const juce::File& f) { return self.canOpenAsAudio (f); });
        // A count of 0 is still a success and answers an object with bundledAudioCount 0; only an
        // empty optional means the write failed.
        return count.has_value() ? exportedVar (target, *count) : juce::var();
    });
}

void SulvoMainComponent::importActFile (const NativeArgs&, const NativeCompletion& done)
{
    FileDialogRequest request { FileDialogRequest::Mode::openOne, "Import Sulvo Patch or Pack (.sulvo, .sulvopack)",
                                userFolder (UserFolder::documents), "*.sulvo;*.sulvopack;*.act;*.json" };

    askForFiles (std::move (request), done, [] (SulvoMainComponent& self, const juce::Array<juce::File>& chosen) -> juce::var
    {
        if (chosen.isEmpty() || ! chosen.getFirst().existsAsFile())
        {
            // Drops the text of an earlier import, so it cannot pass for the result of this one.
            self.resources.pendingImportJson = {};
            return false;
        }
        // A file refused for what it holds tells the page why; other failures answer false.
        const auto outcome = self.importSulvoFile (chosen.getFirst());
        // The page gets a plain true or false here, or an object with ok and error when there is a
        // refusal text, so it has to tell both kinds of answer apart.
        if (outcome.imported || outcome.refusal.isEmpty())
            return outcome.imported;
        auto* refused = new juce::DynamicObject();
        refused->setProperty ("ok", false);
        refused->setProperty ("error", outcome.refusal);
        return juce::var (refused);
    });
}

// Hands out the waiting file's name once: the flag is cleared first, so a second call answers
// void. The loaded text stays in resources.pendingImportJson.
void SulvoMainComponent::consumePendingExternalSulvo (const NativeArgs&, const NativeCompletion& done)
{
    // The flag alone is not enough: cancelling the import dialog empties the text but leaves the
    // flag set, and the page would then get a name with no text behind it.
    if (! hasPendingExternalFile || resources.pendingImportJson.isEmpty())
    {
        done ({});
        return;
    }
    hasPendingExternalFile = false;
    externalFileAnnounced = false;
    done (pendingExternalFileName);
}

bool SulvoMainComponent::loadSulvoFileFromDisk (const juce::File& file)
{
    return importSulvoFile (file).imported;
}

// The import dialog and files opened from outside both load through here with the same
// pendingImportJson, so the two share one place for the text.
ImportOutcome SulvoMainComponent::importSulvoFile (const juce::File& file)
{
    return pelun::sulvo::loadSulvoFileFromDisk (file, { resolveSamplesDir (false), resolvePacksDir (false) }, resources.pendingImportJson);
}

bool SulvoMainComponent::openExternalSulvoFile (const juce::File& file)
{
    // When the load fails, the name and flags of a file already waiting stay as they were.
    if (! loadSulvoFileFromDisk (file))
        return false;
    pendingExternalFileName = file.getFileName();
    hasPendingExternalFile = true;
    // Reset for each file, so a second one gets its own event even if the page never consumed the
    // first.
    externalFileAnnounced = false;
    announcePendingExternalFile();
    return true;
}

// Does nothing until the page is ready, a browser exists and the component is showing. The file
// stays unannounced then, so a later call can still send the event.
void SulvoMainComponent::announcePendingExternalFile()
{
    if (! hasPendingExternalFile || externalFileAnnounced || ! pageReady || browser == nullptr || ! seams.isShowing (*this))
        return;
    // Marked first, so the event goes out once per file whatever the page does with it.
    externalFileAnnounced = true;
    emitEvent ("externalSulvoOpened", pendingExternalFileName);
}

} // namespace pelun::sulvo
