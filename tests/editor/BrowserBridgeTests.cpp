// A real browser loads the test page from the loopback server and drives natives and events.
#include "BrowserDriver.h"
#include "editor/PageResources.h"
#include "EditorFixtures.h"
#include "support/HeadlessWebView.h"
#include "support/MessagePump.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{

TEST (BridgePageBrowser, TheTestPageDrivesNativesAndEventsAndOtherOriginsCannot)
{
    TempFolder folder;
    const auto binary = binaryServingRepositoryPage (folder.root);
    ASSERT_TRUE (binary.getSiblingFile ("UI/index.html").existsAsFile());
    PageResourceProvider resources { {}, binary };

    int ready = 0, echoes = 0;
    juce::Array<juce::var> echoed;
    HeadlessWebView view { BridgeOptions {}
        .withNativeFunction ("uiReady", [&] (const juce::Array<juce::var>&, NativeCompletion done) { ++ready; done (true); })
        .withNativeFunction ("uiHeartbeat", [] (const juce::Array<juce::var>&, NativeCompletion done) { done (true); })
        .withNativeFunction ("echo", [&] (const juce::Array<juce::var>& args, NativeCompletion done)
        {
            ++echoes;
            echoed = args;
            done (juce::var (args));
        })
        .withResourceProvider ([&] (const juce::String& path) { return resources.serveResource (path); }) };
    const auto start = view.getResourceProviderRoot() + "?osTheme=dark&isPlugin=1";
    view.goToURL (start);
    ASSERT_EQ (view.navigations.size(), 1u);

    BrowserDriver output;
    ASSERT_TRUE (output.start ("drive.mjs", { start })) << "node is missing: scripts/setup.sh installs it";

    pumpMessagesUntil ([&] { return output.has ("READY") || output.finished(); });
    if (output.line ("READY").isNotEmpty())
    {
        // The page's answer came over its event stream, so the stream is open: events reach it.
        auto* change = new juce::DynamicObject();
        change->setProperty ("paramId", "bpm");
        change->setProperty ("value", 120);
        view.emitEventIfBrowserIsVisible ("hostParamChanged", juce::var (change));
    }
    pumpMessagesUntil ([&] { return output.finished(); });
    const auto exitCode = output.join();

    const auto noBrowser = output.line ("NO-BROWSER");
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (noBrowser.isEmpty() ? juce::String() : "chromium cannot start here: " + noBrowser);

    EXPECT_EQ (exitCode, 0u) << output.allLines();
    EXPECT_EQ (ready, 1);
    EXPECT_EQ (output.line ("EVENT"), "EVENT hostParamChanged {\"paramId\":\"bpm\",\"value\":120}");
    EXPECT_EQ (output.line ("ECHO"), "ECHO [1,\"two\",{\"three\":3}]");
    EXPECT_TRUE (output.line ("FOREIGN").startsWith ("FOREIGN done")) << output.allLines();
    EXPECT_EQ (echoes, 1) << "a page of another origin reached a native";
    EXPECT_TRUE (output.has ("DONE")) << output.allLines();
}

} // namespace
} // namespace pelun::sulvo::test
