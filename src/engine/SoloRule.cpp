// The solo rule: raw solo first, else soloed modules and the sources upstream of them.
#include "engine/SoloRule.h"

#include "engine/NodeSyncPlan.h"

namespace pelun::sulvo
{
namespace
{
bool isMaster (const ModuleDesc& m, const ModuleTypeTable& types)
{
    return types.is (m.type, ModuleRole::master);
}

using Modules = std::vector<const ModuleDesc*>;

// Sources reached from start against the direction of "audio" cables, start included; each id is
// visited once, so loops of cables end.
void addUpstreamSources (const juce::String& start, const Modules& modules,
                         const std::vector<CableDesc>& cables, const SourceTest& isSource,
                         std::set<juce::String>& result)
{
    std::set<juce::String> visited { start };
    std::vector<juce::String> stack { start };
    while (! stack.empty())
    {
        const auto id = stack.back();
        stack.pop_back();
        for (const auto* m : modules)
            if (m->id == id && isSource (*m))
                result.insert (id);
        for (const auto& c : cables)
            if (c.cableKind() == CableKind::audio && c.toAct == id && visited.insert (c.fromAct).second)
                stack.push_back (c.fromAct);
    }
}
} // namespace

// A later record with an id already seen is ignored here as in the nodes and the wiring: its solo
// flags would otherwise silence sources without the rewiring that goes with them.
bool isSoloActive (const std::vector<ModuleDesc>& modules, const ModuleTypeTable& types)
{
    for (const auto* m : firstModulePerId (modules))
        if ((m->solo || m->soloRaw) && ! isMaster (*m, types))
            return true;
    return false;
}

std::set<juce::String> computeAllowedSoloSources (const std::vector<ModuleDesc>& allModules,
                                                  const std::vector<CableDesc>& cables,
                                                  const ModuleTypeTable& types,
                                                  const SourceTest& isSource)
{
    const auto modules = firstModulePerId (allModules);
    std::set<juce::String> result;
    for (const auto* m : modules)
        if (m->soloRaw && isSource (*m))
            result.insert (m->id);
    if (! result.empty())
        return result;

    for (const auto* m : modules)
    {
        if (! m->solo || isMaster (*m, types))
            continue;
        if (isSource (*m))
            result.insert (m->id);
        else
            addUpstreamSources (m->id, modules, cables, isSource, result);
    }
    return result;
}

SoloState SoloState::compute (const std::vector<ModuleDesc>& modules, const std::vector<CableDesc>& cables,
                              const ModuleTypeTable& types, const SourceTest& isSource)
{
    SoloState state;
    state.active = isSoloActive (modules, types);
    if (state.active)
        state.allowed = computeAllowedSoloSources (modules, cables, types, isSource);
    return state;
}

} // namespace pelun::sulvo
