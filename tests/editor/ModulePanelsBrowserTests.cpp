// The module panels on a real page against a real engine: the harmony panel generates, the script
// panel shows a compile error's line and the script's labels as text, a drum pad hit moves its meter,
// and the deck panel turns an upload and a picked file into tracks.
#include "BrowserDriver.h"
#include "EditorFixtures.h"
#include "MainComponentRig.h"

#include "AudioNativesPatch.h"
#include "support/SulvoEngineProbe.h"
#include "support/VirtualDisplay.h"

namespace pelun::sulvo::test
{
namespace
{

const juce::String kLabelledScript = "// @name Level\n// @type fx\n// @param p1 \"<img src=x onerror=alert(1)>\" 50%\n"
                                     "outL = inL * p1;\noutR = inR * p1;\n";

const ModuleDesc* moduleWithId (const std::vector<ModuleDesc>& modules, const char* id)
{
    const auto found = std::find_if (modules.begin(), modules.end(), [id] (const auto& m) { return m.id == id; });
    return found == modules.end() ? nullptr : &*found;
}

/** The served page over a prepared engine, with an audio file where the open dialogs point. */
struct PanelPageRig
{
    PanelPageRig()
    {
        const auto wav = stereoToneWav (48000.0, 9600);
        ready = bundle.linked && wavFile.getParentDirectory().createDirectory()
                && wavFile.replaceWithData (wav.getData(), wav.getSize());
        rig.engine.prepareForHost (48000.0, 512);
        ready = ready && rig.view->navigations.size() == 1;
    }

    const juce::String& startAddress() const { return rig.view->navigations[0]; }

