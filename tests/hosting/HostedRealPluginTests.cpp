// Real plug-ins in "plugin" modules: the project's Plain Gain (VST3 and LV2) and Debian's mda
// DubDelay and JX10 (LV2), found by a scan restricted to them, loaded, heard, mapped and restored.
#include "ScanTestSupport.h"
#include "catalogue/ModuleCatalogue.h"
#include "engine/SulvoEngine.h"
#include "support/AllocationHook.h"
#include "support/BuildOutputs.h"
#include "support/MessagePump.h"
#include "support/PatchFixtures.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/SulvoEngineProbe.h"

#include <cmath>
#include <utility>

namespace pelun::sulvo::test
{
namespace
{
// The scan addresses an LV2 plug-in by its URI and a VST3 one by its path, so only the LV2 targets
// need constants here.
constexpr const char* kDubDelayUri = "http://drobilla.net/plugins/mda/DubDelay";
constexpr const char* kJx10Uri = "http://drobilla.net/plugins/mda/JX10";
constexpr const char* kPlainGainUri = "urn:test-maker:plain-gain";

// Looks through the configuration folders of the build and returns the first one that holds the
// format. The empty File returned otherwise is not a directory, which is how callers learn that
// Plain Gain was not built.
juce::File plainGainFolder (const char* format)
{
    const auto artefacts = buildTree().getChildFile ("tests/fixtures/gain-plugin/PlainGain_artefacts");
    for (const auto& config : artefacts.findChildFiles (juce::File::findDirectories, false))
        if (const auto folder = config.getChildFile (format); folder.isDirectory())
            return folder;
    return {};
}

/** What one scan of the test plug-ins found, shared by the suite: each scan starts a scanner per
    plug-in. */
struct ScannedPlugins
{
    // Serves as the data folder of the scan and holds the substitute home folder, so deleting it
    // removes both.
    juce::File root;
    juce::Array<juce::PluginDescription> found;
    // Empty means that the tests can run. Otherwise it holds the reason, which SetUp reports for
    // every test of the suites.
    juce::String whyNot;
    bool done = false;

