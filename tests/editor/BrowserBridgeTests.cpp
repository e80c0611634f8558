// A real browser loads the test page from the loopback server and drives natives and events.
#include "BrowserDriver.h"
#include "editor/PageResources.h"
#include "EditorFixtures.h"
#include "MainComponentRig.h"
#include "support/HeadlessWebView.h"
#include "support/MessagePump.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pelun::sulvo::test
{
namespace
{

TEST (BridgePageBrowser, TheTestPageDrivesNativesAndEventsAndOtherOriginsCannot)
{
    BundleWithRepositoryPage bundle;
    ASSERT_TRUE (bundle.linked);
    PageResourceProvider resources { {}, bundle.binary() };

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

    BrowserDriver driver ("drive.mjs", start);
    ASSERT_TRUE (driver.hasStarted()) << "node is missing: scripts/setup.sh installs it";

    driver.serveUntil ("READY");
    if (driver.has ("READY"))
    {
        // The page's answer came over its event stream, so the stream is open: events reach it.
        auto* change = new juce::DynamicObject();
        change->setProperty ("paramId", "bpm");
        change->setProperty ("value", 120);
        view.emitEventIfBrowserIsVisible ("hostParamChanged", juce::var (change));
    }
    driver.serveToTheEnd();
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (driver.missingBrowser());

    EXPECT_EQ (driver.exitCode(), 0u) << driver.allLines();
    EXPECT_EQ (ready, 1);
    EXPECT_EQ (driver.line ("EVENT"), "EVENT hostParamChanged {\"paramId\":\"bpm\",\"value\":120}");
    EXPECT_EQ (driver.line ("ECHO"), "ECHO [1,\"two\",{\"three\":3}]");
    EXPECT_TRUE (driver.line ("FOREIGN").startsWith ("FOREIGN done")) << driver.allLines();
    EXPECT_EQ (echoes, 1) << "a page of another origin reached a native";
    EXPECT_TRUE (driver.has ("DONE")) << driver.allLines();
}

//==============================================================================================
/** Renders host blocks as a host's audio thread does, paced near real time, holding a chord the
    host plays so that a "poly" sounds once the page has sent one. */
class HostAudioThread
{
public:
    explicit HostAudioThread (SulvoEngine& e) : engine (e)
    {
        engine.prepareForHost (kRate, kBlock);
        thread = std::thread ([this] { run(); });
    }

    ~HostAudioThread()
    {
        stop = true;
        thread.join();
    }

private:
    static constexpr double kRate = 48000.0;
    static constexpr int kBlock = 512;

    void run()
    {
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        for (int block = 0; ! stop; ++block)
        {
            buffer.clear();
            midi.clear();
            // Played again every second: notes sent before the page's patch reached no "poly".
            if (block % 94 == 0)
                for (const auto note : { 48, 55, 64 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            engine.processHostBlock (buffer, midi, nullptr);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));   // the host's pace
        }
    }

    SulvoEngine& engine;
    std::atomic<bool> stop { false };
    std::thread thread;
};

struct PageBuild { bool fx; };

void PrintTo (const PageBuild& b, std::ostream* os) { *os << (b.fx ? "effect" : "instrument"); }

class PageNativesBrowser : public ::testing::TestWithParam<PageBuild> {};

TEST_P (PageNativesBrowser, APageSendsAPatchPlaysItAndDrivesTheHarmonyEngine)
{
    const auto fx = GetParam().fx;
    BundleWithRepositoryPage bundle;
    ASSERT_TRUE (bundle.linked);
    MainComponentRig rig (fx, true, bundle.binary());
    HostAudioThread audio (rig.engine);
    ASSERT_EQ (rig.view->navigations.size(), 1u);

    BrowserDriver driver ("drive-natives.mjs", rig.view->navigations[0]);
    ASSERT_TRUE (driver.hasStarted()) << "node is missing: scripts/setup.sh installs it";
    driver.serveToTheEnd();
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (driver.missingBrowser());

    EXPECT_EQ (driver.exitCode(), 0u) << driver.allLines();
    EXPECT_EQ (driver.line ("HOST"), fx ? R"(HOST {"isPlugin":true,"isFx":true} isFx=1)" : R"(HOST {"isPlugin":true,"isFx":false} isFx=null)");
    EXPECT_EQ (driver.line ("CALLS"), "CALLS synced=true bpm=132 playing=true");
    EXPECT_TRUE (driver.line ("HARMONY").startsWith ("HARMONY chords=")) << driver.allLines();
    EXPECT_FALSE (driver.line ("HARMONY").startsWith ("HARMONY chords=0")) << driver.allLines();
    EXPECT_FALSE (driver.line ("HARMONY").endsWith ("undefined")) << driver.allLines();
    const auto number = [&] (const char* prefix, const char* key)
    {
        return driver.line (prefix).fromFirstOccurrenceOf (key, false, false).upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
    };
    EXPECT_GT (number ("TRANSPORT", "to="), number ("TRANSPORT", "from=")) << driver.allLines();
    EXPECT_GT (number ("METER", "max="), 0.01) << driver.allLines();
    EXPECT_GE (number ("METER", "levels="), 2.0) << driver.allLines();
    EXPECT_TRUE (driver.has ("DONE")) << driver.allLines();

    // What the page did is the engine's state now.
    EXPECT_EQ (rig.engine.getModules().size(), 2u);
    EXPECT_EQ (rig.engine.getContext().bpm.load(), 132.0);
    EXPECT_TRUE (rig.engine.getContext().playing.load());
}

INSTANTIATE_TEST_SUITE_P (Builds, PageNativesBrowser, ::testing::Values (PageBuild { false }, PageBuild { true }));

//==============================================================================================
TEST (PatchFilesBrowser, APatchWithADeckTrackExportsWithItsAudioAndImportsIntoAFreshDataFolder)
{
    BundleWithRepositoryPage bundle;
    ASSERT_TRUE (bundle.linked);
    MainComponentRig rig (false, true, bundle.binary());
    const auto audio = rig.userData.home.write ("audio/loop.wav", wavOf (44100.0, 2, 4410, [] (int c, int i) { return (float) ((i + c) % 50) / 60.0f; }));
    const auto exported = rig.userData.home.root.getChildFile ("out/Loop Set.sulvo");
    exported.getParentDirectory().createDirectory();

    BrowserDriver driver ("drive-files.mjs", rig.view->navigations[0], { audio.getFullPathName() });
    ASSERT_TRUE (driver.hasStarted()) << "node is missing: scripts/setup.sh installs it";
    // The dialogs are answered here, as the user would: each waits for the page to open it.
    const auto answerNextDialog = [&] (const juce::File& chosen)
    {
        const auto opened = pumpMessagesUntilOrAfter ([&] { return rig.dialogs->isOpen() || driver.has ("FAILED") || driver.has ("NO-BROWSER"); }, 60000);
        if (opened && rig.dialogs->isOpen())
            rig.dialogs->close ({ chosen });
    };
    answerNextDialog (exported);
    TemporaryFolder freshData;
    ScopedEnvironmentVariable freshLibrary ("SULVO_DATA_DIR", freshData.root.getFullPathName());
    answerNextDialog (exported);
    driver.serveToTheEnd();
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (driver.missingBrowser());

    EXPECT_EQ (driver.exitCode(), 0u) << driver.allLines();
    EXPECT_EQ (driver.line ("SUMMARY"), "SUMMARY {\"audioCount\":1,\"totalBytes\":" + juce::String (audio.getSize()) + ",\"missingCount\":0}");
    EXPECT_EQ (driver.line ("EXPORTED"), R"(EXPORTED {"fileName":"Loop Set.sulvo","bundledAudioCount":1})");
    EXPECT_EQ (driver.line ("IMPORTED"), "IMPORTED true");
    const juce::File imported (driver.line ("TRACK").fromFirstOccurrenceOf ("TRACK ", false, false));
    EXPECT_EQ (imported.getParentDirectory(), userLibraryFolder().getChildFile ("Samples"));
    EXPECT_TRUE (imported.isAChildOf (freshData.root)) << imported.getFullPathName();
    juce::MemoryBlock original, copy;
    audio.loadFileAsData (original);
    imported.loadFileAsData (copy);
    EXPECT_EQ (copy, original) << driver.allLines();
    EXPECT_EQ (driver.line ("SECOND-FETCH"), "SECOND-FETCH \"\"");
    EXPECT_TRUE (driver.has ("DONE")) << driver.allLines();
}

} // namespace
} // namespace pelun::sulvo::test
