// The engine: the patch as a graph of nodes, run on the host's audio thread, with the shared
// musical context, the internal transport and the page's patch text.
#pragma once

#include "engine/ControlTick.h"
#include "engine/HostIo.h"
#include "engine/HostedPlugins.h"
#include "engine/MasterTap.h"
#include "engine/MidiInRouter.h"
#include "engine/PatchSync.h"
#include "engine/Transport.h"
#include "graph/GraphEditBatch.h"
#include "graph/NodeGraph.h"
#include "patch/ModuleTypes.h"
#include "patch/PatchDescriptors.h"
#include "patch/PatchDocument.h"
#include "patch/SharedMusicalContext.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace juce { class AudioFormatManager; }
namespace pelun { class UpdateService; }

namespace pelun::sulvo
{

class HarmonyCommands;
class PluginHostManager;
using pelun::UpdateService;

/** A front over the parts that own the engine's state: the transport, the MIDI-in routes, the
    patch and its graph, the control tick, the master tap and the host's side of a block. Every
    operation is one call to the part that does it. */
class SulvoEngine
{
public:
    using NodePtr = NodeGraph::Node::Ptr;
    using MidiInRoute = MidiInRouter::Route;

    /** The plug-ins pass hosted = true and effect = the processor's isFx. Builds the fixed graph.
        Module nodes come from types: the product's catalogue, or a table of the tests' own. */
    SulvoEngine (bool hosted, bool effect, const ModuleTypeTable& types);
    ~SulvoEngine();

    const bool hosted;
    const bool effect;

    //==================================================================================================
    // Host side

    /** Rates outside 1000..768000 Hz become 48000; block sizes below 1 become 512, above 65536 are
        cut to 65536 (the graph splits longer host blocks). */
    void prepareForHost (double sampleRate, int blockSize);
    void releaseHostResources();

    /** Patch edits, restores, preparation and the control tick hold this lock: they may come from
        the message thread and from the host's threads at once. The audio thread never takes it. */
    juce::CriticalSection& getEditLock() noexcept { return editLock; }

    /** Frees the render sequences the audio thread has moved away from (any thread but the audio
        thread; publishing a new sequence does it too). */
    void releaseRetiredSequences();

    /** One host block: host tempo and transport, host notes for the "midiin" routes, the graph on a
        two-channel view of the buffer, the CPU estimate. Audio thread; the MIDI buffer comes back
        holding the graph's MIDI output. */
    void processHostBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                           juce::AudioPlayHead* hostPlayHead) noexcept;

    double getCurrentSampleRate() const noexcept { return hostIo.getSampleRate(); }
    int getCurrentBlockSize() const noexcept { return hostIo.getBlockSize(); }

    /** Smoothed block load in percent, 0..100. */
    double getCpuLoad() const noexcept { return hostIo.getCpuLoad(); }

    //==================================================================================================
    // Transport (Transport.h): the message thread asks, the audio thread applies at its next block.

    /** Page: true starts the internal transport from beat 0 with a new epoch (when stopped), false
        stops it and rewinds to 0. */
    void setPlaying (bool shouldPlay) { transport.setPlaying (shouldPlay); }

    /** Page and host-state restore: tempo clamped to 45..165 BPM. */
    void setBpm (double bpm) { transport.setBpm (bpm); }

    /** Restarts the transport from beat 0 with a new epoch at the next block; playing is unchanged. */
    void requestTransportRestart() noexcept { transport.requestRestart(); }

    /** Audio thread, first in every block: applies the pending requests and the clock's advance,
        follows the host's position (when given) and publishes the block-start beat. */
    void startTransportBlock (juce::AudioPlayHead* hostPlayHead) noexcept
    {
        transport.startBlock (hostPlayHead, getCurrentSampleRate());
    }

    /** The internal transport clock, driven by the live MIDI injector's blocks. Audio thread. */
    void transportClock (int numSamples, double sampleRate) noexcept { transport.clock (numSamples, sampleRate); }

    bool isHostTransportPlaying() const noexcept { return transport.isHostPlaying(); }

    //==================================================================================================
    // The page's state

    /** Keeps and publishes the chord with its root note held to 0..127 and its intervals to
        -127..127; chords inside those ranges are kept unchanged. */
    void setActiveChord (const ChordState& chord);
    const ChordState& getActiveChord() const noexcept { return activeChord; }

    /** The patch JSON as the page last handed it over; opaque here, saved with the host state. */
    void setHostPatchStateJson (const juce::String& json);
    juce::String getHostPatchStateJson() const;