    ~ScannedPlugins() { root.deleteRecursively(); }
};

ScannedPlugins& scanned()
{
    // A function-local static lives until the process ends, so the folder outlasts both suites
    // that load plug-ins from it.
    static ScannedPlugins s;
    return s;
}

juce::File homeFolder() { return scanned().root.getChildFile ("home"); }

class RealHostedPlugin : public ::testing::Test
{
public:
    // googletest calls this once for RealHostedPlugin and once for the derived RealHostedEffect
    // suite, both working on the same scanned() data.
    static void SetUpTestSuite()
    {
        auto& s = scanned();
        // The flag is set before any work, so the second suite reuses the first result, and a scan
        // that failed is not tried again.
        if (std::exchange (s.done, true))
            return;
        // Plain Gain is built with the plug-ins (the release tree); mda-lv2 is installed for both trees.
        const auto vst3 = plainGainFolder ("VST3").getChildFile ("Plain Gain.vst3");
        const auto lv2 = plainGainFolder ("LV2");
        if (! builtTool ("sulvo-scan").existsAsFile())
        {
            s.whyNot = "sulvo-scan is not built";
            return;
        }
        if (! juce::File ("/usr/lib/lv2/mda.lv2").isDirectory())
        {
            s.whyNot = "mda-lv2 is not installed (scripts/setup.sh installs it)";
            return;
        }
        // Both formats have to be there, since the scan then expects four plug-ins. With only one
        // of them Plain Gain is left out of the targets altogether.
        const bool plainGainBuilt = vst3.isDirectory() && lv2.isDirectory();

        // The Uuid gives each test process its own folder, so processes running side by side do
        // not delete each other's data.
        s.root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sulvo-real-hosting-" + juce::Uuid().toString());
        // JUCE's LV2 format reads the bundles of ~/.lv2 and /usr/lib/lv2 when it is made; HOME
        // moves the first for this process and the scanners it starts.
        s.root.getChildFile ("home/.lv2").createDirectory();
        if (plainGainBuilt)
        {
            const auto bundle = lv2.getChildFile ("Plain Gain.lv2");
            if (! bundle.copyDirectoryTo (s.root.getChildFile ("home/.lv2").getChildFile (bundle.getFileName())))
            {
                s.whyNot = "could not copy the LV2 bundle";
                return;
            }
        }
        // Set before the manager is made, because the LV2 format reads its folders at that moment.
        // It is declared outside the inner block, so it also covers the wait for the scan threads.
        const ScopedEnvironmentVariable home ("HOME", homeFolder().getFullPathName());
        PluginHostManager::Setup setup;
        setup.dataDir = s.root;
        setup.scanner = builtTool ("sulvo-scan");
        // Supplies a fixed list in place of a search through the system's folders: two targets, or
        // four with Plain Gain. The count checked after the scan must change along with this list.
        setup.findTargets = [vst3, plainGainBuilt] (bool)
        {
            std::vector<ScanTarget> targets { { "LV2", kDubDelayUri }, { "LV2", kJx10Uri } };
            if (plainGainBuilt)
                targets.insert (targets.end(), { { "VST3", vst3.getFullPathName() }, { "LV2", kPlainGainUri } });
            return targets;
        };
        {
            PluginHostManager manager (setup);
            bool finished = false;
            // finished keeps its value once it is true, so a later progress call with done false
            // cannot undo it.
            manager.scanPluginsAsync ([&finished] (const juce::String&, int, bool done) { finished = finished || done; }, false);
            // The result of the wait is not looked at: a scan that did not finish in time shows up
            // as a wrong count further down.
            pumpUntil ([&finished] { return finished; }, 120);
            // The descriptions are copied out here because the manager, and its list with it, ends
            // with this block.
            s.found = manager.withKnownList ([] (const auto& list) { return list.getTypes(); });
        }
        waitForScanThreads();
        if (s.found.size() != (plainGainBuilt ? 4 : 2))
        {
            s.whyNot = "the scan found " + juce::String (s.found.size()) + " of the test plug-ins:";
            for (const auto& d : s.found)
                s.whyNot << " " << d.pluginFormatName << " " << d.name;
        }
    }


protected:
    void SetUp() override
    {
        if (scanned().whyNot.isNotEmpty())
        {
            // On a build server a missing plug-in fails the test, since a skip would go unnoticed
            // there. On a developer's machine it only skips.
            if (isContinuousIntegration())
                FAIL() << scanned().whyNot;
            GTEST_SKIP() << scanned().whyNot;
        }
        // The engine brings its own plug-in host, so HOME has to point at the substitute folder
        // before the engine is made, just as for the scan.
        home = std::make_unique<ScopedEnvironmentVariable> ("HOME", homeFolder().getFullPathName());
        engine = std::make_unique<SulvoEngine> (true, false, builtinModuleTypes());
        // The engine gets the shared scan result in place of whatever its list held, so no test
        // has to scan again and identifiers from idOf can be resolved.
        engine->getPluginHostManager().withKnownList ([] (auto& list)
        {
            list.clear();
            for (const auto& d : scanned().found)
                list.addType (d);
        });
        // render builds its sine for 48000 Hz and its buffer for 512 samples, so the three places
        // must change together.
        engine->prepareForHost (48000.0, 512);
    }

    void TearDown() override
    {
        // The engine goes first, while HOME still points at the folder its plug-ins came from.
        // Draining the queue then runs what it left on the message thread, and only after that is
        // HOME put back. After a skipped SetUp both pointers are null and the resets do nothing.
        engine.reset();
        drainMessageQueue();
        home.reset();
    }

    /** Plain Gain exists only where the plug-ins are built: its cases skip elsewhere. */
    static bool isBuiltHere (const juce::String& name)
    {
        return name != "Plain Gain" || plainGainFolder ("VST3").isDirectory();
    }

    // Name and format are both compared because Plain Gain is in the list twice, once per format.
    // The result is empty when the scan holds no such pair.
    static juce::String idOf (const juce::String& name, const juce::String& format)
    {
        for (const auto& d : scanned().found)
            if (d.name == name && d.pluginFormatName == format)
                return d.createIdentifierString();
        return {};
    }

    static bool isContinuousIntegration() { return juce::SystemStats::getEnvironmentVariable ("CI", {}).isNotEmpty(); }

