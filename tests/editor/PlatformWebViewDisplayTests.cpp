// The product's web view under a virtual X server: WebKitGTK in JUCE's child process loads a page
// through the loopback transport, is kept on the bridge's addresses, ends without leaving processes
// behind, and sits idle without spending the host's processor.
#include "editor/WebViewFactory.h"
#include "support/MessagePump.h"
#include "support/ProcessTable.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <sys/resource.h>

namespace pelun::sulvo::test
{
namespace
{

juce::File uiFolder()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("SULVO_SOURCE_DIR", ".")).getChildFile ("ui");
}

// Answers every "probe" event with the native "echo", so the test sees what reached the page.
constexpr const char* kTestPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><link rel="icon" href="data:,"></head><body>
<script type="module">
import { getNativeFunction, addEventListener } from "./sulvo-bridge.js";
const echo = getNativeFunction("echo");
addEventListener("probe", (payload) => echo(payload));
getNativeFunction("uiReady")();
</script></body></html>)";

BridgeResource textResource (const juce::String& text, const juce::String& mime)
{
    const auto* bytes = reinterpret_cast<const std::byte*> (text.toRawUTF8());
    return { { bytes, bytes + text.getNumBytesAsUTF8() }, mime };
}

double processCpuSeconds()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return double (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
         + double (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

class PlatformWebViewDisplay : public ::testing::Test
{
protected:
    /** Opens the view in a window of its own; null when the platform made none. */
    void openView()
    {
        view = createPlatformWebView (BridgeOptions {}
            .withNativeFunction ("uiReady", [this] (const juce::Array<juce::var>&, NativeCompletion done) { ++readyCalls; done (true); })
            .withNativeFunction ("echo", [this] (const juce::Array<juce::var>& args, NativeCompletion done)
            {
                echoes.add (args[0]);
                done (true);
            })
            .withResourceProvider ([] (const juce::String& pathAndQuery) -> std::optional<BridgeResource>
            {
                const auto path = pathAndQuery.upToFirstOccurrenceOf ("?", false, false);
                if (path == "index.html")
                    return textResource (kTestPage, "text/html");
                if (path == "sulvo-bridge.js")
                    return textResource (uiFolder().getChildFile ("sulvo-bridge.js").loadFileAsString(), "text/javascript");
                return std::nullopt;
            }));
        if (view == nullptr)
            return;
        window.setBounds (0, 0, 480, 320);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
        view->getViewComponent()->setBounds (window.getLocalBounds());
        window.addAndMakeVisible (view->getViewComponent());
    }

    /** A generous limit for a loaded machine: the page loads in about a second when idle. */
    bool pumpUntil (const std::function<bool()>& done, int limitMs = 60000)
    {
        return pumpMessagesUntilOrAfter (done, limitMs);
    }

    void loadTestPage()
    {
        view->goToURL (view->getResourceProviderRoot() + "index.html?osTheme=dark&isPlugin=1");
        ASSERT_TRUE (pumpUntil ([this] { return readyCalls > 0; })) << "the page never called uiReady";
    }

    juce::Component window;
    std::unique_ptr<BridgeWebView> view;
    int readyCalls = 0;
    juce::Array<juce::var> echoes;
};

TEST_F (PlatformWebViewDisplay, LoadsThePageThroughTheTransportAndDeliversEventsOnlyWhileShowing)
{
    SULVO_REQUIRE_VIRTUAL_DISPLAY();
    openView();
    ASSERT_NE (view, nullptr) << "no web view: are libwebkit2gtk-4.0-dev and libgtk-3-dev installed?";
    ASSERT_NE (dynamic_cast<juce::WebBrowserComponent*> (view->getViewComponent()), nullptr);
    ASSERT_NO_FATAL_FAILURE (loadTestPage());
    EXPECT_EQ (readyCalls, 1);

    // Hidden, the event is dropped rather than queued: the page's first echo is the second probe.
    window.setVisible (false);
    view->emitEventIfBrowserIsVisible ("probe", "while hidden");
    window.setVisible (true);
    view->emitEventIfBrowserIsVisible ("probe", "while showing");
    ASSERT_TRUE (pumpUntil ([this] { return ! echoes.isEmpty(); }));
    EXPECT_EQ (echoes[0].toString(), "while showing");
}

TEST_F (PlatformWebViewDisplay, NavigationStaysOnTheBridgeRoot)
{
    SULVO_REQUIRE_VIRTUAL_DISPLAY();
    openView();
    ASSERT_NE (view, nullptr);
    auto* browser = dynamic_cast<juce::WebBrowserComponent*> (view->getViewComponent());
    ASSERT_NE (browser, nullptr);

    const auto root = view->getResourceProviderRoot();
    const auto otherToken = root.upToLastOccurrenceOf ("/", false, false).upToLastOccurrenceOf ("/", true, false) + "0123456789abcdef/";
    const std::pair<juce::String, bool> cases[] {
        { root + "index.html?osTheme=dark&isPlugin=1", true },
        { root + "?osTheme=light&recover=1", true },
        { "about:blank", true },
        { otherToken + "index.html", false },
        { "http://127.0.0.1:1/", false },
        { "https://example.org/", false },
        { "file:///etc/passwd", false },
        { "data:text/html,<p>x</p>", false },
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ (browser->pageAboutToLoad (url), allowed) << url;
}

TEST_F (PlatformWebViewDisplay, DestroyingTheViewLeavesNoProcessBehind)
{
    SULVO_REQUIRE_VIRTUAL_DISPLAY();
    const auto before = childrenOfThisProcess();
    openView();
    ASSERT_NE (view, nullptr);
    ASSERT_NO_FATAL_FAILURE (loadTestPage());

    // The web engine's child, and the processes WebKit started under it for the page.
    std::set<int> engineProcesses;
    for (const auto pid : childrenOfThisProcess())
        if (before.count (pid) == 0)
            engineProcesses.insert (pid);
    ASSERT_EQ (engineProcesses.size(), 1u);
    const auto child = *engineProcesses.begin();
    // A fresh process, not a fork of this threaded one: a fork could wait forever on a lock that
    // another thread held when it was made.
    EXPECT_EQ (juce::File ("/proc/" + juce::String (child) + "/exe").getLinkedTarget().getFileName(), "sulvo-webview");
    for (const auto pid : childrenOf (child))
        engineProcesses.insert (pid);
    ASSERT_GT (engineProcesses.size(), 1u) << "WebKit started no helper for the page";

    view.reset();
    // The direct child is reaped before the view's destructor returns: no zombie, nothing left.
    EXPECT_EQ (childrenOfThisProcess(), before);
    EXPECT_FALSE (processExists (child));
    // WebKit's helpers end once their parent has gone; they are no longer ours to reap.
    EXPECT_TRUE (pumpUntil ([&] { return std::none_of (engineProcesses.begin(), engineProcesses.end(), processExists); }, 30000));
}

TEST_F (PlatformWebViewDisplay, AViewWhoseEngineCrashedStillClosesAndReapsIt)
{
    SULVO_REQUIRE_VIRTUAL_DISPLAY();
    const auto before = childrenOfThisProcess();
    openView();
    ASSERT_NE (view, nullptr);
    ASSERT_NO_FATAL_FAILURE (loadTestPage());
    const auto after = childrenOfThisProcess();
    std::vector<int> started;
    std::set_difference (after.begin(), after.end(), before.begin(), before.end(), std::back_inserter (started));
    ASSERT_EQ (started.size(), 1u);

    // As a crash of the web engine would: the process ends by a signal, its pipes close.
    ASSERT_EQ (::kill (started.front(), SIGSEGV), 0);
    pumpMessagesFor (200);
    view.reset();   // before the fix this never returned
    EXPECT_EQ (childrenOfThisProcess(), before);
}

TEST_F (PlatformWebViewDisplay, AnIdleViewCostsTheHostLittleProcessorTime)
{
    SULVO_REQUIRE_VIRTUAL_DISPLAY();
    openView();
    ASSERT_NE (view, nullptr);
    ASSERT_NO_FATAL_FAILURE (loadTestPage());

    // The whole process over ten seconds of an idle page, the message loop served throughout. A
    // browser thread that polls without waiting takes a whole core (100 %); an idle view takes a
    // small fraction of one, and bench/editor/IdleEditorBench.cpp measures how small. The bound
    // here is one that only such a spinning thread reaches: a busy machine gives the process less
    // time, never more.
    constexpr double kSeconds = 10.0;
    const auto sleepsBefore = threadSleeps ("Webview");
    ASSERT_GE (sleepsBefore, 0) << "no browser thread of that name";
    const auto cpuBefore = processCpuSeconds();
    const auto wallBefore = juce::Time::getMillisecondCounterHiRes();
    // The loop sleeps until a message comes, as a host's does; a timer ends it.
    bool measured = false;
    juce::Timer::callAfterDelay (int (kSeconds * 1000.0), [&measured] { measured = true; });
    pumpMessagesUntil ([&measured] { return measured; });
    const auto wallSeconds = (juce::Time::getMillisecondCounterHiRes() - wallBefore) * 0.001;
    const auto share = (processCpuSeconds() - cpuBefore) / wallSeconds;
    EXPECT_LT (share, 0.5) << "the process used " << share * 100.0 << " % of a core";
    // The browser's thread waits for its engine or for the view to close: with nothing to carry
    // it hardly wakes, where one that polled its pipes every 10 ms would have woken a thousand times.
    EXPECT_LT (threadSleeps ("Webview") - sleepsBefore, 50);
}

} // namespace
} // namespace pelun::sulvo::test
