// The patch-file natives through the editor: the dialogs they open, what they answer when the user
// chooses or cancels, the imported document served once, and the file opened from outside.
#include "EditorFixtures.h"
#include "MainComponentRig.h"

#include "io/PlatformFolders.h"

namespace pelun::sulvo::test
{
namespace
{

// Calls the patch-file natives by name and compares their answers, the dialogs they ask for and
// the files they leave. A native that opens a dialog answers only when the dialog closes, so the
// rig's helper makes the call, checks that it is still silent and then closes with a choice. An
// import leaves a document that can be fetched once; a file opened from outside also leaves a name
// to consume, announced by an event once the page is ready and showing. The path goes into the
// JSON here unescaped, so it must hold no quote or backslash.
std::string deckPatchOf (const juce::File& audio)
{
    return "{\"modules\":[{\"type\":\"player\",\"tracks\":[{\"filePath\":\"" + audio.getFullPathName().toStdString() + "\"}]}]}";
}

struct FileNativesRig : MainComponentRig
{
    FileNativesRig() : MainComponentRig() {}

    // Holds real samples, from 0 to 0.8, because the inspection counts a track as audio only if
    // the engine can open it.
    juce::File wavFile (const juce::String& relative)
    {
        return userData.home.write (relative, wavOf (44100.0, 1, 200, [] (int, int i) { return (float) (i % 9) / 10.0f; }));
    }

    /** Calls the native, then closes the dialog it opened with the given choice; its answers. */
    std::vector<juce::var> callChoosing (const juce::String& name, const juce::Array<juce::var>& args, const juce::Array<juce::File>& chosen)
    {
        // Collected in a list so that a second answer to one call would show up. The callback
        // refers to this local, so it must not run after the helper returns.
        std::vector<juce::var> answers;
        natives.invoke (name, args, [&answers] (juce::var v) { answers.push_back (std::move (v)); });
        EXPECT_TRUE (answers.empty()) << name << " answered before its dialog closed";
        EXPECT_TRUE (dialogs->isOpen()) << name;
        // The answer arrives during this call, with no message pumping. An empty choice stands for
        // a cancelled dialog.
        dialogs->close (chosen);
        return answers;
    }

