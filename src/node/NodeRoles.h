// Small roles a module node plays towards the engine beyond its base class. A node names the roles
// it plays in roles(), so the engine asks instead of casting to node classes.
#pragma once

#include "patch/PatchDescriptors.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace juce { class AudioFormatManager; class AudioProcessor; template <typename> class AudioBuffer; }

namespace pelun::sulvo
{

/** A node whose type is a source only while the node says so (a scripted module compiled as a synth). */
class SoundMakingQuery
{
public:
    virtual ~SoundMakingQuery() = default;
    /** Message thread; a single atomic load. */
    virtual bool makesSoundOfItsOwn() const noexcept = 0;
};

/** A node that plays differently while "harmony" cables drive it (envelope, deck). */
class HarmonyFollowingNode
{
public:
    virtual ~HarmonyFollowingNode() = default;
    /** Message thread; an atomic exchange. Going from driven to not driven requests a release. */
    virtual void setHarmonyDriven (bool driven) noexcept = 0;
};

/** A node with per-track outputs on channels 2n and 2n + 1 (the deck); bit n - 1 marks track n as
    taken out by a cable. */
class TrackOutputNode
{
public:
    virtual ~TrackOutputNode() = default;
    /** Message thread; an atomic store. */
    virtual void setTrackOutputMask (std::uint32_t mask) noexcept = 0;
};

/** A node that takes module descriptors (every SulvoNodeBase, and the mixer). */
class ModuleDescReceiver
{
public:
    virtual ~ModuleDescReceiver() = default;
    /** Message thread; forceMute is the solo rule's suppression flag. */
    virtual void syncFromDesc (const ModuleDesc& desc, bool forceMute) = 0;

    /** The control tick's push of the modulated knobs, every tick; by default a full sync, so nodes
        whose full sync is costly keep this to atomic stores. Message thread. */
    virtual void syncModulatedParams (const ModuleDesc& desc, bool forceMute) { syncFromDesc (desc, forceMute); }
};

/** A node with deck tracks whose knobs the page moves one at a time. */
class DeckTrackParamReceiver
{
public:
    virtual ~DeckTrackParamReceiver() = default;
    /** Message thread; atomic stores. Names that are no track knob are ignored. */
    virtual void setTrackParamLockFree (int track, const juce::String& name, float value) noexcept = 0;
};

/** The engine's fixed harmony node: the page's harmony commands and the node lock that two of the
    commands hold while they edit it directly. It takes the "harmony" module's knobs as a
    ModuleDescReceiver. Message thread. */
class HarmonyCommands
{
public:
    virtual ~HarmonyCommands() = default;

    virtual void generate (bool keepLocked) = 0;
    /** Later generations, mutations, rerolls and humanisation draw from one generator seeded here;
        0 gives them back the system's random device. */
    virtual void reseed (std::uint64_t seed) = 0;
    virtual void mutate() = 0;
    virtual void rerollSlot (int slot) = 0;
    virtual void deleteSlot (int slot) = 0;
    virtual void editSlot (int slot, int rootPc, int quality, int bassPc) = 0;
    virtual void updateConfig (const juce::var& config, bool regenerate) = 0;
    virtual void restoreFromStateVar (const juce::var& state) = 0;
    virtual juce::var getStateAsVar() const = 0;

    /** Recursive; every operation above but the knobs holds it for its whole run. */
    virtual juce::CriticalSection& getLock() noexcept = 0;
    // The caller holds the lock.
    virtual int getNumSlotsLocked() const noexcept = 0;
    virtual void flipSlotLockLocked (int slot) = 0;
    virtual void rerenderPerformanceLocked() = 0;
    virtual void queueAuditionForSlotLocked (int slot) = 0;
    /** Atomics; the audio thread writes the slot under the playhead. */
    virtual void setActiveSlot (int slot) noexcept = 0;
    virtual int getActiveSlot() const noexcept = 0;
};

/** A node that runs a user's script (the custom module). */
class ScriptedNode
{
public:
    virtual ~ScriptedNode() = default;
    /** Message thread: compiles code; a success replaces the running program at the next block, a
        failure keeps it. Answers the page's compile result object. */
    virtual juce::var compileScript (const juce::String& code) = 0;
    /** Any thread: the control value the script wrote last, -1..1; one atomic load. */
    virtual float getOutputCv() const noexcept = 0;
};

/** A node with pads the page auditions and loads samples into (the drum machine). Message thread. */
class DrumPadNode
{
public:
    virtual ~DrumPadNode() = default;
    /** pad 0..ModuleDesc::maxDrumPads - 1; crosses to the audio thread as atomics. */
    virtual void auditionPad (int pad, float velocity) noexcept = 0;
    virtual bool loadSampleForPad (int pad, const juce::File& file, juce::AudioFormatManager& formats) = 0;
    virtual bool loadSampleFromMemory (int pad, const juce::MemoryBlock& data, const juce::String& name,
                                       juce::AudioFormatManager& formats) = 0;
    virtual void clearPadSample (int pad) = 0;
    virtual void removePadSampleSlot (int pad) = 0;
};

/** A node with sample tracks that the patch and the page load audio into, restart and scrub (the
    deck). Tracks are named by their ids; the first track of an id is the one loaded or scrubbed.
    Message thread: decoding and copying happen here, and the audio thread only ever sees finished
    buffers. */
class DeckTrackNode
{
public:
    virtual ~DeckTrackNode() = default;

