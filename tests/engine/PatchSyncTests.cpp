// Patch synchronisation: which nodes are kept, replaced and removed, what every node is told,
// and the transport reset.
#include "catalogue/ModuleCatalogue.h"
#include "PatchEngine.h"
#include "plugin/MessageQueueDrain.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>

#include <thread>

namespace pelun::sulvo::test
{
namespace
{
using NodePtr = SulvoEngine::NodePtr;

// Syncs small patches into a real engine and compares what it holds before and after each step.
// SulvoEngineProbe exposes the node map, type signatures, injectors, graph size and rebuild count,
// and a node counts as kept when its processor has the same address after the next sync. The tests
// start from a fresh engine, sync once for a baseline where they need one, then sync again with
// something changed. Transport and rate checks also depend on order: the engine is prepared before
// the sync that builds a node, and a block is rendered before the beat is read.
std::map<juce::String, juce::AudioProcessor*> processorsOf (const SulvoEngine& engine)
{
    std::map<juce::String, juce::AudioProcessor*> result;
    for (const auto& [id, node] : SulvoEngineProbe (engine).getModuleNodes())
        result[id] = node->getProcessor();
    return result;
}

const std::vector<CableDesc> kCables { audio ("p", "f"), audio ("f", "m"), notes ("q", "p"), notes ("i", "p") };

// Seven modules, of which only four get an entry in the engine's node map, so the patch also
// covers modules that take part without a node there.
std::vector<ModuleDesc> fullPatch()
{
    return modules ({ mod ("p", "poly"), mod ("f", "fx"), mod ("m", "master"), mod ("q", "stepseq"),
                      mod ("i", "midiin"), mod ("l", "lfo"), mod ("h", "harmony") });
}

TEST (PatchSync, TheSamePatchTwiceKeepsEveryNodeAndLeavesTheGraphAlone)
{
    PatchEngine patch;
    patch.sync (fullPatch(), kCables);
    const auto nodes = processorsOf (patch.engine);
    const auto injectors = SulvoEngineProbe (patch.engine).getMidiInInjectorNodes();
    // Connections are compared as well as processors, because a sync could keep every node and
    // still rewire the graph.
    const auto connections = patch.connections();
    // Read after the first sync, so the comparison below allows the second one no rebuild at all.
    const int rebuilds = SulvoEngineProbe (patch.engine).getGraphRebuildCount();
    const int graphNodes = SulvoEngineProbe (patch.engine).getGraph().getNumNodes();
    EXPECT_EQ (nodes.size(), 4u);
    EXPECT_EQ (patch.node ("p").syncCount.load(), 1);

    patch.sync (fullPatch(), kCables);
    EXPECT_EQ (processorsOf (patch.engine), nodes);
    EXPECT_EQ (SulvoEngineProbe (patch.engine).getMidiInInjectorNodes(), injectors);
    EXPECT_EQ (patch.connections(), connections);
    EXPECT_EQ (SulvoEngineProbe (patch.engine).getGraphRebuildCount(), rebuilds);
    EXPECT_EQ (SulvoEngineProbe (patch.engine).getGraph().getNumNodes(), graphNodes);
    // The count goes from 1 to 2 although nothing changed: a kept node is still told about every
    // sync.
    for (const char* id : { "p", "f", "q" })
        EXPECT_EQ (patch.node (id).syncCount.load(), 2) << id;
}

// One edit of a single module. Both descriptions use the id "a", so the engine sees a change to
// one module and not a removal plus an addition.
struct ChangeCase
{
    const char* name;
    ModuleDesc before, after;
    bool replaced;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of
// the raw bytes of the struct.
void PrintTo (const ChangeCase& c, std::ostream* os) { *os << c.name; }

// Changes the algorithm but leaves the type at "fx", which is what lets the effect case expect the
// same node before and after.
ModuleDesc fxWith (const char* engineName)
{
    ModuleDesc d = mod ("a", "fx");
    d.fxEngine = engineName;
    return d;
}

class PatchSyncChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P (PatchSyncChange, ReplacesANodeOnlyWhenItsTypeChanges)
{
    const auto& c = GetParam();
    PatchEngine patch;
    patch.sync ({ c.before });
    // Held only to compare addresses. In the type change case the next sync removes this
    // processor, so it must not be dereferenced afterwards.
    auto* first = SulvoEngineProbe (patch.engine).getModuleNodes().at ("a")->getProcessor();
    patch.sync ({ c.after });
    auto* second = SulvoEngineProbe (patch.engine).getModuleNodes().at ("a")->getProcessor();
    EXPECT_EQ (first != second, c.replaced);
    // For these modules the signature is the type and a colon with nothing after it: "poly:"
    // becomes "pluck:" in the first case, while the other three keep theirs and so keep the node.
    EXPECT_EQ (SulvoEngineProbe (patch.engine).getNodeSignatures().at ("a"), c.after.type + ":");
    // A replacement has to take the old node out of the graph as well; leaving it behind would
    // give twelve.
    EXPECT_EQ (SulvoEngineProbe (patch.engine).getGraph().getNumNodes(), 11);   // ten fixed nodes and this one
    // Checked for kept and replaced nodes alike, so keeping a node does not excuse the sync from
    // passing on the new knob values.
    EXPECT_FLOAT_EQ (patch.node ("a").level.load(), effectiveKnob (c.after, "level", 0.0f));
}

// GoogleTest allows only letters, digits and underscores in these test names, and the case names
// contain spaces, so they go through caseName first.
INSTANTIATE_TEST_SUITE_P (Changes, PatchSyncChange, ::testing::Values (
    ChangeCase { "type change", mod ("a", "poly"), mod ("a", "pluck"), true },
    ChangeCase { "knob change", mod ("a", "poly"), mod ("a", "poly").knob ("level", 0.4f), false },
    ChangeCase { "effect algorithm change", fxWith ("filter"), fxWith ("echo"), false },
    ChangeCase { "mute", mod ("a", "drone"), mod ("a", "drone").muted(), false }),
    [] (const auto& info) { return caseName (info.param.name); });

TEST (PatchSync, RemovingModulesCleansEveryMap)
{
    PatchEngine patch;
    // Taken before the first sync because a new engine already owns its fixed nodes; clearing the
    // patch must come back to this number, not to zero.
    const int fixedNodes = SulvoEngineProbe (patch.engine).getGraph().getNumNodes();
    patch.sync (fullPatch(), kCables);
    EXPECT_GT (SulvoEngineProbe (patch.engine).getGraph().getNumNodes(), fixedNodes);

    patch.sync ({}, {});
    EXPECT_TRUE (SulvoEngineProbe (patch.engine).getModuleNodes().empty());
    EXPECT_TRUE (SulvoEngineProbe (patch.engine).getNodeSignatures().empty());
    EXPECT_TRUE (SulvoEngineProbe (patch.engine).getMidiInInjectorNodes().empty());
    EXPECT_TRUE (SulvoEngineProbe (patch.engine).getModules().empty());
    EXPECT_EQ (SulvoEngineProbe (patch.engine).getGraph().getNumNodes(), fixedNodes);
    // An engine without modules still has the harmony router connections, so the expected list is
    // built from an empty patch rather than left empty.
    EXPECT_EQ (patch.connections(), sorted (withHarmonyRouters ({})));
}

// Here the id stays in the patch and only its type changes to one that gets no node, so cleaning
// up only the ids that vanish would leave the old poly node in place.
TEST (PatchSync, ATypeOfNoNodeDropsTheNodeOfItsId)
{
    PatchEngine patch;
    patch.sync (modules ({ mod ("a", "poly") }));
    patch.sync (modules ({ mod ("a", "chaos") }));
    EXPECT_TRUE (SulvoEngineProbe (patch.engine).getModuleNodes().empty());
    EXPECT_TRUE (SulvoEngineProbe (patch.engine).getNodeSignatures().empty());
}

TEST (PatchSync, TypesWithoutAFactoryGetNoNode)
{
    PatchEngine patch;
    // Neither module can be built by a sync alone: the first type is unknown, and a hosted plug-in
    // gets its node from a load.
    patch.sync (modules ({ mod ("u", "not-a-type"), mod ("h", "plugin").plugin ("vst3-x") }));
    EXPECT_TRUE (SulvoEngineProbe (patch.engine).getModuleNodes().empty());

    // The product's own table: a node type whose node is not built yet is treated as unknown.
    const auto& rows = builtinModuleTypes().rows();
    // Hosted plug-ins are left out because having no factory is normal for them.
    const auto unbuilt = std::find_if (rows.begin(), rows.end(), [] (const ModuleTypeInfo& row)
                                       { return row.isNodeType() && row.factory == nullptr && ! row.is (ModuleRole::hostedPlugin); });
    // Once every node type has a factory there is no row to try, and the test ends here without
    // failing.
    if (unbuilt == rows.end())
        return;
    SulvoEngine builtin (true, false, builtinModuleTypes());
    // The master acts as a control: exactly one node, under "m", shows that the sync was applied
    // and passed over only the unbuilt type.
    builtin.syncModulesAndCables (modules ({ mod ("u", unbuilt->key), mod ("m", "master") }), {}, false);
    EXPECT_EQ (SulvoEngineProbe (builtin).getModuleNodes().size(), 1u) << unbuilt->key << " must get no node";
    EXPECT_EQ (SulvoEngineProbe (builtin).getModuleNodes().count ("m"), 1u);
}

TEST (PatchSync, OnlyTheFirstModuleOfAnIdCountsSoNothingChurns)
{
    PatchEngine patch;
    // The records disagree on both type and level. If the second one counted too, each sync would
    // swap poly for pluck and back, changing the processor and raising the rebuild count.
    const auto duplicated = modules ({ mod ("a", "poly").knob ("level", 0.1f), mod ("a", "pluck").knob ("level", 0.9f) });
    patch.sync (duplicated);
    auto* first = SulvoEngineProbe (patch.engine).getModuleNodes().at ("a")->getProcessor();
    const int rebuilds = SulvoEngineProbe (patch.engine).getGraphRebuildCount();
    patch.sync (duplicated);
    EXPECT_EQ (SulvoEngineProbe (patch.engine).getModuleNodes().at ("a")->getProcessor(), first);
    EXPECT_EQ (SulvoEngineProbe (patch.engine).getGraphRebuildCount(), rebuilds);
    EXPECT_FLOAT_EQ (patch.node ("a").level.load(), 0.1f);
}

TEST (PatchSync, NewNodesArePreparedAtTheEnginesRate)
{
    PatchEngine patch;
    // Has to come before the sync, since the test is about nodes that are created once the rate is
    // already known.
    patch.engine.prepareForHost (96000.0, 256);
    patch.sync (modules ({ mod ("p", "poly") }));
    EXPECT_EQ (patch.node ("p").preparedRate.load(), 96000.0);
}

// Shared by the factory below, which is a plain function with nowhere of its own to store results.
// An entry is written only when a node is built, and the test clears the map before it starts.
std::map<juce::String, std::uint64_t> seedsGiven;

std::unique_ptr<juce::AudioProcessor> makeSeedRecordingNode (const NodeBuildContext& build)
{
    seedsGiven[build.desc.id] = build.seed;
    // Still returns a normal test node, so recording the seed does not alter how the engine
    // handles the module.
    return makeModuleTestNode (build);
}

TEST (PatchSync, NewNodesGetTheirSeedFromThePatchSeedAndTheirId)
{
    seedsGiven.clear();
    const auto types = builtinModuleTypes().withFactory ("poly", &makeSeedRecordingNode).withFactory ("pluck", &makeSeedRecordingNode);
    SulvoEngine engine (true, false, types);
    engine.syncModulesAndCables (modules ({ mod ("a", "poly"), mod ("b", "pluck") }), {}, false, 5);
    // Comparing the whole map also proves that the factory ran for these two ids and no others.
    EXPECT_EQ (seedsGiven, (std::map<juce::String, std::uint64_t> { { "a", moduleSeed (5, "a") }, { "b", moduleSeed (5, "b") } }));

    // Kept nodes keep their voices; a node built after the seed is cleared seeds itself.
    engine.syncModulesAndCables (modules ({ mod ("a", "poly"), mod ("b", "pluck"), mod ("c", "poly") }), {}, false, 0);
    EXPECT_EQ (seedsGiven.size(), 3u);
    // Rebuilding "a" in the second sync would have overwritten this entry using patch seed 0, so
    // the old value shows that the node was kept.
    EXPECT_EQ (seedsGiven["a"], moduleSeed (5, "a"));
    EXPECT_EQ (seedsGiven["c"], 0u);
}

TEST (PatchSync, TheResetFlagRestartsARunningTransportFromZero)
{
    PatchEngine patch;
    auto& context = patch.engine.getContext();
    patch.engine.setPlaying (true);
    // Moves the transport past beat 0, as a restart could not be told apart from a transport that
    // never ran.
    patch.render (4);
    const int epoch = context.transportEpoch.load();
    EXPECT_GT (context.blockStartBeat.load(), 0.0);

    // Without the flag the transport runs on.
    const double beatBefore = context.blockStartBeat.load();
    patch.sync (modules ({ mod ("p", "poly") }), {}, false);
    // The beat is read again only after another block, because it holds the start of the block
    // rendered last.
    patch.render();
    EXPECT_GT (context.blockStartBeat.load(), beatBefore);
    EXPECT_EQ (context.transportEpoch.load(), epoch);

    // With it, the next block starts at beat 0 with a new epoch, still playing.
    patch.sync (modules ({ mod ("p", "poly") }), {}, true);
    patch.render();
    EXPECT_EQ (context.blockStartBeat.load(), 0.0);
    EXPECT_EQ (context.transportEpoch.load(), epoch + 1);
    EXPECT_TRUE (context.playing.load());
}

TEST (PatchSync, AnEmptyEngineAppliesABigPatchWithOneRebuild)
{
    PatchEngine patch;
    std::vector<ModuleDesc> big;
    std::vector<CableDesc> cables;
    for (int i = 0; i < 32; ++i)
    {
        // Named strings keep the c_str pointers valid for all three calls below.
        const auto src = "s" + std::to_string (i), fx = "f" + std::to_string (i);
        big.push_back (mod (src.c_str(), "poly"));
        big.push_back (mod (fx.c_str(), "fx"));
        cables.push_back (audio (src.c_str(), fx.c_str()));
    }
    const int before = SulvoEngineProbe (patch.engine).getGraphRebuildCount();
    patch.sync (big, cables);
    EXPECT_EQ (SulvoEngineProbe (patch.engine).getModuleNodes().size(), 64u);
    // The 64 nodes and 32 cables arrive in one sync and share a single rebuild. The later check
    // expects before + 2 because the count is cumulative.
    EXPECT_EQ (SulvoEngineProbe (patch.engine).getGraphRebuildCount(), before + 1);

    // One module more costs one rebuild again, not one per module.
    big.push_back (mod ("extra", "drone"));
    patch.sync (big, cables);
    EXPECT_EQ (SulvoEngineProbe (patch.engine).getGraphRebuildCount(), before + 2);
}

// A host may build, edit, render and destroy the plug-in on a thread of its own while the message
// loop runs: anything the engine left queued there would run against a dead engine.
TEST (PatchSync, AnEngineOnAHostThreadLeavesNothingForTheMessageThread)
{
    // Clears whatever earlier tests left queued, so the final count can only come from this
    // engine.
    drainMessageQueue();
    // The engine is created and destroyed inside the thread, so after the join its destructor has
    // run too and anything it posted is already in the queue.
    std::thread host ([]
    {
        SulvoEngine engine (true, true, builtinModuleTypes());
        engine.prepareForHost (44100.0, 256);
        engine.syncModulesAndCables (modules ({ mod ("a", "audioin"), mod ("p", "poly"), mod ("f", "fx"), mod ("m", "master") }),
                                     { audio ("a", "f"), audio ("p", "f"), audio ("f", "m") }, true);
        renderHostBlocks (engine, 2, 0.25f);
        // Drops "a" and "f" and rewires "p", so removing nodes is exercised on the host thread as
        // well as adding them.
        engine.syncModulesAndCables (modules ({ mod ("p", "poly"), mod ("m", "master") }), { audio ("p", "m") }, false);
        renderHostBlocks (engine, 1, 0.25f);
        engine.releaseHostResources();
    });
    host.join();
    EXPECT_EQ (drainMessageQueue(), 0);
}

} // namespace
} // namespace pelun::sulvo::test
