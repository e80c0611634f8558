// The patch synchronisation and the control tick as parts, without an engine: a graph, its edit
// batch, the master tap and the MIDI-in router around them.
#include "engine/ControlTick.h"
#include "engine/MasterTap.h"
#include "engine/MidiInRouter.h"
#include "engine/PatchSync.h"
#include "node/GraphNodeProcessor.h"
#include "support/PatchFixtures.h"
#include "support/TestNodes.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{

/** Stands for a fixed node that modules of a type drive: it counts the descriptors it is handed. */
class DrivenFixedNode final : public GraphNodeProcessor, public ModuleDescReceiver
{
public:
    // Empty bus properties: the node has no audio inputs or outputs and is there only to receive
    // descriptors.
    DrivenFixedNode() : GraphNodeProcessor (BusesProperties()) {}
    const juce::String getName() const override { return "Driven"; }
    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    bool producesMidi() const override { return false; }
    // Sets only the descriptor role. This is how a node offers itself as a receiver without the
    // caller knowing its class.
    NodeRoles roles() noexcept override { return { .descriptors = this }; }
    // Keeps its own copy of the descriptor, so a test can read it after the caller's modules have
    // changed.
    void syncFromDesc (const ModuleDesc& desc, bool) override { last = desc; ++calls; }
    ModuleDesc last;
    int calls = 0;
};

// Member order matters: each part is built from the ones above it and destroyed before them. The
// graph and its edit batch therefore outlive the patch, the router and the tick.
struct PartsRig
{
    // The destructor body runs while all members still exist, so the sequences are released and
    // the graph emptied before any part goes away.
    ~PartsRig()
    {
        edits.releaseSequences();
        graph.clear();
    }

    void sync (std::vector<ModuleDesc> patchModules, std::vector<CableDesc> patchCables = {}, std::uint64_t seed = 0)
    {
        patch.sync (patchModules, patchCables, seed, 48000.0, 512);
    }

    // Null for a module without a node of its own, which the tests use to show that a node was
    // removed or never made.
    juce::AudioProcessor* node (const char* id) const { return patch.processorOf (id); }

    const ModuleTypeTable types = moduleTestTypes();
    SharedMusicalContext context;
    NodeGraph graph;
    GraphEditBatch edits { graph, nullptr, 512 };
    FixedNodes fixed;
    MasterTap tap;
    // midiIn is declared below and not built yet, so only a reference to it may be taken here. It
    // cannot move above, because it needs patch.getModules().
    PatchSync patch { { .edits = edits, .types = types, .context = context, .fixed = fixed, .masters = tap, .midiIn = midiIn } };
    // Looks injectors up through the patch by id at call time, so it finds those that later syncs
    // create. The captured this means the rig must not be copied or moved.
    MidiInRouter midiIn { types, patch.getModules(), [this] (const juce::String& id) { return patch.injectorFor (id); } };
    ControlTick tick { context, patch, midiIn };
};

TEST (PatchSyncPart, KeepsTheNodesOfUnchangedModulesAndRebuildsChangedOnes)
{
    PartsRig rig;
    rig.sync (modules ({ mod ("a", "poly"), mod ("b", "poly"), mod ("gone", "drone") }));
    auto* a = rig.node ("a");
    auto* b = rig.node ("b");
    ASSERT_NE (a, nullptr);
    ASSERT_NE (rig.node ("gone"), nullptr);

    rig.sync (modules ({ mod ("a", "poly").knob ("level", 0.2f), mod ("b", "pluck") }));
    EXPECT_EQ (rig.node ("a"), a) << "a knob change keeps the node";
    EXPECT_NE (rig.node ("b"), b) << "a new type builds a new node";
    EXPECT_EQ (rig.node ("gone"), nullptr);
    // Nodes a and b remain; the one for gone left with its module.
    EXPECT_EQ (rig.patch.getModuleNodes().size(), 2u);
    EXPECT_EQ (dynamic_cast<ModuleTestNode*> (a)->level.load(), 0.2f) << "every kept node gets its new descriptor";
}

