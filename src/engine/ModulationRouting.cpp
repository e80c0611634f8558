/*
 * Sums the modulation cables into per-module offsets once the sources have their values, and reads
 * hosted plug-in knob names as slots. A cable takes its signal either from a knob of the source
 * module or from the runtime value that the source's tick left behind. Several cables into one
 * parameter add up.
 */
#include "engine/ModulationRouting.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{

void sumModulationCables (std::vector<ModuleDesc>& modules, const std::vector<CableDesc>& cables,
                          const std::map<juce::String, ModRuntime>& runtimes)
{
    for (auto& module : modules)
        module.modOffsets.clear();
    // Most patches have no modulation cable: then the offsets stay cleared, with no look-up built.
    if (std::none_of (cables.begin(), cables.end(), [] (const CableDesc& c) { return c.cableKind() == CableKind::mod; }))
        return;

    // emplace keeps the first module of a repeated id. The pointers stay valid because the vector
    // is not resized here.
    std::map<juce::String, ModuleDesc*> byId;
    for (auto& module : modules)
        byId.emplace (module.id, &module);

    for (const auto& c : cables)
    {
        if (c.cableKind() != CableKind::mod)
            continue;
        const auto source = byId.find (c.fromAct);
        const auto target = byId.find (c.toAct);
        if (source == byId.end() || target == byId.end() || source->second->muted)
            continue;
        const auto& from = *source->second;

        float raw = 0.0f;
        if (c.fromParam.isNotEmpty())
        {
            // A knob is centred first, so 0.75 gives 0.5 and the middle gives nothing.
            if (const auto knob = from.params.find (c.fromParam); knob != from.params.end())
                raw = 2.0f * (knob->second - 0.5f);
        }
        else if (const auto rt = runtimes.find (from.id); rt != runtimes.end())
        {
            raw = rt->second.value;
        }

        // A chaos module's own depth already scaled its output: the cable only picks the sign.
        const bool chaosOutput = from.type == "chaos" && c.fromParam.isEmpty();
        // For a chaos output, a cable depth of -0.3 gives -1 and 0.3 gives 1.
        const float factor = chaosOutput ? (c.depth < 0.0f ? -1.0f : 1.0f) : c.depth;
        const float contribution = raw * factor;
        // One NaN or infinity would spoil the whole sum for this parameter, so it is dropped
        // before adding.
        if (std::isfinite (contribution))
            target->second->modOffsets[c.toParam] += contribution;
    }
}

std::optional<int> mappedPluginSlot (const juce::String& key)
{
    if (! key.startsWithChar ('p') || key.length() < 2)
        return std::nullopt;
    const auto digits = key.substring (1);
    // Nine digits at most keep the number within an int; "p12" gives slot 12.
    if (! digits.containsOnly ("0123456789") || digits.length() > 9)
        return std::nullopt;
    return digits.getIntValue();
}

std::optional<int> mappedPluginParam (const ModuleDesc& module, const juce::String& key)
{
    const auto slot = mappedPluginSlot (key);
    if (! slot.has_value() || *slot >= (int) module.pluginMappedParams.size())
        return std::nullopt;
    return module.pluginMappedParams[(std::size_t) *slot];
}

} // namespace pelun::sulvo