    SharedMusicalContext& getContext() noexcept { return context; }
    const SulvoPlayHead& getPlayHead() const noexcept { return transport.getPlayHead(); }
    juce::AudioFormatManager& getFormatManager() noexcept;
    PluginHostManager& getPluginHostManager() noexcept;
    UpdateService& getUpdateService() noexcept;

    //==================================================================================================
    // Patch (PatchSync.h)

    /** A whole patch document, as the host's state and the page's load bring it: tempo, the graph
        with its seed, the harmony node's seed and state, the spatial settings, each only when the
        document has it; with restartTransport and a graph, the transport restarts from beat 0.
        One edit under the edit lock; any thread but the audio thread. */
    void applyPatch (const PatchDesc& document, bool restartTransport = false);

    /** Applies a whole patch: nodes for new modules, connections, and with resetTransport a restart
        of the transport from beat 0. seed is the patch's: each new node's random sources are seeded
        from it and the module's id, so a seeded patch plays the same every time; 0 seeds every new
        node from the system. A seed also reseeds the modulation sources' draws. Any thread but the
        audio thread; the next block plays it. */
    void syncModulesAndCables (const std::vector<ModuleDesc>& newModules, const std::vector<CableDesc>& newCables,
                               bool resetTransport, std::uint64_t seed = 0);

    /** The seed of the last patch synchronised. */
    std::uint64_t getPatchSeed() const noexcept { return patch.getSeed(); }

    /** Makes the graph's connections match the patch. Message thread. */
    void rebuildGraphConnections();

    /** The type classes of the product's module types. */
    static bool isSourceType (const juce::String& type);
    static bool isEffectType (const juce::String& type);
    static bool isMidiProcessorType (const juce::String& type);

    /** Whether the module makes sound of its own (a scripted module only while its node says so).
        Message thread. */
    bool isModuleSource (const ModuleDesc& module) const { return patch.isModuleSource (module); }

    /** The sources that may sound while solo is active. Message thread. */
    std::set<juce::String> computeAllowedSoloSources() const { return patch.computeAllowedSoloSources(); }

    // The patch state, read by the telemetry and tests (message thread).
    const std::vector<ModuleDesc>& getModules() const noexcept { return patch.getModules(); }
    const std::vector<CableDesc>& getCables() const noexcept { return patch.getCables(); }
    const std::map<juce::String, NodePtr>& getModuleNodes() const noexcept { return patch.getModuleNodes(); }
    const std::map<juce::String, juce::String>& getNodeSignatures() const noexcept { return patch.getNodeSignatures(); }
    const std::map<juce::String, NodePtr>& getMidiInInjectorNodes() const noexcept { return patch.getInjectorNodes(); }
    const ModuleTypeTable& getModuleTypes() const noexcept { return moduleTypes; }

    /** Render-sequence builds made by patch edits since construction. */
    int getGraphRebuildCount() const noexcept { return graphEdits.rebuildCount(); }

    /** The graph's connections by module id and channel ("p1:0>@out:0", "@live:n>p1:n"), sorted. */
    std::vector<juce::String> describeConnections() const { return patch.describeConnections (graph); }

    //==================================================================================================
    // Master (MasterTap.h): the recording tap, the act fade and the recordings.

    /** Page: ramps every master to level (0..1) over fadeMs (at least 1 ms); masters created later
        start at that level. Message thread. */
    void setMasterActFade (float level, float fadeMs);

    /** The recording tap: every finished block of the first master. Audio thread. */
    void handleStereoTap (const float* left, const float* right, int numSamples) noexcept
    {
        masterTap.handleStereoTap (left, right, numSamples);
    }

    /** Samples the recording tap has received. */
    juce::int64 getTappedSampleCount() const noexcept { return masterTap.getTappedSampleCount(); }

    /** Starts a take over. Message thread. */
    void startRecording();
    /** Ends the take; its length in seconds, or 0 when it held fewer than 256 frames (the older
        last recording stays). Message thread. */
    double stopRecording() { return getRecorder().stop(); }

    /** A 24-bit stereo WAV of the buffer's channels 0 and 1 at sampleRate (48000 when not
        positive); an existing file is replaced only by a complete one. */
    static bool writeStereoWav24 (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);
    /** False, leaving the file alone, without a last recording of at least 256 frames. */
    bool saveLastRecordingToWav (const juce::File& file) const { return getRecorder().saveLastRecording (file); }
    /** False, leaving the file alone, with fewer than 512 frames captured since the ring was sized. */
    bool saveRetrospectiveToWav (const juce::File& file) const { return getRecorder().saveRetrospective (file); }

