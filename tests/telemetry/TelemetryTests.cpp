// The page's telemetry object: its keys and their order, what each node type publishes, clamps,
// hosted plug-in values and the entries that come from outside the graph.
#include "catalogue/ModuleCatalogue.h"
#include "node/NodeTelemetry.h"
#include "engine/SulvoEngine.h"
#include "engine/Telemetry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelun::sulvo::test
{
namespace
{
// The telemetry object is built in two ways and then inspected as a juce::var: through a whole
// SulvoEngine, which supplies live values, and through buildTelemetry with hand-filled
// TelemetryInputs, which isolates a single rule. Key order is compared as well as content, so the
// helpers here return key names as ordered lists. The engine tests sync a patch and render blocks
// before they build the object, while the fixture's tests fill the patch and node map that the
// inputs point to. Small processor classes stand in for a hosted plug-in and a harmony node.
std::vector<std::string> keysOf (const juce::var& object)
{
    // A value that is not an object gives an empty list, just like an object without properties,
    // so a test that must tell them apart checks for the object itself first.
    std::vector<std::string> keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.push_back (p.name.toString().toStdString());
    return keys;
}

// These nine keys come first in the object, which puts the first key after them at index 9.
const std::vector<std::string> kTransportKeys { "beatPhase", "isPlaying", "isRecording", "recElapsed", "bpm", "cpu",
                                                "audioDevice", "sampleRate", "bufferSize" };

// Appends to a copy, leaving the shared list unchanged for the next test.
std::vector<std::string> withTransport (std::initializer_list<std::string> rest)
{
    auto keys = kTransportKeys;
    keys.insert (keys.end(), rest);
    return keys;
}

// Fills in the id and type alone; tests set further fields on the returned copy.
ModuleDesc module (const char* id, const char* type)
{
    ModuleDesc m;
    m.id = id;
    m.type = type;
    return m;
}

//==============================================================================================
TEST (Telemetry, AnEmptyPatchHoldsTheTransportKeysAndTwelveEmptyObjectsInOrder)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    engine.prepareForHost (44100.0, 256);
    engine.setBpm (100.0);
    const auto t = engine.buildTelemetryVar();

    // The product's engine has its harmony node, whose live object sits between drums and decks.
    EXPECT_EQ (keysOf (t), withTransport ({ "waves", "energies", "masters", "ducks", "pans", "seqs", "mixers", "drums",
                                            "harmony", "decks", "mods", "modOffsets", "pluginValues" }));
    // The harmony object has its four keys even with no modules in the patch, so it is left out of
    // the loop over empty objects below.
    EXPECT_EQ (keysOf (t["harmony"]), (std::vector<std::string> { "activeSlot", "playhead", "beat", "activeNotes" }));
    for (const auto* key : { "waves", "energies", "masters", "ducks", "pans", "seqs", "mixers", "drums", "decks", "mods",
                             "modOffsets", "pluginValues" })
    {
        SCOPED_TRACE (key);
        // This has to come before the key check, because a missing entry would also yield an empty
        // list and pass.
        ASSERT_NE (t[key].getDynamicObject(), nullptr);
        EXPECT_TRUE (keysOf (t[key]).empty());
    }
    EXPECT_EQ (t["audioDevice"].toString(), "DAW Host");
    EXPECT_EQ ((double) t["sampleRate"], 44100.0);
    // The type is checked apart from the value, since the cast below would also accept a double.
    EXPECT_TRUE (t["bufferSize"].isInt());
    EXPECT_EQ ((int) t["bufferSize"], 256);
    EXPECT_EQ ((double) t["bpm"], 100.0);
    EXPECT_FALSE ((bool) t["isPlaying"]);
    EXPECT_FALSE ((bool) t["isRecording"]);
    EXPECT_EQ ((double) t["recElapsed"], 0.0);
}

TEST (Telemetry, ARunningRecordingShowsInTheTransportKeys)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    engine.prepareForHost (48000.0, 512);
    engine.startRecording();
    engine.setPlaying (true);
    const auto t = engine.buildTelemetryVar();
    EXPECT_TRUE ((bool) t["isRecording"]);
    EXPECT_TRUE ((bool) t["isPlaying"]);
    // No block is rendered after the start, so zero is a valid reading and just a lower bound can
    // be checked.
    EXPECT_GE ((double) t["recElapsed"], 0.0);
    engine.stopRecording();
    EXPECT_FALSE ((bool) engine.buildTelemetryVar()["isRecording"]);
}