    void syncAndLoad (const std::vector<ModuleDesc>& mods, const std::vector<CableDesc>& cables)
    {
        // The two lists describe the whole patch and not a change to it, so an empty pair clears
        // it.
        engine->syncModulesAndCables (mods, cables, false);
        // Plug-ins load through the message queue, which has to be pumped here. An empty loading
        // list does not mean success: a plug-in that failed is no longer loading either, so tests
        // check processorOf or getErrors afterwards.
        pumpMessagesUntil ([this] { return engine->getHostedPlugins().getLoading().empty(); });
    }

    /** RMS of the output's left channel over the last of blocks, a 440 Hz sine of amp on the input. */
    float render (int blocks, float amp, juce::MidiBuffer* firstBlockMidi = nullptr)
    {
        auto& buffer = block;
        float rms = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 512; ++i)
            {
                // phase counts samples across blocks and across calls, so the sine runs on without
                // a jump that could be heard as a click and disturb the level.
                const auto v = amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (phase++) / 48000.0);
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            // Clearing keeps the reserved storage, so adding the events again needs no heap on the
            // audio thread.
            midiBlock.clear();
            // The events go into the first block only. A length of -1 takes them up to the end of
            // the source buffer.
            if (b == 0 && firstBlockMidi != nullptr)
                midiBlock.addEvents (*firstBlockMidi, 0, -1, 0);
            engine->processHostBlock (buffer, midiBlock, nullptr);
            // Overwritten in each pass, so the caller gets the level of the last block, after
            // parameter changes and note attacks have had the earlier blocks to settle.
            rms = buffer.getRMSLevel (0, 0, 512);
        }
        return rms;
    }

    // An empty state text means that the plug-in starts with its defaults.
    static ModuleDesc hosted (const char* id, const juce::String& pluginId, const juce::String& state = {})
    {
        ModuleDesc m = mod (id, "plugin");
        m.pluginId = pluginId;
        m.pluginStateBase64 = state;
        return m;
    }

    // Made here: render runs on a flagged audio thread too.
    juce::AudioBuffer<float> block { 2, 512 };
    // The room is reserved when the fixture is made, so that addEvents does not have to grow the
    // buffer while heap use is being counted.
    juce::MidiBuffer midiBlock = []
    {
        juce::MidiBuffer m;
        m.ensureSize (4096);
        return m;
    }();
    // Declared before the engine so that it is destroyed after it, the same order as in TearDown.
    std::unique_ptr<ScopedEnvironmentVariable> home;
    std::unique_ptr<SulvoEngine> engine;
    juce::int64 phase = 0;
};

// levelParam is an index into the host's parameter list and not a property of the plug-in alone:
// Plain Gain's level is 0 as VST3 but 1 as LV2. Values are normalised to 0..1.
struct GainCase
{
    const char* label;
    const char* name;
    const char* format;
    int levelParam;          // the parameter that scales the sound
    float quieter;           // its value for the quieter take
};

class RealHostedEffect : public RealHostedPlugin, public ::testing::WithParamInterface<GainCase>
{
protected:
    void SetUp() override
    {
        RealHostedPlugin::SetUp();
        // GTEST_SKIP and FAIL in the base SetUp return only from that function, so its outcome has
        // to be asked for here before this one adds a skip of its own.
        if (! IsSkipped() && ! HasFatalFailure() && ! isBuiltHere (GetParam().name))
            GTEST_SKIP() << GetParam().name << " is built with the plug-ins only";
    }
};

TEST_P (RealHostedEffect, PassesAndScalesTheSoundBetweenAudioInAndMaster)
{
    const auto& c = GetParam();
    const auto id = idOf (c.name, c.format);
    ASSERT_TRUE (id.isNotEmpty());
    syncAndLoad ({ mod ("in", "audioin"), hosted ("fx", id), mod ("out", "master") },
                 { audio ("in", "fx"), audio ("fx", "out") });
    ASSERT_NE (SulvoEngineProbe (*engine).getPatchSync().processorOf ("fx"), nullptr) << engine->getHostedPlugins().getErrors().begin()->second;

    // 40 blocks of 512 samples are about 0.43 seconds. The input's RMS is 0.1 / sqrt(2), about
    // 0.071, so the limit of 0.01 leaves room for a plug-in whose default setting lowers the
    // level.
    const auto loud = render (40, 0.1f);
    EXPECT_GT (loud, 0.01f);
    EXPECT_TRUE (engine->setPluginParam ("fx", c.levelParam, c.quieter));
    const auto quiet = render (40, 0.1f);
    // The second take runs as long as the first and only its last block counts, so sound from
    // before the change has time to fade.
    EXPECT_LT (quiet, loud * 0.75f);
    EXPECT_TRUE (std::isfinite (quiet));
}

