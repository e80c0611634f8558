// The capture manager without a display: screenshots from a patterned snapshot to files and the
// clipboard with their errors, and the window presets on plain components and a plug-in editor.
#include "capture/CaptureManager.h"
#include "capture/CapturePicture.h"
#include "capture/CaptureFixtures.h"
#include "node/GraphNodeProcessor.h"
#include "support/AudioFixtures.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/ScopedFileSizeLimit.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace pelun::sulvo::test
{
namespace
{

/** A manager over a 600 x 400 view inside a root, with the pattern, the recording launcher and a
    fake xclip on PATH. */
struct ScreenshotRig
{
    explicit ScreenshotRig (std::optional<double> scale = 2.0)
    {
        root.setSize (800, 600);
        // The view sits at (100, 100) in the root, so a request recorded as starting at (0, 0)
        // shows that areas are in the view's own coordinates.
        view.setBounds (100, 100, 600, 400);
        root.addAndMakeVisible (view);
        auto pattern = std::make_unique<PatternSnapshotter> (scale);
        // Taken before ownership moves into the seams, so that tests can make snapshots fail and
        // read the requests; it must not be used once the manager has let go of the snapshotter.
        snapshotter = pattern.get();
        CaptureSeams seams;
        seams.snapshotter = std::move (pattern);
        seams.launcher = &launcher;
        // A root has a web view here if one of its direct children carries this ID, which lets a
        // test pass a root without one. The lambda holds this, so the rig has to stay where it was
        // built.
        seams.findWebView = [this] (juce::Component& r) { return r.findChildWithID ("view") != nullptr ? &view : nullptr; };
        seams.clipboardFolder = folder.root.getChildFile ("clipboard");
        view.setComponentID ("view");
        manager.emplace (std::move (seams));

        // Ten bytes of script that does nothing: the launcher records starts instead of running
        // them, so the file just has to be found on PATH as an executable.
        const auto xclip = folder.write ("bin/xclip", juce::MemoryBlock ("#!/bin/sh\n", 10));
        xclip.setExecutePermission (true);
    }

    // Takes one screenshot and runs the message loop until its result arrives. On the way it
    // checks that the callback did not run inside the call and had run once by the end. If no
    // result comes, the expectation fails and a default CaptureResult is returned.
    CaptureResult shoot (CaptureRect rect, int outW, int outH, bool toClipboard, const juce::File& file)
    {
        ResultCatcher catcher;
        manager->takeScreenshotPng (&root, rect, outW, outH, toClipboard, file, catcher.callback());
        EXPECT_EQ (catcher.calls, 0) << "the result arrives after the call, on the message thread";
        EXPECT_TRUE (catcher.wait());
        EXPECT_EQ (catcher.calls, 1);
        return catcher.result.value_or (CaptureResult {});
    }

    TemporaryFolder folder;
    // Built after folder, whose path it needs. With PATH reduced to this one folder, an xclip
    // installed on the machine cannot be found by chance.
    ScopedEnvironmentVariable path { "PATH", folder.root.getChildFile ("bin").getFullPathName() };
    juce::Component root, view;
    PatternSnapshotter* snapshotter = nullptr;
    // The seams hold its address, so it is declared before the manager and outlives it.
    RecordingClipboardLauncher launcher;
    std::optional<CaptureManager> manager;
};

juce::Image loadPng (const juce::File& file)
{
    return juce::PNGImageFormat::loadFrom (file);
}

TEST (CaptureScreenshot, SavesTheWholeViewAtTheWindowScaleAsPng)
{
    ScreenshotRig rig;
    // Neither folder exists yet, so a successful save also shows that missing parents are created.
    const auto file = rig.folder.root.getChildFile ("new/folder/shot.png");
    const auto result = rig.shoot ({}, 0, 0, false, file);
    ASSERT_TRUE (result.success) << result.error;
    EXPECT_EQ (result.error, juce::String());
    EXPECT_EQ (result.file, file);
    EXPECT_EQ (result.width, 1200);
    EXPECT_EQ (result.height, 800);
    EXPECT_EQ (result.durationSec, 0.0);

    const auto picture = loadPng (file);
    EXPECT_EQ (picture.getWidth(), 1200);
    EXPECT_EQ (picture.getHeight(), 800);
    expectQuadrants (picture);
    ASSERT_EQ (rig.snapshotter->requests.size(), 1u);
    EXPECT_EQ (rig.snapshotter->requests[0].area, (juce::Rectangle<float> { 0, 0, 600, 400 }));
    EXPECT_TRUE (rig.snapshotter->requests[0].afterScreenUpdates);
    EXPECT_TRUE (rig.launcher.started.empty());
}

TEST (CaptureScreenshot, StretchesTheSnapshotToTheAskedSizeAndFillsNothingElse)
{
    ScreenshotRig rig (1.0);
    const auto file = rig.folder.root.getChildFile ("stretched.png");
    // The 200 x 100 area becomes 300 x 50, 1.5 times as wide and half as high: an asked size is
    // met without keeping the proportions.
    const auto result = rig.shoot ({ 50, 20, 200, 100 }, 300, 50, false, file);
    ASSERT_TRUE (result.success) << result.error;
    EXPECT_EQ (rig.snapshotter->requests.at (0).area, (juce::Rectangle<float> { 50, 20, 200, 100 }));
    const auto picture = loadPng (file);
    ASSERT_EQ (picture.getWidth(), 300);
    ASSERT_EQ (picture.getHeight(), 50);
    // Quadrant centres such as (75, 12) lie well away from where the colours meet, so they keep
    // their exact colours through the stretching filter; the corners below need a tolerance.
    expectQuadrants (picture);
    // The snapshot covers the picture to its corners: the dark background shows at most as the
    // filter's faint edge.
    EXPECT_NEAR (picture.getPixelAt (0, 0).getRed(), kQuadrantColours[0].getRed(), 8);
    EXPECT_NEAR (picture.getPixelAt (299, 49).getBlue(), kQuadrantColours[3].getBlue(), 8);
}

TEST (CaptureScreenshot, AnEmptySnapshotLeavesTheBackgroundColour)
{
    // An invalid snapshot draws nothing, so the background fills the picture; the asked width of 1
    // is raised to 2.
    const auto picture = composeCapturePicture ({}, 1, 3);
    ASSERT_EQ (picture.getWidth(), 2) << "at least 2 pixels a side";
    ASSERT_EQ (picture.getHeight(), 3);
    EXPECT_EQ (picture.getPixelAt (1, 2), juce::Colour::fromFloatRGBA (0.055f, 0.063f, 0.082f, 1.0f));
}

TEST (CaptureScreenshot, GoesToTheClipboardThroughXclipAndNamesNoFile)
{
    ScreenshotRig rig;
    // A file is passed along with the clipboard flag to show that the flag wins: nothing is
    // written there and the result does not name it.
    const auto ignored = rig.folder.root.getChildFile ("ignored.png");
    const auto result = rig.shoot ({}, 0, 0, true, ignored);
    ASSERT_TRUE (result.success) << result.error;
    EXPECT_EQ (result.file, juce::File());
    EXPECT_EQ (result.width, 1200);
    EXPECT_FALSE (ignored.exists());

    ASSERT_EQ (rig.launcher.started.size(), 1u);
    const auto& argv = rig.launcher.started[0];
    ASSERT_EQ (argv.size(), 7);
    EXPECT_EQ (argv[0], rig.folder.root.getChildFile ("bin/xclip").getFullPathName()) << "started by its path";
    EXPECT_EQ (argv.joinIntoString (" ", 1, 5), "-selection clipboard -t image/png -i");
    const juce::File handed (argv[6]);
    EXPECT_TRUE (handed.isAChildOf (rig.folder.root.getChildFile ("clipboard")));
    EXPECT_FALSE (handed.exists()) << "removed once xclip has read it";

    // The file is already removed, so the bytes the launcher read at the moment of the start are
    // decoded instead.
    juce::MemoryInputStream png (rig.launcher.handedOver[0], false);
    const auto picture = juce::PNGImageFormat().decodeImage (png);
    EXPECT_EQ (picture.getWidth(), 1200);
    EXPECT_EQ (picture.getHeight(), 800);
}

TEST (CaptureScreenshot, AClipboardThatCannotBeReachedIsReported)
{
    // Two ways to fail with one message: xclip is not on PATH, where the launcher is never asked,
    // or it is started and reports failure.
    for (const bool missing : { true, false })
    {
        ScreenshotRig rig;
        rig.launcher.succeeds = false;
        // Replaces the rig's PATH for this round. It is declared after the rig and so destroyed
        // before it, which undoes the two settings in reverse order.
        ScopedEnvironmentVariable path ("PATH", missing ? rig.folder.root.getChildFile ("empty").getFullPathName()
                                                        : rig.folder.root.getChildFile ("bin").getFullPathName());
        const auto result = rig.shoot ({}, 0, 0, true, {});
        EXPECT_FALSE (result.success);
        EXPECT_EQ (result.error, "Could not copy PNG to clipboard");
        EXPECT_EQ (result.file, juce::File());
        EXPECT_EQ (rig.launcher.started.size(), missing ? 0u : 1u);
        EXPECT_EQ (rig.folder.root.getChildFile ("clipboard").getNumberOfChildFiles (juce::File::findFiles), 0);
    }
}

TEST (CaptureScreenshot, WithoutAWebViewAnswersNotReady)
{
    ScreenshotRig rig;
    for (auto* root : { (juce::Component*) nullptr, &rig.view })   // the view has no child called "view"
    {
        ResultCatcher catcher;
        rig.manager->takeScreenshotPng (root, {}, 0, 0, false, rig.folder.root.getChildFile ("x.png"), catcher.callback());
        // Even an answer known at once is delivered later through the message loop, so a caller
        // need not expect the callback within its own call.
        EXPECT_EQ (catcher.calls, 0);
        ASSERT_TRUE (catcher.wait());
        EXPECT_FALSE (catcher.result->success);
        EXPECT_EQ (catcher.result->error, "WebView not ready for capture");
        EXPECT_EQ (catcher.result->width, 0);
    }
    EXPECT_TRUE (rig.snapshotter->requests.empty());
}

TEST (CaptureScreenshot, ANullSnapshotIsACaptureFailure)
{
    ScreenshotRig rig;
    rig.snapshotter->fails = true;
    const auto file = rig.folder.root.getChildFile ("none.png");
    const auto result = rig.shoot ({}, 0, 0, false, file);
    EXPECT_FALSE (result.success);
    EXPECT_EQ (result.error, "Screenshot capture failed");
    // The size was planned before the snapshot failed: 600 x 2 = 1200 is reported although nothing
    // was saved.
    EXPECT_EQ (result.width, 1200);
    EXPECT_FALSE (file.exists());
}

TEST (CaptureScreenshot, AHugeSizeIsRefusedBeforeAnyPixelIsMade)
{
    ScreenshotRig rig;
    const auto file = rig.folder.root.getChildFile ("huge.png");
    // 100000 a side is above kMaxCaptureSide; at four bytes a pixel the picture would take about
    // 40 GB, so the plan is refused before the snapshot.
    const auto result = rig.shoot ({}, 100000, 100000, false, file);
    EXPECT_FALSE (result.success);
    EXPECT_EQ (result.error, "Failed to encode PNG");
    EXPECT_TRUE (rig.snapshotter->requests.empty()) << "not even the snapshot is taken";
    EXPECT_FALSE (file.exists());
}

TEST (CaptureScreenshot, AFailedWriteKeepsTheOlderFileWhole)
{
    ScreenshotRig rig;
    const auto file = rig.folder.write ("kept.png", juce::MemoryBlock (std::string (100, 'x').data(), 100));
    {
        // Writes beyond 1 kB fail while the worker writes; the picture is far larger.
        ScopedFileSizeLimit limit (1024);
        const auto result = rig.shoot ({}, 0, 0, false, file);
        EXPECT_FALSE (result.success);
        EXPECT_EQ (result.error, "Could not write PNG to disk");
        EXPECT_EQ (result.file, juce::File());
    }
    // The picture has to reach its target whole or not at all. Writing straight into the old file
    // would have left it with a cut-off PNG of at most 1024 bytes.
    EXPECT_EQ (file.getSize(), 100);
    EXPECT_EQ (rig.folder.root.getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file is left";

    // A file that cannot be named at all fails the same way.
    EXPECT_EQ (rig.shoot ({}, 0, 0, false, {}).error, "Could not write PNG to disk");
    EXPECT_EQ (rig.shoot ({}, 0, 0, false, rig.folder.root).error, "Could not write PNG to disk");
}

TEST (CaptureScreenshot, AScreenshotInProgressStillReportsAfterTheManagerHasGone)
{
    ScreenshotRig rig;
    const auto file = rig.folder.root.getChildFile ("late.png");
    ResultCatcher catcher;
    rig.manager->takeScreenshotPng (&rig.root, {}, 0, 0, false, file, catcher.callback());
    // The manager goes right after the call, before the message loop has run. The pending work
    // must therefore hold what it needs itself, and catcher has to stay alive because its callback
    // points to it.
    rig.manager.reset();
    ASSERT_TRUE (catcher.wait());
    EXPECT_TRUE (catcher.result->success) << catcher.result->error;
    EXPECT_TRUE (file.existsAsFile());
}

TEST (CaptureManagerState, IdleHasNoVideoAndNoSavedWindow)
{
    CaptureSeams seams;
    seams.snapshotter = std::make_unique<PatternSnapshotter>();
    CaptureManager manager (std::move (seams));
    EXPECT_EQ (manager.getVideoElapsedSec(), 0.0);
    EXPECT_FALSE (manager.isVideoRecording());
    EXPECT_FALSE (manager.hasSavedWindowBounds());
    const float block[4] {};
    // Audio pushed while nothing records is accepted and leaves the elapsed time at 0.
    manager.pushStereoAudio (block, block, 4);
    EXPECT_EQ (manager.getVideoElapsedSec(), 0.0);
}

//==============================================================================================
/** A manager whose displays all have the user area (0, 0, 1440, 900). */
CaptureManager laptopManager()
{
    CaptureSeams seams;
    seams.snapshotter = std::make_unique<PatternSnapshotter>();
    // The same area is given for any window, so the expected bounds do not depend on the displays
    // of the machine.
    seams.userAreaFor = [] (juce::Rectangle<int>) { return std::optional<juce::Rectangle<int>> ({ 0, 0, 1440, 900 }); };
    return CaptureManager (std::move (seams));
}

TEST (CaptureWindowPresets, ShapeTheTopLevelComponentAndRestoreTheFirstSavedBounds)
{
    auto manager = laptopManager();
    juce::Component top, content;
    top.setBounds (50, 40, 1320, 840);
    content.setBounds (top.getLocalBounds());
    top.addAndMakeVisible (content);

    int w = 0, h = 0;
    ASSERT_TRUE (manager.setWindowAspectPreset (&content, "1:1", w, h));
    // 900 - 2 x 18 = 864 is the largest square, centred at (1440 - 864) / 2 = 288. The content
    // fills top, so there is no chrome to add.
    EXPECT_EQ (top.getBounds(), (juce::Rectangle<int> { 288, 18, 864, 864 }));
    EXPECT_TRUE (manager.hasSavedWindowBounds());

    // The content follows its window here as the editor's page does.
    content.setBounds (top.getLocalBounds());
    ASSERT_TRUE (manager.setWindowAspectPreset (&content, "9:16", w, h));
    EXPECT_EQ (top.getBounds(), (juce::Rectangle<int> { 477, 18, 486, 864 }));
    ASSERT_TRUE (manager.setWindowAspectPreset (&content, "4:5", w, h));
    EXPECT_EQ (top.getBounds().getWidth(), 691);
    ASSERT_TRUE (manager.setWindowAspectPreset (&content, "anything", w, h));
    EXPECT_EQ (top.getBounds(), (juce::Rectangle<int> { 18, 55, 1404, 790 }));

    // Restoring goes back past all four presets: the bounds are saved at the first one and not
    // overwritten by those after it.
    ASSERT_TRUE (manager.setWindowAspectPreset (&content, "restore", w, h));
    EXPECT_EQ (top.getBounds(), (juce::Rectangle<int> { 50, 40, 1320, 840 })) << "the bounds of before the first preset";
    EXPECT_FALSE (manager.hasSavedWindowBounds());

    // Nothing saved: restoring changes nothing.
    ASSERT_TRUE (manager.setWindowAspectPreset (&content, "window", w, h));
    EXPECT_EQ (top.getBounds(), (juce::Rectangle<int> { 50, 40, 1320, 840 }));
}

TEST (CaptureWindowPresets, ReportTheContentSizeAfterTheChange)
{
    auto manager = laptopManager();
    struct Window final : juce::Component
    {
        juce::Component content;
        Window() { addAndMakeVisible (content); }
        // Leaves a strip of 30 above the content as a title bar would. It runs as soon as the
        // bounds change, so the content's new size is there to be reported.
        void resized() override { content.setBounds (getLocalBounds().withTrimmedTop (30)); }
    } window;
    window.setBounds (0, 0, 1000, 700);

    int w = 0, h = 0;
    ASSERT_TRUE (manager.setWindowAspectPreset (&window.content, "1:1", w, h));
    // The window may be 864 high, less 30 for the strip: the content is 834 x 834, and the window
    // 834 x 864 at x = (1440 - 834) / 2 = 303.
    EXPECT_EQ (w, 834);
    EXPECT_EQ (h, 834);
    EXPECT_EQ (window.getBounds(), (juce::Rectangle<int> { 303, 18, 834, 864 }));
    EXPECT_FALSE (manager.setWindowAspectPreset (nullptr, "1:1", w, h));
}

TEST (CaptureWindowPresets, SmallSavedBoundsAreNotRestored)
{
    auto manager = laptopManager();
    juce::Component top;
    // Exactly 400 x 300 is not restorable, since both sides must be above that. The restore below
    // still answers true but leaves the window shaped.
    top.setBounds (10, 10, 400, 300);
    int w = 0, h = 0;
    ASSERT_TRUE (manager.setWindowAspectPreset (&top, "1:1", w, h));
    const auto shaped = top.getBounds();
    ASSERT_TRUE (manager.setWindowAspectPreset (&top, "restore", w, h));
    EXPECT_EQ (top.getBounds(), shaped);
    EXPECT_TRUE (manager.hasSavedWindowBounds()) << "the saved flag stays as it was";
}

/** An editor with the plug-in editor's limits, over a processor that does nothing. */
struct LimitedEditorRig
{
    struct Processor final : GraphNodeProcessor
    {
        const juce::String getName() const override { return "capture"; }
        void prepareToPlay (double, int) override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        bool producesMidi() const override { return false; }
    };

    struct Editor final : juce::AudioProcessorEditor
    {
        explicit Editor (Processor& p) : juce::AudioProcessorEditor (p)
        {
            addAndMakeVisible (page);
            setResizable (true, false);
            setResizeLimits (960, 620, 3840, 2160);
            // Comes last because setting the size calls resized, which lays out the page; the
            // limits are in place by then as well.
            setSize (1320, 840);
        }
        void resized() override { page.setBounds (getLocalBounds()); }
        juce::Component page;
    };

    Processor processor;
    Editor editor { processor };
};

TEST (CaptureWindowPresets, LowerAPlugInEditorsLimitsAndPutThemBackOnRestore)
{
    auto manager = laptopManager();
    LimitedEditorRig rig;
    auto& editor = rig.editor;
    editor.setTopLeftPosition (7, 9);   // inside the host's window
    auto* limits = editor.getConstrainer();
    ASSERT_NE (limits, nullptr);

    int w = 0, h = 0;
    ASSERT_TRUE (manager.setWindowAspectPreset (&editor.page, "9:16", w, h));
    EXPECT_EQ (w, 486);
    EXPECT_EQ (h, 864);
    // The width limit falls from 960 to the new 486; the height limit of 620 is already below 864
    // and stays.
    EXPECT_EQ (limits->getMinimumWidth(), 486);
    EXPECT_EQ (limits->getMinimumHeight(), 620);
    EXPECT_EQ (editor.getPosition(), (juce::Point<int> { 7, 9 })) << "only the host places its window";

    // The host asks the plug-in whether a size is allowed: now it is.
    auto asked = juce::Rectangle<int> { 0, 0, 486, 864 };
    // checkBounds changes the rectangle in place; under the old minimum of 960 it would have
    // widened the 486 asked for.
    limits->checkBounds (asked, editor.getBounds(), {}, false, false, false, false);
    EXPECT_EQ (asked.getWidth(), 486);

    ASSERT_TRUE (manager.setWindowAspectPreset (&editor.page, "1:1", w, h));
    EXPECT_EQ (limits->getMinimumWidth(), 486) << "never raised by a later preset";

    ASSERT_TRUE (manager.setWindowAspectPreset (&editor.page, "restore", w, h));
    EXPECT_EQ (editor.getBounds(), (juce::Rectangle<int> { 7, 9, 1320, 840 }));
    // The limits come back as they were before the first preset, 960 x 620, and not as the 486
    // that the second preset found.
    EXPECT_EQ (limits->getMinimumWidth(), 960);
    EXPECT_EQ (limits->getMinimumHeight(), 620);
    EXPECT_EQ (limits->getMaximumWidth(), 3840);
}

TEST (CaptureWindowPresets, LowerAResizableWindowsLimitsAndPlaceIt)
{
    auto manager = laptopManager();
    // The false keeps the window off the desktop, so the test needs no display.
    juce::ResizableWindow window ("capture", false);
    window.setResizeLimits (960, 620, 3840, 2160);
    window.setBounds (100, 100, 1320, 840);
    int w = 0, h = 0;
    ASSERT_TRUE (manager.setWindowAspectPreset (&window, "1:1", w, h));
    // Unlike the plug-in editor above, a window of its own is moved as well as resized.
    EXPECT_EQ (window.getBounds(), (juce::Rectangle<int> { 288, 18, 864, 864 }));
    EXPECT_EQ (window.getConstrainer()->getMinimumWidth(), 864);
    EXPECT_EQ (window.getConstrainer()->getMinimumHeight(), 620);
    ASSERT_TRUE (manager.setWindowAspectPreset (&window, "restore", w, h));
    EXPECT_EQ (window.getBounds(), (juce::Rectangle<int> { 100, 100, 1320, 840 }));
    EXPECT_EQ (window.getConstrainer()->getMinimumWidth(), 960);
}

} // namespace
} // namespace pelun::sulvo::test
