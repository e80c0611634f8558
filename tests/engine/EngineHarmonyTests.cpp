// The engine's harmony commands and the "harmony" module's knobs, over the fixed harmony node.
#include "catalogue/ModuleCatalogue.h"
#include "support/PatchFixtures.h"
#include "engine/SulvoEngine.h"
#include "modules/harmony/QordHarmonyNode.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace pelun::sulvo::test
{
namespace
{

// Calls the engine's harmony commands on a harmony node with a fixed seed and checks both the
// returned document and the effect on the node and the shared musical context. One table of
// commands feeds two parameterised tests: with a node, each answer must equal the node's state
// after the work; without one, it must be void. The remaining tests follow knobs and mute from the
// patch's harmony modules to the node, including an update that meets a held lock.
std::unique_ptr<juce::AudioProcessor> makeSeededHarmonyNode (const NodeBuildContext& build)
{
    return std::make_unique<QordHarmonyNode> (build.context, std::uint64_t (17));
}

// The row is a copy, so the built-in table keeps its own factory. A null fixedNode gives an engine
// that has no harmony node.
ModuleTypeTable harmonyTypes (ModuleNodeFactory fixedNode)
{
    auto row = *builtinModuleTypes().find ("harmony");
    row.fixedNode = fixedNode;
    return builtinModuleTypes().with (row);
}

struct HarmonyEngine
{
    explicit HarmonyEngine (ModuleNodeFactory fixedNode = &makeSeededHarmonyNode)
        : types (harmonyTypes (fixedNode)), engine (true, false, types)
    {
    }

    // Needs an engine with a harmony node. The state and slot helpers go through here as well, so
    // none of the three may be used when the fixture was built with a null factory.
    QordHarmonyNode& node() { return dynamic_cast<QordHarmonyNode&> (*SulvoEngineProbe (engine).harmonyNode()->getProcessor()); }
    // The whole state as text lets a single comparison show that a command changed nothing in it.
    juce::String state() { return juce::JSON::toString (node().getStateAsVar()); }
    int slots() { return (int) node().getEvents().size(); }

    // Has to be declared before the engine, which is constructed from it.
    const ModuleTypeTable types;
    SulvoEngine engine;
};

TEST (EngineHarmony, TheProductsEngineBuildsTheHarmonyNodeAmongItsFixedNodes)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    ASSERT_NE (SulvoEngineProbe (engine).harmonyNode(), nullptr);
    EXPECT_EQ (SulvoEngineProbe (engine).harmonyNode()->getProcessor()->getName(), "Qord Harmony Engine");
    EXPECT_NE (SulvoEngineProbe (engine).getHarmonyCommands(), nullptr);
    EXPECT_TRUE (engine.harmonyGetState()["chords"].isArray());
    // "harmony" modules drive it and get no node of their own.
    engine.syncModulesAndCables (modules ({ mod ("h", "harmony") }), {}, false);
    EXPECT_EQ (SulvoEngineProbe (engine).getModuleNodes().count ("h"), 0u);
}

struct CommandCase
{
    const char* name;
    // The slot count lets a case aim just past the list: with two slots it passes index 2.
    std::function<juce::var (SulvoEngine&, int slots)> command;
    // Receives the state text taken before the command. A null entry means the case asks for
    // nothing beyond the common check of the answer.
    std::function<void (HarmonyEngine&, const juce::String& before)> check;
};

void PrintTo (const CommandCase& c, std::ostream* os) { *os << c.name; }

const auto unchanged = [] (HarmonyEngine& h, const juce::String& before) { EXPECT_EQ (h.state(), before); };

const CommandCase kCommands[] {
    { "get state", [] (SulvoEngine& e, int) { return e.harmonyGetState(); }, unchanged },
    { "generate", [] (SulvoEngine& e, int) { return e.harmonyGenerate (false); }, nullptr },
    { "mutate", [] (SulvoEngine& e, int) { return e.harmonyMutate(); }, nullptr },
    { "reroll", [] (SulvoEngine& e, int) { return e.harmonyRerollSlot (0); },
      [] (HarmonyEngine& h, const juce::String&) { EXPECT_FALSE (h.node().getQueuedAudition().empty()); } },
    { "delete", [] (SulvoEngine& e, int) { return e.harmonyDeleteSlot (0); },
      [] (HarmonyEngine& h, const juce::String& before) {
          // The earlier text is parsed to get the old chord count, so the case does not depend on
          // how many slots the test starts with.
          EXPECT_EQ (h.slots(), juce::JSON::parse (before)["chords"].size() - 1);
      } },
    { "toggle a lock", [] (SulvoEngine& e, int) { return e.harmonyToggleLock (1); },
      [] (HarmonyEngine& h, const juce::String& before) {
          const auto events = h.node().getEvents();
          // The lock must show both in the node's events and in the snapshot it publishes, so a
          // toggle that updates one of them fails.
          EXPECT_TRUE (events[1].locked);
          EXPECT_TRUE (h.node().getSnapshot()->chords[1].locked);
          // Not re-voiced: the voicings are as they were.
          EXPECT_EQ (juce::JSON::toString (h.node().getStateAsVar()["chords"][1]["voiced"]),
                     juce::JSON::toString (juce::JSON::parse (before)["chords"][1]["voiced"]));
      } },
    { "toggle a lock below the list", [] (SulvoEngine& e, int) { return e.harmonyToggleLock (-1); }, unchanged },
    { "toggle a lock past the list", [] (SulvoEngine& e, int slots) { return e.harmonyToggleLock (slots); }, unchanged },
    { "edit", [] (SulvoEngine& e, int) { return e.harmonyEditSlot (0, 5, 8, -1); },
      [] (HarmonyEngine& h, const juce::String&) {
          EXPECT_EQ (h.node().getEvents()[0].chord.rootPc, 5);
          // The context holds the root as a note number 48 above the pitch class: 5 + 48 = 53.
          EXPECT_EQ (h.engine.getContext().chordRootNote.load(), 53);
      } },
    { "audition", [] (SulvoEngine& e, int) { return e.harmonyAuditionSlot (1); },
      [] (HarmonyEngine& h, const juce::String&) {
          EXPECT_EQ (h.node().getActiveSlot(), 1);
          EXPECT_EQ (h.engine.getContext().chordRootNote.load(), h.node().getEvents()[1].chord.rootPc + 48);
          EXPECT_EQ (h.node().getQueuedAudition().size(), h.node().getEvents()[1].voicing.size());
      } },
    { "audition past the list", [] (SulvoEngine& e, int slots) { return e.harmonyAuditionSlot (slots); },
      [] (HarmonyEngine& h, const juce::String& before) {
          EXPECT_EQ (h.state(), before);
          // The queue is checked apart from the state text, so a bad index may neither select a
          // slot nor sound one.
          EXPECT_TRUE (h.node().getQueuedAudition().empty());
      } },
    { "update the configuration", [] (SulvoEngine& e, int) {
          auto config = juce::JSON::parse ("{\"keyPc\": 7, \"stemIdx\": 2}");
          return e.harmonyUpdateConfig (config, false);
      },
      [] (HarmonyEngine& h, const juce::String&) {
          // One document reaches two places: the key goes to the shared context and the stem to
          // the node.
          EXPECT_EQ (h.engine.getContext().keyRootPc.load(), 7);
          EXPECT_EQ (h.node().getCurrentStem(), 2);
      } },
    { "restore", [] (SulvoEngine& e, int) {
          // The donor node gets a context of its own, so building it leaves the engine's context
          // alone.
          SharedMusicalContext context;
          QordHarmonyNode other (context, std::uint64_t (99));
          return e.harmonyRestoreState (other.getStateAsVar());
      },
      [] (HarmonyEngine& h, const juce::String&) {
          SharedMusicalContext context;
          // The same seed generates the same harmony again, so this second node stands for the one
          // whose state was restored.
          QordHarmonyNode other (context, std::uint64_t (99));
          EXPECT_EQ (h.state(), juce::JSON::toString (other.getStateAsVar()));
      } },
};

class EngineHarmonyCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P (EngineHarmonyCommands, AnswerTheNodesStateDocumentAfterTheirWork)
{
    const auto& c = GetParam();
    HarmonyEngine h;
    // At least two slots, whatever the seed generated.
    h.engine.harmonyRestoreState (juce::JSON::parse (
        "{\"chords\": [{\"rootPc\": 0, \"startBeat\": 0, \"durationBeats\": 8}, {\"rootPc\": 9, \"qualityIdx\": 1, \"startBeat\": 8, \"durationBeats\": 8}]}"));
    // Taken after the restore, so the checks compare with the two known slots and not with what
    // the seed generated.
    const auto before = h.state();

    const auto answer = c.command (h.engine, h.slots());
    // The node's state is read after the command returns, so an answer built before the work was
    // done would differ.
    EXPECT_EQ (juce::JSON::toString (answer), h.state());
    // Calling an empty std::function would throw, and the table has entries without a check.
    if (c.check)
        c.check (h, before);
}

TEST_P (EngineHarmonyCommands, AnswerVoidWithoutAHarmonyNode)
{
    HarmonyEngine h (nullptr);
    ASSERT_EQ (SulvoEngineProbe (h.engine).harmonyNode(), nullptr);
    // The slot count is a fixed 2 because there is no node to ask.
    EXPECT_TRUE (GetParam().command (h.engine, 2).isVoid());
}

INSTANTIATE_TEST_SUITE_P (Engine, EngineHarmonyCommands, ::testing::ValuesIn (kCommands));

TEST (EngineHarmony, HarmonyModuleKnobsAndMuteReachTheNodeWithThePatch)
{
    HarmonyEngine h;
    h.engine.syncModulesAndCables (modules ({ mod ("h", "harmony").knob ("spice", 0.2f).knob ("spread", 0.9f)
                                                  .knob ("motion", 0.7f).knob ("feel", 0.1f).muted() }), {}, false);
    const auto doc = h.node().getStateAsVar();
    // The value is read as a double and narrowed back to float, which makes an exact comparison
    // with the float literal possible.
    EXPECT_EQ ((float) (double) doc["spice"], 0.2f);
    EXPECT_EQ ((float) (double) doc["spread"], 0.9f);
    EXPECT_EQ ((float) (double) doc["motion"], 0.7f);
    EXPECT_EQ ((float) (double) doc["feel"], 0.1f);
    EXPECT_TRUE ((bool) doc["muted"]);

    // Missing knobs read their defaults; of two "harmony" modules the later one's values stay.
    h.engine.syncModulesAndCables (modules ({ mod ("a", "harmony").knob ("spice", 0.9f), mod ("b", "harmony").knob ("motion", 0.3f) }),
                                   {}, false);
    const auto later = h.node().getStateAsVar();
    // Module a asked for 0.9, but b comes later and has no spice knob, so b's default of 0.56
    // replaces it. Knobs are not merged between modules: of the four values just motion, which b
    // sets, differs from its default.
    EXPECT_EQ ((float) (double) later["spice"], 0.56f);
    EXPECT_EQ ((float) (double) later["spread"], 0.62f);
    EXPECT_EQ ((float) (double) later["motion"], 0.3f);
    EXPECT_EQ ((float) (double) later["feel"], 0.44f);
    // The mute from the first patch must be cleared too, as neither of the new modules is muted.
    EXPECT_FALSE ((bool) later["muted"]);

    // A single knob update through the engine's knob path.
    auto moved = modules ({ mod ("b", "harmony").knob ("spread", 0.05f) })[0];
    // Works on one module description without a patch sync, so the engine's own module list is not
    // part of this step.
    SulvoEngineProbe (h.engine).syncHarmonyKnobs (moved);
    EXPECT_EQ ((float) (double) h.node().getStateAsVar()["spread"], 0.05f);
}

TEST (EngineHarmony, KnobsSkippedWhileTheNodeIsBusyArriveWithTheNextTick)
{
    HarmonyEngine h;
    juce::WaitableEvent held, release;
    // The thread plays an editor that holds the node's lock until it is told to let go.
    std::thread editor ([&] {
        const juce::ScopedLock lock (h.node().getLock());
        held.signal();
        release.wait();
    });
    // Without this wait the sync could run before the lock is taken, and the knob would go through
    // at once.
    held.wait();
    // The sync has to return while the lock is held. If it waited for the lock, the release below
    // would never be signalled and the test would hang.
    h.engine.syncModulesAndCables (modules ({ mod ("h", "harmony").knob ("spice", 0.95f) }), {}, false);
    release.signal();
    editor.join();
    // The lock is free again, but the value is still the default 0.56: letting go of the lock does
    // not deliver the skipped knob.
    EXPECT_EQ ((float) (double) h.node().getStateAsVar()["spice"], 0.56f);

    // One control tick of a sixtieth of a second is enough to bring the pending 0.95 to the node,
    // without another sync.
    h.engine.tickControlRate (1.0f / 60.0f);
    EXPECT_EQ ((float) (double) h.node().getStateAsVar()["spice"], 0.95f);
}

} // namespace
} // namespace pelun::sulvo::test
