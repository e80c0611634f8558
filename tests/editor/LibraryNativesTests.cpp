// The library natives through the editor: what the page saves it reads back, through the natives
// and the virtual documents alike, and what it must not do leaves the library as it was.
#include "EditorFixtures.h"
#include "MainComponentRig.h"

#include "support/ScopedFileSizeLimit.h"

namespace pelun::sulvo::test
{
namespace
{

std::string servedBody (MainComponentRig& rig, const char* path)
{
    return bodyOf (rig.component->serveResource (path));
}

// Ties together the three names of one stored document: the native that saves it, its file in the
// library and the virtual document that serves it.
struct SaveCase { const char* native; const char* file; const char* document; };

const SaveCase kSaves[] {
    { "saveSavedActs", "SavedPatches.json", "__sulvo/saved-patches.json" },
    { "saveImportedPatches", "ImportedPatches.json", "__sulvo/imported-patches.json" },
    { "saveFavorites", "Favorites.json", "__sulvo/favorites.json" },
    { "saveGlobalMidiMappings", "MidiMappings.json", "__sulvo/midi-mappings.json" },
    { "saveLastSession", "LastSession.json", "__sulvo/last-session.json" },
};

// A lone line feed is stored as CR LF, an existing CR LF is not doubled, and a lone carriage
// return stays as it is. The stored bytes are then served without a further change.
TEST (LibraryNatives, EachSaveIsServedBackByItsDocumentWithCrLfLineEnds)
{
    struct LineEnds { const char* sent; const char* stored; };
    for (const auto& ends : { LineEnds { "[\"a\nb\"]", "[\"a\r\nb\"]" }, LineEnds { "[\"a\r\nb\"]", "[\"a\r\nb\"]" },
                              LineEnds { "[\"a\rb\"]", "[\"a\rb\"]" } })
    {
        // A new rig for each kind of line end, so that no file of the round before can satisfy the
        // checks.
        MainComponentRig rig;
        for (const auto& save : kSaves)
        {
            EXPECT_EQ (rig.answerOf (save.native, { juce::String (ends.sent) }), juce::var (true)) << save.native;
            EXPECT_EQ (LibraryTestFolder::bytesOf (rig.userData.library().getChildFile (save.file)), ends.stored) << save.native;
            EXPECT_EQ (servedBody (rig, save.document), ends.stored) << save.document;
        }
        EXPECT_EQ (rig.answerOf ("loadSavedActs").toString().toStdString(), ends.stored);
    }
}

// The library's folder does not exist until something is saved, so its absence at the end shows
// that no refused save got as far as creating it.
TEST (LibraryNatives, ASaveWithoutADocumentAnswersFalseAndCreatesNothing)
{
    MainComponentRig rig;
    for (const auto& save : kSaves)
        EXPECT_EQ (rig.answerOf (save.native), juce::var (false)) << save.native;
    EXPECT_FALSE (rig.userData.library().exists());
}

TEST (LibraryNatives, ADocumentOfAnotherTypeIsSavedAsItsText)
{
    MainComponentRig rig;
    EXPECT_EQ (rig.answerOf ("saveLastSession", { 42 }), juce::var (true));
    EXPECT_EQ (servedBody (rig, "__sulvo/last-session.json"), "42");
    // A null is a document the page sent: it is saved as the empty text, which reads as no session.
    EXPECT_EQ (rig.answerOf ("saveLastSession", { juce::var() }), juce::var (true));
    EXPECT_EQ (servedBody (rig, "__sulvo/last-session.json"), "");
    // An empty body alone would not prove that a file was written.
    EXPECT_TRUE (rig.userData.library().getChildFile ("LastSession.json").existsAsFile());
}

// The limit holds for the native's answer and not for the document: 65536 characters load as "[]"
// while the document still serves them all, and 65535 load whole.
TEST (LibraryNatives, SavedPatchesOverTheAnswerLimitLoadAsAnEmptyListButAreServedWhole)
{
    MainComponentRig rig;
    const std::string big (65536, ' ');
    rig.userData.put ("Pelun Audio/Sulvo/SavedPatches.json", big);
    EXPECT_EQ (rig.answerOf ("loadSavedActs"), juce::var ("[]"));
    EXPECT_EQ (servedBody (rig, "__sulvo/saved-patches.json"), big);

    // One character less than before, the longest text the native still answers with.
    rig.userData.put ("Pelun Audio/Sulvo/SavedPatches.json", big.substr (1));
    EXPECT_EQ (rig.answerOf ("loadSavedActs").toString().length(), 65535);
}

TEST (LibraryNatives, AnEmptySavedPatchesFileLoadsAsEmptyTextAndIsServedAsAnEmptyList)
{
    MainComponentRig rig;
    rig.userData.put ("Pelun Audio/Sulvo/SavedPatches.json", "");
    const auto answer = rig.answerOf ("loadSavedActs");
    // Checked first to tell an empty text from an undefined answer.
    EXPECT_TRUE (answer.isString());
    EXPECT_EQ (answer, juce::var (juce::String()));
    // The document puts an empty list in place of the empty file, unlike the last session's, which
    // is served empty.
    EXPECT_EQ (servedBody (rig, "__sulvo/saved-patches.json"), "[]");
}

// The old file is read in place and not moved or converted: its lone line feed comes back
// unchanged, since line ends are converted on saving. Once a save has created the new file, that
// one is read and the old one keeps its bytes.
TEST (LibraryNatives, TheOlderLibraryIsReadWhereItLiesAndTheFirstSaveWritesBesideIt)
{
    MainComponentRig rig;
    const std::string old = "[{\"name\":\"old act\"}]\n";
    const auto legacy = rig.userData.put ("Pelun Audio/Acts/SavedActs.json", old);
    EXPECT_EQ (rig.answerOf ("loadSavedActs").toString().toStdString(), old);
    EXPECT_EQ (servedBody (rig, "__sulvo/saved-patches.json"), old);

    EXPECT_EQ (rig.answerOf ("saveSavedActs", { "[]" }), juce::var (true));
    EXPECT_EQ (LibraryTestFolder::bytesOf (rig.userData.library().getChildFile ("SavedPatches.json")), "[]");
    EXPECT_EQ (LibraryTestFolder::bytesOf (legacy), old);
    // Both files exist now, and the newer must win; otherwise the page would get back the old list
    // after saving an empty one.
    EXPECT_EQ (rig.answerOf ("loadSavedActs"), juce::var ("[]"));
}

// The first save stores 8 bytes, well below the limit of 64, and the second tries 4096. A save
// that emptied the file before writing would lose the first document here.
TEST (LibraryNatives, ASaveThatFailsAnswersFalseAndKeepsTheOldFileWhole)
{
    MainComponentRig rig;
    ASSERT_EQ (rig.answerOf ("saveFavorites", { "[\"kept\"]" }), juce::var (true));
    {
        // CI runs as root, which file modes do not stop; a size limit does.
        ScopedFileSizeLimit limit (64);
        EXPECT_EQ (rig.answerOf ("saveFavorites", { juce::String::repeatedString ("x", 4096) }), juce::var (false));
    }
    EXPECT_EQ (servedBody (rig, "__sulvo/favorites.json"), "[\"kept\"]");
}

// A pack is named by a single folder name directly below "Packs". "../Samples" would reach the
// samples beside it and "a/b" a deeper folder, while blanks or a dot, once trimmed, would stand
// for the "Packs" folder itself.
TEST (LibraryNatives, DeleteInstalledPackRemovesOnlyAPackOfTheLibrary)
{
    MainComponentRig rig;
    rig.userData.put ("Pelun Audio/Sulvo/Packs/dusk/pack.json", "{}");
    rig.userData.put ("Pelun Audio/Sulvo/Samples/kick.wav", "kick");
    for (const auto* refused : { "../Samples", "a/b", "   ", " . " })
        EXPECT_EQ (rig.answerOf ("deleteInstalledPack", { refused }), juce::var (false)) << refused;
    EXPECT_EQ (rig.answerOf ("deleteInstalledPack"), juce::var (false));
    EXPECT_TRUE (rig.userData.library().getChildFile ("Packs/dusk/pack.json").existsAsFile());
    EXPECT_TRUE (rig.userData.library().getChildFile ("Samples/kick.wav").existsAsFile());

    EXPECT_EQ (rig.answerOf ("deleteInstalledPack", { "dusk" }), juce::var (true));
    EXPECT_FALSE (rig.userData.library().getChildFile ("Packs/dusk").exists());
    // Removing the last pack leaves the folder that held it.
    EXPECT_TRUE (rig.userData.library().getChildFile ("Packs").isDirectory());
    // The pack is gone by now, and deleting what does not exist answers false.
    EXPECT_EQ (rig.answerOf ("deleteInstalledPack", { "dusk" }), juce::var (false));
}

} // namespace
} // namespace pelun::sulvo::test