TEST_P (RealHostedEffect, RoundTripsItsStateThroughThePatchsBase64)
{
    const auto& c = GetParam();
    const auto id = idOf (c.name, c.format);
    syncAndLoad ({ hosted ("a", id) }, {});
    ASSERT_TRUE (engine->setPluginParam ("a", c.levelParam, c.quieter));
    render (2, 0.0f);   // JUCE's LV2 host hands a parameter to the plug-in's port in its next block
    const auto state = engine->getPluginStateBase64 ("a");
    ASSERT_TRUE (state.isNotEmpty());
    // Decoded with juce::Base64 because MemoryBlock's own text encoding in JUCE is a different
    // format, which other programs could not read.
    juce::MemoryOutputStream decoded;
    EXPECT_TRUE (juce::Base64::convertFromBase64 (decoded, state)) << "standard Base64";

    // "b" is a new instance that can know the value only from the text, while "a" stays in the
    // patch beside it.
    syncAndLoad ({ hosted ("a", id), hosted ("b", id, state) }, {});
    auto* restored = SulvoEngineProbe (*engine).getPatchSync().processorOf ("b");
    ASSERT_NE (restored, nullptr);
    render (2, 0.0f);   // a JUCE LV2 plug-in reports its restored parameters from its next block
    EXPECT_NEAR (restored->getParameters()[c.levelParam]->getValue(), c.quieter, 0.01f);
}

TEST_P (RealHostedEffect, FollowsAMappedKnob)
{
    const auto& c = GetParam();
    syncAndLoad ({ hosted ("fx", idOf (c.name, c.format)) }, {});
    // Mapped parameters are addressed by their position in this list, so the first one becomes
    // "p0", whatever its index in the plug-in.
    ASSERT_TRUE (engine->setPluginMappedParams ("fx", { c.levelParam }));
    engine->updateModuleParam ("fx", "p0", 0.25f);
    auto* plugin = SulvoEngineProbe (*engine).getPatchSync().processorOf ("fx");
    ASSERT_NE (plugin, nullptr);
    EXPECT_NEAR (plugin->getParameters()[c.levelParam]->getValue(), 0.25f, 0.01f);
    // Telemetry lists the values of the mapped parameters per module, so one mapping gives exactly
    // one entry.
    const auto values = engine->buildTelemetryVar()["pluginValues"]["fx"];
    ASSERT_EQ (values.size(), 1);
    EXPECT_NEAR ((float) values[0]["val"], 0.25f, 0.01f);
}

TEST_P (RealHostedEffect, FollowsTheModulationOfAMappedKnob)
{
    const auto& c = GetParam();
    auto macros = mod ("mac", "macros").knob ("tension", 1.0f);   // a steady 0.9
    auto target = cable ("mod", "mac", "fx");
    target.toParam = "p0";
    target.depth = 0.2f;
    auto fx = hosted ("fx", idOf (c.name, c.format));
    // Here the mapping and the knob's base value arrive with the patch and not through later
    // calls, so loading has to apply them too.
    fx.pluginMappedParams = { c.levelParam };
    fx.params["p0"] = 0.25f;
    syncAndLoad ({ macros, fx }, { target });
    // Modulation reaches the plug-in on the control-rate tick. No audio block is rendered in this
    // test.
    engine->tickControlRate (1.0f / 60.0f);
    auto* plugin = SulvoEngineProbe (*engine).getPatchSync().processorOf ("fx");
    ASSERT_NE (plugin, nullptr);
    // The base stays 0.25 and the modulation adds source times depth: 0.25 + 0.9 * 0.2 = 0.43.
    EXPECT_NEAR (plugin->getParameters()[c.levelParam]->getValue(), 0.25f + 0.9f * 0.2f, 0.01f);
}

