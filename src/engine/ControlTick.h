// The control rate: the modulation sources and "mod" cables each tick, the page's knob moves and
// morph batches, and what reaches hosted plug-ins' parameters, with their learn.
#pragma once

#include "dsp/FreshSeeds.h"
#include "engine/ModulationSources.h"
#include "engine/PluginParamLearn.h"
#include "patch/PatchDescriptors.h"
#include "patch/SharedMusicalContext.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <map>

namespace pelun::sulvo
{

class MidiInRouter;
class PatchSync;

/** Message thread; the caller holds the engine's edit lock. */
class ControlTick
{
public:
    ControlTick (const SharedMusicalContext& context, PatchSync& patch, MidiInRouter& midiIn) noexcept
        : context (context), patch (patch), midiIn (midiIn) {}

    /** One tick: sources, then every "mod" cable, then one push, so each node sees one consistent
        set of offsets; then the plug-in learn poll. dt in seconds, clamped to 0..0.05. */
    void tick (float dtSeconds);

    /** Stores the knob (clamped to 0..1; the deck's selected track raw) and pushes it to the module's node. */
    void updateModuleParam (const juce::String& moduleId, const juce::String& paramId, float value);

    /** A morph batch: an array of { "id", "sx", "sy", "params" } moving positions and knobs. */
    void applyMorphBatch (const juce::var& batch, bool bumpMorphSeq);

    /** Writes one parameter of a module's hosted plug-in, notifying the host; false when the module
        has no node or the index names no parameter. */
    bool setPluginParam (const juce::String& moduleId, int index, float value);

    /** Chooses the hosted plug-in whose parameter moves the tick reports (empty: none). */
    void setPluginParamLearnModule (const juce::String& moduleId);

    /** True only while the engine itself writes hosted plug-in parameters (any thread). */
    bool isWritingPluginParam() const noexcept { return pluginParamEcho.load(); }
    const std::atomic<bool>& pluginEchoFlag() const noexcept { return pluginParamEcho; }

    /** Parameters in the learn snapshot. */
    int getPluginLearnSnapshotSize() const noexcept { return pluginLearn.snapshotSize(); }

    /** The learn module's id (empty: none). */
    juce::String getPluginLearnModuleId() const { return pluginLearn.moduleId(); }

    /** Runs in every tick before the learn poll: hands the parameter watchers' kept changes to
        reportWatchedChange. */
    std::function<void()> drainWatchedParams;

    /** A change a parameter watcher of the module kept: reported once, when the module is the
        learn module and the change moved the parameter past the poll's threshold. */
    void reportWatchedChange (const juce::String& moduleId, juce::AudioProcessor& plugin, int index, float value);

    /** The learn's report: module id, parameter index, name, value and value text. */
    std::function<void (const juce::String&, int, const juce::String&, float, const juce::String&)> onPluginParamTouched;

    /** Reseeds the generator of the sources' random draws (chaos kicks and walks, random LFOs). */
    void setSeed (juce::int64 seed) { random.setSeed (seed); }

    int getTickCount() const noexcept { return ticks.load (std::memory_order_relaxed); }
    /** Position within the current beat, 0..1; moves only while the transport plays. */
    double getBeatPhase() const noexcept { return beatPhase; }
    /** The modulation sources' state by module id; an entry lives for the tick's life. */
    const std::map<juce::String, ModRuntime>& getRuntimes() const noexcept { return runtimes; }

private:
    void tickSources (float dtSeconds);
    void pushModulatedParams();
    void pushMappedPluginParams (const ModuleDesc& module, juce::AudioProcessor& plugin);
    void pollPluginLearn();

    const SharedMusicalContext& context;
    PatchSync& patch;
    MidiInRouter& midiIn;

    std::atomic<int> ticks { 0 };
    double beatPhase = 0.0;
    std::map<juce::String, ModRuntime> runtimes;
    juce::Random random { (juce::int64) dsp::freshSeed() };
    std::atomic<bool> pluginParamEcho { false };
    PluginParamLearn pluginLearn;
};

} // namespace pelun::sulvo
