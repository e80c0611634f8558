// Which nodes and injectors a patch keeps, replaces, creates and removes.
#include "catalogue/ModuleCatalogue.h"
#include "engine/NodeSyncPlan.h"
#include "support/PatchFixtures.h"

#include <gtest/gtest.h>

namespace pelun::sulvo
{
namespace
{
using namespace test;

// Planning only looks at whether a type has a factory and never calls it, so a factory that
// returns null is enough to mark a type as buildable.
std::unique_ptr<juce::AudioProcessor> makeNoNode (const NodeBuildContext&) { return nullptr; }

// Every node type builds here, except "fmsynth", whose node stands for one not built yet.
ModuleTypeTable typesWithFactories()
{
    auto table = builtinModuleTypes();
    for (const auto& row : builtinModuleTypes().rows())
        if (row.isNodeType() && ! row.is (ModuleRole::hostedPlugin))
            table = table.withFactory (row.key, juce::String (row.key) == "fmsynth" ? nullptr : &makeNoNode);
    return table;
}

using Ids = std::vector<juce::String>;

// One patch change: what exists now, the modules wanted, and the edits expected. The expected
// lists are compared element by element, so their order is part of each case.
struct SyncCase
{
    const char* name;
    // In order: the signature of each existing node by module id, the ids that have a MIDI
    // injector, and the ids whose plug-in is still loading.
    NodeSyncState current;
    std::vector<ModuleDesc> modules;
    // A replaced node appears in both remove and create. A plug-in appears in load instead of
    // create.
    Ids remove, create, load, removeInjectors, addInjectors;
};

void PrintTo (const SyncCase& c, std::ostream* os) { *os << c.name; }

// Removal puts vanished modules first, in id order, then replaced ones in patch order: with z, a
// and k present and only k kept under a new type, the list is a, z, k. Creation follows patch
// order throughout.
std::vector<SyncCase> syncCases()
{
    // In the plug-in case, h changes identity and is removed and loaded, busy is skipped because
    // its load is running, e has no plug-in id and gets nothing, and n is loaded. In the injector
    // case, retyped turns from midiin into poly, so it loses its injector and gains a node in one
    // plan.
    return {
        { "empty to empty", {}, {}, {}, {}, {}, {}, {} },
        { "new modules get nodes in patch order, others none",
          {}, modules ({ mod ("b", "poly"), mod ("a", "fx"), mod ("l", "lfo"), mod ("h", "harmony"), mod ("u", "what") }),
          {}, { "b", "a" }, {}, {}, {} },
        { "the same patch keeps every node",
          { { { "a", "poly:" }, { "m", "master:" } }, {}, {} }, modules ({ mod ("a", "poly"), mod ("m", "master") }),
          {}, {}, {}, {}, {} },
        { "a knob or effect change keeps the node",
          { { { "a", "poly:" }, { "f", "fx:" } }, {}, {} },
          modules ({ mod ("a", "poly").knob ("cutoff", 0.1f), [] { auto f = mod ("f", "fx"); f.desc.fxEngine = "echo"; return f; }() }),
          {}, {}, {}, {}, {} },
        { "a type change replaces the node",
          { { { "a", "poly:" } }, {}, {} }, modules ({ mod ("a", "pluck") }),
          { "a" }, { "a" }, {}, {}, {} },
        { "a type whose node is not built yet gets none",
          { { { "a", "poly:" } }, {}, {} }, modules ({ mod ("a", "fmsynth"), mod ("b", "fmsynth") }),
          { "a" }, {}, {}, {}, {} },
        { "a type of no class loses its node",
          { { { "a", "poly:" } }, {}, {} }, modules ({ mod ("a", "lfo") }),
          { "a" }, {}, {}, {}, {} },
        { "vanished modules go first",
          { { { "z", "poly:" }, { "a", "drone:" }, { "k", "pluck:" } }, {}, {} }, modules ({ mod ("k", "noise"), mod ("n", "poly") }),
          { "a", "z", "k" }, { "k", "n" }, {}, {}, {} },
        { "a hosted plug-in starts a load instead of a node",
          { { { "h", "plugin:old" } }, {}, { "busy" } },
          modules ({ mod ("h", "plugin").plugin ("new"), mod ("busy", "plugin").plugin ("x"), mod ("e", "plugin"),
                     mod ("n", "plugin").plugin ("y") }),
          { "h" }, {}, { "h", "n" }, {}, {} },
        { "a loaded plug-in with the same identity stays",
          { { { "h", "plugin:vst3-a" } }, {}, {} }, modules ({ mod ("h", "plugin").plugin ("vst3-a") }),
          {}, {}, {}, {}, {} },
        { "midiin modules get injectors and lose them with their module",
          { {}, { "gone", "kept", "retyped" }, {} },
          modules ({ mod ("kept", "midiin"), mod ("new", "midiin"), mod ("retyped", "poly") }),
          {}, { "retyped" }, {}, { "gone", "retyped" }, { "new" } },
        { "only the first module of an id counts",
          { { { "a", "poly:" } }, {}, {} }, modules ({ mod ("a", "poly"), mod ("a", "pluck"), mod ("b", "drone"), mod ("b", "poly") }),
          {}, { "b" }, {}, {}, {} },
    };
}

class NodeSync : public ::testing::TestWithParam<SyncCase> {};

TEST_P (NodeSync, PlansTheNodeEdits)
{
    const auto& c = GetParam();
    // The plan is computed from plain data alone, so no graph or engine is needed here.
    const auto plan = planNodeSync (c.modules, c.current, typesWithFactories());
    EXPECT_EQ (plan.removeNodes, c.remove);
    EXPECT_EQ (plan.createNodes, c.create);
    EXPECT_EQ (plan.loadPlugins, c.load);
    EXPECT_EQ (plan.removeInjectors, c.removeInjectors);
    EXPECT_EQ (plan.addInjectors, c.addInjectors);
}

// GoogleTest allows only letters, digits and underscores in these names, while the case names
// contain spaces, so they go through caseName first.
INSTANTIATE_TEST_SUITE_P (Cases, NodeSync, ::testing::ValuesIn (syncCases()),
                          [] (const auto& info) { return caseName (info.param.name); });

TEST (NodeSignature, IsTypeColonPluginId)
{
    // The colon stays even without a plug-in id. The states in the cases above are written the
    // same way, and a signature without it would read as a type change.
    EXPECT_EQ (nodeSignature (mod ("a", "poly")), "poly:");
    EXPECT_EQ (nodeSignature (mod ("a", "plugin").plugin ("VST3-Foo-1234")), "plugin:VST3-Foo-1234");
}

TEST (NodeSync, AnUnchangedPatchChangesNothingInTheGraph)
{
    const auto patch = modules ({ mod ("a", "poly"), mod ("i", "midiin"), mod ("m", "master") });
    // The midiin module is listed among the injectors, not the nodes. Leaving it out would make
    // the plan add an injector, and the graph would count as changed.
    const NodeSyncState state { { { "a", "poly:" }, { "m", "master:" } }, { "i" }, {} };
    EXPECT_FALSE (planNodeSync (patch, state, typesWithFactories()).changesGraph());
}

} // namespace
} // namespace pelun::sulvo