INSTANTIATE_TEST_SUITE_P (Plugins, RealHostedEffect, ::testing::Values (
    GainCase { "PlainGainVst3", "Plain Gain", "VST3", 0, 0.3f },
    // JUCE's LV2 host puts the plug-in's "enabled" port first, as "Bypass".
    GainCase { "PlainGainLv2", "Plain Gain", "LV2", 1, 0.3f },
    GainCase { "MdaDubDelay", "MDA DubDelay", "LV2", 6, 0.1f }),
    [] (const auto& info) { return std::string (info.param.label); });

/** Texts as a patch may carry them: mostly Base64's alphabet, now and then anything. */
juce::String randomStateText (juce::Random& random)
{
    static const juce::String alphabet ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=");
    juce::String text;
    // Lengths run from 0 to 199, so an empty text can occur as well.
    const auto length = random.nextInt (200);
    // About one character in ten comes from 1..0x2fff. Zero is left out because it would end the
    // string early.
    for (int i = 0; i < length; ++i)
        text += random.nextInt (10) == 0 ? (juce::juce_wchar) (1 + random.nextInt (0x2fff))
                                         : alphabet[random.nextInt (alphabet.length())];
    return text;
}

/** Valid Base64 of random bytes, sometimes starting as the plug-in's own state does. */
juce::String randomStateBlob (juce::Random& random, const juce::MemoryBlock& realState)
{
    juce::MemoryBlock blob;
    // nextInt gives 0 to size - 1, so the copied part is a real state cut short and not a complete
    // one. It needs a positive bound, hence the size check.
    if (random.nextBool() && realState.getSize() > 0)
        blob.append (realState.getData(), (size_t) random.nextInt ((int) realState.getSize()));
    const auto extra = random.nextInt (300);
    for (int i = 0; i < extra; ++i)
    {
        const auto byte = (char) random.nextInt (256);
        blob.append (&byte, 1);
    }
    // This text decodes without error, so the random bytes get past the Base64 step, unlike most
    // of what randomStateText can produce.
    return juce::Base64::toBase64 (blob.getData(), blob.getSize());
}

TEST_P (RealHostedEffect, RandomStatesNeverCrashAndATextThatDoesNotDecodeKeepsTheDefaults)
{
    const auto& c = GetParam();
    const auto id = idOf (c.name, c.format);
    syncAndLoad ({ hosted ("ref", id) }, {});
    // The reference instance has had no state or parameter set, so it supplies both a genuine
    // state to cut up and the default level to compare with.
    juce::MemoryBlock realState;
    SulvoEngineProbe (*engine).getPatchSync().processorOf ("ref")->getStateInformation (realState);
    const auto defaultLevel = SulvoEngineProbe (*engine).getPatchSync().processorOf ("ref")->getParameters()[c.levelParam]->getValue();

    // The fixed seed makes a failing text come up again in the next run.
    juce::Random random (51);
    for (int round = 0; round < 4; ++round)
    {
        std::vector<ModuleDesc> patch;
        std::vector<juce::String> texts;
        for (int i = 0; i < 8; ++i)
        {
            // Even modules get arbitrary text and odd ones valid Base64, so both kinds are loaded
            // side by side in one patch.
            texts.push_back (i % 2 == 0 ? randomStateText (random) : randomStateBlob (random, realState));
            patch.push_back (hosted (juce::String ("m" + juce::String (i)).toRawUTF8(), id, texts.back()));
        }
        syncAndLoad (patch, {});
        render (2, 0.1f);
        for (int i = 0; i < 8; ++i)
        {
            auto* plugin = SulvoEngineProbe (*engine).getPatchSync().processorOf ("m" + juce::String (i));
            ASSERT_NE (plugin, nullptr) << texts[(size_t) i];
            juce::MemoryOutputStream decoded;
            // Only a text that does not decode has a known outcome, the untouched default. One
            // that decodes may set any level, and the plug-in only has to load and survive the two
            // blocks.
            if (! juce::Base64::convertFromBase64 (decoded, texts[(size_t) i]))
            {
                EXPECT_EQ (plugin->getParameters()[c.levelParam]->getValue(), defaultLevel) << texts[(size_t) i];
            }
        }
        // Without this, m0 to m7 would still be in the patch when the next round brings the same
        // ids with other states.
        syncAndLoad ({}, {});
    }
}

