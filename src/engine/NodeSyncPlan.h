// Which module nodes and injectors a patch keeps, replaces, creates and removes.
#pragma once

#include "patch/ModuleTypes.h"

#include <map>
#include <set>
#include <vector>

namespace pelun::sulvo
{

/** The identity of a module's node: type, ":" and the hosted plug-in id ("poly:", "plugin:vst3-x").
    A node survives a synchronisation exactly when its module is still there with the same one. */
juce::String nodeSignature (const ModuleDesc& module);

/** The node edits of one synchronisation, in the order they are applied. */
struct NodeSyncPlan
{
    std::vector<juce::String> removeNodes;       // vanished, replaced, or no longer of a node type
    std::vector<juce::String> createNodes;       // patch order; the type has a factory
    std::vector<juce::String> loadPlugins;       // hosted plug-in loads to start, patch order
    std::vector<juce::String> removeInjectors;   // ids that no longer name a "midiin" module
    std::vector<juce::String> addInjectors;      // "midiin" modules without an injector, patch order

    bool changesGraph() const noexcept
    {
        return ! (removeNodes.empty() && createNodes.empty() && removeInjectors.empty() && addInjectors.empty());
    }
};

/** The graph side of the engine as the plan sees it. */
struct NodeSyncState
{
    std::map<juce::String, juce::String> nodeSignatures;   // module id with a node -> its signature
    std::set<juce::String> injectors;                      // ids that own an injector node
    std::set<juce::String> pluginLoading;                  // ids with a hosted load under way
};

/** Only the first module of each id counts, as everywhere a module is looked up by id. */
NodeSyncPlan planNodeSync (const std::vector<ModuleDesc>& modules, const NodeSyncState& current,
                           const ModuleTypeTable& types);

/** The first module of each id, in patch order. */
std::vector<const ModuleDesc*> firstModulePerId (const std::vector<ModuleDesc>& modules);

} // namespace pelun::sulvo
