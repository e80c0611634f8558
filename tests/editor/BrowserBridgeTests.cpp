// A real browser loads the test page from the loopback server and drives natives and events.
#include "BrowserDriver.h"
#include "editor/PageResources.h"
#include "EditorFixtures.h"
#include "MainComponentRig.h"
#include "customdsp/CustomDspNode.h"
#include "hosting/PluginEditorWindow.h"
#include "hosting/PluginHostManager.h"
#include "support/BuildOutputs.h"
#include "support/HeadlessWebView.h"
#include "support/MessagePump.h"
#include "support/SulvoEngineProbe.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pelun::sulvo::test
{
namespace
{

// Drives the bridge from a real browser, with the server running in this process. Each test
// prepares a bundle and a view or a whole rig, starts a driver script on the page's address and
// serves until the script ends. The script reports tagged lines such as "ECHO ...", which are
// compared with the expected text before the C++ side's own state is checked. Where C++ has to act
// midway, the test serves until a named line, acts, emits an event to the page and then serves to
// the end.
TEST (BridgePageBrowser, TheTestPageDrivesNativesAndEventsAndOtherOriginsCannot)
{
    BundleWithRepositoryPage bundle;
    ASSERT_TRUE (bundle.linked);
    PageResourceProvider resources { {}, bundle.binary() };

    // The natives capture these by reference, so they are declared before the view that holds the
    // lambdas.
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
    const auto start = view.getResourceProviderRoot() + "bridge-test.html?osTheme=dark&isPlugin=1";
    view.goToURL (start);
    ASSERT_EQ (view.navigations.size(), 1u);

    BrowserDriver driver ("drive.mjs", start);
    ASSERT_TRUE (driver.hasStarted()) << "node is missing: scripts/setup.sh installs it";

    driver.serveUntil ("READY");
    // Serving can stop without this line, for instance when there is no browser; the event is then
    // left out and the checks below report why.
    if (driver.has ("READY"))
    {
        // The page's answer came over its event stream, so the stream is open: events reach it.
        auto* change = new juce::DynamicObject();
        change->setProperty ("paramId", "bpm");
        change->setProperty ("value", 120);
        view.emitEventIfBrowserIsVisible ("hostParamChanged", juce::var (change));
    }
    driver.serveToTheEnd();
    // Comes before the expectations, since without a browser none of the expected lines would
    // exist.
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (driver.missingBrowser());

    EXPECT_EQ (driver.exitCode(), 0u) << driver.allLines();
    EXPECT_EQ (ready, 1);
    // Compared as JSON text, so the order in which the properties were set above matters.
    EXPECT_EQ (driver.line ("EVENT"), "EVENT hostParamChanged {\"paramId\":\"bpm\",\"value\":120}");
    EXPECT_EQ (driver.line ("ECHO"), "ECHO [1,\"two\",{\"three\":3}]");
    // The foreign page has to have finished its attempt; otherwise the single echo counted below
    // would prove nothing about it.
    EXPECT_TRUE (driver.line ("FOREIGN").startsWith ("FOREIGN done")) << driver.allLines();
    EXPECT_EQ (echoes, 1) << "a page of another origin reached a native";
    EXPECT_TRUE (driver.has ("DONE")) << driver.allLines();
}

//==============================================================================================
struct PageBuild { bool fx; };

// GoogleTest finds this by argument lookup and names the build in its output instead of dumping
// the struct's bytes.
void PrintTo (const PageBuild& b, std::ostream* os) { *os << (b.fx ? "effect" : "instrument"); }

class PageNativesBrowser : public ::testing::TestWithParam<PageBuild> {};

TEST_P (PageNativesBrowser, APageSendsAPatchPlaysItAndDrivesTheHarmonyEngine)
{
    const auto fx = GetParam().fx;
    BundleWithRepositoryPage bundle;
    ASSERT_TRUE (bundle.linked);
    MainComponentRig rig (fx, true, bundle.binary());
    // Declared after the rig, so it is destroyed before the engine it refers to.
    HostAudioThread audio (rig.engine);
    ASSERT_EQ (rig.view->navigations.size(), 1u);

    BrowserDriver driver ("drive-natives.mjs", bridgeTestPage (rig.view->navigations[0]));
    ASSERT_TRUE (driver.hasStarted()) << "node is missing: scripts/setup.sh installs it";
    driver.serveToTheEnd();
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (driver.missingBrowser());

    EXPECT_EQ (driver.exitCode(), 0u) << driver.allLines();
    EXPECT_EQ (driver.line ("HOST"), fx ? R"(HOST {"isPlugin":true,"isFx":true} isFx=1)" : R"(HOST {"isPlugin":true,"isFx":false} isFx=null)");
    EXPECT_EQ (driver.line ("CALLS"), "CALLS synced=true bpm=132 playing=true");
    EXPECT_TRUE (driver.line ("HARMONY").startsWith ("HARMONY chords=")) << driver.allLines();
    // A count of zero and a missing last value would both pass the prefix check above, so each is
    // ruled out by itself.
    EXPECT_FALSE (driver.line ("HARMONY").startsWith ("HARMONY chords=0")) << driver.allLines();
    EXPECT_FALSE (driver.line ("HARMONY").endsWith ("undefined")) << driver.allLines();
    // Reads the text between the key and the next space: from "METER levels=2 max=0.5" the key
    // "max=" gives 0.5. A missing line or key reads as 0, which fails each comparison below.
    const auto number = [&] (const char* prefix, const char* key)
    {
        return driver.line (prefix).fromFirstOccurrenceOf (key, false, false).upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
    };
    EXPECT_GT (number ("TRANSPORT", "to="), number ("TRANSPORT", "from=")) << driver.allLines();
    EXPECT_GT (number ("METER", "max="), 0.01) << driver.allLines();
    EXPECT_GE (number ("METER", "levels="), 2.0) << driver.allLines();
    EXPECT_TRUE (driver.has ("DONE")) << driver.allLines();

    // What the page did is the engine's state now.
    EXPECT_EQ (SulvoEngineProbe (rig.engine).getModules().size(), 2u);
    EXPECT_EQ (rig.engine.getContext().bpm.load(), 132.0);
    EXPECT_TRUE (rig.engine.getContext().playing.load());
}

INSTANTIATE_TEST_SUITE_P (Builds, PageNativesBrowser, ::testing::Values (PageBuild { false }, PageBuild { true }));

//==============================================================================================
/** The project's test plug-in as the release tree builds it; a folder that does not exist elsewhere. */
juce::File plainGainVst3()
{
    const auto artefacts = buildTree().getChildFile ("tests/fixtures/gain-plugin/PlainGain_artefacts");
    // One folder per build configuration; the first that holds the bundle wins. If there is none,
    // the path returned at the end does not exist, and the caller's isDirectory check turns that
    // into a skip.
    for (const auto& config : artefacts.findChildFiles (juce::File::findDirectories, false))
        if (const auto bundle = config.getChildFile ("VST3/Plain Gain.vst3"); bundle.isDirectory())
            return bundle;
    return artefacts.getChildFile ("none/Plain Gain.vst3");
}

TEST (PluginNativesBrowserDisplay, ThePageScansLoadsAndDrivesTheTestPluginAndCompilesAScript)
{
    SULVO_REQUIRE_VIRTUAL_DISPLAY();
    const auto gain = plainGainVst3();
    if (! builtTool ("sulvo-scan").existsAsFile() || ! gain.isDirectory())
        GTEST_SKIP() << "sulvo-scan or the test plug-in is not built (the plug-ins are built in the release tree)";

    BundleWithRepositoryPage bundle;
    ASSERT_TRUE (bundle.linked);
    // The page scans through a manager that knows only the test plug-in and the real scanner; it
    // keeps its cache where the engine's manager keeps its own.
    std::unique_ptr<PluginHostManager> scanHost;
    // The rig needs the manager's getter, while the manager needs the rig's data folder. The
    // lambda breaks the circle: it captures the still empty pointer by reference and must not be
    // called until the next statement fills it.
    MainComponentRig rig (false, true, bundle.binary(), nullptr, builtinModuleTypes(),
                          [&scanHost]() -> PluginHostManager& { return *scanHost; });
    scanHost = std::make_unique<PluginHostManager> (PluginHostManager::Setup {
        .dataDir = rig.engine.getPluginHostManager().getAppDataDir(), .scanner = builtTool ("sulvo-scan"),
        .findTargets = [gain] (bool) { return std::vector<ScanTarget> { { "VST3", gain.getFullPathName() } }; } });
    HostAudioThread audio (rig.engine);
    ASSERT_EQ (rig.view->navigations.size(), 1u);

    BrowserDriver driver ("drive-plugins.mjs", bridgeTestPage (rig.view->navigations[0]));
    ASSERT_TRUE (driver.hasStarted()) << "node is missing: scripts/setup.sh installs it";
    driver.serveUntil ("SCANNED");
    if (driver.has ("SCANNED"))
    {
        // In the product the page and the engine share one manager: here the engine's reads the
        // cache that the scan wrote.
        rig.engine.getPluginHostManager().loadCachedPlugins();
        // Sent after the cache is loaded, so the engine's manager already knows the plug-in when
        // the page hears of it.
        rig.view->emitEventIfBrowserIsVisible ("testHostListShared", true);
    }
    driver.serveToTheEnd();
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (driver.missingBrowser());

    EXPECT_EQ (driver.exitCode(), 0u) << driver.allLines();
    // The trailing space keeps this prefix from matching the "SCANNED" line.
    EXPECT_EQ (driver.line ("SCAN "), "SCAN started=true");
    EXPECT_EQ (driver.line ("SCANNED"), "SCANNED count=1 refresh=true listed=1 found=true");
    // The VST3 wrapper adds its bypass parameter after the plug-in's own.
    EXPECT_EQ (driver.line ("LOADED"), "LOADED Plain Gain VST3 params=2") << driver.allLines();
    EXPECT_EQ (driver.line ("EDITOR"), R"(EDITOR {"ok":true})");
    EXPECT_TRUE (driver.line ("PARAM").startsWith ("PARAM set=true mapped=true learning=true state=")) << driver.allLines();
    EXPECT_FALSE (driver.line ("PARAM").endsWith ("state=0")) << driver.allLines();
    EXPECT_EQ (driver.line ("COMPILED"), "COMPILED ok=true broken=false line=1");
    EXPECT_TRUE (driver.has ("DONE")) << driver.allLines();

    // What the page did is the engine's state now.
    EXPECT_NE (rig.engine.getPluginHostManager().getEditorWindow ("g1"), nullptr);
    auto* hosted = SulvoEngineProbe (rig.engine).getPatchSync().processorOf ("g1");
    ASSERT_NE (hosted, nullptr);
    // Index 0 is the plug-in's own parameter, as the wrapper's bypass comes after it. The
    // tolerance allows for float rounding on the way from the page.
    EXPECT_NEAR (hosted->getParameters()[0]->getValue(), 0.25f, 1e-6f);
    for (const auto& m : SulvoEngineProbe (rig.engine).getModules())
        if (m.id == "g1")
        {
            EXPECT_EQ (m.pluginMappedParams, std::vector<int> { 0 });
        }
    const auto& nodes = SulvoEngineProbe (rig.engine).getModuleNodes();
    ASSERT_EQ (nodes.count ("s1"), 1u);
    // The cast is to a reference, so a node of another kind throws and fails the test. The script
    // must match to the last newline.
    EXPECT_EQ (dynamic_cast<CustomDspNode&> (*nodes.at ("s1")->getProcessor()).getScript(), "// @name Half\nout = inL * 0.5;\n");
}

} // namespace
} // namespace pelun::sulvo::test