    /** Decodes the file into the track. sourcePath is what the track keeps as its file (a "factory:"
        reference); empty: the file's full path. False when the file cannot be read or no track has
        the id; the tracks are then unchanged. */
    virtual bool loadFileIntoTrack (const juce::String& trackId, const juce::File& file,
                                    juce::AudioFormatManager& formats, const juce::String& sourcePath) = 0;
    /** An audio file held in memory (at least 32 bytes); an empty name shows as "Sample.wav". */
    virtual bool loadFileFromMemoryIntoTrack (const juce::String& trackId, const juce::MemoryBlock& data,
                                              const juce::String& name, juce::AudioFormatManager& formats) = 0;
    /** Fills the track's new stereo buffer of numFrames (at least 2) straight from the caller's
        storage, so that a long take is copied once. The caller holds its own storage lock meanwhile. */
    using CopyInto = std::function<void (juce::AudioBuffer<float>& stereo)>;
    virtual bool loadCopyIntoTrack (const juce::String& trackId, juce::int64 numFrames, double sampleRate,
                                    const juce::String& name, const CopyInto& copy) = 0;
    /** Whether the track holds audio loaded from exactly this path or reference. */
    virtual bool hasTrackFilePath (const juce::String& trackId, const juce::String& path) = 0;
    /** Every track of the id (every track for an empty id) starts again from its window. */
    virtual void retriggerTrack (const juce::String& trackId) = 0;
    /** Moves the track's playhead to a fraction (0..0.999) of its audio. */
    virtual void scrubTrack (const juce::String& trackId, float position) = 0;
};

/** A node the page starts by hand (the envelope): 0 release, 1 gate on, 2 one-shot. */
class ManualTriggerNode
{
public:
    virtual ~ManualTriggerNode() = default;
    /** Any thread; an atomic store the next block takes. */
    virtual void triggerManual (int command) noexcept = 0;
};

/** A node that strums a test chord on request (the audio input). */
class TestStrumNode
{
public:
    virtual ~TestStrumNode() = default;
    /** Any thread; an atomic store the next block takes. */
    virtual void triggerTestGuitar() noexcept = 0;
};

/** The fixed harmony node's stem routers: graph nodes that pass one stem of its notes. */
class StemRouterFactory
{
public:
    virtual ~StemRouterFactory() = default;
    /** stem 0: every stem, or the one the node selects; 1 chords, 2 bass, 3 top line. */
    virtual std::unique_ptr<juce::AudioProcessor> makeStemRouter (int stem) = 0;
};

/** What a node-backed modulation source publishes: its control value and, for an envelope, its stage. */
struct NodeControlReading
{
    float value = 0.0f;
    std::optional<double> phase;
};

/** A node whose output is a control value the modulation sources read (follower, envelope, script). */
class ControlSourceNode
{
public:
    virtual ~ControlSourceNode() = default;
    /** Any thread; single atomic loads. */
    virtual NodeControlReading readControlValue() const noexcept = 0;
};

/** The patch's master: the recording tap and the act fade. */
class MasterBusNode
{
public:
    /** Receives every finished block on the audio thread: it must not wait or allocate. */
    using StereoTap = std::function<void (const float* left, const float* right, int numSamples)>;

    virtual ~MasterBusNode() = default;
    /** Message thread: starts a ramp to level (0..1) taking ms (at least 1) from silence to full. */
    virtual void setActFade (float level, float ms) noexcept = 0;
    /** Before the node's first block only: starts the fade at level, already there. */
    virtual void resetActFade (float level) noexcept = 0;
    /** Before the node's first block only. */
    virtual void setStereoTap (StereoTap tap) = 0;
};

class TelemetryPublisher;

/** The roles one node plays; empty for nodes that play none (hosted plug-ins, fixed nodes). */
struct NodeRoles
{
    ModuleDescReceiver* descriptors = nullptr;
    const SoundMakingQuery* soundMaking = nullptr;
    HarmonyFollowingNode* harmonyFollower = nullptr;
    TrackOutputNode* trackOutputs = nullptr;
    ScriptedNode* scripted = nullptr;
    MasterBusNode* master = nullptr;           // the recording tap and the act fade
    DrumPadNode* drumPads = nullptr;
    DeckTrackNode* deckTracks = nullptr;
    ManualTriggerNode* manualTrigger = nullptr;
    TestStrumNode* testStrum = nullptr;
    HarmonyCommands* harmony = nullptr;        // the fixed harmony node
    TelemetryPublisher* telemetry = nullptr;   // entries for the page beyond waveform and energy
    DeckTrackParamReceiver* deckTrackParams = nullptr;
    StemRouterFactory* stemRouters = nullptr;  // the fixed harmony node
    const ControlSourceNode* controlSource = nullptr;
};

} // namespace pelun::sulvo