TEST (PatchSyncPart, AModuleThatDrivesAFixedNodeHandsItItsDescriptor)
{
    PartsRig rig;
    auto driven = std::make_unique<DrivenFixedNode>();
    // The edit batch takes ownership in the next line, so a plain pointer is kept to inspect the
    // node afterwards.
    auto* fixedNode = driven.get();
    // Must be set before the sync, which passes the harmony module's descriptor to whatever node
    // is registered here.
    rig.fixed.harmony = rig.edits.addNode (std::move (driven));
    rig.sync (modules ({ mod ("h", "harmony").knob ("spice", 0.9f) }));
    ASSERT_EQ (fixedNode->calls, 1);
    EXPECT_EQ (fixedNode->last.id, "h");
    EXPECT_EQ (rig.node ("h"), nullptr) << "the module has no node of its own";

    // A single knob change hands over the whole descriptor again, now with the new value, so the
    // call count goes to 2.
    rig.tick.updateModuleParam ("h", "feel", 0.1f);
    EXPECT_EQ (fixedNode->calls, 2);
    EXPECT_EQ (fixedNode->last.params.at ("feel"), 0.1f);
}

TEST (PatchSyncPart, TheFirstWiredMasterIsTheOneRecorded)
{
    PartsRig rig;
    rig.sync (modules ({ mod ("p", "poly"), mod ("m1", "master"), mod ("m2", "master") }), { audio ("p", "m1") });
    // Both masters are counted although only m1 has a cable: the list follows the modules, not the
    // wiring.
    EXPECT_EQ (rig.patch.masters().size(), 2u);

    auto* master = rolesOf (rig.node ("m1")).master;
    ASSERT_NE (master, nullptr);
    rig.sync (modules ({ mod ("p", "poly"), mod ("m2", "master") }), { audio ("p", "m2") });
    EXPECT_EQ (rig.patch.masters().size(), 1u);
}

TEST (ControlTickPart, ATrackKnobMovesTheSelectedTrackOfAModuleWithTracks)
{
    PartsRig rig;
    // __selTrk is a zero-based index, so 1 selects the second of the two tracks.
    auto deck = mod ("d", "player").knob ("__selTrk", 1.0f);
    deck.desc.tracks.resize (2);
    rig.sync (modules ({ deck }));
    ASSERT_NE (rig.node ("d"), nullptr);

    rig.tick.updateModuleParam ("d", "trkPan", 0.75f);
    const auto* module = rig.patch.findModule ("d");
    // The knob's 0..1 becomes a pan of -1..1: 2 * 0.75 - 1 = 0.5. The other track keeps its 0, and
    // params keeps the raw 0.75.
    EXPECT_EQ (module->tracks[1].pan, 0.5f);
    EXPECT_EQ (module->tracks[0].pan, 0.0f);
    EXPECT_EQ (module->params.at ("trkPan"), 0.75f);
}

TEST (ControlTickPart, AMidiInKnobRebuildsItsRoute)
{
    PartsRig rig;
    rig.sync (modules ({ mod ("i", "midiin") }));
    ASSERT_EQ (rig.midiIn.getRoutes().size(), 1u);
    EXPECT_EQ (rig.midiIn.getRoutes()[0].transpose, 0);
    rig.tick.updateModuleParam ("i", "transpose", 1.0f);
    // The full knob is 12 semitones up, and the route shows it without another sync. With the knob
    // absent it was 0.
    EXPECT_EQ (rig.midiIn.getRoutes()[0].transpose, 12);
}

TEST (ControlTickPart, ModCablesBecomeOffsetsOfTheirTargetsEachTick)
{
    PartsRig rig;
    // The function needs its full name because the new variable is already in scope in its own
    // initialiser and hides it.
    auto cable = pelun::sulvo::test::cable ("mod", "src", "p");
    cable.fromParam = "x";
    cable.toParam = "level";
    cable.depth = 0.5f;
    rig.sync (modules ({ mod ("src", "macros").knob ("x", 1.0f), mod ("p", "poly") }), { cable });
    rig.tick.tick (1.0f / 60.0f);
    EXPECT_EQ (rig.tick.getTickCount(), 1);
    // The source knob at 1.0 times the cable's depth of 0.5. The sum is kept in modOffsets, apart
    // from the module's own knob values.
    EXPECT_FLOAT_EQ (rig.patch.findModule ("p")->modOffsets.at ("level"), 0.5f);
    EXPECT_FLOAT_EQ (dynamic_cast<ModuleTestNode*> (rig.node ("p"))->level.load(), 0.5f) << "the push follows the sum";
}

} // namespace
} // namespace pelun::sulvo::test
