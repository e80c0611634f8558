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

namespace test { class SulvoEngineProbe; }

/** A front over the parts that own the engine's state: the transport, the MIDI-in routes, the
    patch and its graph, the control tick, the master tap and the host's side of a block. It holds
    what the plug-in, its page and the tools call; each operation is one call to the part that does
    it. The tests reach the parts through their own probe. */
class SulvoEngine
{
public:
    using NodePtr = NodeGraph::Node::Ptr;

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

    //==================================================================================================
    // The page's transport and state. The transport's requests apply at the audio thread's next block.

    /** True starts the internal transport from beat 0 with a new epoch (when stopped), false stops
        it and rewinds to 0. */
    void setPlaying (bool shouldPlay) { transport.setPlaying (shouldPlay); }

    /** Tempo clamped to 45..165 BPM. */
    void setBpm (double bpm) { transport.setBpm (bpm); }

    /** Keeps and publishes the chord with its root note held to 0..127 and its intervals to
        -127..127; chords inside those ranges are kept unchanged. */
    void setActiveChord (const ChordState& chord);

    /** The patch JSON as the page last handed it over; opaque here, saved with the host state. */
    void setHostPatchStateJson (const juce::String& json);
    juce::String getHostPatchStateJson() const;

    SharedMusicalContext& getContext() noexcept { return context; }
    juce::AudioFormatManager& getFormatManager() noexcept;
    PluginHostManager& getPluginHostManager() noexcept;
    UpdateService& getUpdateService() noexcept;

    //==================================================================================================
    // Patch (PatchSync.h). Any thread but the audio thread; the next block plays it.

    /** A whole patch document, as the host's state and the page's load bring it: tempo, the graph
        with its seed, the harmony node's seed and state, the spatial settings, each only when the
        document has it; with restartTransport and a graph, the transport restarts from beat 0.
        One edit under the edit lock. */
    void applyPatch (const PatchDesc& document, bool restartTransport = false);

    /** The page's edit of the graph: nodes for new modules, connections, and with resetTransport a
        restart of the transport from beat 0. seed is the patch's: each new node's random sources
        are seeded from it and the module's id, so a seeded patch plays the same every time; 0
        seeds every new node from the system. A seed also reseeds the modulation sources' draws. */
    void syncModulesAndCables (const std::vector<ModuleDesc>& newModules, const std::vector<CableDesc>& newCables,
                               bool resetTransport, std::uint64_t seed = 0);

    /** The patch as it stands. */
    const std::vector<ModuleDesc>& getModules() const noexcept { return patch.getModules(); }
    const std::vector<CableDesc>& getCables() const noexcept { return patch.getCables(); }

    //==================================================================================================
    // Master (MasterTap.h): the act fade and the recordings. Message thread.

    /** Ramps every master to level (0..1) over fadeMs (at least 1 ms); masters created later start
        at that level. */
    void setMasterActFade (float level, float fadeMs);

    /** Starts a take over. */
    void startRecording();
    /** Ends the take; its length in seconds, or 0 when it held fewer than 256 frames (the older
        last recording stays). */
    double stopRecording() { return masterTap.getRecorder().stop(); }

    /** False, leaving the file alone, without a last recording of at least 256 frames. */
    bool saveLastRecordingToWav (const juce::File& file) const { return getRecorder().saveLastRecording (file); }
    /** False, leaving the file alone, with fewer than 512 frames captured since the ring was sized. */
    bool saveRetrospectiveToWav (const juce::File& file) const { return getRecorder().saveRetrospective (file); }

    /** The last recording, copied once into a deck track at its rate and shown under name; false
        without a take of at least 256 frames or without a deck of that id. */
    bool sendLastRecordingToAudioDeck (const juce::String& moduleId, const juce::String& trackId, const juce::String& name)
    {
        return masterTap.sendLastRecording (moduleRoles (moduleId).deckTracks, trackId, name);
    }

    const MasterRecorder& getRecorder() const noexcept { return masterTap.getRecorder(); }

    /** The page's telemetry object, built fresh. */
    juce::var buildTelemetryVar() const;

    //==================================================================================================
    // Control rate (ControlTick.h). Message thread.

    /** The 60 Hz tick: modulation sources, "mod" cables, solo and the parameter push. dt in
        seconds, 0.001..0.05. */
    void tickControlRate (float dtSeconds);

