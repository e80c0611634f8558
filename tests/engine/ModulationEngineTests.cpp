// The engine's control tick end to end: sources into "mod" cables, offsets on the targets, the push
// to the nodes with solo, hosted plug-in parameters and learn; and the page's knob moves and morphs.
#include "catalogue/ModuleCatalogue.h"
#include "support/PatchFixtures.h"
#include "support/SulvoEngineProbe.h"
#include "support/TestNodes.h"

#include "modules/master/MasterOutputNode.h"
#include "engine/ModulationRouting.h"
#include "modules/harmony/QordHarmonyNode.h"
#include "engine/SulvoEngine.h"
#include "modules/adsr/AdsrEnvelopeNode.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pelun::sulvo::test
{
namespace
{
// Seconds between two control ticks, as ModEngine::tick hands them to the engine. Tests that need
// rounder numbers, such as the beat phase one, call tickControlRate with their own step.
constexpr float kTick = 1.0f / 60.0f;

/** A hosted plug-in stand-in: plain parameters named as given, and no roles towards the engine,
    as a processor that is not ours. */
class FakePlugin final : public GraphNodeProcessor
{
public:
    // Parameters are added in the order of the names, so the index of a name is its parameter
    // index. The tests address parameters by that index: in the list from makeFakePlugin, 3 is
    // "Mix" and 10 is "Feedback".
    explicit FakePlugin (juce::StringArray names)
        : GraphNodeProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                               .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        for (int i = 0; i < names.size(); ++i)
            addParam (names[i]);
    }

    void addParam (const juce::String& name)
    {
        // The count before adding becomes the new parameter's index and part of its ID, so IDs
        // stay distinct when a test adds one later: the thirteenth gets "q12".
        const auto i = getParameters().size();
        // The processor takes ownership of the raw pointer. The range is 0 to 1, so the plain and
        // the normalised value are the same number, and the start value 0.5 is what the tests
        // expect of a parameter that was not written.
        addParameter (new juce::AudioParameterFloat (juce::ParameterID ("q" + juce::String (i), 1), name, 0.0f, 1.0f, 0.5f));
    }

    // The index must be that of an existing parameter, because the array gives a null pointer
    // outside its range and this dereferences it.
    juce::AudioProcessorParameter& param (int i) { return *getParameters()[i]; }

    const juce::String getName() const override { return "Fake"; }
    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    bool producesMidi() const override { return false; }
};

// Builds twelve parameters, and the tests lean on their positions: index 1 is "Bypass", which
// learn must pass over, and 12 is the first index out of range until a test adds a parameter
// there.
std::unique_ptr<juce::AudioProcessor> makeFakePlugin (const NodeBuildContext&)
{
    return std::make_unique<FakePlugin> (juce::StringArray { "Cutoff", "Bypass", "Drive", "Mix", "Tone", "Room", "Size", "Width",
                                                             "Rate", "Depth", "Feedback", "Spread" });
}

/** A deck stand-in that records the track knob calls it gets. */
class DeckTestNode final : public ModuleTestNode, public DeckTrackParamReceiver
{
public:
    using ModuleTestNode::ModuleTestNode;
    // Starts from the base node's roles and adds the deck receiver, so the engine still reaches
    // this node in the ways it reaches other test nodes. Returning a fresh set with the deck role
    // alone would drop those.
    NodeRoles roles() noexcept override
    {
        auto r = ModuleTestNode::roles();
        r.deckTrackParams = this;
        return r;
    }
    void setTrackParamLockFree (int track, const juce::String& name, float value) noexcept override
    {
        calls.push_back ({ track, name, value });
    }
    struct Call { int track; juce::String name; float value; };
    // Calls in the order they came. A call is recorded and not applied, so a test can tell what
    // the live deck was told from what the engine stored in the module's tracks.
    std::vector<Call> calls;
};

std::unique_ptr<juce::AudioProcessor> makeDeckTestNode (const NodeBuildContext& build)
{
    // The channel counts come from the built-in "player" type, two channels for each stereo pair,
    // whatever type the build context names.
    const auto* type = builtinModuleTypes().find ("player");
    return std::make_unique<DeckTestNode> (build.context, 2 * type->inputPairs(), 2 * type->outputPairs());
}

/** The fixed harmony node's stand-in: it reads the "harmony" module's knobs as the harmony node
    does, from the node's table. */
class HarmonyKnobsNode final : public GraphNodeProcessor, public ModuleDescReceiver
{
public:
    HarmonyKnobsNode() : GraphNodeProcessor (BusesProperties()) {}
    const juce::String getName() const override { return "Harmony"; }
    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    bool producesMidi() const override { return true; }
    // The descriptor role is the one thing this node offers: through it the engine hands over the
    // harmony module, and syncFromDesc does the reading.
    NodeRoles roles() noexcept override { return { .descriptors = this }; }
    // Takes a snapshot of the knobs as a node would see them, offsets included, and counts the
    // call. The tests use the count to show which engine actions reach the node, and how often.
    void syncFromDesc (const ModuleDesc& desc, bool) override
    {
        const auto knob = [&desc] (HarmonySlot slot)
        {
            // effectiveKnob joins the stored knob, or the table's default where none is stored,
            // with the module's offset. Spice at 0.9 with an offset of 0.64 comes out as 1.0, and
            // spread without a knob as its default 0.62.
            return effectiveKnob (desc, kHarmonyParams[slot].key, kHarmonyParams[slot].def);
        };
        // The values fill Knobs by position, so this order must match the order of its members.
        last = { knob (spiceSlot), knob (spreadSlot), knob (motionSlot), knob (feelSlot), desc.muted };
        ++calls;
    }
    struct Knobs { float spice = 0, spread = 0, motion = 0, feel = 0; bool muted = false; };
    Knobs last;
    int calls = 0;
};

/** The test types, with a hosted plug-in stand-in and a deck that takes track knobs. */
ModuleTypeTable modulationTestTypes()
{
    return moduleTestTypes()
        .with ({ .key = "plugin", .moduleClass = ModuleClass::source, .factory = &makeFakePlugin })
        .withFactory ("player", &makeDeckTestNode);
}

struct ModEngine
{
    // The engine gets the member table and not the parameter t: the default argument is a
    // temporary that is gone once construction ends, while the member lives as long as the engine.
    // The fixed seed makes random sources repeat from run to run.
    explicit ModEngine (const ModuleTypeTable& t = modulationTestTypes()) : types (t), engine (true, false, types)
    {
        SulvoEngineProbe (engine).setModulationSeed (1);
    }

    void sync (const std::vector<ModuleDesc>& modules, const std::vector<CableDesc>& cables = {})
    {
        engine.syncModulesAndCables (modules, cables, false);
    }

    void tick (int count = 1)
    {
        for (int i = 0; i < count; ++i)
            engine.tickControlRate (kTick);
    }

    // Finds the node of a module and casts it to the class the test expects. Call it again after a
    // sync instead of keeping the reference, since a module whose type changed under the same id
    // gets another node.
    template <typename Node = ModuleTestNode>
    Node& node (const char* id)
    {
        auto* node = dynamic_cast<Node*> (SulvoEngineProbe (engine).getModuleNodes().at (id)->getProcessor());
        // Throws because the fatal gtest assertions work only in functions that return void. The
        // exception fails the test at this point instead of letting it go on with a null node.
        if (node == nullptr)
            throw std::runtime_error ("another node class");
        return *node;
    }

    // Gives the engine's own descriptor, with stored knobs, tracks and the offsets of the last
    // tick. With a repeated id it is the first module of that id.
    const ModuleDesc& module (const char* id) const
    {
        for (const auto& m : SulvoEngineProbe (engine).getModules())
            if (m.id == id)
                return m;
        throw std::runtime_error ("no such module");
    }

    // NaN stands for "no offset". Every comparison with NaN is false, so EXPECT_NEAR fails on a
    // missing offset, where a returned 0 could be mistaken for a real offset of zero.
    float offset (const char* id, const char* param) const
    {
        const auto& offsets = module (id).modOffsets;
        const auto found = offsets.find (param);
        return found != offsets.end() ? found->second : std::nanf ("");
    }

    // Must stay above the engine: members are built in the order of declaration, and the engine's
    // constructor takes this table. It is also destroyed after the engine.
    const ModuleTypeTable types;
    SulvoEngine engine;
};

// With fromParam left empty the cable carries the source's running value; with a name it carries
// that knob of the source module.
CableDesc modCable (const char* from, const char* to, const char* toParam, float depth, const char* fromParam = "")
{
    auto c = modulation (from, to);
    c.toParam = toParam;
    c.fromParam = fromParam;
    c.depth = depth;
    return c;
}

// Makes the expected offsets easy to work out: a cable of depth 0.5 gives 0.32 and one of depth
// 0.78125 gives 0.5. With the rate at 0 the value holds over the few ticks a test runs.
ModuleBuilder steadyLfo (const char* id)
{
    // A square at depth 0.64 with no smoothing: its value is 0.64 for the first half cycle.
    auto b = mod (id, "lfo").knob ("rate", 0.0f).knob ("smooth", 0.0f).knob ("depth", 0.64f);
    b.desc.lfoShape = "sqr";
    return b;
}

//==============================================================================================
struct OffsetCase
{
    // Also becomes the suffix of the gtest name, so it has to be unique within the suite and made
    // of letters, digits and underscores.
    const char* name;
    std::vector<ModuleDesc> modules;
    std::vector<CableDesc> cables;
    // Source id to its running value. A source left out here has no runtime entry at all, which is
    // a case of its own.
    std::map<juce::String, float> runtimeValues;
    std::map<juce::String, float> expected;   // the offsets of module "t"
};

// gtest finds this overload through the argument's namespace and prints the case by name in a
// failure, instead of dumping the bytes of the struct.
void PrintTo (const OffsetCase& c, std::ostream* os) { *os << c.name; }

class ModulationOffsets : public ::testing::TestWithParam<OffsetCase> {};

TEST_P (ModulationOffsets, SumTheCablesOfEachTargetParameter)
{
    // A copy, because the parameter is const and shared, while the summing writes its offsets into
    // the modules.
    auto c = GetParam();
    std::map<juce::String, ModRuntime> runtimes;
    for (const auto& [id, value] : c.runtimeValues)
        runtimes[id].value = value;
    for (auto& m : c.modules)
        m.modOffsets["stale"] = 9.0f;   // offsets last only one tick

    sumModulationCables (c.modules, c.cables, runtimes);
    const auto target = std::find_if (c.modules.begin(), c.modules.end(), [] (const ModuleDesc& m) { return m.id == "t"; });
    ASSERT_NE (target, c.modules.end());
    // The size is compared first, so an offset that should not be there fails the test as well.
    // This is what tells "no entry" from "an entry of 0".
    ASSERT_EQ (target->modOffsets.size(), c.expected.size());
    for (const auto& [param, value] : c.expected)
        EXPECT_NEAR (target->modOffsets.at (param), value, 1.0e-6) << param;
    // The old offsets must be gone from every module, sources included, and not just from those a
    // cable reaches.
    for (const auto& m : c.modules)
        EXPECT_EQ (m.modOffsets.count ("stale"), 0u);
}

// A knob source is read from -1 to 1: y at 0.75 gives 2 × 0.75 - 1 = 0.5, times depth 0.4 is 0.2.
// The running value of chaos takes only the sign of the depth, with zero as positive, so 0.5 at
// depth -0.2 gives -0.5; a chaos knob is scaled by the depth as usual. Sums are not clamped: 0.9 +
// 0.8 stays 1.7. A muted source leaves no entry, while a source without a runtime or without the
// named knob leaves an entry of 0.
INSTANTIATE_TEST_SUITE_P (Cables, ModulationOffsets, ::testing::Values (
    OffsetCase { "lfo_scaled_by_depth", modules ({ mod ("l", "lfo"), mod ("t", "poly") }),
                 { modCable ("l", "t", "cutoff", 0.5f) }, { { "l", 0.64f } }, { { "cutoff", 0.32f } } },
    OffsetCase { "two_cables_add_unclamped", modules ({ mod ("l", "lfo"), mod ("k", "lfo"), mod ("t", "poly") }),
                 { modCable ("l", "t", "cutoff", 1.0f), modCable ("k", "t", "cutoff", 1.0f), modCable ("k", "t", "reso", -0.5f) },
                 { { "l", 0.9f }, { "k", 0.8f } }, { { "cutoff", 1.7f }, { "reso", -0.4f } } },
    OffsetCase { "xypad_knob_through_from_param", modules ({ mod ("p", "xypad").knob ("y", 0.75f), mod ("t", "poly") }),
                 { modCable ("p", "t", "cutoff", 0.4f, "y") }, { { "p", 0.0f } }, { { "cutoff", 0.2f } } },
    OffsetCase { "missing_source_knob_gives_zero", modules ({ mod ("p", "macros"), mod ("t", "poly") }),
                 { modCable ("p", "t", "cutoff", 0.4f, "m2") }, { { "p", 0.7f } }, { { "cutoff", 0.0f } } },
    OffsetCase { "chaos_negative_depth_inverts", modules ({ mod ("c", "chaos"), mod ("t", "poly") }),
                 { modCable ("c", "t", "cutoff", -0.2f) }, { { "c", 0.5f } }, { { "cutoff", -0.5f } } },
    OffsetCase { "chaos_zero_depth_passes_whole", modules ({ mod ("c", "chaos"), mod ("t", "poly") }),
                 { modCable ("c", "t", "cutoff", 0.0f) }, { { "c", 0.5f } }, { { "cutoff", 0.5f } } },
    OffsetCase { "chaos_knob_uses_the_depth", modules ({ mod ("c", "chaos").knob ("rate", 1.0f), mod ("t", "poly") }),
                 { modCable ("c", "t", "cutoff", 0.5f, "rate") }, { { "c", 0.5f } }, { { "cutoff", 0.5f } } },
    OffsetCase { "muted_source_adds_nothing", modules ({ mod ("l", "lfo").muted(), mod ("t", "poly") }),
                 { modCable ("l", "t", "cutoff", 0.5f) }, { { "l", 0.64f } }, {} },
    OffsetCase { "muted_target_still_receives", modules ({ mod ("l", "lfo"), mod ("t", "poly").muted() }),
                 { modCable ("l", "t", "cutoff", 0.5f) }, { { "l", 0.5f } }, { { "cutoff", 0.25f } } },
    OffsetCase { "source_without_runtime_gives_zero", modules ({ mod ("d", "drone"), mod ("t", "poly") }),
                 { modCable ("d", "t", "cutoff", 0.5f) }, {}, { { "cutoff", 0.0f } } },
    OffsetCase { "missing_ends_and_other_kinds_skip", modules ({ mod ("l", "lfo"), mod ("t", "poly") }),
                 { modCable ("gone", "t", "cutoff", 0.5f), modCable ("l", "gone", "cutoff", 0.5f),
                   [] { auto c = modCable ("l", "t", "cutoff", 0.5f); c.kind = "audio"; return c; }() },
                 { { "l", 0.64f } }, {} }),
    [] (const auto& info) { return std::string (info.param.name); });

// Two modules share the id "t". The cable goes to the first in list order and the second gets no
// offset, the same choice ModEngine::module makes.
TEST (ModulationOffsets, ARepeatedIdFeedsTheFirstModuleOfThatId)
{
    auto patch = modules ({ mod ("l", "lfo"), mod ("t", "poly"), mod ("t", "fx") });
    std::map<juce::String, ModRuntime> runtimes;
    runtimes["l"].value = 0.5f;
    sumModulationCables (patch, { modCable ("l", "t", "cutoff", 1.0f) }, runtimes);
    EXPECT_EQ (patch[1].modOffsets.at ("cutoff"), 0.5f);
    EXPECT_TRUE (patch[2].modOffsets.empty());
}

//==============================================================================================
TEST (EngineControlTick, AnLfoMovesItsTargetsKnobAndARemovedCableStopsAtTheNextTick)
{
    ModEngine e;
    const auto patch = modules ({ steadyLfo ("l"), mod ("t", "poly").knob ("level", 0.5f) });
    e.sync (patch, { modCable ("l", "t", "level", 0.5f) });
    e.tick();
    EXPECT_NEAR (e.offset ("t", "level"), 0.32f, 1.0e-6);
    // The node gets the sum, 0.5 + 0.64 × 0.5 = 0.82, while the module keeps knob and offset
    // apart. Were the sum stored as the knob, each tick would add the offset again.
    EXPECT_NEAR (e.node ("t").level.load(), 0.82f, 1.0e-6);
    EXPECT_EQ (e.module ("t").params.at ("level"), 0.5f);   // the knob itself is untouched

    e.sync (patch);
    e.tick();
    EXPECT_TRUE (e.module ("t").modOffsets.empty());
    EXPECT_EQ (e.node ("t").level.load(), 0.5f);
}

TEST (EngineControlTick, PushesToTheNodeAModuleHasAfterEachSync)
{
    // The tick keeps each module's node from the last sync: a module rebuilt under its id takes
    // the offsets in its new node, and one removed and added again in the one built last.
    ModEngine e;
    // The same cables go into each sync, also the one where "t" is gone, so a tick has to cope
    // with a cable whose target is missing.
    const auto cables = std::vector<CableDesc> { modCable ("l", "t", "level", 0.5f) };
    e.sync (modules ({ steadyLfo ("l"), mod ("t", "poly").knob ("level", 0.5f) }), cables);
    e.tick();
    // Same id, other type: the engine builds a new node. The expected 0.25 + 0.32 = 0.57 shows
    // that the tick pushes to this one and not to the node it knew before.
    e.sync (modules ({ steadyLfo ("l"), mod ("t", "fx").knob ("level", 0.25f) }), cables);
    e.tick();
    EXPECT_NEAR (e.node ("t").level.load(), 0.57f, 1.0e-6);

    // A tick runs while "t" is absent, so that its return below has to be picked up afresh, with
    // 0.125 + 0.32 = 0.445 in the newest node.
    e.sync (modules ({ steadyLfo ("l") }), cables);
    e.tick();
    e.sync (modules ({ steadyLfo ("l"), mod ("t", "poly").knob ("level", 0.125f) }), cables);
    e.tick();
    EXPECT_NEAR (e.node ("t").level.load(), 0.445f, 1.0e-6);
}

TEST (EngineControlTick, RunsTheSourcesOfEveryKindAndKeepsTheirStateAcrossPatches)
{
    ModEngine e;
    const auto patch = modules ({ mod ("l", "lfo"), mod ("c", "chaos"), mod ("m", "macros"), mod ("x", "xypad").knob ("x", 1.0f),
                                  mod ("p", "poly") });
    e.sync (patch);
    e.tick (10);
    const auto& runtimes = SulvoEngineProbe (e.engine).getModRuntimes();
    // One runtime for each of the four sources; the "poly" module gets none.
    ASSERT_EQ (runtimes.size(), 4u);
    EXPECT_EQ (runtimes.at ("l").trail.size(), 10u);
    EXPECT_EQ (runtimes.at ("c").chaosTrail.size(), 10u);
    EXPECT_NEAR (runtimes.at ("m").value, -0.252f, 1.0e-6);
    EXPECT_EQ (runtimes.at ("x").value, 1.0f);
    // Macros have a value but record no trail, unlike the LFO above, which adds one point per
    // tick.
    EXPECT_TRUE (runtimes.at ("m").trail.empty());

    // A module that leaves and returns under the same id continues where it was.
    const auto phase = runtimes.at ("l").phase;
    // Syncs and ticks without the sources. Their runtimes have to outlive this: on return the
    // LFO's trail has 10 + 1 = 11 points, so the tick in between added none and nothing was
    // cleared.
    e.sync (modules ({ mod ("p", "poly") }));
    e.tick();
    e.sync (patch);
    e.tick();
    // An LFO that started again from the beginning would be behind the phase it had after ten
    // ticks, so a larger phase shows that it went on.
    EXPECT_GT (SulvoEngineProbe (e.engine).getModRuntimes().at ("l").phase, phase);
    EXPECT_EQ (SulvoEngineProbe (e.engine).getModRuntimes().at ("l").trail.size(), 11u);
}

TEST (EngineControlTick, BeatPhaseMovesOnlyWhileThePlaying)
{
    ModEngine e;
    // 120 beats a minute are 2 a second, so a tick of 0.05 seconds is worth 0.1 beat. The two
    // ticks while playing give 0.2.
    e.engine.getContext().bpm.store (120.0);
    e.engine.tickControlRate (0.05f);
    EXPECT_EQ (SulvoEngineProbe (e.engine).getBeatPhase(), 0.0);
    e.engine.getContext().playing.store (true);
    e.engine.tickControlRate (0.05f);
    e.engine.tickControlRate (0.05f);
    EXPECT_NEAR (SulvoEngineProbe (e.engine).getBeatPhase(), 0.2, 1.0e-6);
    e.engine.getContext().playing.store (false);
    e.engine.tickControlRate (0.05f);
    // Stopping holds the phase where it is; it does not go back to 0.
    EXPECT_NEAR (SulvoEngineProbe (e.engine).getBeatPhase(), 0.2, 1.0e-6);
}

TEST (EngineControlTick, SoloKeepsUnsoloedSourcesSilentAsItPushes)
{
    ModEngine e;
    e.sync (modules ({ mod ("a", "poly").solo(), mod ("b", "poly"), mod ("f", "fx") }));
    e.tick();
    EXPECT_FALSE (e.node ("a").lastForceMute.load());
    EXPECT_TRUE (e.node ("b").lastForceMute.load());
    EXPECT_FALSE (e.node ("f").lastForceMute.load());   // effects are never silenced by solo

    // A knob move on the silenced source keeps it silent.
    e.engine.updateModuleParam ("b", "level", 0.7f);
    // No tick runs between the knob move and this check. The knob's own push to the node has to
    // work out solo as well, or "b" would be heard until the next tick.
    EXPECT_TRUE (e.node ("b").lastForceMute.load());
    EXPECT_EQ (e.node ("b").level.load(), 0.7f);
}

TEST (EngineControlTick, NodeBackedSourcesReadWhatTheirNodesPublish)
{
    // Uses the real module types in place of the test nodes, because the values read here come
    // from the nodes themselves.
    SulvoEngine engine (true, false, builtinModuleTypes());
    engine.prepareForHost (48000.0, 512);
    engine.syncModulesAndCables (modules ({ mod ("env", "adsr"), mod ("fol", "envfol"), mod ("script", "aiact") }), {}, false);
    auto* adsr = dynamic_cast<AdsrEnvelopeNode*> (SulvoEngineProbe (engine).getModuleNodes().at ("env")->getProcessor());
    ASSERT_NE (adsr, nullptr);
    adsr->triggerManual (1);   // gate on
    // The envelope moves on as audio is rendered, not with the control tick. Four blocks are 2048
    // samples, about 43 ms at 48 kHz, enough for its level to leave zero before the tick reads it.
    for (int block = 0; block < 4; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        engine.processHostBlock (buffer, midi, nullptr);
    }
    engine.tickControlRate (kTick);
    const auto& runtimes = SulvoEngineProbe (engine).getModRuntimes();
    EXPECT_GT (adsr->getLevel(), 0.0f);
    // Exact equality holds because no block is rendered between the tick and this line, so the
    // node still shows the level that the tick copied.
    EXPECT_EQ (runtimes.at ("env").value, adsr->getLevel());
    // For an envelope the phase field carries the stage number instead of a position in a cycle.
    EXPECT_EQ (runtimes.at ("env").phase, (double) adsr->getStage());
    EXPECT_EQ (runtimes.at ("fol").value, 0.0f);    // silent input
    const auto* script = rolesOf (SulvoEngineProbe (engine).getModuleNodes().at ("script")->getProcessor()).scripted;
    ASSERT_NE (script, nullptr);
    // Compared with the node's own output and not with a fixed number, so the test does not depend
    // on what the script puts out.
    EXPECT_EQ (runtimes.at ("script").value, script->getOutputCv());
    EXPECT_EQ (runtimes.at ("env").trail.size(), 1u);
}

TEST (EngineControlTick, HarmonyKnobsReachTheHarmonyNodeWithTheirOffsets)
{
    ModEngine e;
    auto harmony = std::make_unique<HarmonyKnobsNode>();
    // The graph takes over the node in the next step, so this plain pointer is kept for looking at
    // it. It is valid as long as the graph holds the node.
    auto* knobs = harmony.get();
    SulvoEngineProbe (e.engine).harmonyNode() = SulvoEngineProbe (e.engine).getGraph().addNode (std::move (harmony));
    e.sync (modules ({ steadyLfo ("l"), mod ("h", "harmony").knob ("spice", 0.9f).muted() }),
            { modCable ("l", "h", "spice", 1.0f), modCable ("l", "h", "feel", -0.5f) });
    EXPECT_EQ (knobs->calls, 1);                          // the patch's sync, before any offset
    EXPECT_EQ (knobs->last.spice, 0.9f);
    e.tick();
    EXPECT_EQ (knobs->calls, 2);
    EXPECT_EQ (knobs->last.spice, 1.0f);                 // 0.9 + 0.64, clamped
    // Neither spread nor motion has a stored knob or a cable, so both come through as the defaults
    // of the harmony table.
    EXPECT_EQ (knobs->last.spread, 0.62f);
    EXPECT_EQ (knobs->last.motion, 0.48f);
    // The default 0.44 plus 0.64 × -0.5 gives 0.12. An offset also applies to a knob the module
    // has not stored.
    EXPECT_NEAR (knobs->last.feel, 0.44f - 0.32f, 1.0e-6);
    // Being muted does not keep the module from its offsets; the flag is passed on with the knobs.
    EXPECT_TRUE (knobs->last.muted);

    e.engine.updateModuleParam ("h", "motion", 0.1f);
    // A knob move reaches the harmony node at once, with one call and without waiting for a tick.
    // The morph batch below does the same.
    EXPECT_EQ (knobs->calls, 3);
    EXPECT_EQ (knobs->last.motion, 0.1f);
    e.engine.applyMorphBatch (juce::JSON::parse (R"([{"id": "h", "params": {"spread": 0.3}}])"), false);
    EXPECT_EQ (knobs->calls, 4);
    EXPECT_EQ (knobs->last.spread, 0.3f);
}

//==============================================================================================
struct ModKnobCase { const char* param; float value; float stored; };

void PrintTo (const ModKnobCase& c, std::ostream* os) { *os << c.param << " = " << c.value; }

class KnobUpdates : public ::testing::TestWithParam<ModKnobCase> {};

TEST_P (KnobUpdates, AreStoredClampedAndPushedToTheNode)
{
    const auto& c = GetParam();
    ModEngine e;
    e.sync (modules ({ mod ("t", "poly") }));
    // Counted after the patch's own sync, so that the check below sees the knob move alone:
    // exactly one more.
    const auto syncs = e.node ("t").syncCount.load();
    e.engine.updateModuleParam ("t", c.param, c.value);
    EXPECT_EQ (e.module ("t").params.at (c.param), c.stored);
    EXPECT_EQ (e.node ("t").syncCount.load(), syncs + 1);
    // The test node exposes its level but no other knob, so for the other keys the stored value
    // and the sync count have to do.
    if (juce::String (c.param) == "level")
    {
        EXPECT_EQ (e.node ("t").level.load(), c.stored);
    }
}

// Values are held within 0 to 1 and NaN becomes 0, so it reaches neither the patch nor the node.
// "__selTrk" is a track index, not a 0 to 1 knob, and keeps its 3.
INSTANTIATE_TEST_SUITE_P (Values, KnobUpdates, ::testing::Values (
    ModKnobCase { "level", 0.4f, 0.4f },
    ModKnobCase { "level", 1.7f, 1.0f },
    ModKnobCase { "level", -0.2f, 0.0f },
    ModKnobCase { "level", std::numeric_limits<float>::quiet_NaN(), 0.0f },
    ModKnobCase { "__selTrk", 3.0f, 3.0f }));

// An unknown id is ignored and creates no module, as the unchanged count shows. An LFO has no node
// to push to, but its knob must still be stored for the next tick.
TEST (KnobUpdates, UnknownModulesAndModulesWithoutANodeOnlyStore)
{
    ModEngine e;
    e.sync (modules ({ mod ("l", "lfo") }));
    e.engine.updateModuleParam ("nobody", "rate", 0.3f);
    e.engine.updateModuleParam ("l", "rate", 0.3f);
    EXPECT_EQ (e.module ("l").params.at ("rate"), 0.3f);
    EXPECT_EQ (SulvoEngineProbe (e.engine).getModules().size(), 1u);
}

TEST (DeckTrackKnobs, AddressTheSelectedTrackClampedToTheTracks)
{
    ModEngine e;
    // Index 7 is past the end on purpose: with two tracks it has to be taken as track 1, the last
    // one.
    auto deck = mod ("d", "player").knob ("__selTrk", 7.0f);
    deck.desc.tracks.resize (2);
    e.sync (modules ({ deck, mod ("empty", "player") }));

    e.engine.updateModuleParam ("d", "trkPan", 0.75f);
    // The pan knob runs from 0 to 1 and the stored pan from -1 to 1: 0.75 becomes 2 × 0.75 - 1 =
    // 0.5. The other track stays in the centre.
    EXPECT_EQ (e.module ("d").tracks[1].pan, 0.5f);
    EXPECT_EQ (e.module ("d").tracks[0].pan, 0.0f);
    auto& node = e.node<DeckTestNode> ("d");
    ASSERT_EQ (node.calls.size(), 1u);
    EXPECT_EQ (node.calls[0].track, 1);
    EXPECT_EQ (node.calls[0].name, "trkPan");

    // Without tracks nothing is stored in a track, but the deck still hears of track 0.
    e.engine.updateModuleParam ("empty", "trkPan", 0.75f);
    EXPECT_TRUE (e.module ("empty").tracks.empty());
    ASSERT_EQ (e.node<DeckTestNode> ("empty").calls.size(), 1u);
    EXPECT_EQ (e.node<DeckTestNode> ("empty").calls[0].track, 0);

    // Selecting a track stores the raw index; a half rounds away from zero.
    e.engine.updateModuleParam ("d", "__selTrk", 0.5f);
    e.engine.updateModuleParam ("d", "trkVolume", 0.4f);
    // The selected 0.5 counts as track 1, so the volume lands here; rounded down it would have
    // gone to track 0. The stored volume has a scale of its own: the knob's 0.4 is kept as 0.5.
    EXPECT_EQ (e.module ("d").tracks[1].volume, 0.5f);
}

//==============================================================================================
TEST (MorphBatch, MovesPositionsAndKnobsAndResyncsEveryNamedModule)
{
    ModEngine e;
    e.sync (modules ({ mod ("a", "poly"), mod ("b", "poly").knob ("level", 0.2f), mod ("l", "lfo") }));
    // Taken before the batch, to show that an entry with nothing but an id still brings one sync
    // to its node.
    const auto syncsB = e.node ("b").syncCount.load();
    // One batch mixes good and bad entries. Positions and knobs out of range are clamped, the
    // track selection and the text value are left out, and entries with an empty or unknown id or
    // that are no objects are passed over without stopping the rest.
    e.engine.applyMorphBatch (juce::JSON::parse (R"([
        {"id": "a", "sx": 1.5, "sy": -0.25, "params": {"level": 1.4, "__selTrk": 4, "cutoff": "high"}},
        {"id": "b"},
        {"id": "l", "params": {"rate": 0.9}},
        {"id": "", "sx": 0.5}, {"id": "nobody", "sx": 0.5}, 7, "text"
    ])"), false);

    const auto& a = e.module ("a");
    EXPECT_EQ (a.sx, 1.0f);
    EXPECT_EQ (a.sy, -0.25f);
    EXPECT_EQ (a.params.at ("level"), 1.0f);
    EXPECT_EQ (a.params.count ("__selTrk"), 0u);
    EXPECT_EQ (a.params.count ("cutoff"), 0u);   // not a number: the knob keeps its value
    EXPECT_EQ (e.node ("a").level.load(), 1.0f);
    EXPECT_EQ (e.node ("a").posX.load(), 1.0f);
    // The batch was sent with false as its last argument, which leaves the counter alone. The next
    // one passes true.
    EXPECT_EQ (a.morphSeq, 0);
    EXPECT_EQ (e.node ("b").syncCount.load(), syncsB + 1);   // no params, still re-synced
    EXPECT_EQ (e.module ("l").params.at ("rate"), 0.9f);

    e.engine.applyMorphBatch (juce::JSON::parse (R"([{"id": "a"}, {"id": "a"}])"), true);
    // The counter goes up per entry and not per batch: "a" is named twice, so it reaches 2, and
    // the node is told the same number.
    EXPECT_EQ (e.module ("a").morphSeq, 2);
    EXPECT_EQ (e.node ("a").morphSeq.load(), 2);

    // Not an array, or an empty one: nothing happens.
    e.engine.applyMorphBatch (juce::JSON::parse (R"({"id": "a", "sx": 0})"), true);
    e.engine.applyMorphBatch (juce::var (juce::Array<juce::var>()), true);
    EXPECT_EQ (e.module ("a").sx, 1.0f);
    // Still 2, although both calls passed true: input that names no module in an array does not
    // count as a morph.
    EXPECT_EQ (e.module ("a").morphSeq, 2);
}

TEST (MorphBatch, MovesTheDecksLiveTrackButNotItsStoredSettings)
{
    ModEngine e;
    auto deck = mod ("d", "player").knob ("__selTrk", 1.0f);
    deck.desc.tracks.resize (2);
    e.sync (modules ({ deck }));
    // The batch asks for track 0, but a morph does not change the selection, so the pan goes to
    // track 1. Unlike updateModuleParam, it tells the live deck and leaves the stored pan at 0.
    e.engine.applyMorphBatch (juce::JSON::parse (R"([{"id": "d", "params": {"__selTrk": 0, "trkPan": 1.0}}])"), false);
    auto& node = e.node<DeckTestNode> ("d");
    ASSERT_EQ (node.calls.size(), 1u);
    EXPECT_EQ (node.calls[0].track, 1);
    EXPECT_EQ (node.calls[0].value, 1.0f);
    EXPECT_EQ (e.module ("d").tracks[1].pan, 0.0f);
    EXPECT_EQ (e.module ("d").params.at ("__selTrk"), 1.0f);
}

//==============================================================================================
TEST (ActFade, ReachesEveryMasterAndMastersBuiltLater)
{
    ModEngine e;
    e.sync (modules ({ mod ("m1", "master"), mod ("m2", "master") }));
    e.engine.setMasterActFade (0.25f, 0.0f);
    for (const char* id : { "m1", "m2" })
    {
        auto* master = dynamic_cast<MasterOutputNode*> (SulvoEngineProbe (e.engine).getModuleNodes().at (id)->getProcessor());
        ASSERT_NE (master, nullptr);
        EXPECT_EQ (master->actFadeTarget.load(), 0.25f);
        // A fade time of 0 is raised to 1 ms.
        EXPECT_EQ (master->actFadeMs.load(), 1.0f);
    }
    // Set while "m3" does not exist yet. The engine has to remember the target, clamped from 1.7
    // to 1.0, and give it to the master that the next sync builds.
    e.engine.setMasterActFade (1.7f, 300.0f);
    e.sync (modules ({ mod ("m1", "master"), mod ("m2", "master"), mod ("m3", "master") }));
    for (const char* id : { "m1", "m2", "m3" })
        EXPECT_EQ (dynamic_cast<MasterOutputNode*> (SulvoEngineProbe (e.engine).getModuleNodes().at (id)->getProcessor())->actFadeTarget.load(), 1.0f) << id;
}

//==============================================================================================
ModuleBuilder hostedPlugin (const char* id, std::vector<int> mapped)
{
    auto b = mod (id, "plugin");
    // The position in this list is the knob's number and the entry is the plug-in's parameter
    // index: with { 2, 10 }, knob "p0" drives parameter 2 and "p1" drives parameter 10.
    b.desc.pluginMappedParams = std::move (mapped);
    return b;
}

TEST (HostedPluginParams, MappedKnobsCarryTheirOffsetsEveryTick)
{
    ModEngine e;
    // Of the four cables two have a mapped target. "p2" is past the two slots and "pan" is no slot
    // name, so their offsets must not reach a parameter.
    e.sync (modules ({ steadyLfo ("l"), hostedPlugin ("pl", { 2, 10 }).knob ("p1", 0.3f) }),
            { modCable ("l", "pl", "p1", 0.78125f), modCable ("l", "pl", "p2", 1.0f), modCable ("l", "pl", "pan", 1.0f),
              modCable ("l", "pl", "p0", 1.0f) });
    auto& plugin = e.node<FakePlugin> ("pl");
    e.tick();
    EXPECT_NEAR (plugin.param (10).getValue(), 0.8f, 1.0e-6);   // 0.3 + 0.64 × 0.78125
    EXPECT_NEAR (plugin.param (2).getValue(), 1.0f, 1.0e-6);    // no knob: 0.5 + 0.64, clamped
    for (const int untouched : { 0, 1, 3, 4 })
        EXPECT_EQ (plugin.param (untouched).getValue(), 0.5f) << untouched;

    // The page moves the knob; the next tick adds the offset again.
    plugin.param (10).setValue (0.1f);
    e.tick();
    // The tick starts from the stored knob, 0.3, and not from the parameter's present value;
    // otherwise 0.1 + 0.5 would give 0.6, and offsets would pile up from tick to tick.
    EXPECT_NEAR (plugin.param (10).getValue(), 0.8f, 1.0e-6);
    // The flag that marks the engine's own writes must be down again after the tick.
    EXPECT_FALSE (SulvoEngineProbe (e.engine).isWritingPluginParam());
}

// An index of -1 means that no parameter may change; the expected value is then not looked at.
struct PluginKnobCase { const char* param; float value; int index; float expected; };

void PrintTo (const PluginKnobCase& c, std::ostream* os) { *os << c.param << " = " << c.value; }

class PluginKnobUpdates : public ::testing::TestWithParam<PluginKnobCase> {};

TEST_P (PluginKnobUpdates, WriteTheMappedParameterOnly)
{
    const auto& c = GetParam();
    ModEngine e;
    e.sync (modules ({ hostedPlugin ("pl", { 5, 9 }) }));
    e.engine.updateModuleParam ("pl", c.param, c.value);
    // The knob is stored, clamped, also when its key leads to no parameter.
    EXPECT_EQ (e.module ("pl").params.at (c.param), std::clamp (c.value, 0.0f, 1.0f));
    auto& plugin = e.node<FakePlugin> ("pl");
    // Goes through every parameter and not just the mapped one, so a write to a wrong index shows
    // up as a value other than 0.5.
    for (int i = 0; i < plugin.getParameters().size(); ++i)
        EXPECT_NEAR (plugin.param (i).getValue(), i == c.index ? c.expected : 0.5f, 1.0e-6) << i;
}

// With slots { 5, 9 }, "p1" writes parameter 9. The last three keys guard the parsing: read
// loosely, "p" could pass for slot 0 and "p1x" for slot 1, and they would move parameters 5 or 9.
INSTANTIATE_TEST_SUITE_P (Keys, PluginKnobUpdates, ::testing::Values (
    PluginKnobCase { "p1", 0.3f, 9, 0.3f },
    PluginKnobCase { "p0", 1.4f, 5, 1.0f },
    PluginKnobCase { "p2", 0.3f, -1, 0.0f },       // no mapped slot 2
    PluginKnobCase { "pan", 0.3f, -1, 0.0f },      // not a mapped slot at all
    PluginKnobCase { "p", 0.3f, -1, 0.0f },
    PluginKnobCase { "p-1", 0.3f, -1, 0.0f },
    PluginKnobCase { "p1x", 0.3f, -1, 0.0f }));

TEST (HostedPluginParams, SetPluginParamChecksTheNodeAndTheIndex)
{
    ModEngine e;
    e.sync (modules ({ hostedPlugin ("pl", {}), mod ("loading", "plugin") }));
    // Takes the plug-in's own parameter index, so it works although this module has no mapped
    // slots. The value is clamped from 1.5 to 1.
    EXPECT_TRUE (e.engine.setPluginParam ("pl", 3, 1.5f));
    EXPECT_EQ (e.node<FakePlugin> ("pl").param (3).getValue(), 1.0f);
    EXPECT_FALSE (e.engine.setPluginParam ("pl", 12, 0.5f));
    EXPECT_FALSE (e.engine.setPluginParam ("pl", -1, 0.5f));
    EXPECT_FALSE (e.engine.setPluginParam ("nobody", 0, 0.5f));

    e.engine.applyMorphBatch (juce::JSON::parse (R"([{"id": "pl", "params": {"p0": 0.2}}])"), false);
    EXPECT_EQ (e.module ("pl").params.at ("p0"), 0.2f);   // stored even without a mapped slot
}

TEST (HostedPluginParams, MorphBatchesWriteMappedKnobs)
{
    ModEngine e;
    e.sync (modules ({ hostedPlugin ("pl", { 4 }) }));
    e.engine.applyMorphBatch (juce::JSON::parse (R"([{"id": "pl", "params": {"p0": 0.2, "p1": 0.9}}])"), false);
    auto& plugin = e.node<FakePlugin> ("pl");
    EXPECT_NEAR (plugin.param (4).getValue(), 0.2f, 1.0e-6);
    // "p1" has no slot here, and its number must not be used as a parameter index instead.
    EXPECT_EQ (plugin.param (1).getValue(), 0.5f);
}

//==============================================================================================
struct LearnFixture : ::testing::Test
{
    LearnFixture()
    {
        e.engine.onPluginParamTouched() = [this] (const juce::String& id, int index, const juce::String& name, float value, const juce::String&)
        {
            reports.push_back ({ id, index, name, value });
        };
        e.sync (modules ({ hostedPlugin ("pl", { 7 }) }));
        // Comes after the sync, so that the module and its node exist. Once the fixture is set up,
        // learn already has values to compare with: a move made before the first tick is reported
        // by that tick.
        e.engine.setPluginParamLearnModule ("pl");
    }

    FakePlugin& plugin() { return e.node<FakePlugin> ("pl"); }

    struct Report { juce::String id; int index; juce::String name; float value; };
    ModEngine e;
    std::vector<Report> reports;
};

TEST_F (LearnFixture, ReportsOneMovedParameterPerTickLowestFirst)
{
    e.tick();
    EXPECT_TRUE (reports.empty());

    plugin().param (8).setValue (0.9f);
    plugin().param (3).setValue (0.1f);
    // Two parameters moved, but one tick reports one, the lowest index, although 8 was moved
    // first. Parameter 8 still differs from its remembered value and follows at the next tick.
    e.tick();
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0].id, "pl");
    EXPECT_EQ (reports[0].index, 3);
    EXPECT_EQ (reports[0].name, "Mix");
    EXPECT_NEAR (reports[0].value, 0.1f, 1.0e-6);

    e.tick();
    ASSERT_EQ (reports.size(), 2u);
    EXPECT_EQ (reports[1].index, 8);
    // Both moves have been reported and their values remembered, so there is nothing left to tell.
    e.tick();
    EXPECT_EQ (reports.size(), 2u);

    // A move within the threshold is no move.
    plugin().param (8).setValue (0.902f);
    // The distance is measured from the value last reported, 0.9, so this move is just 0.002.
    e.tick();
    EXPECT_EQ (reports.size(), 2u);
}