//==============================================================================================
/** Every catalogue type with a node shows up under the node base's "waves" and "energies"; these
    also under their own kinds, and every other type under none. */
std::vector<std::string> kindsOf (const std::string& type)
{
    static const std::map<std::string, std::vector<std::string>> kinds {
        { "drums", { "drums" } }, { "fx", { "ducks", "pans" } }, { "duck", { "ducks", "pans" } }, { "master", { "masters" } },
        { "mixer", { "mixers" } }, { "player", { "decks" } }, { "stepseq", { "seqs" } }, { "euclid", { "seqs" } }, { "arp", { "seqs" } },
    };
    // A type that is not in the table gets an empty list, which the test reads as a demand that it
    // appear under none of the optional keys. A new type that publishes a kind of its own
    // therefore needs a row here.
    const auto found = kinds.find (type);
    return found != kinds.end() ? found->second : std::vector<std::string> {};
}

std::vector<std::string> builtNodeTypes()
{
    std::vector<std::string> types;
    // The list comes from the catalogue and not from a fixed set, so a newly added type with a
    // factory is tested without a change here.
    for (const auto& row : builtinModuleTypes().rows())
        if (row.factory != nullptr)
            types.push_back (row.key);
    return types;
}

TEST (TelemetryNodeTypes, EachModuleAppearsUnderItsNodeBaseKeysAndItsOwnKindOnly)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    engine.prepareForHost (48000.0, 512);
    std::vector<ModuleDesc> patch;
    // Each module's id is its type name, so a result can be looked up by type, as in
    // t["ducks"]["fx"].
    for (const auto& type : builtNodeTypes())
        patch.push_back (module (type.c_str(), type.c_str()));
    patch.push_back (module ("lfo1", "lfo"));   // no node: in none of the node-based objects
    engine.syncModulesAndCables (patch, {}, false, 11);
    engine.setPlaying (true);
    // The telemetry is built after eight blocks of 512 frames have gone through the graph, so the
    // nodes have processed audio by then.
    for (int b = 0; b < 8; ++b)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        engine.processHostBlock (buffer, midi, nullptr);
    }

    const auto t = engine.buildTelemetryVar();
    // pluginValues is included although kindsOf lists it for no type, so the loop also checks that
    // built-in modules don't show up among the hosted plug-ins.
    const std::vector<std::string> optional { "masters", "ducks", "pans", "seqs", "mixers", "drums", "decks", "pluginValues" };
    for (const auto& type : builtNodeTypes())
    {
        SCOPED_TRACE (type);
        const juce::Identifier id (type);
        ASSERT_TRUE (t["waves"].hasProperty (id));
        EXPECT_EQ (t["waves"][id].size(), 64);
        EXPECT_TRUE (t["energies"][id].isDouble());
        const auto kinds = kindsOf (type);
        for (const auto& key : optional)
        {
            // Presence and absence are tested with one comparison: fx must be found under ducks
            // and pans, and must be missing from the other six keys.
            const bool wanted = std::find (kinds.begin(), kinds.end(), key) != kinds.end();
            EXPECT_EQ (t[juce::Identifier (key)].hasProperty (id), wanted) << key;
        }
    }
    // The type has no node, so the node-based objects skip it; the two modulation objects are
    // empty for it too, here with no offsets set.
    for (const auto* key : { "waves", "energies", "masters", "mods", "modOffsets" })
        EXPECT_FALSE (t[key].hasProperty ("lfo1")) << key;

    // The shapes of the kind-specific entries.
    EXPECT_EQ (keysOf (t["masters"]["master"]), (std::vector<std::string> { "l", "r" }));
    EXPECT_EQ (keysOf (t["seqs"]["stepseq"]), (std::vector<std::string> { "step" }));
    EXPECT_TRUE (t["seqs"]["stepseq"]["step"].isInt());
    EXPECT_EQ (keysOf (t["seqs"]["arp"]), (std::vector<std::string> { "note", "held" }));
    // The MIDI buffers are empty and no cables join the modules, so the arpeggiator has no notes
    // to hold.
    EXPECT_EQ ((int) t["seqs"]["arp"]["held"], 0);
    EXPECT_EQ (keysOf (t["seqs"]["euclid"]), (std::vector<std::string> { "lanes" }));
    EXPECT_EQ (t["seqs"]["euclid"]["lanes"].size(), 3);
    EXPECT_EQ (t["mixers"]["mixer"].size(), 4);
    EXPECT_TRUE (t["ducks"]["fx"].isDouble());
    EXPECT_TRUE (t["pans"]["duck"].isDouble());
    EXPECT_TRUE (t["drums"]["drums"].hasProperty ("pads"));
    // The product's harmony node files its live object between drums and decks.
    EXPECT_EQ (keysOf (t)[17], "harmony");
    // Nine transport keys and the eight from waves to drums fill indices 0 to 16, so harmony falls
    // at 17 and decks at 18. A key added earlier in the object shifts both numbers.
    EXPECT_EQ (keysOf (t)[18], "decks");
}

