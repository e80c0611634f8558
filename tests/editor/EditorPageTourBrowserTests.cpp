// The page that ships, toured in headless chromium against a real engine through the loopback
// bridge. The test plays the host: its audio thread, the file dialogs, a plug-in whose name holds
// markup, a library with a pack whose name holds markup, and the host's own events.
#include "BrowserDriver.h"
#include "EditorFixtures.h"
#include "MainComponentRig.h"

#include "hosting/PluginHostManager.h"
#include "update/UpdateService.h"
#include "support/AudioFixtures.h"
#include "support/FakePluginFormat.h"
#include "support/VirtualDisplay.h"

#include <set>
#include <tuple>

namespace pelun::sulvo::test
{
namespace
{

const juce::String kMarkupPluginName = "<b>Bold</b> Echo <img src=x onerror=alert(1)>";
const juce::String kMarkupPackName = "<img src=x onerror=alert(2)><b>Dusk</b>";

juce::var tourJson (const char* text) { return juce::JSON::parse (juce::String::fromUTF8 (text)); }

/** The library the tour starts from: a patch that sounds (a poly into the master, a deck whose
    track plays a file, an empty plug-in module), one global mapping and two packs. */
void writeTourLibrary (const juce::File& library, const juce::File& trackAudio)
{
    auto tone = tourJson (R"({ "modules": [ { "id": "p1", "type": "poly", "x": 40, "y": 40, "params": {} },
                                        { "id": "m1", "type": "master", "x": 400, "y": 40, "params": {} },
                                        { "id": "k1", "type": "player", "x": 40, "y": 240, "params": {}, "tracks": [ { "id": "t1", "filePath": "" } ] },
                                        { "id": "g1", "type": "plugin", "x": 400, "y": 240, "params": {} } ],
                           "cables": [ { "id": "c1", "kind": "audio", "fromAct": "p1", "toAct": "m1" } ] })");
    ASSERT_TRUE (library.createDirectory());
    tone["modules"][2]["tracks"][0].getDynamicObject()->setProperty ("filePath", trackAudio.getFullPathName());
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("id", "tone");
    entry->setProperty ("name", "Tour tone");
    entry->setProperty ("patch", tone);
    ASSERT_TRUE (library.getChildFile ("SavedPatches.json").replaceWithText (juce::JSON::toString (juce::Array<juce::var> { juce::var (entry) })));
    ASSERT_TRUE (library.getChildFile ("LastSession.json").replaceWithText (R"({"modules":[{"id":"s1","type":"drone"}],"cables":[]})"));
    ASSERT_TRUE (library.getChildFile ("MidiMappings.json").replaceWithText (R"([{"cc":7,"channel":0,"actId":"p1","paramId":"cutoff"}])"));

    for (const auto& [slug, name] : { std::pair { "dusk", kMarkupPackName }, std::pair { "spare", juce::String ("Spare") } })
    {
        auto* manifest = new juce::DynamicObject();
        manifest->setProperty ("id", slug);
        manifest->setProperty ("name", name);
        manifest->setProperty ("version", "1.0.0");
        const auto folder = library.getChildFile ("Packs").getChildFile (slug);
        ASSERT_TRUE (folder.getChildFile ("Patches").createDirectory());
        ASSERT_TRUE (folder.getChildFile ("pack.json").replaceWithText (juce::JSON::toString (juce::var (manifest), true)));
        ASSERT_TRUE (folder.getChildFile ("Patches/one.json").replaceWithText (R"({"name":"Pack patch","modules":[],"cables":[]})"));
    }
}

juce::String tourValueOf (BrowserDriver& driver, const char* prefix)
{
    return driver.line (prefix).fromFirstOccurrenceOf (" ", false, false);
}

