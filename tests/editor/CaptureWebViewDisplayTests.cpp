// Screenshots and videos of the page itself: the web engine's window, embedded in the editor's,
// read back from a virtual X server with the colours the page paints; videos with the sound of an
// engine's master.
#include "capture/CaptureFixtures.h"
#include "capture/VideoProbe.h"
#include "catalogue/ModuleCatalogue.h"
#include "editor/WebViewFactory.h"
#include "engine/SulvoEngine.h"
#include "support/AudioFixtures.h"
#include "support/PatchFixtures.h"
#include "support/SignalMetrics.h"
#include "support/VirtualDisplay.h"

#include <thread>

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

/** The quadrant page in the platform's web view, filling a 480 × 320 window on the virtual display. */
struct QuadrantPageWindow
{
    QuadrantPageWindow()
    {
        const auto page = quadrantPage();
        view = createPlatformWebView (BridgeOptions {}.withResourceProvider ([page] (const juce::String& path) -> std::optional<BridgeResource>
        {
            if (path.upToFirstOccurrenceOf ("?", false, false) != "index.html")
                return std::nullopt;
            const auto* bytes = reinterpret_cast<const std::byte*> (page.toRawUTF8());
            return BridgeResource { { bytes, bytes + page.getNumBytesAsUTF8() }, "text/html" };
        }));
        if (view == nullptr)
            return;
        window.setBounds (20, 20, 480, 320);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
        browser = view->getViewComponent();
        browser->setBounds (window.getLocalBounds());
        window.addAndMakeVisible (browser);
        view->goToURL (view->getResourceProviderRoot() + "index.html");
    }

    ~QuadrantPageWindow()
    {
        if (browser != nullptr)
            window.removeChildComponent (browser);
        view.reset();
    }

    /** Whether the page's colours reached the screen: it paints in the web engine's own process, on
        its own time. */
    bool waitForPage()
    {
        auto snapshotter = makeX11Snapshotter();
        return browser != nullptr && pumpMessagesUntilOrAfter ([&]
        {
            return pageShowsQuadrants (snapshotter->snapshot (*browser, browser->getLocalBounds().toFloat(), true));
        }, 60000);
    }

    juce::Component window;
    std::unique_ptr<BridgeWebView> view;
    juce::Component* browser = nullptr;
};

TEST (CaptureWebViewDisplay, AScreenshotOfTheEditorHoldsThePagesPixels)
{
    SULVO_REQUIRE_VIRTUAL_DISPLAY();
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (juce::String (findProgramOnPath ("xclip").isEmpty() ? "xclip is not installed" : ""));
    QuadrantPageWindow page;
    ASSERT_NE (page.view, nullptr) << "no web view: are libwebkit2gtk-4.0-dev and libgtk-3-dev installed?";
    ASSERT_TRUE (page.waitForPage()) << "the page's colours never reached the screen";
    auto& window = page.window;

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
    const auto pasted = waitForClipboardPng();
    EXPECT_EQ (pasted.getWidth(), 480);
    EXPECT_EQ (pasted.getHeight(), 320);
    expectQuadrants (pasted);
}

TEST (CaptureWebViewDisplay, AVideoOfTheEditorHoldsThePagesColoursAndTheMastersSound)
{
    SULVO_REQUIRE_VIRTUAL_DISPLAY();
    QuadrantPageWindow page;
    ASSERT_NE (page.view, nullptr) << "no web view: are libwebkit2gtk-4.0-dev and libgtk-3-dev installed?";
    ASSERT_TRUE (page.waitForPage()) << "the page's colours never reached the screen";

    // The host's input, a sine, passes the patch's input module to its master.
    constexpr int block = 512;
    constexpr double rate = 48000.0, toneHz = 440.0, seconds = 1.5;
    SulvoEngine engine (true, true, builtinModuleTypes());
    engine.prepareForHost (rate, block);
    engine.syncModulesAndCables (modules ({ mod ("in", "audioin"), mod ("m", "master") }), { audio ("in", "m") }, false);

    TemporaryFolder folder;
    CaptureSeams seams;
    seams.videoFolder = folder.root;
    CaptureManager manager (std::move (seams));
    engine.onMasterTap().set ([&manager] (const float* l, const float* r, int n) { manager.pushStereoAudio (l, r, n); });
    juce::String error;
    ASSERT_TRUE (manager.startVideoRecording (&page.window, {}, 0, 0, 30, engine.getCurrentSampleRate(), false, error)) << error;

    // The host's audio thread, at its own pace.
    std::atomic<bool> played { false };
    std::thread host ([&]
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        const auto begin = std::chrono::steady_clock::now();
        const auto blocks = (int) (seconds * rate / block);
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < block; ++i)
            {
                const auto v = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * toneHz * (b * block + i) / rate);
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            midi.clear();
            engine.processHostBlock (buffer, midi, nullptr);
            std::this_thread::sleep_until (begin + std::chrono::duration<double> ((b + 1) * block / rate));
        }
        played = true;
        wakeMessageLoop();
    });
    pumpMessagesUntil ([&] { return played.load(); });
    host.join();
    engine.onMasterTap().clear();

    ResultCatcher done;
    manager.stopVideoRecording (done.callback());
    ASSERT_TRUE (done.wait());
    ASSERT_TRUE (done.result->success) << done.result->error;
    EXPECT_EQ (done.result->width, 480);
    EXPECT_EQ (done.result->height, 320);

    const auto file = done.result->file;
    EXPECT_EQ (probeStream (file, "v:0", folder.root)["codec_name"], "h264");
    EXPECT_EQ (probeStream (file, "a:0", folder.root)["codec_name"], "aac");
    // The first frame: later ones come as often as the machine has time to encode them, and a
    // busy machine may give a take this short only its first few.
    expectQuadrants (decodePicture (file, 0.0, 480, 320, folder.root), 24);

    const auto decoded = decodeLeft (file, folder.root);
    ASSERT_GT (decoded.size(), (size_t) 48000);
    const std::vector<float> middle (decoded.begin() + 4800, decoded.begin() + 4800 + 32768);
    const auto peaks = metrics::strongestPartialsHz (middle, 48000.0, 1);
    ASSERT_FALSE (peaks.empty());
    EXPECT_NEAR (peaks.front(), toneHz, 2.0);
}

} // namespace
} // namespace pelun::sulvo::test
