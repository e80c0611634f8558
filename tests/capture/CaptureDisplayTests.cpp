// Screenshots under a virtual X server: the pixels of a window read back from the server, saved
// and put on the clipboard, and the clipboard's owner gone with its server.
#include "capture/CaptureFixtures.h"
#include "capture/CapturePicture.h"
#include "capture/ClipboardCopy.h"
#include "capture/WebViewSnapshotter.h"
#include "support/AudioFixtures.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/VirtualDisplay.h"

#include <algorithm>

namespace pelun::sulvo::test
{
namespace
{

/** Paints the four quadrants over its whole area. */
struct QuadrantComponent final : juce::Component
{
    // The image is made at the component's own size, so it is drawn without stretching and the
    // quadrants keep their exact colours.
    void paint (juce::Graphics& g) override { g.drawImageAt (quadrantImage (getWidth(), getHeight()), 0, 0); }
};

/** A window with a dark margin around the quadrants, as a page sits inside the editor. */
struct PatternWindow
{
    PatternWindow()
    {
        window.setOpaque (true);
        window.setBounds (60, 50, 480, 320);
        // In a 480 x 320 window this leaves a black margin of 40 at the left and right and of 30
        // above and below, so a snapshot taken at the wrong offset shows black or shifted
        // quadrants.
        view.setBounds (40, 30, 400, 260);
        window.addAndMakeVisible (view);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
    }