    /** The last recording, copied once into a deck track at its rate and shown under name; false
        without a take of at least 256 frames or without a deck of that id. Message thread. */
    bool sendLastRecordingToAudioDeck (const juce::String& moduleId, const juce::String& trackId, const juce::String& name)
    {
        return masterTap.sendLastRecording (moduleRoles (moduleId).deckTracks, trackId, name);
    }

    MasterRecorder& getRecorder() noexcept { return masterTap.getRecorder(); }
    const MasterRecorder& getRecorder() const noexcept { return masterTap.getRecorder(); }

    /** The page's telemetry object, built fresh. Message thread. */
    juce::var buildTelemetryVar() const;

    //==================================================================================================
    // Control rate (ControlTick.h). Message thread.

    /** The 60 Hz tick: modulation sources, "mod" cables, solo and the parameter push. dt in
        seconds, 0.001..0.05. */
    void tickControlRate (float dtSeconds);

    /** Control ticks run since construction. */
    int getControlTickCount() const noexcept { return controlTick.getTickCount(); }

    /** Position within the current beat, 0..1; moves only while the transport plays. */
    double getBeatPhase() const noexcept { return controlTick.getBeatPhase(); }

    /** The modulation sources' state by module id; an entry lives for the engine's life. */
    const std::map<juce::String, ModRuntime>& getModRuntimes() const noexcept { return controlTick.getRuntimes(); }

    /** Reseeds the generator of the sources' random draws (chaos kicks and walks, random LFOs).
        A seeded patch reseeds it too. */
    void setModulationSeed (juce::int64 seed) { controlTick.setSeed (seed); }

    /** Stores the knob (clamped to 0..1; "__selTrk" raw) and pushes it to the module's node. */
    void updateModuleParam (const juce::String& moduleId, const juce::String& paramId, float value);

    /** A morph batch: an array of { "id", "sx", "sy", "params" } moving positions and knobs. */
    void applyMorphBatch (const juce::var& batch, bool bumpMorphSeq);

    /** Writes one parameter of a module's hosted plug-in, notifying the host; false when the module
        has no node or the index names no parameter. */
    bool setPluginParam (const juce::String& moduleId, int index, float value);

    /** Chooses the hosted plug-in whose parameter moves the tick reports (empty: none). */
    void setPluginParamLearnModule (const juce::String& moduleId);

    /** True only while the engine itself writes hosted plug-in parameters (any thread). */
    bool isWritingPluginParam() const noexcept { return controlTick.isWritingPluginParam(); }

    //==================================================================================================
    // Hosted plug-ins (HostedPlugins.h). Message thread.

    /** Loads the plug-in into the "plugin" module's node; the callback (may be empty) gets the
        result object, at once or when the instance is in the graph or failed. */
    void loadPluginForModuleAsync (const juce::String& moduleId, const juce::String& pluginId,
                                   const juce::String& stateBase64, HostedPlugins::LoadCallback callback)
    {
        hostedPlugins.loadPluginForModuleAsync (moduleId, pluginId, stateBase64, std::move (callback));
    }
    juce::var openPluginEditor (const juce::String& moduleId) { return hostedPlugins.openPluginEditor (moduleId); }
    bool setPluginMappedParams (const juce::String& moduleId, const std::vector<int>& indices)
    {
        return hostedPlugins.setPluginMappedParams (moduleId, indices);
    }
    juce::String getPluginStateBase64 (const juce::String& moduleId) const { return hostedPlugins.getPluginStateBase64 (moduleId); }
    void attachPluginWatcher (const juce::String& moduleId, juce::AudioProcessor& processor)
    {
        hostedPlugins.attachPluginWatcher (moduleId, processor);
    }
    void detachPluginWatcher (const juce::String& moduleId) { hostedPlugins.detachPluginWatcher (moduleId); }

    /** The page's script compile: into the module's running program when moduleId names a
        scripted module (a success plays from its next block), validation only when it names no
        module, and ok false with an empty error for a module of another type. Answers the compile
        result object. Message thread. */
    juce::var compileCustomDsp (const juce::String& moduleId, const juce::String& code);

    //==================================================================================================
    // Forwarders from the page to one node (message thread). The harmony commands run the fixed
    // harmony node's operation and answer its state document, or a void value when the engine has
    // no harmony node. A module forwarder whose id names no node of the right kind does nothing and
    // answers false (or nothing).