    /** Stores the knob (clamped to 0..1; "__selTrk" raw) and pushes it to the module's node. */
    void updateModuleParam (const juce::String& moduleId, const juce::String& paramId, float value);

    /** A morph batch: an array of { "id", "sx", "sy", "params" } moving positions and knobs. */
    void applyMorphBatch (const juce::var& batch, bool bumpMorphSeq);

    /** Writes one parameter of a module's hosted plug-in, notifying the host; false when the module
        has no node or the index names no parameter. */
    bool setPluginParam (const juce::String& moduleId, int index, float value);

    /** Chooses the hosted plug-in whose parameter moves the tick reports (empty: none). */
    void setPluginParamLearnModule (const juce::String& moduleId);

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

    /** Loads under way, errors and notices, for the tools' reports. */
    const HostedPlugins& getHostedPlugins() const noexcept { return hostedPlugins; }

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
    juce::var harmonyRestoreState (const juce::var& state);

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
    // "midiin" routes and the page's keyboards (MidiInRouter.h). Message thread.

    /** A note into the "midiin" module's injector (transposed by its knob), or into the live
        injector when the id names none. Note clamped to 0..127, velocity of a note-on to 0.01..1,
        MIDI channel 1. */
    void triggerLiveNote (const juce::String& moduleId, int note, float velocity, bool on)
    {
        midiIn.triggerLiveNote (moduleId, note, velocity, on);
    }

    /** Plays the first four notes of the active chord an octave up through the live injector and
        releases them after 1.1 s of rendered audio. The id is not used. */
    void auditionPluginChord (const juce::String&) { midiIn.auditionChord (activeChord); }

    // Controller learn and mappings act on MIDI devices the engine opens itself, which the
    // plug-ins never do: here they are only stored.
    void armMidiCcLearn (const juce::String& moduleId, const juce::String& paramId) { midiIn.armCcLearn (moduleId, paramId); }
    void cancelMidiCcLearn() { midiIn.cancelCcLearn(); }
    void setMidiCcMappings (const std::vector<MidiCcMapping>& mappings) { midiIn.setCcMappings (mappings); }

    //==================================================================================================
    // Callbacks the page's bridge installs and clears (message thread).

    /** Gets every block the tap takes before the recorder does, even while its lock is busy. Its
        callable runs on the audio thread and must not wait or allocate; set and cleared on the
        message thread, also while rendering. */
    StereoTapSlot& onMasterTap() noexcept { return masterTap.onMasterTap; }

    /** The learn poll's report: module id, parameter index, name, value and value text. */
    decltype (ControlTick::onPluginParamTouched)& onPluginParamTouched() noexcept { return controlTick.onPluginParamTouched; }

    /** Note and controller reports of MIDI devices the engine opens itself; the plug-ins open none,
        so these are installed and cleared by the editor but never called there. */
    std::function<void (const juce::String& moduleId, int note, bool noteOn)> onHardwareMidiNote;
    std::function<void (const juce::String& moduleId, const juce::String& paramId, int controller, int channel)> onMidiCcLearned;
    std::function<void (const juce::String& moduleId, const juce::String& paramId, float value)> onMidiCcValue;

private:
    friend class test::SulvoEngineProbe;

    // Declared first: the parts below name them.
    const ModuleTypeTable moduleTypes;
    SharedMusicalContext context;
    std::unique_ptr<juce::AudioFormatManager> formatManager;
    std::unique_ptr<PluginHostManager> pluginHostManager;   // outlives the graph, whose nodes may host plug-ins
    std::unique_ptr<UpdateService> updateService;           // reads its state file; may start a check
    juce::CriticalSection editLock;                         // patch edits, restores, preparation, the tick; never the audio thread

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

    void setupGraphIO();
    void addFixedLiveInjector();
    void addFixedHarmonyNode();
    void prepareNodes (double rate, int blockSize);
    NodeRoles moduleRoles (const juce::String& moduleId) const { return patch.rolesOfModule (moduleId); }

    /** The fixed harmony node's commands; null when the type table builds none. */
    HarmonyCommands* getHarmonyCommands() const noexcept;

    /** A patch's seed for the harmony node's generator (0: the system's random device); with a
        seed and firstProgression, the node also draws a fresh progression from it. */
    void seedHarmony (std::uint64_t patchSeed, bool firstProgression);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SulvoEngine)
};

} // namespace pelun::sulvo
