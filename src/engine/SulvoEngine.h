// The engine: the patch as a graph of nodes, run on the host's audio thread, with the shared
// musical context, the internal transport and the page's patch text.
#pragma once

#include "dsp/FreshSeeds.h"
#include "graph/GraphEditBatch.h"
#include "engine/HostNoteBacklog.h"
#include "engine/MasterRecorder.h"
#include "engine/MidiInRoutes.h"
#include "engine/ModulationSources.h"
#include "patch/ModuleTypes.h"
#include "node/NodeRoles.h"
#include "patch/PatchDescriptors.h"
#include "patch/SharedMusicalContext.h"
#include "engine/PluginParamLearn.h"
#include "engine/SoloRule.h"
#include "engine/SoundingNotes.h"
#include "patch/SulvoPlayHead.h"
#include "hosting/PluginHostManager.h"
#include "update/UpdateService.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace pelun::sulvo
{

class HarmonyCommands;
class LiveMidiInjectorNode;
struct WiringNode;

class SulvoEngine
{
public:
    using NodePtr = NodeGraph::Node::Ptr;

    /** The plug-ins pass hosted = true and effect = the processor's isFx. Builds the fixed graph.
        Module nodes come from types (tests pass a table with their own nodes). */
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

    double getCurrentSampleRate() const noexcept { return currentSampleRate.load(); }
    int getCurrentBlockSize() const noexcept { return currentBlockSize.load(); }

    /** Smoothed block load in percent, 0..100. */
    double getCpuLoad() const noexcept { return cpuLoad.load(); }

    //==================================================================================================
    // Transport. The message thread never moves positions or the epoch itself: it asks, and the
    // audio thread applies the request at the start of its next block, before any node runs.

    /** Page: true starts the internal transport from beat 0 with a new epoch (when stopped), false
        stops it and rewinds to 0. */
    void setPlaying (bool shouldPlay);

    /** Page and host-state restore: tempo clamped to 45..165 BPM. */
    void setBpm (double bpm);

    /** Restarts the transport from beat 0 with a new epoch at the next block; playing is unchanged.
        Message thread (patch synchronisation). */
    void requestTransportRestart() noexcept;

    /** Audio thread, first in every block: applies the pending requests and the clock's advance,
        follows the host's position (when given) and publishes the block-start beat. */
    void startTransportBlock (juce::AudioPlayHead* hostPlayHead) noexcept;

    /** The internal transport clock, called by the live MIDI injector at the start of each of its
        blocks: advances the transport by the block while it plays and the host does not. The new
        position is published at the next startTransportBlock. Audio thread. */
    void transportClock (int numSamples, double sampleRate) noexcept;

    bool isHostTransportPlaying() const noexcept { return hostTransportPlaying.load(); }

    //==================================================================================================
    // The page's state

    void setActiveChord (const ChordState& chord);
    const ChordState& getActiveChord() const noexcept { return activeChord; }

    /** The patch JSON as the page last handed it over; opaque here, saved with the host state. */
    void setHostPatchStateJson (const juce::String& json);
    juce::String getHostPatchStateJson() const;

    SharedMusicalContext& getContext() noexcept { return context; }
    const SulvoPlayHead& getPlayHead() const noexcept { return playHead; }
    juce::AudioFormatManager& getFormatManager() noexcept { return formatManager; }
    PluginHostManager& getPluginHostManager() noexcept { return pluginHostManager; }
    UpdateService& getUpdateService() noexcept { return updateService; }

    //==================================================================================================
    // Patch and control rate

    /** Applies a whole patch: nodes for new modules, connections, and with resetTransport a restart
        of the transport from beat 0. Any thread but the audio thread; the next block plays it. */
    void syncModulesAndCables (const std::vector<ModuleDesc>& newModules,
                               const std::vector<CableDesc>& newCables, bool resetTransport);

    /** The patch's seed for the random sources of the nodes built from now on: each module's seed
        comes from it and the module's id, so a seeded patch plays the same every time. 0: every
        node seeds itself from the system. A seed also reseeds the modulation sources' draws.
        Message thread, before the patch's sync. */
    void setPatchSeed (std::uint64_t seed) noexcept
    {
        patchSeed = seed;
        if (seed != 0)
            modulationRandom.setSeed ((juce::int64) moduleSeed (seed, "modulation"));
    }
    std::uint64_t getPatchSeed() const noexcept { return patchSeed; }

    /** Makes the graph's connections match the patch. Message thread. */
    void rebuildGraphConnections();

    /** The type classes of the product's module types. */
    static bool isSourceType (const juce::String& type);
    static bool isEffectType (const juce::String& type);
    static bool isMidiProcessorType (const juce::String& type);

    /** Whether the module makes sound of its own (a scripted module only while its node says so).
        Message thread. */
    bool isModuleSource (const ModuleDesc& module) const;

    /** The sources that may sound while solo is active. Message thread. */
    std::set<juce::String> computeAllowedSoloSources() const;

    /** Page: ramps every master to level (0..1) over fadeMs (at least 1 ms); masters created later
        start at that level. Message thread. */
    void setMasterActFade (float level, float fadeMs);

    /** The recording tap: every finished block of the first master. Audio thread. */
    void handleStereoTap (const float* left, const float* right, int numSamples) noexcept;

    /** Samples the recording tap has received. */
    juce::int64 getTappedSampleCount() const noexcept { return tappedSamples.load(); }

    //==================================================================================================
    // Master recording: a take the page starts and stops, and the last 30 seconds for a rescue.

    /** Gets every block the tap takes before the recorder does, even while its lock is busy. Audio
        thread: it must not wait or allocate. Set it before rendering. */
    std::function<void (const float* left, const float* right, int numSamples)> onMasterTap;

    /** Starts a take over. Message thread. */
    void startRecording();
    /** Ends the take; its length in seconds, or 0 when it held fewer than 256 frames (the older
        last recording stays). Message thread. */
    double stopRecording();

    /** A 24-bit stereo WAV of the buffer's channels 0 and 1 at sampleRate (48000 when not
        positive); an existing file is replaced only by a complete one. */
    static bool writeStereoWav24 (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);
    /** False, leaving the file alone, without a last recording of at least 256 frames. */
    bool saveLastRecordingToWav (const juce::File& file) const;
    /** False, leaving the file alone, with fewer than 512 frames captured since the ring was sized. */
    bool saveRetrospectiveToWav (const juce::File& file) const;

    MasterRecorder& getRecorder() noexcept { return recorder; }
    const MasterRecorder& getRecorder() const noexcept { return recorder; }

    /** The page's telemetry object, built fresh. Message thread. */
    juce::var buildTelemetryVar() const;

    // The patch state, read by the telemetry and tests (message thread).
    const std::vector<ModuleDesc>& getModules() const noexcept { return modules; }
    const std::vector<CableDesc>& getCables() const noexcept { return cables; }
    const std::map<juce::String, NodePtr>& getModuleNodes() const noexcept { return moduleNodes; }
    const std::map<juce::String, juce::String>& getNodeSignatures() const noexcept { return nodeSignatures; }
    const std::map<juce::String, NodePtr>& getMidiInInjectorNodes() const noexcept { return midiInInjectorNodes; }
    const ModuleTypeTable& getModuleTypes() const noexcept { return moduleTypes; }

    /** Render-sequence builds made by patch edits since construction. */
    int getGraphRebuildCount() const noexcept { return graphEdits->rebuildCount(); }

    /** The graph's connections by module id and channel ("p1:0>@out:0", "@live:n>p1:n"), sorted. */
    std::vector<juce::String> describeConnections() const;

    /** The 60 Hz tick: modulation sources, "mod" cables, solo and the parameter push. dt in
        seconds, 0.001..0.05. Message thread. */
    void tickControlRate (float dtSeconds);

    /** Control ticks run since construction. */
    int getControlTickCount() const noexcept { return controlTicks.load (std::memory_order_relaxed); }

    /** Position within the current beat, 0..1; moves only while the transport plays. */
    double getBeatPhase() const noexcept { return beatPhase; }

    /** The modulation sources' state by module id; an entry lives for the engine's life. */
    const std::map<juce::String, ModRuntime>& getModRuntimes() const noexcept { return modRuntimes; }

    /** Reseeds the generator of the sources' random draws (chaos kicks and walks, random LFOs).
        A seeded patch reseeds it too. Message thread. */
    void setModulationSeed (juce::int64 seed) { modulationRandom.setSeed (seed); }

    //==================================================================================================
    // The page's knob moves and scene morphs. Message thread.

    /** Stores the knob (clamped to 0..1; "__selTrk" raw) and pushes it to the module's node by type. */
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

    /** The learn poll's report: module id, parameter index, name, value and value text. */
    std::function<void (const juce::String&, int, const juce::String&, float, const juce::String&)> onPluginParamTouched;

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

    /** Hands a "harmony" module's four knobs (stored value plus modulation offset) and its mute to
        the harmony node, which takes them only when its lock is free. Patch synchronisation,
        control tick and parameter updates call it for every "harmony" module. */
    void syncHarmonyKnobs (const ModuleDesc& module);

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

    //==================================================================================================
    // "midiin" routes. midiLock guards the routes; the audio thread only tries it.

    struct MidiInRoute
    {
        juce::String moduleId;
        juce::String deviceId { "all" };
        int channel = 0;                          // 0: every channel, else 1..16
        int transpose = 0;                        // semitones, -12..12
        float velocityScale = 1.0f;               // 0.1..1.4
        bool muted = false;
        LiveMidiInjectorNode* injector = nullptr; // owned by the graph
        RoutedNotes held;                         // audio thread, under midiLock; kept across rebuilds
    };

    /** Rebuilds midiInRoutes from the patch and sets each injector's release and spread; the
        caller holds midiLock. */
    void refreshMidiInRoutesLocked();

    /** A copy of the routes, taken under midiLock (message thread). */
    std::vector<MidiInRoute> getMidiInRoutes();

    /** The page's keyboards: a note into the "midiin" module's injector (transposed by its knob),
        or into the live injector when the id names none. Note clamped to 0..127, velocity of a
        note-on to 0.01..1, MIDI channel 1. Message thread. */
    void triggerLiveNote (const juce::String& moduleId, int note, float velocity, bool on);

    /** Plays the first four notes of the active chord an octave up through the live injector and
        releases them after 1.1 s of rendered audio. The id is not used. Message thread. */
    void auditionPluginChord (const juce::String& moduleId);

    static constexpr float auditionVelocity = 0.82f;
    static constexpr float auditionSeconds = 1.1f;

    // Controller learn and mappings act on MIDI devices the engine opens itself, which the
    // plug-ins never do: here they are only stored.
    void armMidiCcLearn (const juce::String& moduleId, const juce::String& paramId);
    void cancelMidiCcLearn();
    void setMidiCcMappings (const std::vector<MidiCcMapping>& mappings);
    bool isMidiCcLearnArmed();
    std::pair<juce::String, juce::String> getMidiCcLearnTarget();   // module id, parameter id
    std::vector<MidiCcMapping> getMidiCcMappings();

    juce::CriticalSection& getMidiLock() noexcept { return midiLock; }

    /** Host notes waiting for the routes lock (audio-thread state, for tests). */
    int getHeldBackHostNoteCount() const noexcept { return heldBackHostNotes.size(); }

    //==================================================================================================
    NodeGraph& getGraph() noexcept { return graph; }

    NodePtr audioInputNode, audioOutputNode, midiInputNode, midiOutputNode;
    NodePtr liveInjectorNode, harmonyNode;
    std::array<NodePtr, 4> stemRouterNodes;

private:
    void setupGraphIO();
    void addFixedLiveInjector();
    void addFixedHarmonyNode();
    void prepareNodes (double rate, int blockSize);
    void runGraph (RenderSequence& sequence, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;
    void runGraphOnMono (RenderSequence& sequence, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;
    void followHostPosition (juce::AudioPlayHead& host) noexcept;
    void handOverHostNotes (const juce::MidiBuffer& midi) noexcept;
    void routeHostNoteLocked (const juce::uint8* noteBytes) noexcept;
    void updateCpuLoad (int numSamples, double startMs) noexcept;
    void endNotesTheOutputLost (const RenderSequence& sequence, juce::MidiBuffer& midi) noexcept;
    void auditionForNewHarmonyConnections (const std::vector<GraphConnection>& added);

    ModuleNodeFacts nodeFactsFor (const juce::String& moduleId) const;
    NodePtr buildModuleNode (const ModuleDesc& module);
    void removeModuleNode (const juce::String& moduleId);
    void handOutDescriptors();

    // Control rate and parameter pushes (SulvoEngineModulation.cpp).
    SoloState currentSoloState() const;
    void tickSources (float dtSeconds);
    void pushModulatedParams();
    void pushMappedPluginParams (const ModuleDesc& module, juce::AudioProcessor& plugin);
    void pollPluginLearn();
    bool pushToNode (const ModuleDesc& module, bool soloMute);
    ModuleDesc* findModule (const juce::String& moduleId);
    juce::AudioProcessor* moduleProcessor (const juce::String& moduleId) const;
    NodePtr nodeFor (const WiringNode& end) const;
    NodeRoles moduleRoles (const juce::String& moduleId) const;
    LiveMidiInjectorNode* injectorFor (const juce::String& moduleId) const;

    std::atomic<double> currentSampleRate { 48000.0 };
    std::atomic<int> currentBlockSize { 512 };
    std::atomic<double> cpuLoad { 0.0 };
    std::atomic<bool> hostTransportPlaying { false };

    juce::CriticalSection hostPatchStateLock;
    juce::String hostPatchStateJson;

    const ModuleTypeTable moduleTypes;
    std::uint64_t patchSeed = 0;

    SharedMusicalContext context;
    SulvoPlayHead playHead { context };
    ChordState activeChord;
    juce::AudioFormatManager formatManager;
    PluginHostManager pluginHostManager;   // outlives the graph, whose nodes may host plug-ins
    UpdateService updateService;           // reads its state file; may start a check
    juce::CriticalSection editLock;
    NodeGraph graph;
    std::unique_ptr<GraphEditBatch> graphEdits;   // every edit after construction, one rebuild per change

    // The patch, kept by the patch synchronisation (message thread).
    std::vector<ModuleDesc> modules;
    std::vector<CableDesc> cables;
    std::map<juce::String, NodePtr> moduleNodes;
    std::map<juce::String, juce::String> nodeSignatures;   // module id -> type ":" plug-in id
    std::map<juce::String, NodePtr> midiInInjectorNodes;
    float actFadeLevel = 1.0f;                             // 0..1, for masters created later

    // The master whose blocks the recording tap takes: only the first, which is the one wired to
    // the output. Written by the message thread, read by every master's tap on the audio thread.
    std::atomic<const juce::AudioProcessor*> recordingMaster { nullptr };
    std::atomic<juce::int64> tappedSamples { 0 };
    MasterRecorder recorder;
    std::atomic<int> controlTicks { 0 };
    SoundingNotes midiOutputNotes;   // audio thread: the notes the host has been sent and not ended

    // Modulation, owned by the control tick (message thread).
    double beatPhase = 0.0;
    std::map<juce::String, ModRuntime> modRuntimes;
    juce::Random modulationRandom { (juce::int64) dsp::freshSeed() };
    std::atomic<bool> pluginParamEcho { false };
    PluginParamLearn pluginLearn;

    juce::CriticalSection midiLock;
    std::vector<MidiInRoute> midiInRoutes;
    bool ccLearnArmed = false;                 // the learn state and mappings: under midiLock
    juce::String ccLearnModuleId, ccLearnParamId;
    std::vector<MidiCcMapping> ccMappings;

    // Transport requests from the message thread: bit 0 rewinds; every restart adds 2 (a rewind and
    // one more epoch). The audio thread takes them all at once at its next block start.
    static constexpr int rewindRequest = 1;
    static constexpr int restartRequest = 2;
    std::atomic<int> transportRequests { 0 };

    // Audio thread only: the clock's advance since the last block start.
    juce::int64 clockAdvanceSamples = 0;
    double clockAdvanceBeats = 0.0;
    double clockSampleRate = 0.0;

    // Audio thread only: buffers sized at prepare, so a mono or oversized block never allocates.
    juce::AudioBuffer<float> monoScratch;
    juce::MidiBuffer chunkMidi, chunkMidiOut;
    HostNoteBacklog heldBackHostNotes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SulvoEngine)
};

} // namespace pelun::sulvo