    juce::var harmonyGetState();
    juce::var harmonyGenerate (bool keepLocked);
    juce::var harmonyMutate();
    juce::var harmonyRerollSlot (int slot);
    juce::var harmonyDeleteSlot (int slot);
    /** Flips one slot's lock and re-renders, under the node's lock; other slots change nothing. */
    juce::var harmonyToggleLock (int slot);
    juce::var harmonyEditSlot (int slot, int rootPc, int quality, int bassPc);
    /** Makes the slot the active one and queues its audition, under the node's lock. */
    juce::var harmonyAuditionSlot (int slot);
    juce::var harmonyUpdateConfig (const juce::var& config, bool regenerate);
    /** Also the host-state restore's way in for a patch's "harmonyState". */
    juce::var harmonyRestoreState (const juce::var& state);
    /** A restored patch's seed for the harmony node's generator (0: the system's random device);
        with a seed and firstProgression, the node also draws a fresh progression from it. */
    void seedHarmony (std::uint64_t patchSeed, bool firstProgression);

    /** Hands a "harmony" module's knobs (stored value plus modulation offset) and its mute to the
        harmony node, which takes them only when its lock is free. */
    void syncHarmonyKnobs (const ModuleDesc& module) { patch.pushModulated (module, {}); }

    /** The fixed harmony node's commands; null when the type table builds none. */
    HarmonyCommands* getHarmonyCommands() const noexcept;

    /** The audio input's next block strums the test chord. */
    void triggerTestGuitar (const juce::String& moduleId);
    /** Auditions a drum pad; pads below 0 play pad 0, above 9 pad 9. */
    void triggerDrumPad (const juce::String& moduleId, int pad);
    /** The envelope's manual command: 0 release, 1 gate on, 2 one-shot. */
    void triggerAdsrManual (const juce::String& moduleId, int mode);
    bool loadSampleIntoDrumPad (const juce::String& moduleId, int pad, const juce::File& file);
    bool loadSampleFromMemoryIntoDrumPad (const juce::String& moduleId, int pad, const juce::MemoryBlock& data,
                                          const juce::String& name);
    /** Pads 0..9 only. */
    void clearDrumPadSample (const juce::String& moduleId, int pad);
    void removeDrumPadSampleSlot (const juce::String& moduleId, int pad);
    /** Decodes a file into a deck track; the track keeps the file's path. */
    bool loadAudioFileIntoDeck (const juce::String& moduleId, const juce::String& trackId, const juce::File& file);
    bool loadAudioFromMemoryIntoDeck (const juce::String& moduleId, const juce::String& trackId,
                                      const juce::MemoryBlock& data, const juce::String& name);
    /** Restarts the deck's tracks of the id (every track for an empty id) at their windows. */
    void retriggerDeckTrack (const juce::String& moduleId, const juce::String& trackId);
    /** Moves the deck track's playhead to position (0..0.999) of its audio. */
    void scrubDeckTrack (const juce::String& moduleId, const juce::String& trackId, float position);

    //==================================================================================================
    // "midiin" routes (MidiInRouter.h). Its lock guards the routes; the audio thread only tries it.

    /** Rebuilds the routes from the patch and sets each injector's release and spread; the caller
        holds the MIDI lock. */
    void refreshMidiInRoutesLocked() { midiIn.rebuildRoutesLocked(); }

    /** A copy of the routes, taken under the MIDI lock (message thread). */
    std::vector<MidiInRoute> getMidiInRoutes() { return midiIn.getRoutes(); }

    /** The page's keyboards: a note into the "midiin" module's injector (transposed by its knob),
        or into the live injector when the id names none. Note clamped to 0..127, velocity of a
        note-on to 0.01..1, MIDI channel 1. Message thread. */
    void triggerLiveNote (const juce::String& moduleId, int note, float velocity, bool on)
    {
        midiIn.triggerLiveNote (moduleId, note, velocity, on);
    }

    /** Plays the first four notes of the active chord an octave up through the live injector and
        releases them after 1.1 s of rendered audio. The id is not used. Message thread. */
    void auditionPluginChord (const juce::String&) { midiIn.auditionChord (activeChord); }

    static constexpr float auditionVelocity = MidiInRouter::auditionVelocity;
    static constexpr float auditionSeconds = MidiInRouter::auditionSeconds;