TEST (Telemetry, TheMastersMetersFollowWhatItPlays)
{
    SulvoEngine engine (true, true, builtinModuleTypes());   // the effect build: the host input reaches the patch
    engine.prepareForHost (48000.0, 512);
    // The cable joins the two modules by their ids, so fromAct and toAct have to repeat the
    // strings given here.
    ModuleDesc in = module ("in", "audioin"), master = module ("m", "master");
    CableDesc cable;
    cable.id = "c";
    cable.kind = "audio";
    cable.fromAct = "in";
    cable.toAct = "m";
    engine.syncModulesAndCables ({ in, master }, { cable }, false);
    for (int b = 0; b < 8; ++b)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.5f * std::sin (0.05f * (float) i));
        juce::MidiBuffer midi;
        engine.processHostBlock (buffer, midi, nullptr);
    }
    const auto t = engine.buildTelemetryVar();
    // The input does not exceed 0.5, so a meter showing its raw peak would fail this; the
    // published level must be higher, yet stay within 1.
    EXPECT_GT ((double) t["masters"]["m"]["l"], 0.5);
    EXPECT_LE ((double) t["masters"]["m"]["l"], 1.0);
    EXPECT_GT ((double) t["energies"]["in"], 0.0);
}

//==============================================================================================
struct CpuCase { double percent; double shown; };
// Pairs a raw load with the figure the page should get, so the clamp can be checked without an
// engine.
class TelemetryCpu : public ::testing::TestWithParam<CpuCase> {};

TEST_P (TelemetryCpu, NeverLeaves0To100)
{
    // Default inputs are enough here: buildTelemetry has to work with no modules, types or nodes
    // set.
    TelemetryInputs in;
    in.cpu = GetParam().percent;
    EXPECT_EQ ((double) buildTelemetry (in)["cpu"], GetParam().shown);
}

// Not-a-number needs its own rule, as it compares false with both bounds and can slip through a
// plain clamp; here it must read 0. Infinity is an ordinary overload and reads 100.
INSTANTIATE_TEST_SUITE_P (Loads, TelemetryCpu, ::testing::Values (
    CpuCase { -3.0, 0.0 }, CpuCase { 0.0, 0.0 }, CpuCase { 42.5, 42.5 }, CpuCase { 100.0, 100.0 }, CpuCase { 250.0, 100.0 },
    CpuCase { std::numeric_limits<double>::quiet_NaN(), 0.0 }, CpuCase { std::numeric_limits<double>::infinity(), 100.0 }));

TEST (Telemetry, ElapsedRecordingTimeReadsZeroWhileNotRecording)
{
    TelemetryInputs in;
    // The elapsed time is set while the recording flag still has its default, so the first result
    // shows that the flag decides and a leftover time is not published.
    in.recElapsedSeconds = 12.0;
    EXPECT_EQ ((double) buildTelemetry (in)["recElapsed"], 0.0);
    in.recording = true;
    EXPECT_EQ ((double) buildTelemetry (in)["recElapsed"], 12.0);
}

//==============================================================================================
/** A stand-in for a hosted plug-in (none of the engine's roles): ten parameters whose value is a
    tenth of their index. */
class TenParameterPlugin final : public GraphNodeProcessor
{
public:
    // addParameter takes ownership of the raw pointers. Parameter 3 starts at 3 / 10 = 0.3, which
    // lets a test tell from the value which index was read.
    TenParameterPlugin() : GraphNodeProcessor (BusesProperties())
    {
        for (int i = 0; i < 10; ++i)
            addParameter (new juce::AudioParameterFloat (juce::ParameterID { "p" + juce::String (i), 1 }, "P" + juce::String (i),
                                                         0.0f, 1.0f, (float) i / 10.0f));
    }
    const juce::String getName() const override { return "Ten"; }
    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    bool producesMidi() const override { return false; }
};

