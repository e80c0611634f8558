// Modulation cables into per-module parameter offsets, and the hosted plug-ins' mapped knobs.
#pragma once

#include "engine/ModulationSources.h"

#include <map>
#include <optional>
#include <vector>

namespace pelun::sulvo
{

/** Clears every module's offsets, then adds each "mod" cable's contribution to its target's offset
    of the cable's target parameter. A cable end names the first module of its id; cables with a
    missing end or a muted source add nothing. Offsets are not clamped. */
void sumModulationCables (std::vector<ModuleDesc>& modules, const std::vector<CableDesc>& cables,
                          const std::map<juce::String, ModRuntime>& runtimes);

/** The mapped slot N of a hosted plug-in knob "p"N; nothing unless the rest is all digits. */
std::optional<int> mappedPluginSlot (const juce::String& key);

/** The plug-in parameter index that a knob of a "plugin" module drives, when it maps one. */
std::optional<int> mappedPluginParam (const ModuleDesc& module, const juce::String& key);

} // namespace pelun::sulvo