    BundleWithRepositoryPage bundle;
    juce::File wavFile = bundle.folder.root.getChildFile ("Music/loop.wav");
    MainComponentRig rig { false, true, bundle.binary() };
    bool ready = false;
};

TEST (ModulePanelsBrowser, PanelsDriveHarmonyScriptsDrumsAndDeck)
{
    PanelPageRig page;
    ASSERT_TRUE (page.ready);
    auto& rig = page.rig;
    const auto& wavFile = page.wavFile;
    BrowserDriver driver ("drive-module-panels.mjs", page.startAddress(), { wavFile.getFullPathName() });
    ASSERT_TRUE (driver.hasStarted()) << "node is missing: scripts/setup.sh installs it";

    // The dialog the deck opens is answered with the file; after the pad hit the engine renders
    // a few blocks and the page gets the telemetry that follows.
    bool telemetrySent = false;
    driver.serveToTheEnd ([&]
    {
        if (rig.dialogs->isOpen())
            rig.dialogs->close ({ wavFile });
        if (! telemetrySent && driver.has ("HIT"))
        {
            telemetrySent = true;
            for (int block = 0; block < 4; ++block)
            {
                juce::AudioBuffer<float> buffer (2, 512);
                buffer.clear();
                juce::MidiBuffer midi;
                rig.engine.processHostBlock (buffer, midi, nullptr);
            }
            rig.view->emitEventIfBrowserIsVisible ("telemetry", rig.engine.buildTelemetryVar());
        }
    });
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (driver.missingBrowser());
    EXPECT_EQ (driver.exitCode(), 0u) << driver.allLines();
    ASSERT_TRUE (driver.has ("DONE")) << driver.allLines();
    const auto after = [&driver] (const char* step) { return driver.line (step).fromFirstOccurrenceOf (" ", false, false); };

    // The panel shows the progression the engine holds.
    const auto state = rig.engine.harmonyGetState();
    juce::StringArray engineNames;
    for (const auto& chord : *state["chords"].getArray())
        engineNames.add (chord["name"].toString());
    const auto shown = juce::JSON::parse (after ("HARMONY"));
    ASSERT_TRUE (shown.isArray());
    juce::StringArray shownNames;
    for (const auto& name : *shown.getArray())
        shownNames.add (name.toString());
    EXPECT_GT (shownNames.size(), 0);
    EXPECT_EQ (shownNames, engineNames);

    // The error names the broken third line; only the script that compiled reached the patch.
    EXPECT_EQ (after ("ERROR-LINE"), "3");
    EXPECT_TRUE (after ("MESSAGE").startsWith ("Line 3: ")) << after ("MESSAGE");
    const auto* script = moduleWithId (SulvoEngineProbe (rig.engine).getModules(), "s");
    ASSERT_NE (script, nullptr);
    EXPECT_EQ (script->customDspCode, kLabelledScript);
    // The label as the compiler gives it, markup characters and all, is the knob's text.
    const auto label = rig.engine.compileCustomDsp ("", kLabelledScript)["params"][0]["label"].toString();
    EXPECT_TRUE (label.startsWith ("<")) << label;
    EXPECT_EQ (after ("LABEL"), label);
    EXPECT_EQ (after ("PANEL-IMAGES"), "0");

    EXPECT_GT (after ("METER").getDoubleValue(), 0.0);

    // Both tracks play their file: the upload from the library's samples, the pick from its place.
    const auto tracks = juce::JSON::parse (after ("DECK"));
    ASSERT_TRUE (tracks.isArray());
    ASSERT_EQ (tracks.size(), 2) << driver.allLines();
    EXPECT_EQ (juce::File (tracks[0]["filePath"].toString()).getParentDirectory(), rig.userData.library().getChildFile ("Samples"));
    EXPECT_EQ (tracks[1]["filePath"], juce::var (wavFile.getFullPathName()));
    auto& deck = dynamic_cast<AudioDeckNode&> (*SulvoEngineProbe (rig.engine).getModuleNodes().at ("k")->getProcessor());
    const auto deckTracks = deck.copyTracks();
    ASSERT_EQ (deckTracks.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ (deckTracks[i].filePath, tracks[(int) i]["filePath"].toString());
        EXPECT_NE (deckTracks[i].buffer, nullptr);
    }
}

TEST (ModulePanelsBrowser, TheModuleTourUsesEveryNativeOfThePanels)
{
    PanelPageRig page;
    ASSERT_TRUE (page.ready);
    auto& rig = page.rig;
    const auto& wavFile = page.wavFile;
    BrowserDriver driver ("drive-module-tour.mjs", page.startAddress());
    ASSERT_TRUE (driver.hasStarted()) << "node is missing: scripts/setup.sh installs it";
    driver.serveToTheEnd ([&]
    {
        if (rig.dialogs->isOpen())
            rig.dialogs->close ({ wavFile });
    });
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (driver.missingBrowser());
    EXPECT_EQ (driver.exitCode(), 0u) << driver.allLines();
    ASSERT_TRUE (driver.has ("DONE")) << driver.allLines();

    const auto called = juce::StringArray::fromTokens (driver.line ("CALLED").fromFirstOccurrenceOf (" ", false, false), ",", {});
    for (const auto* native : { "setChord", "harmonyGetState", "harmonyGenerate", "harmonyMutate", "harmonyRerollSlot",
                                "harmonyDeleteSlot", "harmonyToggleLock", "harmonyEditSlot", "harmonyAuditionSlot",
                                "harmonyUpdateConfig", "harmonyRestoreState", "applyMorphBatch", "armMidiCcLearn",
                                "cancelMidiCcLearn", "setMidiCcMappings", "triggerMidiNote", "triggerTestGuitar",
                                "triggerDrumPad", "triggerAdsr", "compileCustomDsp", "pickDrumPadSample",
                                "loadDrumPadSampleBase64", "clearDrumPadSample", "removeDrumPadSampleSlot",
                                "pickAudioFileForDeck", "pickMultipleAudioFilesForDeck", "loadAudioPathIntoDeck",
                                "loadAudioFileBase64ForDeck", "retriggerDeckTrack", "scrubDeckTrack", "setParam" })
        EXPECT_TRUE (called.contains (native)) << native << " was not called: " << driver.line ("CALLED");

    // What the tour asked for is what the engine holds.
    const auto& modules = SulvoEngineProbe (rig.engine).getModules();
    const auto deck = std::find_if (modules.begin(), modules.end(), [] (const auto& m) { return m.type == "player"; });
    ASSERT_NE (deck, modules.end());
    ASSERT_EQ (deck->tracks.size(), 2u);
    EXPECT_EQ (deck->tracks[0].filePath, wavFile.getFullPathName());
    EXPECT_FLOAT_EQ (deck->tracks[0].pan, 0.5f);
}

TEST (ModulePanelsBrowser, CallsReachTheEngineInTheOrderThePageMadeThem)
{
    BundleWithRepositoryPage bundle;
    ASSERT_TRUE (bundle.linked);
    MainComponentRig rig (false, true, bundle.binary());
    ASSERT_EQ (rig.view->navigations.size(), 1u);
    BrowserDriver driver ("drive-call-order.mjs", rig.view->navigations[0]);
    ASSERT_TRUE (driver.hasStarted()) << "node is missing: scripts/setup.sh installs it";
    driver.serveToTheEnd();
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (driver.missingBrowser());
    ASSERT_TRUE (driver.has ("SENT")) << driver.allLines();

    // Sixty tempo changes sent together: each answer is the tempo its own call set, and the last one stays.
    const auto answers = juce::JSON::parse (driver.line ("ANSWERS").fromFirstOccurrenceOf (" ", false, false));
    ASSERT_EQ (answers.size(), 60);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ ((double) answers[i], 50.0 + i) << i;
    EXPECT_EQ (rig.engine.getContext().bpm.load(), 109.0);
}

} // namespace
} // namespace pelun::sulvo::test
