// Patch synchronisation and graph connections: the engine applies the plans of NodeSyncPlan and
// GraphWiring to its graph, editing only what differs, and hands every node its descriptor.
#include "engine/GraphWiring.h"
#include "engine/LiveMidiInjectorNode.h"
#include "node/NodeRoles.h"
#include "engine/NodeSyncPlan.h"
#include "engine/SoloRule.h"
#include "engine/SulvoEngine.h"

#include <algorithm>

namespace pelun::sulvo
{

static_assert (kNoteChannel == NodeGraph::midiChannelIndex,
               "wanted note connections use the graph's MIDI channel index");

// The namespace qualifier matters in these three wrappers: without it the name would find the
// member itself and recurse without end.
bool SulvoEngine::isSourceType (const juce::String& type) { return pelun::sulvo::isSourceType (type); }
bool SulvoEngine::isEffectType (const juce::String& type) { return pelun::sulvo::isEffectType (type); }
bool SulvoEngine::isMidiProcessorType (const juce::String& type) { return pelun::sulvo::isMidiProcessorType (type); }

// Asks the live node, not the descriptor. A module without a node keeps the default facts, so real
// answers need the node to be built first.
ModuleNodeFacts SulvoEngine::nodeFactsFor (const juce::String& moduleId) const
{
    ModuleNodeFacts facts;
    const auto found = moduleNodes.find (moduleId);
    if (found == moduleNodes.end() || found->second == nullptr)
        return facts;
    auto* processor = found->second->getProcessor();
    if (const auto* query = rolesOf (processor).soundMaking)
        facts.makesSound = query->makesSoundOfItsOwn();
    facts.acceptsMidi = processor->acceptsMidi();
    return facts;
}

bool SulvoEngine::isModuleSource (const ModuleDesc& module) const
{
    const auto facts = nodeFactsFor (module.id);
    return pelun::sulvo::isModuleSource (module, moduleTypes, &facts);
}

std::set<juce::String> SulvoEngine::computeAllowedSoloSources() const
{
    return pelun::sulvo::computeAllowedSoloSources (modules, cables, moduleTypes,
                                                    [this] (const ModuleDesc& m) { return isModuleSource (m); });
}

//==============================================================================================
void SulvoEngine::syncModulesAndCables (const std::vector<ModuleDesc>& newModules,
                                        const std::vector<CableDesc>& newCables, bool resetTransport)
{
    // Held to the end of the sync. rebuildGraphConnections takes editLock again further down,
    // which works because a juce::CriticalSection can be re-entered by the thread that holds it.
    const juce::ScopedLock lock (editLock);
    if (&newModules != &modules)
        modules = newModules;
    if (&newCables != &cables)
        cables = newCables;

    NodeSyncState current;
    for (const auto& [id, node] : moduleNodes)
    {
        const auto signature = nodeSignatures.find (id);
        current.nodeSignatures[id] = signature != nodeSignatures.end() ? signature->second : juce::String();
    }
    for (const auto& [id, node] : midiInInjectorNodes)
        current.injectors.insert (id);

    const auto plan = planNodeSync (modules, current, moduleTypes);

    // Removals run before creations. For an id in both lists the old node goes first; in the other
    // order removeModuleNode would look the id up and delete the new one.
    for (const auto& id : plan.removeNodes)
        removeModuleNode (id);

    for (const auto& id : plan.removeInjectors)
    {
        graphEdits->removeNode (midiInInjectorNodes[id]);
        midiInInjectorNodes.erase (id);
    }
    // An injector the graph refuses gets no map entry, so the next sync doesn't count it as
    // present.
    for (const auto& id : plan.addInjectors)
        if (auto node = graphEdits->addNode (std::make_unique<LiveMidiInjectorNode>()))
            midiInInjectorNodes[id] = node;

    {
        // The routes are refreshed once the injector set is final. midiLock is taken inside
        // editLock, so code that needs both must keep that order or risk a deadlock.
        const juce::ScopedLock lock (midiLock);
        refreshMidiInRoutesLocked();
    }

    // These pointers lead into modules, so the list must not change while byId is in use. The at()
    // calls below throw for an id the list doesn't hold, so createNodes may name only ids from
    // modules.
    std::map<juce::String, const ModuleDesc*> byId;
    for (const auto* m : firstModulePerId (modules))
        byId.emplace (m->id, m);
    for (const auto& id : plan.createNodes)
        if (auto node = buildModuleNode (*byId.at (id)))
        {
            // Node and signature are stored together and only on success, so a failed build adds
            // neither and the next sync doesn't take the module for built.
            moduleNodes[id] = node;
            nodeSignatures[id] = nodeSignature (*byId.at (id));
        }

    // Descriptors go out first, so a new node has its settings before it is wired, and
    // nodeFactsFor then questions nodes that already know their descriptor.
    handOutDescriptors();
    rebuildGraphConnections();

    if (resetTransport)
        requestTransportRestart();
}

// Returns null for an unknown type, a type with no factory or a factory that yields nothing. The
// processor is set up while still owned here, and only then moved into the graph.
SulvoEngine::NodePtr SulvoEngine::buildModuleNode (const ModuleDesc& module)
{
    const auto* type = moduleTypes.find (module.type);
    if (type == nullptr || type->factory == nullptr)
        return nullptr;
    auto processor = type->factory ({ context, module, moduleSeed (patchSeed, module.id) });
    if (processor == nullptr)
        return nullptr;

    if (auto* master = rolesOf (processor.get()).master)
    {
        // A master created after a fade-out starts where the fade left the others.
        master->resetActFade (actFadeLevel);
        // self is only compared, never dereferenced, and moving the unique_ptr later doesn't
        // change the address. Each master gets a tap, but just the one that recordingMaster names
        // gets through to handleStereoTap, so a second master doesn't end up in the recording.
        master->setStereoTap ([this, self = static_cast<const juce::AudioProcessor*> (processor.get())]
                              (const float* left, const float* right, int numSamples)
        {
            if (recordingMaster.load (std::memory_order_acquire) == self)
                handleStereoTap (left, right, numSamples);
        });
    }

    // prepareToPlay doesn't itself set the rate and block size that a processor reports, so these
    // are set first for code that asks for them while preparing.
    processor->setRateAndBufferSizeDetails (getCurrentSampleRate(), getCurrentBlockSize());
    processor->prepareToPlay (getCurrentSampleRate(), getCurrentBlockSize());
    return graphEdits->addNode (std::move (processor));
}

void SulvoEngine::removeModuleNode (const juce::String& moduleId)
{
    const auto found = moduleNodes.find (moduleId);
    if (found == moduleNodes.end())
        return;
    // Cleared before the node goes, so a new processor that happens to get the same address can't
    // pass for the recorded master. rebuildGraphConnections names the next one.
    if (found->second != nullptr && found->second->getProcessor() == recordingMaster.load())
        recordingMaster.store (nullptr, std::memory_order_release);
    graphEdits->removeNode (found->second);
    // moduleId is still read after this erase, so it must not be a reference to the map's own key.
    moduleNodes.erase (found);
    nodeSignatures.erase (moduleId);
}

void SulvoEngine::handOutDescriptors()
{
    const auto solo = currentSoloState();

    for (const auto* module : firstModulePerId (modules))
    {
        // Runs before the node lookup, so a harmony module's knobs are synced even when it has no
        // node in the map.
        if (moduleTypes.is (module->type, ModuleRole::harmony))
            syncHarmonyKnobs (*module);
        const auto found = moduleNodes.find (module->id);
        if (found == moduleNodes.end() || found->second == nullptr)
            continue;
        const bool suppressed = solo.suppresses (*module, isModuleSource (*module));
        if (auto* receiver = rolesOf (found->second->getProcessor()).descriptors)
            receiver->syncFromDesc (*module, suppressed);
    }
}

//==============================================================================================
SulvoEngine::NodePtr SulvoEngine::nodeFor (const WiringNode& end) const
{
    using Kind = WiringNode::Kind;
    const auto inMap = [] (const std::map<juce::String, NodePtr>& map, const juce::String& id)
    {
        const auto found = map.find (id);
        return found != map.end() ? found->second : NodePtr();
    };
    switch (end.kind)
    {
        case Kind::audioInput:   return audioInputNode;
        case Kind::audioOutput:  return audioOutputNode;
        case Kind::midiInput:    return midiInputNode;
        case Kind::midiOutput:   return midiOutputNode;
        case Kind::liveInjector: return liveInjectorNode;
        case Kind::harmony:      return harmonyNode;
        // An index out of range picks the nearest router: -1 gives the first, kNumStemRouters
        // gives the last.
        case Kind::stemRouter:   return stemRouterNodes[(size_t) std::clamp (end.router, 0, kNumStemRouters - 1)];
        case Kind::module:       return inMap (moduleNodes, end.moduleId);
        case Kind::injector:     return inMap (midiInInjectorNodes, end.moduleId);
    }
    return {};
}

void SulvoEngine::rebuildGraphConnections()
{
    const juce::ScopedLock lock (editLock);
    // The plan is made from facts alone: which nodes exist and what they report. It gets no node
    // pointers, so nodeFor has to translate its ends back afterwards.
    WiringFacts facts;
    facts.effectBuild = effect;
    facts.hosted = hosted;
    facts.audioInput = audioInputNode != nullptr;
    facts.audioOutput = audioOutputNode != nullptr;
    facts.midiInput = midiInputNode != nullptr;
    facts.midiOutput = midiOutputNode != nullptr;
    facts.liveInjector = liveInjectorNode != nullptr;
    facts.harmony = harmonyNode != nullptr;
    for (int r = 0; r < kNumStemRouters; ++r)
        facts.stemRouters[(size_t) r] = stemRouterNodes[(size_t) r] != nullptr;
    for (const auto& [id, node] : moduleNodes)
        if (node != nullptr)
            facts.moduleNodes[id] = nodeFactsFor (id);
    for (const auto& [id, node] : midiInInjectorNodes)
        if (node != nullptr)
            facts.injectors.insert (id);

    const auto plan = planGraphWiring (modules, cables, facts, moduleTypes);

    std::vector<GraphConnection> wanted;
    wanted.reserve (plan.connections.size());
    for (const auto& c : plan.connections)
    {
        const auto from = nodeFor (c.source);
        const auto to = nodeFor (c.destination);
        if (from != nullptr && to != nullptr)
            wanted.push_back ({ { from->nodeID, c.sourceChannel }, { to->nodeID, c.destinationChannel } });
    }
    const auto added = graphEdits->setConnections (wanted);

    for (const auto& [id, driven] : plan.harmonyDriven)
        if (auto node = nodeFor (WiringNode::module (id)))
            if (auto* follower = rolesOf (node->getProcessor()).harmonyFollower)
                follower->setHarmonyDriven (driven);
    for (const auto& [id, mask] : plan.trackMasks)
        if (auto node = nodeFor (WiringNode::module (id)))
            if (auto* deck = rolesOf (node->getProcessor()).trackOutputs)
                deck->setTrackOutputMask (mask);

    // Without a master node this stores null, and then no tap set up in buildModuleNode gets
    // through.
    const auto master = nodeFor (WiringNode::module (plan.masterId));
    recordingMaster.store (master != nullptr ? master->getProcessor() : nullptr, std::memory_order_release);

    graphEdits->commit();
    auditionForNewHarmonyConnections (added);
}

//==============================================================================================
void SulvoEngine::setMasterActFade (float level, float fadeMs)
{
    const juce::ScopedLock lock (editLock);
    // Remembered as well as sent, because buildModuleNode starts later masters from it. 1.4
    // becomes 1.0 and -0.2 becomes 0.0; NaN and the infinities read as 1.0, since a clamp alone
    // would let NaN through.
    actFadeLevel = std::isfinite (level) ? std::clamp (level, 0.0f, 1.0f) : 1.0f;
    for (const auto& [id, node] : moduleNodes)
        if (node != nullptr)
            if (auto* master = rolesOf (node->getProcessor()).master)
                master->setActFade (actFadeLevel, fadeMs);
}

void SulvoEngine::handleStereoTap (const float* left, const float* right, int numSamples) noexcept
{
    // Only a positive count is added, yet the callback and the recorder get each call as it came.
    // As the method is noexcept, an exception from onMasterTap would end the program.
    if (numSamples > 0)
        tappedSamples.fetch_add (numSamples, std::memory_order_relaxed);
    if (onMasterTap)
        onMasterTap (left, right, numSamples);
    recorder.write (left, right, numSamples);
}

std::vector<juce::String> SulvoEngine::describeConnections() const
{
    using Kind = WiringNode::Kind;
    // The lines come from the graph itself, not from the plan; this reverse map turns its node IDs
    // back into wiring names.
    std::map<juce::uint32, WiringNode> ends;
    const auto name = [&ends] (const NodePtr& node, const WiringNode& end)
    {
        if (node != nullptr)
            ends[node->nodeID.uid] = end;
    };
    for (const auto kind : { Kind::audioInput, Kind::audioOutput, Kind::midiInput, Kind::midiOutput, Kind::liveInjector, Kind::harmony })
        name (nodeFor (WiringNode::fixed (kind)), WiringNode::fixed (kind));
    for (int r = 0; r < kNumStemRouters; ++r)
        name (stemRouterNodes[(size_t) r], WiringNode::stem (r));
    for (const auto& [id, node] : moduleNodes)
        name (node, WiringNode::module (id));
    for (const auto& [id, node] : midiInInjectorNodes)
        name (node, WiringNode::injector (id));

    // A node in none of the lists still shows up, as module #17 for uid 17, so a stray connection
    // is not hidden.
    const auto endOf = [&ends] (NodeGraph::NodeID id)
    {
        const auto found = ends.find (id.uid);
        return found != ends.end() ? found->second : WiringNode::module ("#" + juce::String (id.uid));
    };
    std::vector<juce::String> lines;
    for (const auto& c : graph.getConnections())
        lines.push_back (WiringConnection { endOf (c.source.nodeID), c.source.channelIndex,
                                            endOf (c.destination.nodeID), c.destination.channelIndex }.describe());
    std::sort (lines.begin(), lines.end());
    return lines;
}

} // namespace pelun::sulvo
