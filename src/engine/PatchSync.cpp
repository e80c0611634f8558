/*
 * Keeps the stored patch and the audio graph in step. A sync stores the new modules and cables,
 * removes and builds nodes as planNodeSync decides, hands each receiver its descriptor, then has
 * planGraphWiring choose the connections and commits the batched edits. The maps from module id to
 * node are the shared state: look-ups, solo checks and wiring all read them, and descTargets
 * caches pointers derived from them and from the stored modules. Whoever changes either must
 * refresh descTargets, and whoever adds or removes a node outside a sync must rebuild the
 * connections afterwards.
 */
#include "engine/PatchSync.h"

#include "engine/LiveMidiInjectorNode.h"
#include "engine/MasterTap.h"
#include "engine/MidiInRouter.h"
#include "engine/ModulationRouting.h"
#include "engine/NodeSyncPlan.h"
#include "deck/DeckSampleFiles.h"
#include "node/GraphNodeProcessor.h"

#include <algorithm>

namespace pelun::sulvo
{

// rebuildConnections copies the plan's channel numbers into graph connections unchanged, so note
// connections work only while both sides use the same number for MIDI.
static_assert (kNoteChannel == NodeGraph::midiChannelIndex,
               "wanted note connections use the graph's MIDI channel index");

// Most of the setup is kept by reference, so those objects must outlive this one. Because fixed is
// a reference too, a fixed node filled in later is still seen; nodeLeaving is copied.
PatchSync::PatchSync (const Setup& s)
    : edits (s.edits), types (s.types), context (s.context), fixed (s.fixed), masterTap (s.masters),
      midiIn (s.midiIn), formats (s.formats), effectBuild (s.effectBuild), hosted (s.hosted), nodeLeaving (s.nodeLeaving)
{
}

//==============================================================================================
std::vector<juce::String> PatchSync::sync (const std::vector<ModuleDesc>& newModules, const std::vector<CableDesc>& newCables,
                                           std::uint64_t seed, double rate, int blockSize,
                                           const std::set<juce::String>& pluginLoading)
{
    // The caller may pass getModules() or getCables() back in to apply the stored patch again; the
    // copy is skipped then.
    if (&newModules != &modules)
        modules = newModules;
    if (&newCables != &cables)
        cables = newCables;
    // Must be set before any node is built, since buildModuleNode derives each node's seed from
    // it.
    patchSeed = seed;

    NodeSyncState current;
    for (const auto& [id, node] : moduleNodes)
    {
        // A node without a recorded signature is given an empty one. nodeSignature() always
        // contains a ":", so the two can never match and the plan replaces or removes the node.
        const auto signature = nodeSignatures.find (id);
        current.nodeSignatures[id] = signature != nodeSignatures.end() ? signature->second : juce::String();
    }
    for (const auto& [id, node] : injectorNodes)
        current.injectors.insert (id);
    current.pluginLoading = pluginLoading;

    auto plan = planNodeSync (modules, current, types);

    // Removal comes before creation because a module that changed type is in both lists. If "a"
    // goes from "poly:" to another built type, the old node must leave first, or this loop would
    // take out the new one.
    for (const auto& id : plan.removeNodes)
        removeModuleNode (id);

    for (const auto& id : plan.removeInjectors)
    {
        edits.removeNode (injectorNodes[id]);
        injectorNodes.erase (id);
    }
    // An injector the graph refuses gets no entry, so the next sync finds it missing and plans it
    // again.
    for (const auto& id : plan.addInjectors)
        if (auto node = edits.addNode (std::make_unique<LiveMidiInjectorNode>()))
            injectorNodes[id] = node;

    // Before the commit below: the audio thread must never route to an injector the graph let go.
    midiIn.rebuildRoutes();

    // The plan chose its ids from the same first-per-id list, so at() below finds each of them.
    std::map<juce::String, const ModuleDesc*> byId;
    for (const auto* m : firstModulePerId (modules))
        byId.emplace (m->id, m);
    for (const auto& id : plan.createNodes)
        if (auto node = buildModuleNode (*byId.at (id), rate, blockSize))
        {
            // Recorded only on success: a module whose node could not be built stays without a
            // signature and is tried again at the next sync.
            moduleNodes[id] = node;
            nodeSignatures[id] = nodeSignature (*byId.at (id));
        }

    // The order matters: the targets need the new nodes, and the descriptors go out before
    // rebuildConnections commits the batch.
    refreshDescTargets();
    handOutDescriptors();
    rebuildConnections();
    // The list is a member of a local, which a plain return would copy, hence the explicit move.
    return std::move (plan.loadPlugins);
}

PatchSync::NodePtr PatchSync::buildModuleNode (const ModuleDesc& module, double rate, int blockSize)
{
    const auto* type = types.find (module.type);
    if (type == nullptr || type->factory == nullptr)
        return nullptr;
    auto processor = type->factory ({ context, module, moduleSeed (patchSeed, module.id) });
    if (processor == nullptr)
        return nullptr;

    // The tap needs the raw pointer, so this comes before ownership moves into the graph;
    // afterwards processor is empty.
    if (auto* master = rolesOf (processor.get()).master)
        masterTap.attach (*master, processor.get());

    // prepareToPlay does not itself record the rate and block size that getSampleRate() and
    // getBlockSize() answer, so they are set first.
    processor->setRateAndBufferSizeDetails (rate, blockSize);
    processor->prepareToPlay (rate, blockSize);
    return edits.addNode (std::move (processor));
}

PatchSync::NodePtr PatchSync::addHostedNode (const juce::String& moduleId, std::unique_ptr<juce::AudioProcessor> processor,
                                             const juce::String& signature)
{
    removeModuleNode (moduleId);
    auto node = edits.addNode (std::move (processor));
    if (node == nullptr)
        return nullptr;
    // The signature should be the one the load was started for. If the module has meanwhile moved
    // from "plugin:a" to "plugin:b", the next sync sees the mismatch, removes this node and asks
    // for a load of "b".
    moduleNodes[moduleId] = node;
    nodeSignatures[moduleId] = signature;
    refreshDescTargets();
    return node;
}

void PatchSync::removeModuleNode (const juce::String& moduleId)
{
    const auto found = moduleNodes.find (moduleId);
    if (found == moduleNodes.end())
        return;
    // Called while the node is still in the map and the graph, so the callback can still look it
    // up by id.
    if (nodeLeaving != nullptr)
        nodeLeaving (moduleId);
    // The tap is told before the edit, while the processor pointer is certain to be valid.
    if (found->second != nullptr)
        masterTap.forget (found->second->getProcessor());
    edits.removeNode (found->second);
    moduleNodes.erase (found);
    nodeSignatures.erase (moduleId);
    // Without this the control tick would go on using the receiver of a node that has left.
    refreshDescTargets();
}

void PatchSync::handOutDescriptors()
{
    // Worked out once for the whole pass, so every module is judged by the same solo state.
    const auto solo = soloState();
    for (const auto* module : firstModulePerId (modules))
        if (auto* receiver = receiverFor (*module))
        {
            receiver->syncFromDesc (*module, solo.suppresses (*module, isModuleSource (*module)));
            // After the synchronisation: it decides which tracks already hold their file.
            if (auto* deck = rolesOfModule (module->id).deckTracks)
                loadDeckFiles (*module, *deck);
        }
}

void PatchSync::loadDeckFiles (const ModuleDesc& module, DeckTrackNode& deck)
{
    if (formats == nullptr)
        return;
    for (const auto& track : module.tracks)
    {
        // The comparison uses the path as the patch writes it, not the resolved one, and spares a
        // track that already has its file from loading again on each sync.
        if (track.filePath.isEmpty() || deck.hasTrackFilePath (track.id, track.filePath))
            continue;
        // A file that is not there is skipped: the deck marks its track missing itself.
        if (const auto path = resolveSulvoSampleFile (track.filePath); isRegularSampleFile (path))
            deck.loadFileIntoTrack (track.id, juce::File (path), *formats, track.filePath);
    }
}

//==============================================================================================
void PatchSync::applyModulationCables (const std::map<juce::String, ModRuntime>& runtimes)
{
    // This changes the stored descriptors only; the nodes get the new offsets when the modules are
    // next pushed.
    sumModulationCables (modules, cables, runtimes);
}

ModuleDesc* PatchSync::findModule (const juce::String& moduleId)
{
    // Finds the first match, in line with firstModulePerId. The pointer leads into modules and is
    // void once a sync replaces the list.
    const auto found = std::find_if (modules.begin(), modules.end(), [&] (const ModuleDesc& m) { return m.id == moduleId; });
    return found != modules.end() ? &*found : nullptr;
}

juce::AudioProcessor* PatchSync::processorOf (const juce::String& moduleId) const
{
    const auto found = moduleNodes.find (moduleId);
    return found != moduleNodes.end() && found->second != nullptr ? found->second->getProcessor() : nullptr;
}

NodeRoles PatchSync::rolesOfModule (const juce::String& moduleId) const
{
    // A module without a node passes null on, so rolesOf has to accept it.
    return rolesOf (processorOf (moduleId));
}

LiveMidiInjectorNode* PatchSync::injectorFor (const juce::String& moduleId) const
{
    const auto found = injectorNodes.find (moduleId);
    if (found == injectorNodes.end() || found->second == nullptr)
        return nullptr;
    return dynamic_cast<LiveMidiInjectorNode*> (found->second->getProcessor());
}

std::vector<MasterBusNode*> PatchSync::masters() const
{
    // Follows the map, so the masters come in id order, not patch order.
    std::vector<MasterBusNode*> found;
    for (const auto& [id, node] : moduleNodes)
        if (node != nullptr)
            if (auto* master = rolesOf (node->getProcessor()).master)
                found.push_back (master);
    return found;
}

// A type with a fixed node never falls back to a node of its own: when the harmony node is missing
// the answer is null.
ModuleDescReceiver* PatchSync::receiverFor (const ModuleDesc& module) const
{
    // A type that drives a fixed node (the harmony module) hands that node its knobs.
    if (const auto* type = types.find (module.type); type != nullptr && type->fixedNode != nullptr)
        return fixed.harmony != nullptr ? rolesOf (fixed.harmony->getProcessor()).descriptors : nullptr;
    return rolesOfModule (module.id).descriptors;
}

bool PatchSync::pushModulated (const ModuleDesc& module, const SoloState& solo) const
{
    auto* receiver = receiverFor (module);
    if (receiver == nullptr)
        return false;
    pushModulated (module, *receiver, solo);
    return true;
}

void PatchSync::pushModulated (const ModuleDesc& module, ModuleDescReceiver& receiver, const SoloState& solo) const
{
    // Only an active solo asks whether the module is a source, which looks its node up.
    receiver.syncModulatedParams (module, solo.active && solo.suppresses (module, isModuleSource (module)));
}

void PatchSync::refreshDescTargets()
{
    descTargets.clear();
    // Modules without a receiver stay in the list with null, so a user of the list has to check.
    for (const auto* module : firstModulePerId (modules))
        descTargets.push_back ({ module, receiverFor (*module) });
}

//==============================================================================================
ModuleNodeFacts PatchSync::nodeFactsFor (const juce::String& moduleId) const
{
    // With no node both facts stay false, so a scripted module is no source until its node exists.
    ModuleNodeFacts facts;
    auto* processor = processorOf (moduleId);
    if (processor == nullptr)
        return facts;
    if (const auto* query = rolesOf (processor).soundMaking)
        facts.makesSound = query->makesSoundOfItsOwn();
    facts.acceptsMidi = processor->acceptsMidi();
    return facts;
}

bool PatchSync::isModuleSource (const ModuleDesc& module) const
{
    const auto facts = nodeFactsFor (module.id);
    // The qualified name is needed: the member of the same name hides the free function.
    return pelun::sulvo::isModuleSource (module, types, &facts);
}

SoloState PatchSync::soloState() const
{
    // With no solo flag anywhere the rule is inactive: the control tick's case, every tick.
    if (std::none_of (modules.begin(), modules.end(), [] (const ModuleDesc& m) { return m.solo || m.soloRaw; }))
        return {};
    return SoloState::compute (modules, cables, types, [this] (const ModuleDesc& m) { return isModuleSource (m); });
}

std::set<juce::String> PatchSync::computeAllowedSoloSources() const
{
    return pelun::sulvo::computeAllowedSoloSources (modules, cables, types,
                                                    [this] (const ModuleDesc& m) { return isModuleSource (m); });
}

//==============================================================================================
PatchSync::NodePtr PatchSync::nodeFor (const WiringNode& end) const
{
    using Kind = WiringNode::Kind;
    const auto inMap = [] (const std::map<juce::String, NodePtr>& map, const juce::String& id)
    {
        const auto found = map.find (id);
        return found != map.end() ? found->second : NodePtr();
    };
    switch (end.kind)
    {
        case Kind::audioInput:   return fixed.audioInput;
        case Kind::audioOutput:  return fixed.audioOutput;
        case Kind::midiInput:    return fixed.midiInput;
        case Kind::midiOutput:   return fixed.midiOutput;
        case Kind::liveInjector: return fixed.liveInjector;
        case Kind::harmony:      return fixed.harmony;
        // An index out of range is pulled to the nearest router: -1 gives the first, and
        // kNumStemRouters or more gives the last.
        case Kind::stemRouter:   return fixed.stemRouters[(size_t) std::clamp (end.router, 0, kNumStemRouters - 1)];
        case Kind::module:       return inMap (moduleNodes, end.moduleId);
        case Kind::injector:     return inMap (injectorNodes, end.moduleId);
    }
    return {};
}

void PatchSync::rebuildConnections()
{
    // The plan sees no nodes, only which ends exist and what the module nodes report.
    WiringFacts facts;
    facts.effectBuild = effectBuild;
    facts.hosted = hosted;
    facts.audioInput = fixed.audioInput != nullptr;
    facts.audioOutput = fixed.audioOutput != nullptr;
    facts.midiInput = fixed.midiInput != nullptr;
    facts.midiOutput = fixed.midiOutput != nullptr;
    facts.liveInjector = fixed.liveInjector != nullptr;
    facts.harmony = fixed.harmony != nullptr;
    for (int r = 0; r < kNumStemRouters; ++r)
        facts.stemRouters[(size_t) r] = fixed.stemRouters[(size_t) r] != nullptr;
    for (const auto& [id, node] : moduleNodes)
        if (node != nullptr)
            facts.moduleNodes[id] = nodeFactsFor (id);
    for (const auto& [id, node] : injectorNodes)
        if (node != nullptr)
            facts.injectors.insert (id);

    const auto plan = planGraphWiring (modules, cables, facts, types);

    std::vector<GraphConnection> wanted;
    wanted.reserve (plan.connections.size());
    for (const auto& c : plan.connections)
    {
        const auto from = nodeFor (c.source);
        const auto to = nodeFor (c.destination);
        // A connection with a missing end is dropped, since there is no node id to give the graph.
        if (from != nullptr && to != nullptr)
            wanted.push_back ({ { from->nodeID, c.sourceChannel }, { to->nodeID, c.destinationChannel } });
    }
    // The whole wanted set is passed, not a difference; the answer is kept for the audition at the
    // end.
    const auto added = edits.setConnections (wanted);

    // A false here counts as much as a true: going from driven to not driven is what makes the
    // node release its notes.
    for (const auto& [id, driven] : plan.harmonyDriven)
        if (auto node = nodeFor (WiringNode::module (id)))
            if (auto* follower = rolesOf (node->getProcessor()).harmonyFollower)
                follower->setHarmonyDriven (driven);
    for (const auto& [id, mask] : plan.trackMasks)
        if (auto node = nodeFor (WiringNode::module (id)))
            if (auto* deck = rolesOf (node->getProcessor()).trackOutputs)
                deck->setTrackOutputMask (mask);

    const auto master = nodeFor (WiringNode::module (plan.masterId));
    masterTap.setRecordingMaster (master != nullptr ? master->getProcessor() : nullptr);

    // The audition comes after the commit, so that the newly connected modules are already wired
    // when the chord is queued.
    edits.commit();
    auditionForNewHarmonyConnections (added);
}

HarmonyCommands* PatchSync::harmonyCommands() const noexcept
{
    return fixed.harmony != nullptr ? rolesOf (fixed.harmony->getProcessor()).harmony : nullptr;
}

void PatchSync::auditionForNewHarmonyConnections (const std::vector<GraphConnection>& added)
{
    // Modules that newly hear the harmony node hear the current chord at once while it plays.
    auto* harmony = harmonyCommands();
    // A non-null harmony also proves that fixed.harmony is set, which the lambda below relies on.
    if (harmony == nullptr || ! context.playing.load())
        return;
    const auto carriesHarmony = [this] (const GraphConnection& c)
    {
        if (c.source.nodeID == fixed.harmony->nodeID)
            return true;
        // Harmony can also arrive through a stem router, so a new connection leaving one counts as
        // well.
        return std::any_of (fixed.stemRouters.begin(), fixed.stemRouters.end(),
                            [&c] (const NodePtr& router) { return router != nullptr && c.source.nodeID == router->nodeID; });
    };
    if (std::none_of (added.begin(), added.end(), carriesHarmony))
        return;

    // Held from reading the slot to queueing it, so the slot count cannot change after the range
    // check. With 4 slots, -1 or 4 queues nothing.
    const juce::ScopedLock lock (harmony->getLock());
    const int slot = harmony->getActiveSlot();
    if (slot >= 0 && slot < harmony->getNumSlotsLocked())
    {
        harmony->setActiveSlot (slot);
        harmony->queueAuditionForSlotLocked (slot);
    }
}

//==============================================================================================
std::vector<juce::String> PatchSync::describeConnections (const NodeGraph& graph) const
{
    using Kind = WiringNode::Kind;
    // Maps graph node ids back to patch ends, the reverse of nodeFor.
    std::map<juce::uint32, WiringNode> ends;
    const auto name = [&ends] (const NodePtr& node, const WiringNode& end)
    {
        if (node != nullptr)
            ends[node->nodeID.uid] = end;
    };
    for (const auto kind : { Kind::audioInput, Kind::audioOutput, Kind::midiInput, Kind::midiOutput, Kind::liveInjector, Kind::harmony })
        name (nodeFor (WiringNode::fixed (kind)), WiringNode::fixed (kind));
    for (int r = 0; r < kNumStemRouters; ++r)
        name (fixed.stemRouters[(size_t) r], WiringNode::stem (r));
    for (const auto& [id, node] : moduleNodes)
        name (node, WiringNode::module (id));
    for (const auto& [id, node] : injectorNodes)
        name (node, WiringNode::injector (id));

    const auto endOf = [&ends] (NodeGraph::NodeID id)
    {
        const auto found = ends.find (id.uid);
        // A node this patch does not know still shows up, as "#" and its graph id, for example
        // "#12".
        return found != ends.end() ? found->second : WiringNode::module ("#" + juce::String (id.uid));
    };
    std::vector<juce::String> lines;
    for (const auto& c : graph.getConnections())
        lines.push_back (WiringConnection { endOf (c.source.nodeID), c.source.channelIndex,
                                            endOf (c.destination.nodeID), c.destination.channelIndex }.describe());
    // Sorting makes the answer independent of the graph's own order. It goes by text, so "p10"
    // comes before "p2".
    std::sort (lines.begin(), lines.end());
    return lines;
}

} // namespace pelun::sulvo
