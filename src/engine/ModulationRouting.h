// Modulation cables into per-module parameter offsets, and the knob conventions the control tick
// and the page's parameter updates share.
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

/** The harmony module's live knobs: stored value or default plus offset, clamped to 0..1. */
struct HarmonyLiveKnobs
{
    float spice = 0.56f, spread = 0.62f, motion = 0.48f, feel = 0.44f;
    bool muted = false;

    static HarmonyLiveKnobs of (const ModuleDesc& module);
};

/** The deck track that the track knobs of a "player" module address: "__selTrk" rounded and
    clamped to the tracks, 0 without it. */
int selectedDeckTrack (const ModuleDesc& module);

/** Sets the field of a deck track that a track knob names, from the knob value v in 0..1; false
    for a name that is no track knob. */
bool applyDeckTrackKnob (AudioTrackDesc& track, const juce::String& name, float v);

} // namespace pelun::sulvo