/** A harmony node that publishes its live telemetry. */
class PublishingHarmony final : public GraphNodeProcessor, public TelemetryPublisher
{
public:
    PublishingHarmony() : GraphNodeProcessor (BusesProperties()) {}
    const juce::String getName() const override { return "Harmony"; }
    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    bool producesMidi() const override { return true; }
    // Returning itself in the telemetry role is what offers this node as a publisher; the other
    // roles keep their defaults.
    NodeRoles roles() noexcept override { return { .telemetry = this }; }
    // A single key that the built-in harmony node doesn't have, so its presence shows whose object
    // was used.
    void publishTelemetry (NodeTelemetry& out) override { out.harmony = telemetryObject ({ { "bar", 3 } }); }
};

class TelemetryInputsFixture : public ::testing::Test
{
protected:
    // The inputs hold a pointer to patch and a lambda that captures the fixture, not copies. A
    // test may therefore change patch or nodes after this call and before the build, but the
    // inputs must not outlive the fixture.
    TelemetryInputs inputs()
    {
        TelemetryInputs in;
        in.modules = &patch;
        in.types = &builtinModuleTypes();
        in.nodeFor = [this] (const juce::String& id) -> juce::AudioProcessor*
        {
            const auto found = nodes.find (id);
            // An id with no entry yields null, which is how a test describes a module whose
            // processor does not exist yet.
            return found != nodes.end() ? found->second : nullptr;
        };
        return in;
    }

    std::vector<ModuleDesc> patch;
    // The processors are not owned here; whatever is put in must live until the telemetry has been
    // built.
    std::map<juce::String, juce::AudioProcessor*> nodes;
    TenParameterPlugin plugin;
};

TEST_F (TelemetryInputsFixture, APluginsMappedIndicesReadItsParametersOrAFallback)
{
    auto mapped = module ("vst", "plugin");
    // One index in range, one negative and one past the ten parameters, so both ends of the range
    // check are covered.
    mapped.pluginMappedParams = { 3, -1, 999 };
    auto unmapped = module ("vst2", "plugin");
    auto loading = module ("vst3", "plugin");
    loading.pluginMappedParams = { 1 };
    patch = { mapped, unmapped, loading };
    // vst2 has a processor but no mapped indices, and vst3 has indices but no processor. Each
    // lacks one of the two, so neither gets an entry.
    nodes = { { "vst", &plugin }, { "vst2", &plugin } };

    const auto t = buildTelemetry (inputs());
    EXPECT_EQ (keysOf (t["pluginValues"]), (std::vector<std::string> { "vst" }));
    const auto values = t["pluginValues"]["vst"];
    // Indices that can't be resolved still take up their place, so the values stay aligned with
    // the mapped list.
    ASSERT_EQ (values.size(), 3);
    EXPECT_NEAR ((double) values[0]["val"], 0.3, 1.0e-6);
    EXPECT_EQ (values[0]["text"].toString(), plugin.getParameters()[3]->getCurrentValueAsText());
    for (const int i : { 1, 2 })
    {
        // The fallback is the middle of the range with an empty text, for the negative index and
        // the one that is too large alike.
        EXPECT_EQ ((double) values[i]["val"], 0.5);
        EXPECT_EQ (values[i]["text"].toString(), "");
    }
    EXPECT_EQ (keysOf (values[1]), (std::vector<std::string> { "val", "text" }));
    // The plug-in takes no telemetry role, so having a processor is not enough to appear in the
    // node-based objects.
    for (const auto* key : { "waves", "energies", "masters", "seqs", "drums", "decks" })
        EXPECT_TRUE (keysOf (t[key]).empty()) << key;
}