TEST_F (LearnFixture, FillerParametersAndTheEnginesOwnWritesAreNeverReported)
{
    // The filler has the lower index and the bigger move, yet 5 is reported in the same tick:
    // fillers are passed over and do not use up the one report.
    plugin().param (1).setValue (0.0f);   // "Bypass"
    plugin().param (5).setValue (0.2f);
    e.tick();
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0].index, 5);

    // Two ways for the engine to write: through the mapped knob, slot 0 to parameter 7, and by
    // parameter index. Neither counts as a touch by the user.
    e.engine.updateModuleParam ("pl", "p0", 0.95f);
    EXPECT_TRUE (e.engine.setPluginParam ("pl", 6, 0.05f));
    e.tick();
    EXPECT_EQ (reports.size(), 1u);
    // Makes sure that the write did arrive, so the silence above is not due to a parameter that
    // stayed where it was.
    EXPECT_NEAR (plugin().param (7).getValue(), 0.95f, 1.0e-6);
}

TEST_F (LearnFixture, ModulatedParametersAreNotTakenForTheUsersMoves)
{
    // The learn module was chosen before this sync. The LFO now moves parameter 7 from tick to
    // tick, and thirty ticks, half a second, must pass without a report.
    e.sync (modules ({ mod ("l", "lfo").knob ("rate", 1.0f), hostedPlugin ("pl", { 7 }) }), { modCable ("l", "pl", "p0", 1.0f) });
    e.tick (30);
    EXPECT_TRUE (reports.empty());
}

