// The node side of a patch synchronisation as a plan: the engine only applies it.
#include "engine/NodeSyncPlan.h"

namespace pelun::sulvo
{

juce::String nodeSignature (const ModuleDesc& module)
{
    return module.type + ":" + module.pluginId;
}

std::vector<const ModuleDesc*> firstModulePerId (const std::vector<ModuleDesc>& modules)
{
    std::set<juce::String> seen;
    std::vector<const ModuleDesc*> result;
    result.reserve (modules.size());
    for (const auto& m : modules)
        if (seen.insert (m.id).second)
            result.push_back (&m);
    return result;
}

NodeSyncPlan planNodeSync (const std::vector<ModuleDesc>& modules, const NodeSyncState& current,
                           const ModuleTypeTable& types)
{
    NodeSyncPlan plan;
    const auto firsts = firstModulePerId (modules);

    std::map<juce::String, const ModuleDesc*> byId;
    for (const auto* m : firsts)
        byId.emplace (m->id, m);

    // Vanished modules first, in id order.
    for (const auto& [id, signature] : current.nodeSignatures)
        if (byId.count (id) == 0)
            plan.removeNodes.push_back (id);

    // An injector belongs to a "midiin" module: a module that changed type loses it too, or its
    // stale injector would keep the host's MIDI away from every other module.
    for (const auto& id : current.injectors)
    {
        const auto found = byId.find (id);
        if (found == byId.end() || ! types.is (found->second->type, ModuleRole::midiInjector))
            plan.removeInjectors.push_back (id);
    }

    for (const auto* m : firsts)
    {
        const auto* row = types.find (m->type);

        if (row != nullptr && row->is (ModuleRole::midiInjector) && current.injectors.count (m->id) == 0)
            plan.addInjectors.push_back (m->id);

        const auto existing = current.nodeSignatures.find (m->id);
        const bool hasNode = existing != current.nodeSignatures.end();

        if (row == nullptr || ! row->isNodeType())
        {
            if (hasNode)
                plan.removeNodes.push_back (m->id);
            continue;
        }

        const auto signature = nodeSignature (*m);
        if (hasNode)
        {
            if (existing->second == signature)
                continue;
            plan.removeNodes.push_back (m->id);
        }

        if (row->is (ModuleRole::hostedPlugin))
        {
            if (m->pluginId.isNotEmpty() && current.pluginLoading.count (m->id) == 0)
                plan.loadPlugins.push_back (m->id);
        }
        else if (row->factory != nullptr)
        {
            plan.createNodes.push_back (m->id);
        }
    }
    return plan;
}

} // namespace pelun::sulvo
