// Loading hosted plug-ins into "plugin" modules: results, fallbacks, state, errors and late
// completions.
#include "HostedPluginFixture.h"
#include "support/JsonHelpers.h"
#include "support/SulvoEngineProbe.h"

namespace pelun::sulvo::test
{
namespace
{
// Drives the engine's asynchronous plug-in loads against fake formats and checks what each leaves
// in the patch, the error and notice maps and the telemetry. A load starts from a sync or an
// explicit call; its instance arrives only when the message loop is pumped, so a test can change
// the patch, the host rate or the engine in between. Failed lookups and repeated loads answer
// inside the call instead. States are passed as base64 text of raw floats in parameter order,
// which base64Of builds.
juce::String base64Of (std::initializer_list<float> values)
{
    juce::MemoryOutputStream out;
    for (auto v : values)
        out.writeFloat (v);
    return juce::Base64::toBase64 (out.getData(), out.getDataSize());
}

TEST_F (HostedPluginTest, ASyncStartsTheLoadAndTheCompletionPutsThePluginIntoThePatch)
{
    const auto id = known ({ .identifier = "/echo.vst3", .name = "Echo", .numParams = 3 });
    // The cables are given before the plug-in exists; the completion has to make them once its
    // node is there.
    patchEngine.sync (modules ({ mod ("in", "audioin"), pluginModule ("fx", id), mod ("out", "master") }),
                      { audio ("in", "fx"), audio ("fx", "out") });
    EXPECT_EQ (engine().getHostedPlugins().getLoading().count ("fx"), 1u) << "the framework creates it on the message loop";
    EXPECT_EQ (SulvoEngineProbe (engine()).getModuleNodes().count ("fx"), 0u);

    finishLoads();
    ASSERT_NE (instanceOf ("fx"), nullptr);
    EXPECT_EQ (SulvoEngineProbe (engine()).getNodeSignatures().at ("fx"), "plugin:" + id);
    EXPECT_NE (engine().getHostedPlugins().getWatcher ("fx"), nullptr);
    EXPECT_EQ (SulvoEngineProbe (engine()).getModules()[1].pluginName, "Echo");
    const auto lines = patchEngine.connections();
    EXPECT_NE (std::find (lines.begin(), lines.end(), "in:0>fx:0"), lines.end());
    EXPECT_NE (std::find (lines.begin(), lines.end(), "fx:1>out:1"), lines.end());
}

TEST_F (HostedPluginTest, TheResultObjectHoldsItsKeysInOrder)
{
    const auto id = known ({ .identifier = "/synth.vst3", .name = "Synth", .manufacturer = "Maker", .numParams = 2,
                             .isInstrument = true, .numInputs = 0 });
    patchEngine.sync (modules ({ pluginModule ("s", "") }));
    const auto result = load ("s", id);
    EXPECT_EQ (keysOf (result), juce::StringArray ({ "ok", "name", "manufacturer", "format", "isInstrument",
                                                     "producesMidi", "acceptsMidi", "hasAudioIn", "parameters" }));
    EXPECT_TRUE ((bool) result["ok"]);
    EXPECT_EQ (result["manufacturer"].toString(), "Maker");
    EXPECT_EQ (result["format"].toString(), "VST3");
    EXPECT_TRUE ((bool) result["isInstrument"]);
    EXPECT_TRUE ((bool) result["acceptsMidi"]);
    EXPECT_FALSE ((bool) result["hasAudioIn"]);
    EXPECT_EQ (result["parameters"].size(), 2);
}

TEST_F (HostedPluginTest, AFallbackByNameRewritesTheIdentityRecordsTheNoticeAndAppliesNoStateAcrossFormats)
{
    const auto vst3 = known ({ .identifier = "/echo.vst3", .name = "Echo", .manufacturer = "Maker" });
    // The stored identifier matches nothing, so the lookup goes on to name and maker; echo and
    // maker in lower case still find Echo by Maker.
    patchEngine.sync (modules ({ pluginModule ("fx", "LV2-Echo-gone-1", "echo", "maker", "LV2") }));
    // All four values differ from the default of 0.5, so a state applied by mistake would show in
    // the first parameter.
    const auto result = load ("fx", "LV2-Echo-gone-1", base64Of ({ 0.1f, 0.2f, 0.3f, 0.4f }));

    ASSERT_TRUE ((bool) result["ok"]);
    const auto& module = SulvoEngineProbe (engine()).getModules()[0];
    EXPECT_EQ (module.pluginId, vst3);
    EXPECT_EQ (module.pluginFormat, "VST3");
    EXPECT_EQ (module.pluginName, "Echo");
    EXPECT_EQ (engine().getHostedPlugins().getNotices().at ("fx"), "Matched Echo as VST3 (patch used LV2)");
    EXPECT_EQ (instanceOf ("fx")->stateRestores, 0);
    EXPECT_FLOAT_EQ (instanceOf ("fx")->getParameters()[0]->getValue(), 0.5f);

    const auto telemetry = engine().buildTelemetryVar();
    EXPECT_EQ (telemetry["pluginNotices"]["fx"].toString(), "Matched Echo as VST3 (patch used LV2)");
}

TEST_F (HostedPluginTest, AFallbackInTheRequestedFormatRestoresTheStateWithoutANotice)
{
    known ({ .identifier = "/echo.vst3", .name = "Echo", .manufacturer = "Maker" });
    // The format is stored in lower case and still counts as VST3, so the match stays in its
    // format and the state may be used.
    patchEngine.sync (modules ({ pluginModule ("fx", "VST3-Echo-old-1", "Echo", "Maker", "vst3") }));
    const auto result = load ("fx", "VST3-Echo-old-1", base64Of ({ 0.25f }));
    ASSERT_TRUE ((bool) result["ok"]);
    EXPECT_EQ (engine().getHostedPlugins().getNotices().count ("fx"), 0u);
    EXPECT_FLOAT_EQ (instanceOf ("fx")->getParameters()[0]->getValue(), 0.25f);
}

TEST_F (HostedPluginTest, AnExactMatchRestoresTheStateAndATextThatDoesNotDecodeIsSkipped)
{
    const auto id = known ({ .identifier = "/echo.vst3", .name = "Echo" });
    patchEngine.sync (modules ({ pluginModule ("a", ""), pluginModule ("b", "") }));
    // Two values for four parameters are enough: the first two are set, the others stay at 0.5,
    // and reading the state back gives all four.
    load ("a", id, base64Of ({ 0.75f, 0.125f }));
    EXPECT_FLOAT_EQ (instanceOf ("a")->getParameters()[1]->getValue(), 0.125f);
    EXPECT_EQ (engine().getPluginStateBase64 ("a"), base64Of ({ 0.75f, 0.125f, 0.5f, 0.5f }));

    ASSERT_TRUE ((bool) load ("b", id, "%%% not base64 %%%")["ok"]);
    EXPECT_EQ (instanceOf ("b")->stateRestores, 0);
    EXPECT_FLOAT_EQ (instanceOf ("b")->getParameters()[0]->getValue(), 0.5f);
}

struct MissingCase
{
    // Becomes the last part of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    const char* label;
    const char* pluginId;
    const char* name;
    const char* format;
    const char* error;
};

class HostedPluginMissing : public HostedPluginTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P (HostedPluginMissing, AnswersAtOnceAndStoresTheError)
{
    const auto& c = GetParam();
    // The module supplies name and format while the identifier comes from the call, so the error
    // text can draw on both.
    patchEngine.sync (modules ({ pluginModule ("fx", "", c.name, "", c.format) }));
    juce::var result;
    // No messages are pumped here: the checks below hold only if the callback runs before the call
    // returns.
    engine().loadPluginForModuleAsync ("fx", c.pluginId, {}, [&] (const juce::var& r) { result = r; });
    EXPECT_FALSE ((bool) result["ok"]);
    EXPECT_EQ (result["error"].toString(), c.error);
    EXPECT_EQ (engine().getHostedPlugins().getErrors().at ("fx"), c.error);
    EXPECT_EQ (engine().buildTelemetryVar()["pluginErrors"]["fx"].toString(), c.error);
    EXPECT_EQ (engine().openPluginEditor ("fx")["error"].toString(), c.error);
}

// The error names the plug-in and adds the format in brackets if there is one. Without a name it
// shows the identifier and leaves the format out, as in the last case; with neither, only the
// prefix and its trailing space remain.
INSTANTIATE_TEST_SUITE_P (Cases, HostedPluginMissing, ::testing::Values (
    MissingCase { "EmptyIdAndName", "", "", "", "Missing plugin: " },
    MissingCase { "NameAndFormat", "VST3-x-1-2", "Echo", "LV2", "Missing plugin: Echo (LV2)" },
    MissingCase { "NameWithoutFormat", "VST3-x-1-2", "Echo", "", "Missing plugin: Echo" },
    MissingCase { "IdentifierWithoutName", "VST3-x-1-2", "", "LV2", "Missing plugin: VST3-x-1-2" }),
    [] (const auto& info) { return std::string (info.param.label); });

TEST_F (HostedPluginTest, AnInstanceThatFailsWithoutATextGetsTheInstantiateError)
{
    // The plug-in is on the known list, so the lookup succeeds and the failure comes from creating
    // the instance.
    const auto id = known ({ .identifier = "/broken.vst3", .name = "Broken", .failToCreate = true });
    patchEngine.sync (modules ({ pluginModule ("fx", "") }));
    const auto result = load ("fx", id);
    EXPECT_EQ (result["error"].toString(), "Failed to instantiate plugin (architecture or license mismatch)");
    EXPECT_EQ (engine().getHostedPlugins().getErrors().at ("fx"), result["error"].toString());
    EXPECT_EQ (SulvoEngineProbe (engine()).getModuleNodes().count ("fx"), 0u);
}

TEST_F (HostedPluginTest, ASecondLoadOfTheSamePluginAnswersAtOnceWithoutInstantiating)
{
    const auto id = known ({ .identifier = "/echo.vst3", .name = "Echo" });
    patchEngine.sync (modules ({ pluginModule ("fx", "") }));
    load ("fx", id);
    const auto* first = instanceOf ("fx");
    juce::var again;
    // Checked without pumping messages, so the answer has to arrive inside this call.
    engine().loadPluginForModuleAsync ("fx", id, {}, [&] (const juce::var& r) { again = r; });
    EXPECT_TRUE ((bool) again["ok"]);
    EXPECT_EQ (fake->instancesCreated, 1);
    EXPECT_EQ (instanceOf ("fx"), first);
}

TEST_F (HostedPluginTest, OpeningTheEditorWhileLoadingAnswersStillLoading)
{
    const auto id = known ({ .identifier = "/echo.vst3", .name = "Echo" });
    patchEngine.sync (modules ({ pluginModule ("fx", id) }));
    // Nothing has pumped messages since the sync, so the load is still under way.
    const auto answer = engine().openPluginEditor ("fx");
    EXPECT_FALSE ((bool) answer["ok"]);
    // The text holds a dash outside ASCII, which juce::String takes from a char pointer only when
    // told it is UTF-8.
    EXPECT_EQ (answer["error"].toString(), juce::String (juce::CharPointer_UTF8 ("Plugin is still loading \xe2\x80\x94 please wait a second")));
    finishLoads();
    EXPECT_EQ (engine().openPluginEditor ("nothing")["error"].toString(), "Plugin instance not loaded (try VST3 or arm64 AudioUnit)");
}

TEST_F (HostedPluginTest, ALoadThatChangesThePluginReplacesTheNodeAndItsWatcher)
{
    const auto a = known ({ .identifier = "/a.vst3", .name = "A" });
    const auto b = known ({ .identifier = "/b.vst3", .name = "B" });
    patchEngine.sync (modules ({ pluginModule ("fx", a) }));
    finishLoads();
    // Same module, other identifier: between this sync and the new completion the module has
    // neither node nor watcher, as the old instance does not stay on in the meantime.
    patchEngine.sync (modules ({ pluginModule ("fx", b) }));
    EXPECT_EQ (SulvoEngineProbe (engine()).getModuleNodes().count ("fx"), 0u) << "a changed identity removes the old node at once";
    EXPECT_EQ (engine().getHostedPlugins().getWatcher ("fx"), nullptr);
    finishLoads();
    EXPECT_EQ (instanceOf ("fx")->getName(), "B");
    EXPECT_NE (engine().getHostedPlugins().getWatcher ("fx"), nullptr);
}

TEST_F (HostedPluginTest, RemovingTheModuleRemovesItsNodeWatcherErrorAndNotice)
{
    const auto id = known ({ .identifier = "/echo.vst3", .name = "Echo" });
    // The second module's identifier and name match no known plug-in, so the sync itself leads to
    // an error for it.
    patchEngine.sync (modules ({ pluginModule ("fx", id), pluginModule ("gone", "VST3-x-1-2", "Lost") }));
    finishLoads();
    ASSERT_EQ (engine().getHostedPlugins().getErrors().count ("gone"), 1u);
    patchEngine.sync ({});
    EXPECT_TRUE (SulvoEngineProbe (engine()).getModuleNodes().empty());
    EXPECT_EQ (engine().getHostedPlugins().getWatcher ("fx"), nullptr);
    EXPECT_TRUE (engine().getHostedPlugins().getErrors().empty());
    // With no errors left the telemetry value is void rather than an empty object.
    EXPECT_TRUE (engine().buildTelemetryVar()["pluginErrors"].isVoid());
}

TEST_F (HostedPluginTest, ACompletionAfterTheModuleLeftThePatchDropsItsInstance)
{
    const auto id = known ({ .identifier = "/echo.vst3", .name = "Echo" });
    patchEngine.sync (modules ({ pluginModule ("fx", "") }));
    // Counts every graph node, not just those of modules, so an instance added and then forgotten
    // would raise the number.
    const auto nodesBefore = SulvoEngineProbe (engine()).getGraph().getNodes().size();
    juce::var result;
    bool answered = false;
    engine().loadPluginForModuleAsync ("fx", id, {}, [&] (const juce::var& r) { result = r; answered = true; });
    // The module leaves while its load is under way. The callback still runs, with ok false, after
    // the instance has been created and dropped.
    patchEngine.sync ({});
    pumpMessagesUntil ([&] { return answered; });
    EXPECT_FALSE ((bool) result["ok"]);
    EXPECT_EQ (fake->instancesCreated, 1);
    EXPECT_TRUE (SulvoEngineProbe (engine()).getModuleNodes().empty());
    EXPECT_EQ (SulvoEngineProbe (engine()).getGraph().getNodes().size(), nodesBefore);
    EXPECT_TRUE (engine().getHostedPlugins().getLoading().empty());
}

TEST_F (HostedPluginTest, ACompletionAfterARateChangePreparesAtTheNewRate)
{
    const auto id = known ({ .identifier = "/echo.vst3", .name = "Echo" });
    patchEngine.sync (modules ({ pluginModule ("fx", id) }));
    // The host's rate changes between start and completion, so values read when the load began are
    // out of date by the time the instance is prepared.
    engine().prepareForHost (96000.0, 256);
    finishLoads();
    ASSERT_NE (instanceOf ("fx"), nullptr);
    EXPECT_EQ (instanceOf ("fx")->preparedRate.load(), 96000.0);
    EXPECT_EQ (instanceOf ("fx")->preparedBlock.load(), 256);
}

TEST (HostedPluginEngineGone, ACompletionAfterTheEngineIsDestroyedIsDropped)
{
    auto engine = std::make_unique<PatchEngine>();
    auto vst3 = std::make_unique<FakePluginFormat> ("VST3");
    const auto d = vst3->add ({ .identifier = "/echo.vst3", .name = "Echo" });
    auto& host = engine->engine.getPluginHostManager();
    host.addFormat (std::move (vst3));
    host.withKnownList ([&d] (auto& list) { list.clear(); return list.addType (d); });
    engine->sync (modules ({ pluginModule ("fx", "") }));
    bool answered = false;
    engine->engine.loadPluginForModuleAsync ("fx", d.createIdentifierString(), {}, [&] (const juce::var&) { answered = true; });
    engine.reset();
    // Delivers whatever the destroyed engine left in the queue; a completion that still came
    // through would set answered or touch freed memory.
    drainMessageQueue();
    EXPECT_FALSE (answered);
}

TEST_F (HostedPluginTest, TheBusesThePortsReachAreEnabledBeforeThePrepare)
{
    // The "plugin" row reaches three side pairs ("in2".."in4") and eight track pairs ("trk1".."trk8").
    const auto id = known ({ .identifier = "/wide.vst3", .name = "Wide", .sidechain = true, .extraOutputs = 9 });
    patchEngine.sync (modules ({ pluginModule ("fx", id) }));
    finishLoads();
    auto* plugin = instanceOf ("fx");
    ASSERT_NE (plugin, nullptr);
    EXPECT_TRUE (plugin->getBus (true, 1)->isEnabled());
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 4);
    // The main pair and eight track pairs are 9 * 2 = 18 channels, though the plug-in offers nine
    // extra outputs.
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 18);
    EXPECT_FALSE (plugin->getBus (false, 9)->isEnabled()) << "a ninth track pair has no port";
    // A single prepare shows that the buses were set beforehand; enabling them later would need a
    // second one.
    EXPECT_EQ (plugin->prepares.load(), 1);
}

TEST_F (HostedPluginTest, MappedParamsAreStoredOnTheFirstModuleOfTheId)
{
    patchEngine.sync (modules ({ pluginModule ("fx", "") }));
    EXPECT_TRUE (engine().setPluginMappedParams ("fx", { 3, 1 }));
    EXPECT_EQ (SulvoEngineProbe (engine()).getModules()[0].pluginMappedParams, (std::vector<int> { 3, 1 }));
    EXPECT_FALSE (engine().setPluginMappedParams ("nope", { 1 }));
    // With no instance loaded there is no state, which comes back as an empty text, not an error.
    EXPECT_EQ (engine().getPluginStateBase64 ("fx"), "");
}

} // namespace
} // namespace pelun::sulvo::test