    struct Window final : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    } window;
    QuadrantComponent view;
};

// Says whether two diagonal quadrants have their exact colours; for 400 x 260 it reads (100, 65)
// and (300, 195). It returns a bool instead of failing the test as expectQuadrants does, so it can
// be polled until the window has been painted.
bool showsQuadrants (const juce::Image& image)
{
    if (! image.isValid())
        return false;
    const int w = image.getWidth(), h = image.getHeight();
    return image.getPixelAt (w / 4, h / 4) == kQuadrantColours[0] && image.getPixelAt (3 * w / 4, 3 * h / 4) == kQuadrantColours[3];
}

bool xclipIsInstalled() { return findProgramOnPath ("xclip").isNotEmpty(); }

TEST (CaptureScreenshotDisplay, AWindowsPixelsAreSavedAndPutOnTheClipboard)
{
    SULVO_REQUIRE_VIRTUAL_DISPLAY();
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (juce::String (xclipIsInstalled() ? "" : "xclip is not installed"));
    PatternWindow shown;
    auto snapshotter = makeX11Snapshotter();
    // The window is mapped and painted on the server's time.
    ASSERT_TRUE (pumpMessagesUntilOrAfter ([&]
    {
        return showsQuadrants (snapshotter->snapshot (shown.view, shown.view.getLocalBounds().toFloat(), true));
    }, 30000)) << "the window never showed its pattern";

    TemporaryFolder folder;
    CaptureSeams seams;
    // The manager is given the view whatever root it passes, so the pictures below hold the 400 x
    // 260 view without the window's margin.
    seams.findWebView = [&shown] (juce::Component&) -> juce::Component* { return &shown.view; };
    CaptureManager manager (std::move (seams));
    // At scale 1 a point is a pixel: an output size of 0 x 0 then gives the view's own 400 x 260
    // pixels, which the checks below rely on.
    ASSERT_EQ (snapshotter->windowScale (shown.view), std::optional<double> (1.0)) << "Xvfb's displays have no scaling";

    const auto file = folder.root.getChildFile ("shot.png");
    ResultCatcher saved;
    manager.takeScreenshotPng (&shown.window, {}, 0, 0, false, file, saved.callback());
    ASSERT_TRUE (saved.wait());
    ASSERT_TRUE (saved.result->success) << saved.result->error;
    EXPECT_EQ (saved.result->width, 400);
    EXPECT_EQ (saved.result->height, 260);
    const auto picture = juce::PNGImageFormat::loadFrom (file);
    EXPECT_EQ (picture.getWidth(), 400);
    EXPECT_EQ (picture.getHeight(), 260);
    expectQuadrants (picture);

    // A part of the view around its centre, where the four quadrants meet.
    ResultCatcher part;
    // The rectangle's centre is (150 + 50, 100 + 30) = (200, 130), the centre of the view, so the
    // quadrants meet at (50, 30) in the 100 x 60 picture. The same file is written again and now
    // holds this part.
    manager.takeScreenshotPng (&shown.window, { 150, 100, 100, 60 }, 0, 0, false, file, part.callback());
    ASSERT_TRUE (part.wait());
    ASSERT_TRUE (part.result->success) << part.result->error;
    const auto corner = juce::PNGImageFormat::loadFrom (file);
    EXPECT_EQ (corner.getWidth(), 100);
    EXPECT_EQ (corner.getPixelAt (20, 20), kQuadrantColours[0]);
    EXPECT_EQ (corner.getPixelAt (80, 50), kQuadrantColours[3]);

    ResultCatcher copied;
    manager.takeScreenshotPng (&shown.window, {}, 0, 0, true, {}, copied.callback());
    ASSERT_TRUE (copied.wait());
    ASSERT_TRUE (copied.result->success) << copied.result->error;
    EXPECT_EQ (copied.result->file, juce::File());
    const auto pasted = waitForClipboardPng();
    EXPECT_EQ (pasted.getWidth(), 400);
    EXPECT_EQ (pasted.getHeight(), 260);
    expectQuadrants (pasted);
}

TEST (CaptureScreenshotDisplay, SharedMemoryAndPlainReadsGiveTheSamePixels)
{
    SULVO_REQUIRE_VIRTUAL_DISPLAY();
    PatternWindow shown;
    auto shared = makeX11Snapshotter (true);
    auto plain = makeX11Snapshotter (false);
    const auto area = juce::Rectangle<float> { 30, 20, 300, 200 };
    // These reads take the whole 400 x 260 view, so the first 300 x 200 read in the loop changes
    // the size and the second repeats it.
    ASSERT_TRUE (pumpMessagesUntilOrAfter ([&] { return showsQuadrants (shared->snapshot (shown.view, shown.view.getLocalBounds().toFloat(), true)); }, 30000));

    // Twice each: the shared picture is kept between reads of one size.
    for (int round = 0; round < 2; ++round)
    {
        const auto a = shared->snapshot (shown.view, area, false);
        const auto b = plain->snapshot (shown.view, area, false);
        ASSERT_EQ (a.getBounds(), (juce::Rectangle<int> { 0, 0, 300, 200 }));
        ASSERT_EQ (b.getBounds(), a.getBounds());
        for (int y = 0; y < 200; y += 7)
            for (int x = 0; x < 300; x += 7)
                ASSERT_EQ (a.getPixelAt (x, y), b.getPixelAt (x, y)) << x << ", " << y;
        // Two equally wrong pictures would pass the comparison, so the colours are checked as
        // well. The area starts at (30, 20), so (290, 190) is (320, 210) in the view, right of and
        // below its centre (200, 130).
        EXPECT_EQ (a.getPixelAt (10, 10), kQuadrantColours[0]);
        EXPECT_EQ (a.getPixelAt (290, 190), kQuadrantColours[3]);
    }

    // A part that reaches past the window is cut at its edge.
    const auto past = plain->snapshot (shown.view, { 300, 200, 400, 400 }, false);
    // The area starts at 40 + 300 = 340 in the window, which leaves 140 of its 480 pixels in width
    // and 90 of its 320 in height. The view itself ends after 100 x 60, so the rest is the
    // window's margin.
    EXPECT_EQ (past.getWidth(), 480 - 40 - 300);
    EXPECT_EQ (past.getHeight(), 320 - 30 - 200);
}

TEST (CaptureScreenshotDisplay, AViewOutsideAnyWindowGivesNoSnapshot)
{
    SULVO_REQUIRE_VIRTUAL_DISPLAY();
    QuadrantComponent loose;
    loose.setSize (100, 100);
    auto snapshotter = makeX11Snapshotter();
    EXPECT_EQ (snapshotter->windowScale (loose), std::nullopt);
    EXPECT_FALSE (snapshotter->snapshot (loose, { 0, 0, 100, 100 }, true).isValid());
}

/** xclip processes started for files in folder, running now (a reaped or zombie one has no
    command line). */
std::vector<int> clipboardOwnersFor (const juce::File& folder)
{
    std::vector<int> owners;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        juce::MemoryBlock raw;
        // A folder that is no process, or a process that has just ended, has no such file to read;
        // raw then stays empty and the entry is passed over below.
        entry.getChildFile ("cmdline").loadFileAsData (raw);
        // The arguments are separated by NUL bytes, which end a text.
        auto* bytes = static_cast<char*> (raw.getData());
        std::replace (bytes, bytes + raw.getSize(), '\0', '\n');
        auto words = juce::StringArray::fromTokens (raw.toString(), "\n", {});
        // The last argument ends in a NUL too, which leaves an empty word at the end; without this
        // the last word would not be the file's path.
        words.removeEmptyStrings();
        // The program is started by its full path, hence endsWith, and the file to copy is its
        // last argument. Looking for the given folder there leaves out other xclip processes, such
        // as the readers started with -o.
        if (words.size() > 1 && words[0].endsWith ("xclip") && words[words.size() - 1].startsWith (folder.getFullPathName()))
            owners.push_back (entry.getFileName().getIntValue());
    }
    return owners;
}

