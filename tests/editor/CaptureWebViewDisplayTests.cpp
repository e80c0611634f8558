// Screenshots of the page itself: the web engine's window, embedded in the editor's, read back
// from a virtual X server with the colours the page paints.
#include "capture/CaptureFixtures.h"
#include "editor/WebViewFactory.h"
#include "support/AudioFixtures.h"
#include "support/VirtualDisplay.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace pelun::sulvo::test
{
namespace
{

/** The four quadrants as the page paints them, in the fixture's colours. */
juce::String quadrantPage()
{
    juce::String page = "<!doctype html><html><head><meta charset=\"utf-8\"><link rel=\"icon\" href=\"data:,\"><style>"
                        "html,body{margin:0;height:100%;overflow:hidden} div{position:fixed;width:50%;height:50%}"
                        "</style></head><body>";
    const char* places[] { "left:0;top:0", "right:0;top:0", "left:0;bottom:0", "right:0;bottom:0" };
    for (int i = 0; i < 4; ++i)
    {
        const auto c = kQuadrantColours[i];
        page << "<div style=\"" << places[i] << ";background:rgb(" << (int) c.getRed() << "," << (int) c.getGreen()
             << "," << (int) c.getBlue() << ")\"></div>";
    }
    return page + "</body></html>";
}

bool pageShowsQuadrants (const juce::Image& image)
{
    if (! image.isValid())
        return false;
    const int w = image.getWidth(), h = image.getHeight();
    return image.getPixelAt (w / 4, h / 4) == kQuadrantColours[0] && image.getPixelAt (3 * w / 4, 3 * h / 4) == kQuadrantColours[3];
}

TEST (CaptureWebViewDisplay, AScreenshotOfTheEditorHoldsThePagesPixels)
{
    SULVO_REQUIRE_VIRTUAL_DISPLAY();
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (juce::String (findProgramOnPath ("xclip").isEmpty() ? "xclip is not installed" : ""));
    const auto page = quadrantPage();
    auto view = createPlatformWebView (BridgeOptions {}.withResourceProvider ([page] (const juce::String& path) -> std::optional<BridgeResource>
    {
        if (path.upToFirstOccurrenceOf ("?", false, false) != "index.html")
            return std::nullopt;
        const auto* bytes = reinterpret_cast<const std::byte*> (page.toRawUTF8());
        return BridgeResource { { bytes, bytes + page.getNumBytesAsUTF8() }, "text/html" };
    }));
    ASSERT_NE (view, nullptr) << "no web view: are libwebkit2gtk-4.0-dev and libgtk-3-dev installed?";

    juce::Component window;
    window.setBounds (20, 20, 480, 320);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    auto* browser = view->getViewComponent();
    browser->setBounds (window.getLocalBounds());
    window.addAndMakeVisible (browser);
    view->goToURL (view->getResourceProviderRoot() + "index.html");

    // The page paints in the web engine's own process, on its own time.
    auto snapshotter = makeX11Snapshotter();
    ASSERT_TRUE (pumpMessagesUntilOrAfter ([&]
    {
        return pageShowsQuadrants (snapshotter->snapshot (*browser, browser->getLocalBounds().toFloat(), true));
    }, 60000)) << "the page's colours never reached the screen";

    // The manager finds the browser in the window's tree by itself.
    CaptureManager manager;
    TemporaryFolder folder;
    const auto file = folder.root.getChildFile ("page.png");
    ResultCatcher saved;
    manager.takeScreenshotPng (&window, {}, 0, 0, false, file, saved.callback());
    ASSERT_TRUE (saved.wait());
    ASSERT_TRUE (saved.result->success) << saved.result->error;
    const auto picture = juce::PNGImageFormat::loadFrom (file);
    EXPECT_EQ (picture.getWidth(), 480);
    EXPECT_EQ (picture.getHeight(), 320);
    expectQuadrants (picture);

    ResultCatcher copied;
    manager.takeScreenshotPng (&window, {}, 0, 0, true, {}, copied.callback());
    ASSERT_TRUE (copied.wait());
    ASSERT_TRUE (copied.result->success) << copied.result->error;
    const auto pasted = readClipboardPng();
    EXPECT_EQ (pasted.getWidth(), 480);
    EXPECT_EQ (pasted.getHeight(), 320);
    expectQuadrants (pasted);

    window.removeChildComponent (browser);
    view.reset();
}

} // namespace
} // namespace pelun::sulvo::test
