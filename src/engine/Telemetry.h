// The telemetry object the page animates its modules from, built from plain inputs so that every
// key can be checked without an engine.
#pragma once

#include "engine/ModulationSources.h"
#include "patch/ModuleTypes.h"
#include "patch/PatchDescriptors.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <vector>

namespace pelun::sulvo
{

struct TelemetryInputs
{
    double beatPhase = 0.0;          // 0..1
    bool playing = false;
    bool recording = false;
    double recElapsedSeconds = 0.0;  // 0 unless recording
    double bpm = 120.0;
    double cpu = 0.0;                // percent; clamped here
    double sampleRate = 48000.0;
    int bufferSize = 512;

    const std::vector<ModuleDesc>* modules = nullptr;
    const ModuleTypeTable* types = nullptr;
    /** The module's graph node, null when it has none. */
    std::function<juce::AudioProcessor* (const juce::String& moduleId)> nodeFor;
    /** The fixed harmony node, when the engine has one. */
    juce::AudioProcessor* harmony = nullptr;
    /** The modulation source state of a module as {"value", "phase", "trail", "chaosTrail"}; void
        for a module without one. */
    std::function<juce::var (const juce::String& moduleId)> modulatorFor;
    /** Module id to text; null or empty: the key is left out. */
    const std::map<juce::String, juce::String>* pluginErrors = nullptr;
    const std::map<juce::String, juce::String>* pluginNotices = nullptr;
};

/** A fresh object with the keys in the page's order: the transport keys, then "waves",
    "energies", "masters", "ducks", "pans", "seqs", "mixers", "drums", "harmony" (when the harmony
    node publishes), "decks", "mods", "modOffsets", "pluginValues", "pluginErrors" and
    "pluginNotices" (when not empty). A repeated module id overwrites the earlier entries.
    Message thread. */
juce::var buildTelemetry (const TelemetryInputs& in);

/** A modulation source's "mods" entry: {"value", "phase", "trail", "chaosTrail"}. */
juce::var modulatorTelemetry (const ModRuntime& runtime);

/** The value the page shows for "cpu": 0..100, 0 for NaN. */
double clampedCpuLoad (double percent) noexcept;

} // namespace pelun::sulvo
