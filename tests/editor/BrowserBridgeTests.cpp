// A real browser loads the test page from the loopback server and drives natives and events.
#include "editor/PageResources.h"
#include "EditorFixtures.h"
#include "support/HeadlessWebView.h"
#include "support/MessagePump.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <mutex>

namespace pelun::sulvo::test
{
namespace
{

juce::File sourceTree()
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("SULVO_SOURCE_DIR", {});
    return dir.isNotEmpty() ? juce::File (dir) : juce::File::getCurrentWorkingDirectory();
}

/** The driver's output lines, read on their own thread while the message thread serves the page. */
struct DriverOutput
{
    std::mutex lock;
    juce::StringArray lines;
    bool ended = false;

    bool has (const juce::String& prefix) { return line (prefix).isNotEmpty(); }
    bool finished()
    {
        const std::lock_guard<std::mutex> l (lock);
        return ended;
    }
    juce::String line (const juce::String& prefix)
    {
        const std::lock_guard<std::mutex> l (lock);
        for (const auto& line : lines)
            if (line.startsWith (prefix))
                return line;
        return {};
    }
};

TEST (BridgePageBrowser, TheTestPageDrivesNativesAndEventsAndOtherOriginsCannot)
{
    // The repository's page files, found where the LV2 bundle keeps them: "UI" beside the binary.
    TempFolder folder;
    folder.file ("Sulvo.lv2/Sulvo.so", "binary");
    ASSERT_TRUE (sourceTree().getChildFile ("ui").createSymbolicLink (folder.root.getChildFile ("Sulvo.lv2/UI"), true));
    PageResourceProvider resources { {}, folder.root.getChildFile ("Sulvo.lv2/Sulvo.so") };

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

    juce::ChildProcess driver;
    ASSERT_TRUE (driver.start (juce::StringArray { "node", sourceTree().getChildFile ("tests/editor/browser/drive.mjs").getFullPathName(), start },
                               juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        << "node is missing: scripts/setup.sh installs it";

    DriverOutput output;
    std::thread reader ([&]
    {
        std::string pending;
        char buffer[1];
        for (;;)
        {
            // One byte at a time: a larger read waits until the buffer is full or the driver ends.
            const int n = driver.readProcessOutput (buffer, sizeof (buffer));
            if (n <= 0)
                break;
            if (buffer[0] != '\n')
            {
                pending += buffer[0];
                continue;
            }
            {
                const std::lock_guard<std::mutex> l (output.lock);
                output.lines.add (juce::String::fromUTF8 (pending.data(), (int) pending.size()));
            }
            pending.clear();
            wakeMessageLoop();
        }
        driver.waitForProcessToFinish (60000);   // a safety net: the output has already ended
        {
            const std::lock_guard<std::mutex> l (output.lock);
            if (! pending.empty())
                output.lines.add (juce::String::fromUTF8 (pending.data(), (int) pending.size()));
            output.ended = true;
        }
        wakeMessageLoop();
    });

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
    reader.join();

    const auto noBrowser = output.line ("NO-BROWSER");
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (noBrowser.isEmpty() ? juce::String() : "chromium cannot start here: " + noBrowser);

    EXPECT_EQ (driver.getExitCode(), 0u) << output.lines.joinIntoString ("\n");
    EXPECT_EQ (ready, 1);
    EXPECT_EQ (output.line ("EVENT"), "EVENT hostParamChanged {\"paramId\":\"bpm\",\"value\":120}");
    EXPECT_EQ (output.line ("ECHO"), "ECHO [1,\"two\",{\"three\":3}]");
    EXPECT_TRUE (output.line ("FOREIGN").startsWith ("FOREIGN done")) << output.lines.joinIntoString ("\n");
    EXPECT_EQ (echoes, 1) << "a page of another origin reached a native";
    EXPECT_TRUE (output.has ("DONE")) << output.lines.joinIntoString ("\n");
}

} // namespace
} // namespace pelun::sulvo::test
