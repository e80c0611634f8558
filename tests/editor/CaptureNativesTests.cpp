// The page's capture natives over a capture that paints a known pattern: screenshots saved
// through the dialog or copied, window shapes, the status, and saving that never loses the
// user's older file.
#include "EditorFixtures.h"
#include "MainComponentRig.h"

#include "editor/CaptureSaving.h"
#include "io/PlatformFolders.h"
#include "support/JsonHelpers.h"
#include "support/ScopedFileSizeLimit.h"

#include <sys/stat.h>

namespace pelun::sulvo::test
{
namespace
{

/** Temporary capture files still lying in the process's private folder. */
int leftoverCaptures()
{
    // Both name patterns are summed, so a test that expects zero also notices a stray file of the
    // other kind.
    return privateTempFolder().findChildFiles (juce::File::findFiles, false, "Sulvo-Shot-*").size()
         + privateTempFolder().findChildFiles (juce::File::findFiles, false, "Sulvo-Video-*").size();
}

/** Calls a native whose answer waits for a save dialog, and answers the dialog with chosen (none:
    cancelled). The dialog's request comes back through the rig's scripted dialogs. */
juce::var answerThroughDialog (MainComponentRig& rig, const juce::String& name, const juce::Array<juce::var>& args,
                               std::optional<juce::File> chosen)
{
    // An empty optional means no answer yet, which a plain var could not tell from a native that
    // answers with a void value.
    std::optional<juce::var> answer;
    EXPECT_TRUE (rig.natives.invoke (name, args, [&answer] (juce::var v) { answer = v; }));
    // Either event ends the wait: a native that fails early answers without opening a dialog, and
    // waiting for the dialog alone would then run until the pump gives up.
    EXPECT_TRUE (MainComponentRig::pumpUntil ([&] { return answer.has_value() || rig.dialogs->isOpen(); }));
    if (rig.dialogs->isOpen())
    {
        // An empty array of files stands for a cancelled dialog.
        rig.dialogs->close (chosen ? juce::Array<juce::File> { *chosen } : juce::Array<juce::File>());
        MainComponentRig::pumpUntil ([&] { return answer.has_value(); });
    }
    // A native that stayed silent yields a marker text instead of an exception, so the caller's
    // own checks fail and can show it.
    return answer.value_or (juce::var ("<no answer>"));
}

// The name picked in the dialog, and the name the file must then have on disk and in the answer.
struct ShotNameCase { const char* chosen; const char* saved; };

class CaptureNativesScreenshot : public ::testing::TestWithParam<ShotNameCase> {};

TEST_P (CaptureNativesScreenshot, IsSavedAsPngUnderTheChosenName)
{
    const auto& c = GetParam();
    MainComponentRig rig;
    TempFolder folder;
    const auto answer = answerThroughDialog (rig, "captureScreenshot", { 0, 0, 100, 50 }, folder.root.getChildFile (c.chosen));

    ASSERT_EQ (rig.dialogs->shown.size(), 1u);
    const auto& request = rig.dialogs->shown[0];
    EXPECT_EQ (request.mode, FileDialogRequest::Mode::save);
    EXPECT_EQ (request.title, "Save Sulvo Screenshot (PNG)");
    EXPECT_EQ (request.start, userFolder (UserFolder::desktop).getChildFile ("sulvo-screenshot.png"));
    EXPECT_EQ (request.filter, "*.png");

    // The whole key list is compared, so an added "error" or "cancelled" would fail as well as a
    // lost key.
    EXPECT_EQ (keysOf (answer), (juce::StringArray { "width", "height", "ok", "fileName" }));
    EXPECT_EQ (answer["ok"], juce::var (true));
    EXPECT_EQ (answer["fileName"], juce::var (c.saved));
    EXPECT_EQ (answer["width"], juce::var (100));   // 100 by 50 points at the window's pixel a point
    EXPECT_EQ (answer["height"], juce::var (50));
    // Loading by the expected name also proves the file lies there: a missing file gives an
    // invalid image, whose width is 0 and not 100.
    const auto picture = juce::PNGImageFormat::loadFrom (folder.root.getChildFile (c.saved));
    EXPECT_EQ (picture.getWidth(), 100);
    EXPECT_EQ (picture.getHeight(), 50);
    expectQuadrants (picture);
    // One file in all: choosing "shot.jpg" must leave only "shot.png", not a second file under the
    // name as typed.
    EXPECT_EQ (folder.root.getNumberOfChildFiles (juce::File::findFiles), 1);
    EXPECT_EQ (leftoverCaptures(), 0);
}

// A foreign extension is replaced, a missing one added, and a matching one kept whatever its case.
// Only the last part counts as the extension, so "my.shot.tar" becomes "my.shot.png".
INSTANTIATE_TEST_SUITE_P (Names, CaptureNativesScreenshot, ::testing::Values (
    ShotNameCase { "shot.jpg", "shot.png" }, ShotNameCase { "shot", "shot.png" },
    ShotNameCase { "shot.PNG", "shot.PNG" }, ShotNameCase { "my.shot.tar", "my.shot.png" }));

TEST (CaptureNatives, AGivenNameIsWhereTheDialogStarts)
{
    MainComponentRig rig;
    // The second pair is the fallback: an empty name counts as none given, and the default name is
    // used.
    for (const auto& [given, expected] : { std::pair<juce::var, const char*> { "take 1.png", "take 1.png" },
                                           std::pair<juce::var, const char*> { "", "sulvo-screenshot.png" } })
    {
        // One rig serves both rounds, so the first round's request has to go before the count of
        // one is checked again.
        rig.dialogs->shown.clear();
        // The arguments are the rectangle's four numbers, the output width and height (0 for the
        // rectangle's own size), the clipboard flag and the suggested name.
        answerThroughDialog (rig, "captureScreenshot", { 0, 0, 100, 50, 0, 0, false, given }, std::nullopt);
        ASSERT_EQ (rig.dialogs->shown.size(), 1u);
        EXPECT_EQ (rig.dialogs->shown[0].start.getFileName(), expected);
    }
}

TEST (CaptureNatives, CancellingTheDialogRemovesTheTemporaryFile)
{
    MainComponentRig rig;
    // The output size of 64 by 32 differs from the 100 by 50 rectangle, so the answer shows which
    // of the two it reports. A cancelled save still carries that size.
    const auto answer = answerThroughDialog (rig, "captureScreenshot", { 0, 0, 100, 50, 64, 32 }, std::nullopt);
    EXPECT_EQ (juce::JSON::toString (answer, true), R"({"width": 64, "height": 32, "ok": false, "cancelled": true})");
    EXPECT_EQ (leftoverCaptures(), 0);
}

TEST (CaptureNatives, ASaveThatCannotReplaceTheChosenPathAnswersItsError)
{
    MainComponentRig rig;
    TempFolder folder;
    const auto inTheWay = folder.root.getChildFile ("shot.png");
    // A plain file cannot be renamed over a directory, and this one is not empty either, so the
    // save fails even for root, whom file permissions would not stop.
    ASSERT_TRUE (inTheWay.getChildFile ("keep.txt").create().wasOk());   // a folder holding a file

    const auto answer = answerThroughDialog (rig, "captureScreenshot", { 0, 0, 100, 50 }, inTheWay);
    EXPECT_EQ (answer["ok"], juce::var (false));
    EXPECT_EQ (answer["error"], juce::var ("Could not save PNG file"));
    EXPECT_EQ (answer["fileName"], juce::var ("shot.png"));
    // The folder must not be cleared away to make room for the picture.
    EXPECT_TRUE (inTheWay.getChildFile ("keep.txt").existsAsFile());
    EXPECT_EQ (leftoverCaptures(), 0);
}

TEST (CaptureNatives, ACopyToTheClipboardAnswersItsSizeOrTheCapturesError)
{
    for (const bool clipboardWorks : { true, false })
    {
        MainComponentRig rig;
        // The copy depends on a program started through the rig's launcher, so this flag decides
        // whether the clipboard seems to work.
        rig.launcher.programsSucceed = clipboardWorks;
        const auto answer = rig.answerOf ("captureScreenshot", { 0, 0, 100, 50, 0, 0, true });
        EXPECT_TRUE (rig.dialogs->shown.empty());
        if (clipboardWorks)
            EXPECT_EQ (juce::JSON::toString (answer, true), R"({"ok": true, "copied": true, "width": 100, "height": 50})");
        else
            EXPECT_EQ (juce::JSON::toString (answer, true), R"({"ok": false, "error": "Could not copy PNG to clipboard"})");
    }
}

TEST (CaptureNatives, AFailedCaptureAnswersTheManagersTextWithoutADialog)
{
    MainComponentRig rig;
    // The failure comes before there is a picture to save, so the answer has no size and the user
    // is never asked for a name.
    rig.snapshotter->fails = true;
    EXPECT_EQ (juce::JSON::toString (rig.answerOf ("captureScreenshot", { 0, 0, 100, 50 }), true),
               R"({"ok": false, "error": "Screenshot capture failed"})");
    EXPECT_TRUE (rig.dialogs->shown.empty());
    EXPECT_EQ (leftoverCaptures(), 0);
}

TEST (CaptureNatives, WildNumbersAreClampedIntoAnAnswer)
{
    // Converting NaN, an infinity or a number beyond int's range straight to int is undefined in
    // C++, so these values show that the natives bring them into range first.
    const auto inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // Rectangle, output size, then the video's frame rate.
    const juce::Array<juce::var> cases[] {
        { nan, nan, nan, nan, nan, nan, nan },
        { -inf, inf, 1e300, -1e300, -7, -7, -inf },
        { 1e9, 1e9, 20, 20, 1e12, 1e12, 1e12 },
        { "12", "x", juce::var(), true, 3.9, 2.1, "x" },
    };
    for (const auto& args : cases)
    {
        MainComponentRig rig;
        // The same list goes to all three natives, which read it differently: the seventh value is
        // the clipboard flag for a screenshot and the frame rate for a video. Stop comes last, so
        // a recording that did start is ended before the status is read.
        for (const auto* native : { "captureScreenshot", "startVideoRecording", "stopVideoRecording" })
        {
            const auto answers = rig.call (native, args);
            ASSERT_EQ (answers.size(), 1u) << native << " " << juce::JSON::toString (args, true);
            EXPECT_TRUE (answers[0].isObject()) << native << " " << juce::JSON::toString (args, true);
        }
        EXPECT_EQ (rig.answerOf ("getCaptureStatus")["videoRecording"], juce::var (false));
    }
    EXPECT_EQ (leftoverCaptures(), 0);
}

TEST (CaptureNatives, ACaptureThatEndsAfterTheComponentIsGoneIsDropped)
{
    MainComponentRig rig;
    int answers = 0;
    // Nothing pumps messages between this call and the reset below, so the result cannot be
    // delivered while the component still exists.
    rig.natives.invoke ("captureScreenshot", { 0, 0, 100, 50 }, [&answers] (juce::var) { ++answers; });
    rig.component.reset();   // the capture's worker finishes first, then its result is posted
    bool drained = false;
    // Posted messages run in order. Once this one has run, a result posted before it has had its
    // turn too, and a count of zero means dropped rather than late.
    juce::MessageManager::callAsync ([&drained] { drained = true; });
    MainComponentRig::pumpUntil ([&] { return drained; });
    EXPECT_EQ (answers, 0);
    EXPECT_EQ (leftoverCaptures(), 0);
}

TEST (CaptureNatives, WithoutAWebViewAScreenshotAnswersUndefinedAndAVideoRefuses)
{
    LibraryTestFolder userData;
    SulvoEngine engine (true, false, builtinModuleTypes());
    NativeRegistry natives;
    MainComponentSeams seams;
    // The factory keeps the natives it is handed but returns no view, so they can be called as a
    // page would call them while the component has no web view.
    seams.webViewFactory = [&natives] (BridgeOptions options)
    {
        natives = options.natives;
        return std::unique_ptr<BridgeWebView>();
    };
    RecordingLauncher launcher;
    // The seam holds a plain pointer, so the launcher is declared before the component and is
    // destroyed after it.
    seams.launcher = &launcher;
    seams.fileDialogs = std::make_unique<ScriptedFileDialogs>();
    SulvoMainComponent component (&engine, true, false, std::move (seams));

    std::vector<juce::var> answers;
    natives.invoke ("captureScreenshot", { 0, 0, 100, 50 }, [&answers] (juce::var v) { answers.push_back (v); });
    natives.invoke ("startVideoRecording", { 0, 0, 100, 50 }, [&answers] (juce::var v) { answers.push_back (v); });
    // Both answers are already there without pumping messages: with no view the natives answer
    // inside the call.
    ASSERT_EQ (answers.size(), 2u);
    EXPECT_TRUE (answers[0].isVoid());
    EXPECT_EQ (juce::JSON::toString (answers[1], true), R"({"ok": false, "error": "WebView not ready"})");
}

TEST (CaptureNativesVideo, AVideoRecordsAtTheEnginesRateAndIsSavedAsMp4UnderTheChosenName)
{
    MainComponentRig rig;
    // A rate other than the common 44100 or 48000, so that finding it in the encoder's log shows
    // it came from the engine and not from a default.
    rig.engine.prepareForHost (96000.0, 256);
    EXPECT_EQ (juce::JSON::toString (rig.answerOf ("startVideoRecording", { 0, 0, 100, 50, 0, 0, 10 }), true), R"({"ok": true})");
    EXPECT_EQ (rig.answerOf ("getCaptureStatus")["videoRecording"], juce::var (true));
    // The refused second start must leave the first recording running; the stop further down still
    // saves it.
    EXPECT_EQ (juce::JSON::toString (rig.answerOf ("startVideoRecording"), true),
               R"({"ok": false, "error": "Video recording is already in progress"})");
    ASSERT_TRUE (rig.encoderLog->opened.has_value());
    EXPECT_EQ (rig.encoderLog->opened->audioRate, 96000.0);
    // The page asked for 10 frames a second, which is raised to 15.
    EXPECT_EQ (rig.encoderLog->opened->fps, 15);
    EXPECT_EQ (rig.encoderLog->opened->width, 100);

    TempFolder folder;
    const auto answer = answerThroughDialog (rig, "stopVideoRecording", { "take one" }, folder.root.getChildFile ("clip.mov"));
    ASSERT_EQ (rig.dialogs->shown.size(), 1u);
    EXPECT_EQ (rig.dialogs->shown[0].title, "Save Sulvo Video (MP4 + Stereo Audio)");
    // The suggested "take one" has no extension, so ".mp4" is added for the dialog. The "clip.mov"
    // chosen there becomes "clip.mp4" in the same way as screenshot names.
    EXPECT_EQ (rig.dialogs->shown[0].start, videoSaveFolder().getChildFile ("take one.mp4"));
    EXPECT_EQ (rig.dialogs->shown[0].filter, "*.mp4");
    EXPECT_EQ (keysOf (answer), (juce::StringArray { "width", "height", "durationSec", "ok", "fileName" }));
    EXPECT_EQ (answer["ok"], juce::var (true));
    EXPECT_EQ (answer["fileName"], juce::var ("clip.mp4"));
    EXPECT_EQ (answer["width"], juce::var (100));
    // Only the sign is checked, because the take lasts as long as the test happens to need.
    EXPECT_GE ((double) answer["durationSec"], 0.0);
    EXPECT_EQ (folder.root.getChildFile ("clip.mp4").loadFileAsString(), "x");   // what the stand-in encoder wrote
    EXPECT_EQ (rig.answerOf ("getCaptureStatus")["videoRecording"], juce::var (false));
    EXPECT_EQ (leftoverCaptures(), 0);
}

TEST (CaptureNativesVideo, StoppingWhileIdleAnswersTheRecordersText)
{
    MainComponentRig rig;
    EXPECT_EQ (juce::JSON::toString (rig.answerOf ("stopVideoRecording"), true),
               R"({"ok": false, "error": "No active video recording"})");
    EXPECT_TRUE (rig.dialogs->shown.empty());
}

TEST (CaptureNativesVideo, TheDefaultNameStartsTheDialogAndCancellingRemovesTheVideo)
{
    MainComponentRig rig;
    ASSERT_EQ (rig.answerOf ("startVideoRecording", { 0, 0, 100, 50 })["ok"], juce::var (true));
    const auto answer = answerThroughDialog (rig, "stopVideoRecording", { "" }, std::nullopt);
    ASSERT_EQ (rig.dialogs->shown.size(), 1u);
    EXPECT_EQ (rig.dialogs->shown[0].start.getFileName(), "sulvo-video.mp4");
    // A cancelled video still reports its size and length, but there is no "fileName" since
    // nothing was kept.
    EXPECT_EQ (keysOf (answer), (juce::StringArray { "width", "height", "durationSec", "ok", "cancelled" }));
    EXPECT_EQ (answer["cancelled"], juce::var (true));
    EXPECT_EQ (leftoverCaptures(), 0);
}

TEST (CaptureNativesVideo, AVideoThatEndsAfterTheComponentIsGoneIsDroppedWithItsFile)
{
    MainComponentRig rig;
    ASSERT_EQ (rig.answerOf ("startVideoRecording", { 0, 0, 100, 50 })["ok"], juce::var (true));
    int answers = 0;
    rig.natives.invoke ("stopVideoRecording", {}, [&answers] (juce::var) { ++answers; });
    rig.component.reset();
    // Waits for the encoder's destruction as well as an empty folder, so the recording has really
    // been taken down before the late answers are counted.
    MainComponentRig::pumpUntil ([&] { return leftoverCaptures() == 0 && rig.encoderLog->destroyed > 0; });
    bool drained = false;
    juce::MessageManager::callAsync ([&drained] { drained = true; });
    MainComponentRig::pumpUntil ([&] { return drained; });
    EXPECT_EQ (answers, 0);
    EXPECT_EQ (leftoverCaptures(), 0);
}

TEST (CaptureNatives, AspectPresetsShapeTheWindowAndWindowPutsItBack)
{
    MainComponentRig rig;
    // The window opens at 1320 by 840. The first preset saves that size, which "hasSaved" reports,
    // and makes the window square.
    EXPECT_EQ (juce::JSON::toString (rig.answerOf ("setWindowAspectPreset", { "1:1" }), true),
               R"({"ok": true, "width": 864, "height": 864, "hasSaved": true})");
    EXPECT_EQ (juce::JSON::toString (rig.answerOf ("getCaptureStatus"), true),
               R"({"videoRecording": false, "elapsedSec": 0.0, "width": 864, "height": 864, "hasSaved": true})");
    // A call without a preset restores the saved 1320 by 840 and forgets it, so "hasSaved" is
    // false again.
    EXPECT_EQ (juce::JSON::toString (rig.answerOf ("setWindowAspectPreset"), true),
               R"({"ok": true, "width": 1320, "height": 840, "hasSaved": false})");
}

TEST (CaptureNatives, TheStatusWhileIdleIsNotRecordingAtZeroSeconds)
{
    MainComponentRig rig;
    EXPECT_EQ (juce::JSON::toString (rig.answerOf ("getCaptureStatus"), true),
               R"({"videoRecording": false, "elapsedSec": 0.0, "width": 1320, "height": 840, "hasSaved": false})");
}

//==============================================================================================
class CaptureSaveFolder : public ::testing::TestWithParam<bool> {};

TEST_P (CaptureSaveFolder, VideosStartInTheVideosFolderOnlyWhenItExists)
{
    const bool videosExist = GetParam();
    TempFolder home;
    // Both variables point into the temporary home, so the user's real folders play no part. The
    // folder is declared first and so outlives them.
    ScopedEnv homeEnv ("HOME", home.root.getFullPathName());
    ScopedEnv config ("XDG_CONFIG_HOME", home.root.getChildFile ("config").getFullPathName());
    // "Desk" and "Films" are not the usual folder names, so a match proves that this file was read
    // and its $HOME expanded.
    home.file ("config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_VIDEOS_DIR=\"$HOME/Films\"\n");
    if (videosExist)
        home.root.getChildFile ("Films").createDirectory();
    // A configured videos folder that does not exist is passed over for the desktop folder and is
    // not returned as a dead path.
    EXPECT_EQ (videoSaveFolder(), home.root.getChildFile (videosExist ? "Films" : "Desk"));
}

INSTANTIATE_TEST_SUITE_P (VideosFolder, CaptureSaveFolder, ::testing::Bool());

TEST (CaptureSaving, ARenameReplacesTheOldFileAndKeepsItsPermissions)
{
    TempFolder folder;
    const auto capture = folder.file ("capture.tmp", "new picture");
    const auto target = folder.file ("shot.png", "old");
    // Mode 0640 is unlike the usual 0644 or 0600 of a new file, so finding it afterwards means it
    // was carried over from the old one.
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0640), 0);