    // Controller learn and mappings act on MIDI devices the engine opens itself, which the
    // plug-ins never do: here they are only stored.
    void armMidiCcLearn (const juce::String& moduleId, const juce::String& paramId) { midiIn.armCcLearn (moduleId, paramId); }
    void cancelMidiCcLearn() { midiIn.cancelCcLearn(); }
    void setMidiCcMappings (const std::vector<MidiCcMapping>& mappings) { midiIn.setCcMappings (mappings); }
    bool isMidiCcLearnArmed() { return midiIn.isCcLearnArmed(); }
    std::pair<juce::String, juce::String> getMidiCcLearnTarget() { return midiIn.getCcLearnTarget(); }   // module id, parameter id
    std::vector<MidiCcMapping> getMidiCcMappings() { return midiIn.getCcMappings(); }

    juce::CriticalSection& getMidiLock() noexcept { return midiIn.getLock(); }

    /** Host notes waiting for the routes lock (audio-thread state, for tests). */
    int getHeldBackHostNoteCount() const noexcept { return midiIn.getHeldBackHostNoteCount(); }

    //==================================================================================================
    // The parts, for the bridge's natives and the tests.
    Transport& getTransport() noexcept { return transport; }
    MidiInRouter& getMidiInRouter() noexcept { return midiIn; }
    PatchSync& getPatchSync() noexcept { return patch; }
    ControlTick& getControlTick() noexcept { return controlTick; }
    HostedPlugins& getHostedPlugins() noexcept { return hostedPlugins; }
    MasterTap& getMasterTap() noexcept { return masterTap; }

    NodeGraph& getGraph() noexcept { return graph; }

private:
    // Declared first: the references below name them.
    const ModuleTypeTable moduleTypes;
    SharedMusicalContext context;
    std::unique_ptr<juce::AudioFormatManager> formatManager;
    std::unique_ptr<PluginHostManager> pluginHostManager;   // outlives the graph, whose nodes may host plug-ins
    std::unique_ptr<UpdateService> updateService;           // reads its state file; may start a check
    juce::CriticalSection editLock;

    Transport transport { context, hosted };
    NodeGraph graph;
    GraphEditBatch graphEdits;                              // every edit, one rebuild per change
    FixedNodes fixedNodes;
    MasterTap masterTap;
    PatchSync patch;
    MidiInRouter midiIn;
    ControlTick controlTick { context, patch, midiIn };
    HostIo hostIo;
    HostedPlugins hostedPlugins { { .host = *pluginHostManager, .patch = patch, .controlTick = controlTick,
                                    .hostIo = hostIo, .editLock = editLock } };

    // The page's state.
    ChordState activeChord;
    juce::CriticalSection hostPatchStateLock;
    juce::String hostPatchStateJson;

public:
    // The fixed nodes and the callbacks under the names the page's bridge and the tests use.
    NodePtr& audioInputNode { fixedNodes.audioInput };
    NodePtr& audioOutputNode { fixedNodes.audioOutput };
    NodePtr& midiInputNode { fixedNodes.midiInput };
    NodePtr& midiOutputNode { fixedNodes.midiOutput };
    NodePtr& liveInjectorNode { fixedNodes.liveInjector };
    NodePtr& harmonyNode { fixedNodes.harmony };
    std::array<NodePtr, kNumStemRouters>& stemRouterNodes { fixedNodes.stemRouters };

    /** Gets every block the tap takes before the recorder does, even while its lock is busy. Its
        callable runs on the audio thread and must not wait or allocate; set and cleared on the
        message thread, also while rendering. */
    StereoTapSlot& onMasterTap { masterTap.onMasterTap };

    /** Note and controller reports of MIDI devices the engine opens itself; the plug-ins open none,
        so these are installed and cleared by the editor but never called there. Message thread. */
    std::function<void (const juce::String& moduleId, int note, bool noteOn)> onHardwareMidiNote;
    std::function<void (const juce::String& moduleId, const juce::String& paramId, int controller, int channel)> onMidiCcLearned;
    std::function<void (const juce::String& moduleId, const juce::String& paramId, float value)> onMidiCcValue;

    /** The learn poll's report: module id, parameter index, name, value and value text. */
    std::function<void (const juce::String&, int, const juce::String&, float, const juce::String&)>&
        onPluginParamTouched { controlTick.onPluginParamTouched };

private:
    void setupGraphIO();
    void addFixedLiveInjector();
    void addFixedHarmonyNode();
    void prepareNodes (double rate, int blockSize);
    NodeRoles moduleRoles (const juce::String& moduleId) const { return patch.rolesOfModule (moduleId); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SulvoEngine)
};

} // namespace pelun::sulvo