TEST (CaptureClipboardDisplay, TheClipboardOwnerStaysWithItsServerAndEndsWithIt)
{
    SULVO_REQUIRE_VIRTUAL_DISPLAY();
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (juce::String (xclipIsInstalled() ? "" : "xclip is not installed"));
    // A server of the test's own can be stopped without taking away the display that the other
    // tests use.
    PrivateXServer server;
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (server.failure);
    TemporaryFolder folder;
    {
        ScopedEnvironmentVariable display ("DISPLAY", server.name);
        const auto png = encodePng (quadrantImage (64, 48));
        ASSERT_TRUE (copyPngToClipboard (getSystemProcessLauncher(), png, folder.root));
        EXPECT_EQ (folder.root.getNumberOfChildFiles (juce::File::findFiles), 0) << "the handed-over file is removed";
        EXPECT_EQ (clipboardOwnersFor (folder.root).size(), 1u) << "xclip owns the clipboard in the background";
        const auto pasted = waitForClipboardPng();
        EXPECT_EQ (pasted.getWidth(), 64);
        EXPECT_EQ (pasted.getHeight(), 48);
    }
    // With the server gone xclip loses its connection and should exit; that takes a moment, so the
    // process list is polled for up to 30 seconds.
    server.stop();
    EXPECT_TRUE (pumpMessagesUntilOrAfter ([&] { return clipboardOwnersFor (folder.root).empty(); }, 30000))
        << "xclip outlived its server";
}

TEST (CaptureClipboardDisplay, AClipboardWithoutAServerFails)
{
    SULVO_REQUIRE_VIRTUAL_DISPLAY();
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (juce::String (xclipIsInstalled() ? "" : "xclip is not installed"));
    TemporaryFolder folder;
    // No server answers under this display number, so xclip is found and started but cannot reach
    // a clipboard.
    ScopedEnvironmentVariable display ("DISPLAY", ":999999");
    EXPECT_FALSE (copyPngToClipboard (getSystemProcessLauncher(), encodePng (quadrantImage (8, 8)), folder.root));
    EXPECT_TRUE (clipboardOwnersFor (folder.root).empty());
    EXPECT_EQ (folder.root.getNumberOfChildFiles (juce::File::findFiles), 0);
}

} // namespace
} // namespace pelun::sulvo::test
