// The patch as the engine keeps it: its modules and cables, a node for each module that has one,
// the graph's connections, and the solo rule. The plans of NodeSyncPlan and GraphWiring decide; this
// applies only what differs to the graph.
#pragma once

#include "engine/GraphWiring.h"
#include "engine/ModulationSources.h"
#include "engine/SoloRule.h"
#include "graph/GraphEditBatch.h"
#include "node/NodeRoles.h"
#include "patch/ModuleTypes.h"
#include "patch/PatchDescriptors.h"
#include "patch/SharedMusicalContext.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace pelun::sulvo
{

class HarmonyCommands;
class LiveMidiInjectorNode;
class MasterTap;
class MidiInRouter;

/** The engine's fixed nodes, built once at start-up; any of them may be missing. */
struct FixedNodes
{
    using NodePtr = NodeGraph::Node::Ptr;
    NodePtr audioInput, audioOutput, midiInput, midiOutput, liveInjector, harmony;
    std::array<NodePtr, kNumStemRouters> stemRouters;
};

class PatchSync
{
public:
    using NodePtr = NodeGraph::Node::Ptr;

    struct Setup
    {
        GraphEditBatch& edits;
        const ModuleTypeTable& types;
        SharedMusicalContext& context;
        const FixedNodes& fixed;
        MasterTap& masters;        // readies each master built
        MidiInRouter& midiIn;      // its routes follow the "midiin" modules
        juce::AudioFormatManager* formats = nullptr;   // decodes the deck files; none: no file loads
        bool effectBuild = false;
        bool hosted = false;
        // Before a module's node leaves the graph: what hangs on the node goes first (its
        // parameter watcher, its editor window).
        std::function<void (const juce::String& moduleId)> nodeLeaving {};
    };
    explicit PatchSync (const Setup& setup);

    /** Applies a whole patch: nodes for new modules (prepared at rate and blockSize, their random
        sources seeded from seed and their ids; 0: from the system), descriptors, connections. The
        caller holds the edit lock. */
    /** Answers the "plugin" modules whose hosted load should start: those with a plug-in identity,
        a new or changed one, that are not in pluginLoading. */
    std::vector<juce::String> sync (const std::vector<ModuleDesc>& modules, const std::vector<CableDesc>& cables,
                                    std::uint64_t seed, double rate, int blockSize,
                                    const std::set<juce::String>& pluginLoading = {});

    /** Puts a hosted plug-in's prepared instance into the graph as the module's node, replacing
        the node it had; null, with the module left without a node, when the graph refuses it. The
        caller holds the edit lock and rebuilds the connections. */
    NodePtr addHostedNode (const juce::String& moduleId, std::unique_ptr<juce::AudioProcessor> processor,
                           const juce::String& signature);

    /** Takes a module's node out of the graph; nothing when it has none. The caller holds the edit
        lock. */
    void removeModuleNode (const juce::String& moduleId);

    /** Makes the graph's connections match the patch. The caller holds the edit lock. */
    void rebuildConnections();

    /** The patch's seed of the last sync: the seed of every node built since. */
    std::uint64_t getSeed() const noexcept { return patchSeed; }

    const std::vector<ModuleDesc>& getModules() const noexcept { return modules; }
    const std::vector<CableDesc>& getCables() const noexcept { return cables; }
    const std::map<juce::String, NodePtr>& getModuleNodes() const noexcept { return moduleNodes; }
    const std::map<juce::String, juce::String>& getNodeSignatures() const noexcept { return nodeSignatures; }
    const std::map<juce::String, NodePtr>& getInjectorNodes() const noexcept { return injectorNodes; }

    /** Every module's modulation offsets anew from the "mod" cables and the sources' values. */
    void applyModulationCables (const std::map<juce::String, ModRuntime>& runtimes);

    const ModuleTypeInfo* findType (const juce::String& key) const noexcept { return types.find (key); }

    /** The first module of an id, for the page's edits; null for an unknown id. */
    ModuleDesc* findModule (const juce::String& moduleId);
    /** The node of a module, or null. */
    juce::AudioProcessor* processorOf (const juce::String& moduleId) const;
    NodeRoles rolesOfModule (const juce::String& moduleId) const;
    LiveMidiInjectorNode* injectorFor (const juce::String& moduleId) const;
    /** Every master node of the patch. */
    std::vector<MasterBusNode*> masters() const;

    /** The node that takes a module's descriptor: its own, or the fixed node its type drives. */
    ModuleDescReceiver* receiverFor (const ModuleDesc& module) const;
    /** Hands one module's knobs to its node: false when no node takes descriptors. */
    bool pushModulated (const ModuleDesc& module, const SoloState& solo) const;

    /** The first module of each id, in patch order, with the node that takes its descriptor (null:
        none); kept from the last change of the modules or their nodes, for the control tick. */
    struct DescTarget
    {
        const ModuleDesc* module = nullptr;
        ModuleDescReceiver* receiver = nullptr;
    };
    const std::vector<DescTarget>& getDescTargets() const noexcept { return descTargets; }
    /** pushModulated for a module whose receiver is known. */
    void pushModulated (const ModuleDesc& module, ModuleDescReceiver& receiver, const SoloState& solo) const;

    /** Whether the module makes sound of its own (a scripted module only while its node says so). */
    bool isModuleSource (const ModuleDesc& module) const;
    ModuleNodeFacts nodeFactsFor (const juce::String& moduleId) const;
    SoloState soloState() const;
    std::set<juce::String> computeAllowedSoloSources() const;

    /** The graph's connections by module id and channel ("p1:0>@out:0", "@live:n>p1:n"), sorted. */
    std::vector<juce::String> describeConnections (const NodeGraph& graph) const;

private:
    NodePtr buildModuleNode (const ModuleDesc& module, double rate, int blockSize);
    void handOutDescriptors();
    void loadDeckFiles (const ModuleDesc& module, DeckTrackNode& deck);
    NodePtr nodeFor (const WiringNode& end) const;
    HarmonyCommands* harmonyCommands() const noexcept;
    void auditionForNewHarmonyConnections (const std::vector<GraphConnection>& added);
    void refreshDescTargets();

    GraphEditBatch& edits;
    const ModuleTypeTable& types;
    SharedMusicalContext& context;
    const FixedNodes& fixed;
    MasterTap& masterTap;
    MidiInRouter& midiIn;
    juce::AudioFormatManager* formats;
    const bool effectBuild, hosted;
    const std::function<void (const juce::String&)> nodeLeaving;

    std::vector<ModuleDesc> modules;
    std::vector<CableDesc> cables;
    std::map<juce::String, NodePtr> moduleNodes;
    std::map<juce::String, juce::String> nodeSignatures;   // module id -> type ":" plug-in id
    std::map<juce::String, NodePtr> injectorNodes;         // the "midiin" modules' injectors
    std::uint64_t patchSeed = 0;
    std::vector<DescTarget> descTargets;   // follows modules and moduleNodes
};

} // namespace pelun::sulvo