TEST_F (TelemetryInputsFixture, AModulatorWithoutANodeShowsUnderModsAndModOffsetsOnly)
{
    auto lfo = module ("lfo1", "lfo");
    lfo.modOffsets = { { "rate", 0.25f }, { "depth", -0.5f } };
    auto plain = module ("lfo2", "lfo");
    patch = { lfo, plain };
    auto in = inputs();
    in.modulatorFor = [] (const juce::String& id)
    {
        // An id other than lfo1 gets a void var, which means there is nothing to publish, so lfo2
        // must be left out and not listed with an empty value.
        return id == "lfo1" ? telemetryObject ({ { "value", 0.75 }, { "phase", 0.5 }, { "trail", juce::Array<juce::var>() },
                                                 { "chaosTrail", juce::Array<juce::var>() } })
                            : juce::var();
    };

    const auto t = buildTelemetry (in);
    // The first module has live values and offsets and the second has neither, so a single key in
    // each object shows that empty entries are skipped.
    EXPECT_EQ (keysOf (t["mods"]), (std::vector<std::string> { "lfo1" }));
    EXPECT_EQ ((double) t["mods"]["lfo1"]["value"], 0.75);
    EXPECT_EQ (keysOf (t["modOffsets"]), (std::vector<std::string> { "lfo1" }));
    EXPECT_EQ (keysOf (t["modOffsets"]["lfo1"]), (std::vector<std::string> { "depth", "rate" }));   // the map's order
    // The offset is published with its sign; it is not clamped to the range from 0 to 1.
    EXPECT_EQ ((double) t["modOffsets"]["lfo1"]["depth"], -0.5);
    for (const auto* key : { "waves", "energies", "pluginValues" })
        EXPECT_TRUE (keysOf (t[key]).empty()) << key;
}

TEST_F (TelemetryInputsFixture, PluginErrorsAndNoticesAppearLastAndOnlyWhenStored)
{
    const std::map<juce::String, juce::String> none, errors { { "b", "cannot load" }, { "a", "crashed" } }, notices { { "c", "bridged" } };
    auto in = inputs();
    // A map that is present but empty must add no key, so the object still ends with pluginValues.
    in.pluginErrors = &none;
    in.pluginNotices = &none;
    EXPECT_EQ (keysOf (buildTelemetry (in)).back(), "pluginValues");

    in.pluginErrors = &errors;
    // Errors are tested alone first, which shows that neither key depends on the other being
    // there.
    EXPECT_EQ (keysOf (buildTelemetry (in)).back(), "pluginErrors");
    in.pluginNotices = &notices;
    const auto t = buildTelemetry (in);
    const auto keys = keysOf (t);
    // The three last keys are compared in order, so notices have to follow errors.
    EXPECT_EQ ((std::vector<std::string> (keys.end() - 3, keys.end())),
               (std::vector<std::string> { "pluginValues", "pluginErrors", "pluginNotices" }));
    // The errors were listed as b, a, but std::map sorts its keys, so they come out as a, b.
    EXPECT_EQ (keysOf (t["pluginErrors"]), (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ (t["pluginNotices"]["c"].toString(), "bridged");
}

TEST_F (TelemetryInputsFixture, TheHarmonyNodesTelemetrySitsBetweenDrumsAndDecks)
{
    PublishingHarmony harmony;
    auto in = inputs();
    // The harmony node is passed in its own field and not through the patch, which stays empty
    // here.
    in.harmony = &harmony;
    const auto t = buildTelemetry (in);
    EXPECT_EQ (keysOf (t), withTransport ({ "waves", "energies", "masters", "ducks", "pans", "seqs", "mixers", "drums",
                                            "harmony", "decks", "mods", "modOffsets", "pluginValues" }));
    EXPECT_EQ ((int) t["harmony"]["bar"], 3);
}

TEST_F (TelemetryInputsFixture, ARepeatedIdKeepsTheLaterModulesEntries)
{
    auto first = module ("x", "lfo");
    first.modOffsets = { { "a", 0.1f } };
    auto second = module ("x", "lfo");
    second.modOffsets = { { "b", 0.2f } };
    // A module with an empty id has offsets too but must leave no entry.
    auto unnamed = module ("", "lfo");
    unnamed.modOffsets = { { "c", 0.3f } };
    patch = { first, second, unnamed };
    const auto t = buildTelemetry (inputs());
    EXPECT_EQ (keysOf (t["modOffsets"]), (std::vector<std::string> { "x" }));
    // The later module replaces the earlier entry as a whole. If the two were merged, both a and b
    // would be listed under x.
    EXPECT_EQ (keysOf (t["modOffsets"]["x"]), (std::vector<std::string> { "b" }));
}

} // namespace
} // namespace pelun::sulvo::test