TEST_F (LearnFixture, ANewParameterCountTakesASilentSnapshot)
{
    // This move falls in the same interval as the new parameter. With the count going from 12 to
    // 13 all values are remembered anew, so the move is absorbed and not reported later either.
    plugin().param (2).setValue (0.0f);
    plugin().addParam ("Late");
    e.tick();
    EXPECT_TRUE (reports.empty());
    plugin().param (12).setValue (0.0f);
    e.tick();
    ASSERT_EQ (reports.size(), 1u);
    // The added parameter has index 12. Its report shows that the new snapshot covers it and that
    // learn goes on working.
    EXPECT_EQ (reports[0].index, 12);

    // No learn module, or no callback: no poll.
    e.engine.setPluginParamLearnModule ({});
    plugin().param (0).setValue (0.0f);
    e.tick();
    EXPECT_EQ (reports.size(), 1u);
}

TEST (PluginLearn, FillerNamesAreRecognisedIgnoringCase)
{
    for (const char* name : { "MIDI CC 12", "midi cc 1", "MIDI Pitch Bend", "MIDI Channel", "MIDI Aftertouch", "Bypass", "bypass all" })
        EXPECT_TRUE (isIgnoredMidiFillerParamName (name)) << name;
    // "MIDI CC" needs its number as a separate word, and "Bypass" has to stand at the start of the
    // name. An empty name is no filler.
    for (const char* name : { "MIDI CCx", "Cutoff", "My Bypass", "" })
        EXPECT_FALSE (isIgnoredMidiFillerParamName (name)) << name;
}

} // namespace
} // namespace pelun::sulvo::test