TEST (EditorPageTourBrowser, BuildsPlaysSavesAndExchangesAPatchAndUsesEveryNativeAndEvent)
{
    SULVO_REQUIRE_VIRTUAL_DISPLAY();   // the tour opens a hosted plug-in's window
    BundleWithRepositoryPage bundle;
    ASSERT_TRUE (bundle.linked);
    // The page lists and scans through a manager without a scanner, so the scan ends at once and
    // keeps the list; the engine's own manager loads. Both know the one plug-in.
    std::unique_ptr<PluginHostManager> listHost;
    MainComponentRig rig (false, true, bundle.binary(), nullptr, builtinModuleTypes(),
                          [&listHost]() -> PluginHostManager& { return *listHost; });
    listHost = std::make_unique<PluginHostManager> (PluginHostManager::Setup {
        .dataDir = rig.engine.getPluginHostManager().getAppDataDir(), .scanner = rig.userData.home.root.getChildFile ("no-scanner"),
        .findTargets = [] (bool) { return std::vector<ScanTarget>(); } });
    const auto trackAudio = rig.userData.home.write ("Music/loop.wav", wavOf (48000.0, 2, 4800, [] (int c, int i) { return (float) ((i + c) % 40) / 50.0f; }));
    const auto exported = rig.userData.home.root.getChildFile ("Documents/Tour.sulvo");
    ASSERT_TRUE (exported.getParentDirectory().createDirectory());
    ASSERT_NO_FATAL_FAILURE (writeTourLibrary (rig.userData.library(), trackAudio));

    juce::PluginDescription plugin;
    for (auto* host : { listHost.get(), &rig.engine.getPluginHostManager() })
    {
        auto format = std::make_unique<FakePluginFormat> ("VST3");
        plugin = format->add ({ .identifier = "/tour-echo.vst3", .name = kMarkupPluginName, .numParams = 3 });
        host->addFormat (std::move (format));
        host->withKnownList ([&plugin] (auto& known) { return known.addType (plugin); });
    }
    HostAudioThread audio (rig.engine);
    ASSERT_EQ (rig.view->navigations.size(), 1u);

    auto* fixture = new juce::DynamicObject();
    fixture->setProperty ("tonePatch", "Tour tone");
    fixture->setProperty ("sparePack", "Spare");
    fixture->setProperty ("markupPackName", kMarkupPackName);
    fixture->setProperty ("markupPluginName", kMarkupPluginName);
    fixture->setProperty ("pluginId", plugin.createIdentifierString());
    fixture->setProperty ("pluginModule", "g1");
    BrowserDriver driver ("tour.mjs", rig.view->navigations[0], { juce::JSON::toString (juce::var (fixture), true) });
    ASSERT_TRUE (driver.hasStarted()) << "node is missing: scripts/setup.sh installs it";

    // Files that are no patch, or hold a type the page does not know, for the page to refuse or warn of.
    const auto opened = [&rig] (const char* name, const juce::String& text)
    {
        const auto file = rig.userData.home.root.getChildFile ("Documents").getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (text));
        EXPECT_TRUE (rig.component->openExternalSulvoFile (file));
    };
    std::set<juce::String> filesOpened;
    int patchOpenDialogs = 0;

    std::vector<juce::String> titles;
    bool hostEventsSent = false;
    driver.serveToTheEnd ([&]
    {
        // Dialogs are answered as a user would: the patch file goes to one place and comes back
        // from it; the second import picks a copy of it that was cut short.
        if (rig.dialogs->isOpen())
        {
            const auto request = rig.dialogs->shown.back();
            titles.push_back (request.title);
            const bool patchFile = request.filter.contains ("sulvo");
            auto patchChosen = exported;
            if (patchFile && request.mode != FileDialogRequest::Mode::save && ++patchOpenDialogs == 2)
            {
                patchChosen = rig.userData.home.root.getChildFile ("Documents/Cut short.sulvo");
                EXPECT_TRUE (patchChosen.replaceWithText (R"({"modules":[{"id":"p1","type":"poly","x":40,"y":40},{"id":"m1","type":"mas)"));
            }
            const auto chosen = patchFile ? patchChosen
                              : request.mode == FileDialogRequest::Mode::save ? rig.userData.home.root.getChildFile ("Desktop").getChildFile (request.start.getFileName())
                                                                              : trackAudio;
            chosen.getParentDirectory().createDirectory();
            rig.dialogs->close ({ chosen });
        }
        for (const auto& [want, name, text] : { std::tuple { "WANT open-malformed", "Broken patch.sulvo", R"({"modules":"nope","cables":7})" },
                                                std::tuple { "WANT open-garbage", "noise.sulvo", "\x01\x02 ~~ not a patch at all ~~ \x7f" },
                                                std::tuple { "WANT open-unknown", "Warp.sulvo",
                                                             R"({"modules":[{"id":"w1","type":"warpdrive","x":40,"y":400},{"id":"p9","type":"poly"}],"cables":[]})" } })
            if (! filesOpened.contains (want) && driver.has (want))
            {
                filesOpened.insert (want);
                opened (name, text);
            }
        if (! hostEventsSent && driver.has ("WANT host-events"))
        {
            hostEventsSent = true;
            rig.component->notifyHostParamChanged ("spatialIntensity", 0.5f);
            rig.dark = false;
            rig.component->darkModeSettingChanged();
            if (rig.engine.onPluginParamTouched())
                rig.engine.onPluginParamTouched() ("g1", 0, "Param 0", 0.25f, "0.25");
            rig.component->openExternalSulvoFile (exported);
            rig.component->notifyHostStateChanged();
            // Update news: the service's state changes, and the bridge's timer announces it.
            rig.engine.getUpdateService().setAutoCheckUpdates (false);
        }
    });
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (driver.missingBrowser());

    EXPECT_EQ (driver.exitCode(), 0u) << driver.allLines();
    EXPECT_TRUE (driver.has ("DONE")) << driver.allLines();
    EXPECT_FALSE (driver.has ("PAGE-ERROR")) << driver.allLines();
    EXPECT_EQ (driver.line ("STEP-FAILED"), "") << driver.allLines();

    // Played, saved, reloaded: the reloaded patch has the modules the played one had.
    EXPECT_GT (tourValueOf (driver, "METER").getDoubleValue(), 0.001) << driver.allLines();
    EXPECT_EQ (driver.line ("LIBRARY"), "LIBRARY loaded=4 reloaded=4") << driver.allLines();
    // The favourite comes first; a deleted patch is gone and the others stay.
    EXPECT_EQ (driver.line ("SAVED-LIST"), "SAVED-LIST Tour saved,Tour tone") << driver.allLines();
    // The session found at boot is restored, though this session has been written since.
    EXPECT_EQ (driver.line ("SESSION"), "SESSION s1") << driver.allLines();
    // Exported with the deck's audio, imported back into the emptied page.
    EXPECT_EQ (driver.line ("EXPORT"), "EXPORT Exported Tour.sulvo with 1 audio files") << driver.allLines();
    EXPECT_EQ (driver.line ("IMPORT"), "IMPORT Imported a patch") << driver.allLines();
    // The import is one undo step.
    EXPECT_EQ (driver.line ("FILES"), "FILES before=4 after=4 undone=0 redone=4") << driver.allLines();
    // What is not a patch is refused with the file's name, where the page knows it, and the reason;
    // the patch stays as it was. A type the page does not know loads, named in a warning, and undoes.
    EXPECT_EQ (driver.line ("REFUSED open-malformed"), "REFUSED open-malformed: Could not import Broken patch.sulvo: "
                                                       "its \"modules\" is a text, not a list. The patch is unchanged | unchanged=true") << driver.allLines();
    EXPECT_EQ (driver.line ("REFUSED open-garbage"), "REFUSED open-garbage: Could not import noise.sulvo: "
                                                     "its text is not valid JSON (damaged or cut short). The patch is unchanged | unchanged=true") << driver.allLines();
    EXPECT_EQ (driver.line ("REFUSED dialog-truncated"), "REFUSED dialog-truncated: Could not import the chosen file: "
                                                         "its text is not valid JSON (damaged or cut short). The patch is unchanged | unchanged=true") << driver.allLines();
    EXPECT_EQ (driver.line ("UNKNOWN-TYPE"), "UNKNOWN-TYPE Imported Warp.sulvo; unknown module types kept without ports: warpdrive | "
                                             "loaded=w1,p9 box=Unknown type \"warpdrive\": no ports | undone=true") << driver.allLines();
    EXPECT_EQ (driver.line ("PACK-NAME-WIDTH"), "PACK-NAME-WIDTH packs=2 all-visible=true") << driver.allLines();
    EXPECT_EQ (driver.line ("MASTER-HISTORY"), "MASTER-HISTORY moved=true drawn=true") << driver.allLines();
    EXPECT_EQ (driver.line ("UPDATES"), R"x(UPDATES version="Installed v1.1.0 (Build 39)" latest="Not known: the last check did not reach the server")x")
        << driver.allLines();
    EXPECT_EQ (driver.line ("DRAWERS"), "DRAWERS tabs=10 wrong=none after-close=0") << driver.allLines();

    // The patch by hand: Ctrl+Z from the knob just turned, and a refused cable's message until the next edit.
    EXPECT_EQ (driver.line ("CORE-KEYS"), "CORE-KEYS focus=knob-cutoff turned=true undone=true redone=true") << driver.allLines();
    EXPECT_EQ (driver.line ("CORE-REFUSED"), "CORE-REFUSED A harmony output does not fit an audio input") << driver.allLines();
    EXPECT_EQ (driver.line ("CORE-STATUS-AFTER-EDIT"), "CORE-STATUS-AFTER-EDIT \"\"") << driver.allLines();
    // The layout at the smallest editor and the first size.
    EXPECT_EQ (driver.line ("PLACED"), "PLACED next-cell-crossed=true cable-points=0 boxes=none") << driver.allLines();
    EXPECT_EQ (driver.line ("KEYBOARD"), "KEYBOARD 960x620=12/12 1320x840=12/12 held=true/true released=false/false") << driver.allLines();
    EXPECT_EQ (driver.line ("MASTER-IN-REACH"), "MASTER-IN-REACH 960x620=true") << driver.allLines();
    EXPECT_EQ (driver.line ("MIDI-WHY"), "MIDI-WHY none=\"None of the modules has knobs to map: add one that has\" disabled=true | "
                                         "offered=poly-1 \"\" disabled=false | "
                                         "chosen=\"midiin-1 has no knobs to map: choose another module\" disabled=true") << driver.allLines();
    EXPECT_TRUE (driver.line ("TAKE").startsWith ("TAKE Take: ")) << driver.allLines();
    EXPECT_EQ (driver.line ("TAKE-SAVED"), "TAKE-SAVED Saved sulvo-recording.wav") << driver.allLines();
    EXPECT_EQ (driver.line ("RESCUE"), "RESCUE Saved sulvo-rescue-30s.wav") << driver.allLines();
    for (const auto* name : { "sulvo-recording.wav", "sulvo-rescue-30s.wav" })
        EXPECT_GT (rig.userData.home.root.getChildFile ("Desktop").getChildFile (name).getSize(), 44) << name;
    EXPECT_EQ (driver.line ("SENT"), "SENT Sent sulvo-rec.wav to k1") << driver.allLines();
    EXPECT_TRUE (driver.line ("PLUGIN ").startsWith ("PLUGIN Loaded ")) << driver.allLines();

    // Outside names show as text, and no element was made from them.
    EXPECT_EQ (driver.line ("PLUGIN-NAME"), "PLUGIN-NAME true markup-elements=0") << driver.allLines();
    EXPECT_EQ (driver.line ("PACK-NAME"), "PACK-NAME true markup-elements=0") << driver.allLines();

    // The output drawer's settings reached the engine: the tempo as clamped, spatial and transition.
    const auto& context = rig.engine.getContext();
    EXPECT_EQ (context.bpm.load(), 165.0);
    EXPECT_TRUE (context.spatialEnabled.load());
    EXPECT_FLOAT_EQ (context.spatialIntensity.load(), 0.75f);
    EXPECT_FLOAT_EQ (context.transitionMs.load(), 500.0f);

    // What the page did is on disk: the spare pack is gone, the saved patch is in the library.
    EXPECT_FALSE (rig.userData.library().getChildFile ("Packs/spare").exists());
    EXPECT_TRUE (rig.userData.library().getChildFile ("SavedPatches.json").loadFileAsString().contains ("Tour saved"));
    EXPECT_TRUE (exported.existsAsFile());

    EXPECT_EQ (driver.line ("COVERAGE"), "COVERAGE natives=85/85 events=8/8") << driver.line ("UNCALLED") << "\n" << driver.line ("UNHANDLED");
}

} // namespace
} // namespace pelun::sulvo::test