TEST_P (RealHostedEffect, RendersWithoutHeapUseOnTheAudioThreadOnceWarm)
{
    const auto& c = GetParam();
    syncAndLoad ({ mod ("in", "audioin"), hosted ("fx", idOf (c.name, c.format)), mod ("out", "master") },
                 { audio ("in", "fx"), audio ("fx", "out") });
    ASSERT_NE (SulvoEngineProbe (*engine).getPatchSync().processorOf ("fx"), nullptr);
    // The first blocks may still allocate. Counting starts only after them, and after the
    // parameter call, which runs on this thread but is not part of the audio work.
    render (8, 0.1f);
    engine->setPluginParam ("fx", c.levelParam, c.quieter);   // a parameter change on its way to the plug-in
    resetAudioThreadHeapEvents();
    {
        // Marks the current thread as the audio thread for this block only, so heap use by the
        // test code around it is not counted.
        const ScopedAudioThread audioThread;
        render (32, 0.1f);
    }
    // Checked after rendering, so a sanitizer build still runs the blocks and only leaves out the
    // count.
    if (! allocationHookActive())
        GTEST_SKIP() << "the sanitizers own the allocator";
    EXPECT_EQ (audioThreadHeapEvents(), 0u);
}

TEST_F (RealHostedPlugin, Jx10PlaysHostNotesIntoTheMaster)
{
    const auto id = idOf ("MDA JX10", "LV2");
    ASSERT_TRUE (id.isNotEmpty());
    syncAndLoad ({ mod ("keys", "midiin"), hosted ("synth", id), mod ("out", "master") },
                 { notes ("keys", "synth"), audio ("synth", "out") });
    ASSERT_NE (SulvoEngineProbe (*engine).getPatchSync().processorOf ("synth"), nullptr);
    // Index 1 is the synth, the second module of the patch above.
    EXPECT_TRUE (SulvoEngineProbe (*engine).getModules()[1].pluginIsInstrument);

    EXPECT_LT (render (10, 0.0f), 1.0e-4f) << "silent before a note";
    // Both buffers are filled before the counted part, because adding events to them allocates.
    juce::MidiBuffer noteOn, noteOff;
    noteOn.addEvent (juce::MidiMessage::noteOn (1, 60, 0.9f), 0);
    noteOff.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    // The note is sent in the first of 20 blocks and still held about 0.2 seconds later, when the
    // level is taken.
    EXPECT_GT (render (20, 0.0f, &noteOn), 0.001f);

    // Warm, with notes going in and out, JUCE's LV2 host and the plug-in use no heap.
    render (4, 0.0f, &noteOff);
    resetAudioThreadHeapEvents();
    {
        const ScopedAudioThread audioThread;
        render (8, 0.0f, &noteOn);
        render (8, 0.0f, &noteOff);
    }
    // A plain condition and not a skip, so the sound checks above still count as a passed test
    // where the hook is off.
    if (allocationHookActive())
    {
        EXPECT_EQ (audioThreadHeapEvents(), 0u);
    }
}

TEST_F (RealHostedPlugin, APatchWhosePluginIsNotInstalledRendersTheRestAndReportsIt)
{
    // The identifier matches nothing in the list, so the name and format carried by the patch are
    // what the message can be built from.
    auto missing = hosted ("ghost", "LV2-Nothing-1-2");
    missing.pluginName = "Nothing";
    missing.pluginFormat = "LV2";
    // The input goes straight to the master as well as to the missing module, so sound has to
    // arrive although one branch leads nowhere.
    syncAndLoad ({ mod ("in", "audioin"), missing, mod ("out", "master") }, { audio ("in", "out"), audio ("in", "ghost") });
    EXPECT_EQ (engine->getHostedPlugins().getErrors().at ("ghost"), "Missing plugin: Nothing (LV2)");
    EXPECT_GT (render (20, 0.1f), 0.01f);
}

} // namespace
} // namespace pelun::sulvo::test
