/*
 * Finds the parameter a user moved in a hosted plug-in by comparing live values and names with a
 * stored snapshot. Choosing a module fills the snapshot; polls, watched moves and the engine's own
 * writes then update it, so a change taken in by one path is not answered again by another. The
 * lock guards the module id alone, so the snapshot vectors must stay on one thread.
 */
#include "engine/PluginParamLearn.h"

#include "hosting/PluginHostManager.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{

bool isIgnoredMidiFillerParamName (const juce::String& name)
{
    return PluginHostManager::isMidiFillerParamName (name) || name.startsWithIgnoreCase ("Bypass");
}

void PluginParamLearn::setModule (const juce::String& moduleId, juce::AudioProcessor* processor)
{
    {
        const juce::ScopedLock scoped (lock);
        learnModuleId = moduleId;
    }
    values.clear();
    names.clear();
    if (moduleId.isNotEmpty() && processor != nullptr)
        takeSnapshot (*processor);
}

juce::String PluginParamLearn::moduleId() const
{
    const juce::ScopedLock scoped (lock);
    return learnModuleId;
}

void PluginParamLearn::noteEngineWrite (const juce::String& moduleId, int index, float value)
{
    if (index >= 0 && index < (int) values.size() && moduleId == this->moduleId())
        values[(std::size_t) index] = value;
}

bool PluginParamLearn::takeWatchedMove (int index, float value)
{
    // A NaN would slip past the threshold test below and, once in the snapshot, keep poll from
    // seeing a move.
    if (index < 0 || index >= (int) values.size() || ! std::isfinite (value))
        return false;
    auto& known = values[(std::size_t) index];
    // Small moves leave the snapshot as it was, so a slow drift adds up: from 0.500, 0.502 is
    // ignored, but 0.503 differs by 0.003 and counts.
    if (std::abs (value - known) <= moveThreshold)
        return false;
    known = value;
    return true;
}

void PluginParamLearn::takeSnapshot (juce::AudioProcessor& processor)
{
    const auto& params = processor.getParameters();
    const auto n = std::min (params.size(), maxParams);
    // Null parameters keep 0 and an empty name, so snapshot indexes still match the plug-in's.
    values.assign ((std::size_t) n, 0.0f);
    names.assign ((std::size_t) n, {});
    for (int i = 0; i < n; ++i)
        if (auto* param = params[i])
        {
            values[(std::size_t) i] = param->getValue();
            names[(std::size_t) i] = param->getName (nameLength);
        }
}

std::optional<PluginParamTouch> PluginParamLearn::poll (juce::AudioProcessor& processor)
{
    const auto& params = processor.getParameters();
    const auto n = std::min (params.size(), maxParams);
    if (n != (int) values.size())
    {
        takeSnapshot (processor);
        return std::nullopt;
    }

    for (int i = 0; i < n; ++i)
    {
        auto* param = params[i];
        if (param == nullptr)
            continue;
        const auto index = (std::size_t) i;
        const auto v = param->getValue();
        const auto name = param->getName (nameLength);
        const bool moved = std::abs (v - values[index]) > moveThreshold;
        const bool renamed = name != names[index] && name.isNotEmpty() && ! name.containsIgnoreCase ("unassigned");
        if (! moved && ! renamed)
            continue;

        // Only entries reached so far are updated, so further changes wait for later polls; a
        // filler is absorbed and the scan goes on.
        values[index] = v;
        names[index] = name;
        if (! isIgnoredMidiFillerParamName (name))
            return PluginParamTouch { i, name, v, param->getCurrentValueAsText() };
    }
    return std::nullopt;
}

} // namespace pelun::sulvo