    ASSERT_TRUE (replaceWithCaptureFile (capture, target));
    EXPECT_EQ (target.loadFileAsString(), "new picture");
    EXPECT_FALSE (capture.exists());
    struct stat st {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &st), 0);
    // The mask drops the file type bits that st_mode also holds, leaving the permissions to
    // compare.
    EXPECT_EQ (st.st_mode & 07777, 0640u);
}

TEST (CaptureSaving, ALinkIsFollowedSoTheFileItNamesIsReplaced)
{
    TempFolder folder;
    const auto capture = folder.file ("capture.tmp", "new picture");
    const auto real = folder.file ("real.png", "old");
    const auto link = folder.root.getChildFile ("link.png");
    ASSERT_TRUE (real.createSymbolicLink (link, true));

    ASSERT_TRUE (replaceWithCaptureFile (capture, link));
    // Renaming onto the link itself would turn it into an ordinary file and leave "real.png" with
    // its old content.
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (real.loadFileAsString(), "new picture");
}

TEST (CaptureSaving, ACopyThatFailsKeepsTheOldFileByteForByte)
{
    TempFolder folder;
    const auto old = juce::String::repeatedString ("old bytes ", 100);
    // The new picture is 12 bytes times 2000, or 24000, well past the 4096 limit set below, while
    // the old file's 1000 bytes fit. The copy therefore breaks off partway.
    const auto capture = folder.file ("capture.tmp", juce::String::repeatedString ("new picture ", 2000));
    const auto target = folder.file ("shot.png", old);
    {
        // Writes beyond 4 KiB fail; file modes would not stop root, under which CI runs.
        ScopedFileSizeLimit limit (4096);
        EXPECT_FALSE (copyCaptureFileOver (capture, target));
    }
    EXPECT_EQ (target.loadFileAsString(), old);
    // The capture has to survive a failed copy, as it is then the only copy of the new picture.
    EXPECT_TRUE (capture.existsAsFile());
    EXPECT_EQ (folder.root.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles), 2);
    // Hidden files are searched for separately, because the count above leaves them out and a
    // half-written copy could lie under a dotted name.
    EXPECT_EQ (folder.root.findChildFiles (juce::File::findFiles, false, ".*").size(), 0);
}

} // namespace
} // namespace pelun::sulvo::test