    // Fetching uses the document up, so call it once for each import. An empty string means the
    // resource was served with nothing in it; no resource at all would read "<not found>".
    std::string importedDocument() { return bodyOf (component->serveResource ("__sulvo/imported-act.json")); }
};

TEST (FileNatives, ExportOpensTheSaveDialogInDocumentsAndWritesTheArchiveUnderTheSulvoName)
{
    FileNativesRig rig;
    const auto audio = rig.wavFile ("audio/loop.wav");
    const auto chosen = rig.userData.home.root.getChildFile ("out/take.json");
    chosen.getParentDirectory().createDirectory();

    const auto answers = rig.callChoosing ("exportActFile", { juce::var ("take.json"), juce::var (juce::String (deckPatchOf (audio))) }, { chosen });

    // Stops the test here if no dialog was shown, as front() on an empty list is undefined.
    ASSERT_EQ (rig.dialogs->shown.size(), 1u);
    const auto& request = rig.dialogs->shown.front();
    EXPECT_EQ (request.mode, FileDialogRequest::Mode::save);
    EXPECT_EQ (request.title, "Export Sulvo Patch (.sulvo)");
    // The page suggested take.json, and the dialog already offers take.sulvo.
    EXPECT_EQ (request.start, userFolder (UserFolder::documents).getChildFile ("take.sulvo"));
    EXPECT_EQ (request.filter, "*.sulvo");

    ASSERT_EQ (answers.size(), 1u);
    EXPECT_EQ (answers[0]["fileName"], juce::var ("take.sulvo"));
    EXPECT_EQ (answers[0]["bundledAudioCount"], juce::var (1));
    // The user's choice ended in .json, yet nothing is written under that name: the extension is
    // replaced, and the answer gives the final name.
    EXPECT_FALSE (chosen.exists());
    // One entry for the patch and one for its single audio file.
    EXPECT_EQ (juce::ZipFile (chosen.withFileExtension (".sulvo")).getNumEntries(), 2);
}

TEST (FileNatives, ExportWithTheBundleFlagOffWritesThePlainText)
{
    FileNativesRig rig;
    const auto audio = rig.wavFile ("audio/loop.wav");
    const auto chosen = rig.userData.home.root.getChildFile ("out/plain.sulvo");
    chosen.getParentDirectory().createDirectory();

    const auto answers = rig.callChoosing ("exportActFile", { juce::var ("plain"), juce::var (juce::String (deckPatchOf (audio))), juce::var (false) }, { chosen });

    ASSERT_EQ (answers.size(), 1u);
    EXPECT_EQ (answers[0]["bundledAudioCount"], juce::var (0));
    // The text is unchanged, so the track still points to the audio at its original place.
    EXPECT_EQ (chosen.loadFileAsString(), juce::String (deckPatchOf (audio)));
}

TEST (FileNatives, ExportAnswersFalseAtOnceWithoutTwoArgumentsAndUndefinedWhenCancelled)
{
    FileNativesRig rig;
    EXPECT_EQ (rig.answerOf ("exportActFile", { juce::var ("only.sulvo") }), juce::var (false));
    EXPECT_FALSE (rig.dialogs->isOpen());

    const auto answers = rig.callChoosing ("exportActFile", { juce::var ("x"), juce::var ("{}") }, {});
    ASSERT_EQ (answers.size(), 1u);
    // A cancelled dialog gives no value, which keeps it apart from the false given for too few
    // arguments.
    EXPECT_TRUE (answers[0].isVoid());
}

TEST (FileNatives, InspectionCountsTheAudioTheEngineOpensAndTheRestAsMissing)
{
    FileNativesRig rig;
    const auto audio = rig.wavFile ("audio/loop.wav");
    const auto text = rig.userData.put ("audio/notes.wav", "not audio");
    // Three tracks, but the counts below add up to two: one opens, one is missing and one is in
    // neither count.
    const auto patch = "{\"modules\":[{\"type\":\"player\",\"tracks\":[{\"filePath\":\"" + audio.getFullPathName().toStdString()
                     + "\"},{\"filePath\":\"" + text.getFullPathName().toStdString() + "\"},{\"filePath\":\"factory:x\"}]}]}";

    const auto summary = rig.answerOf ("inspectExportBundle", { juce::String (patch) });
    EXPECT_EQ (summary["audioCount"], juce::var (1));
    // Compared as doubles, so the check does not depend on which number type the answer holds.
    EXPECT_EQ ((double) summary["totalBytes"], (double) audio.getSize());
    EXPECT_EQ (summary["missingCount"], juce::var (1));

    const auto none = rig.answerOf ("inspectExportBundle");
    EXPECT_EQ (none["audioCount"], juce::var (0));
    EXPECT_EQ (none["missingCount"], juce::var (0));
}

TEST (FileNatives, ImportOpensTheOpenDialogAndTheDocumentIsServedOnce)
{
    FileNativesRig rig;
    const auto file = rig.userData.put ("in/take.act", "{\"name\":\"T\"}");

    const auto answers = rig.callChoosing ("importActFile", {}, { file });

    const auto& request = rig.dialogs->shown.front();
    EXPECT_EQ (request.mode, FileDialogRequest::Mode::openOne);
    EXPECT_EQ (request.title, "Import Sulvo Patch or Pack (.sulvo, .sulvopack)");
    EXPECT_EQ (request.start, userFolder (UserFolder::documents));
    EXPECT_EQ (request.filter, "*.sulvo;*.sulvopack;*.act;*.json");

    // Comparing the whole list checks the value and that it came exactly once. The answer is only
    // true; the document itself is fetched separately.
    EXPECT_EQ (answers, std::vector<juce::var> { true });
    EXPECT_EQ (rig.importedDocument(), "{\"name\":\"T\"}");
    EXPECT_EQ (rig.importedDocument(), "");
}

TEST (FileNatives, ACancelledOrMissingImportAnswersFalseAndEmptiesThePendingDocument)
{
    FileNativesRig rig;
    const auto file = rig.userData.put ("in/take.act", "{}");
    // The empty list is a cancelled dialog; the other names a file that does not exist.
    for (const auto& chosen : { juce::Array<juce::File>(), juce::Array<juce::File> { rig.userData.home.root.getChildFile ("gone.sulvo") } })
    {
        // Leaves an unfetched document in each round. Without it, the empty result below would not
        // show that the failed import cleared anything.
        ASSERT_EQ (rig.callChoosing ("importActFile", {}, { file }), std::vector<juce::var> { true });
        EXPECT_EQ (rig.callChoosing ("importActFile", {}, chosen), std::vector<juce::var> { false });
        EXPECT_EQ (rig.importedDocument(), "");
    }
}

TEST (FileNatives, AnExternalFileIsAnnouncedAtOnceWhenThePageIsReadyAndShowing)
{
    FileNativesRig rig;
    rig.call ("uiReady");
    ASSERT_TRUE (rig.component->openExternalSulvoFile (rig.userData.put ("in/Set.sulvo", "{}")));

    // Counted before any tick has run, so the event came from the opening call itself and not from
    // the timer.
    EXPECT_EQ (rig.countEvents ("externalSulvoOpened"), 1);
    EXPECT_EQ (rig.view->events.back().payload, juce::var ("Set.sulvo"));
    EXPECT_TRUE (rig.ticksSending ("externalSulvoOpened", 5).empty());

    // The name can be taken once, and taking it leaves the document to be fetched.
    EXPECT_EQ (rig.answerOf ("consumePendingExternalSulvo"), juce::var ("Set.sulvo"));
    EXPECT_TRUE (rig.answerOf ("consumePendingExternalSulvo").isVoid());
    EXPECT_EQ (rig.importedDocument(), "{}");
}

TEST (FileNatives, OtherwiseTheTimerAnnouncesItOnceOnTheFirstFittingTick)
{
    FileNativesRig rig;
    rig.showing = false;
    ASSERT_TRUE (rig.component->openExternalSulvoFile (rig.userData.put ("in/Late.sulvo", "{}")));
    EXPECT_EQ (rig.countEvents ("externalSulvoOpened"), 0);

    const auto ticks = rig.ticksSending ("externalSulvoOpened", 8, [&rig] (int tick)
    {
        if (tick == 3)
            rig.call ("uiReady");   // ready, but not showing yet
        if (tick == 5)
            rig.showing = true;
    });
    // Tick 3 makes the page ready but still hidden, so nothing is sent; tick 5 shows it and sends.
    // The single entry also proves that later ticks do not repeat it.
    EXPECT_EQ (ticks, std::vector<int> { 5 });
}

TEST (FileNatives, AFailedExternalImportChangesNothingElse)
{
    FileNativesRig rig;
    // With the page ready, the missing event can only be due to the failed import.
    rig.call ("uiReady");
    EXPECT_FALSE (rig.component->openExternalSulvoFile (rig.userData.home.root.getChildFile ("none.sulvo")));
    EXPECT_EQ (rig.countEvents ("externalSulvoOpened"), 0);
    EXPECT_TRUE (rig.answerOf ("consumePendingExternalSulvo").isVoid());
}

TEST (FileNatives, ConsumePendingExternalSulvoAnswersUndefinedInBothPlugins)
{
    for (const bool fx : { false, true })
    {
        MainComponentRig rig (fx);
        // Ready but with no file opened, so the silence over the four ticks is not just the timer
        // waiting for the page.
        rig.call ("uiReady");
        EXPECT_TRUE (rig.answerOf ("consumePendingExternalSulvo").isVoid()) << "fx " << fx;
        EXPECT_TRUE (rig.ticksSending ("externalSulvoOpened", 4).empty()) << "fx " << fx;
    }
}

} // namespace
} // namespace pelun::sulvo::test
