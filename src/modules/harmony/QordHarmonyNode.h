// The harmony node: the progression, its settings and the playback snapshot the audio thread
// plays. Edits run the harmony library on the message thread under the node's lock.
#pragma once

#include "node/GraphNodeProcessor.h"
#include "node/NodeTelemetry.h"
#include "node/SulvoNodeBase.h"
#include "patch/ParamInfo.h"
#include "patch/SharedMusicalContext.h"
#include "harmony/HarmonyEngine.h"
#include "harmony/PerformanceEngine.h"
#include "harmony/PhraseEngine.h"
#include "harmony/VoiceLeader.h"

#include <array>
#include <limits>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace pelun::sulvo
{

/** The "harmony" module's live knobs, which it hands to this node. */
inline constexpr std::array<ParamInfo, 4> kHarmonyParams {{
    { "spice", 0.56f }, { "spread", 0.62f }, { "motion", 0.48f }, { "feel", 0.44f },
}};
enum HarmonySlot : std::size_t { spiceSlot, spreadSlot, motionSlot, feelSlot };
static_assert (kHarmonyParams[feelSlot].key == "feel", "table and slots drifted apart");

class QordHarmonyNode final : public GraphNodeProcessor, public HarmonyCommands, public TelemetryPublisher,
                              public StemRouterFactory, public ModuleDescReceiver
{
public:
    /** What the audio thread plays; built whole by a render and never changed after it. */
    struct Snapshot
    {
        std::vector<Qord::ChordEvent> chords;
        std::vector<Qord::PerformedNote> notes;       // sorted by start
        std::vector<ChordState> chordStates;          // one per slot, same order
        double totalBeats = 16.0;
        int stemIdx = 0;
        bool autoCycle = true;
        bool muted = false;
    };

    struct AuditionNote
    {
        int note = 60;                  // MIDI
        int velocity = 90;
        double offsetSeconds = 0.0;     // after the block start
    };

    // Restored documents never hold more; nothing the node writes comes near either bound.
    static constexpr int maxRestoredSlots = 256;
    static constexpr int maxRestoredVoicedNotes = 16;

    /** Generates a first progression; every generation draws from the system's random device. */
    explicit QordHarmonyNode (SharedMusicalContext& context);

    /** Generation, mutation, rerolls and humanisation draw from one generator seeded here, so a
        test sees the same progressions every run. */
    QordHarmonyNode (SharedMusicalContext& context, std::uint64_t seed);

    ~QordHarmonyNode() override;

    //==============================================================================================
    const juce::String getName() const override { return "Qord Harmony Engine"; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return true; }
    bool writesWholeBuffer() const noexcept override { return true; }   // silence
    bool makesOnlyMidi() const noexcept override { return true; }
    NodeRoles roles() noexcept override
    {
        return { .descriptors = this, .harmony = this, .telemetry = this, .stemRouters = this };
    }

    /** A graph node that passes one stem of this node's notes (0: the selected stem). */
    std::unique_ptr<juce::AudioProcessor> makeStemRouter (int stem) override;

    /** {"activeSlot", "playhead", "beat", "activeNotes"}; reads only atomics. Message thread. */
    juce::var getLiveTelemetryVar() const;
    void publishTelemetry (NodeTelemetry& out) override { out.harmony = getLiveTelemetryVar(); }

    //==============================================================================================
    // Commands, message thread; each holds the node lock for its whole run.
    void generate (bool keepLocked) override;
    void reseed (std::uint64_t seed) override;
    void mutate() override;
    void rerollSlot (int slot) override;
    void deleteSlot (int slot) override;
    void editSlot (int slot, int rootPc, int quality, int bassPc) override;
    void updateConfig (const juce::var& config, bool regenerate) override;
    void restoreFromStateVar (const juce::var& state) override;
    void syncLiveKnobs (float spice, float spread, float motion, float feel, bool muted);

    /** The "harmony" module's knobs (stored value plus modulation offset) and its mute, taken only
        when the node's lock is free; solo never silences the harmony. Message thread. */
    void syncFromDesc (const ModuleDesc& harmonyModule, bool forceMute) override;

    /** The harmony state document. */
    juce::var getStateAsVar() const override;

    juce::CriticalSection& getLock() noexcept override { return lock; }

    // The caller holds the node lock.
    int getNumSlotsLocked() const noexcept override { return static_cast<int> (events.size()); }
    void flipSlotLockLocked (int slot) override;
    void rerenderPerformanceLocked() override;
    void publishActiveChordToSharedLocked (int slot);
    void queueAuditionForSlotLocked (int slot) override;

    void setActiveSlot (int slot) noexcept override { activeSlot.store (slot); }
    int getActiveSlot() const noexcept override { return activeSlot.load(); }

    static ChordState toSharedChord (const Qord::ChordEvent& event, bool preferFlats);

    //==============================================================================================
    // Read-outs for the engine and tests; message thread.
    std::vector<Qord::ChordEvent> getEvents() const;
    Qord::GenerationParams getGenerationParams() const;
    Qord::PerformanceParams getPerformanceParams() const;
    std::shared_ptr<const Snapshot> getSnapshot() const;
    std::vector<AuditionNote> getQueuedAudition() const;
    int getCurrentStem() const noexcept { return currentStem.load(); }
    /** The loop position in beats, as the last block left it. */
    double getBeat() const noexcept { return beat.load(); }
    float getPlayhead() const noexcept { return playhead.load(); }

    /** Snapshots the audio thread still held when they were replaced; freed on the message thread. */
    int getRetiredSnapshotCount() const;

    //==============================================================================================
    // Test hooks, message thread.
    /** Plays these notes until the next render replaces them. */
    void replaceSnapshot (std::shared_ptr<const Snapshot> next);
    /** The lock the audio thread only tries: a test holds it to make a block find it busy. */
    juce::SpinLock& getSnapshotLock() noexcept { return snapshotLock; }
    juce::SpinLock& getAuditionLock() noexcept { return auditionLock; }

    /** MIDI channels of the three stems: chords, bass, top line. */
    static constexpr int numStemChannels = 3;

private:
    // Audio thread.
    void releaseAllNotes (juce::MidiBuffer& midi) noexcept;
    void startNote (juce::MidiBuffer& midi, int channelIndex, int note, int velocity, int sample, int length) noexcept;
    void playAudition (juce::MidiBuffer& midi, int numSamples) noexcept;
    void runCountdowns (juce::MidiBuffer& midi, int numSamples) noexcept;
    void followTransport (juce::MidiBuffer& midi, int numSamples, const Snapshot& current) noexcept;
    void playRange (juce::MidiBuffer& midi, int numSamples, const Snapshot& current, double from, double to,
                    double offset, double beatsPerSample) noexcept;
    void publishActiveSlot (const Snapshot& current) noexcept;
    void recomputeStem (int note) noexcept;

    void revoiceLocked();
    void clampPublishLocked();
    void clampActiveSlotLocked() noexcept;
    void refreshTempoLocked();
    std::vector<Qord::ChordEvent> timelineLocked (const std::vector<Qord::ChordEvent>& existing);
    void populateLocked();
    void applySpiceFilterLocked (std::vector<Qord::PerformedNote>& notes) const;
    void publishSnapshotLocked (std::shared_ptr<const Snapshot> next);
    void releaseRetiredSnapshotsLocked();
    bool preferFlatsLocked() const noexcept;
    int totalBeatsLocked() const noexcept { return 4 * std::max (params.lengthBars, 1); }

    SharedMusicalContext& context;
    mutable juce::CriticalSection lock;

    // The library is stateless; these are the instances the node runs it through.
    Qord::HarmonyEngine engine;
    Qord::VoiceLeader voiceLeader;
    Qord::PhraseEngine phraser;
    Qord::PerformanceEngine performer;

    Qord::GenerationParams params;
    Qord::PerformanceParams perf;
    int stemIdx = 0;          // 0 all stems, 1 chords, 2 bass, 3 top line
    bool autoCycle = true;
    bool muted = false;
    std::vector<Qord::ChordEvent> events;
    std::optional<Qord::Rng> seededRng;   // set by a seed: the constructor's or a seeded patch's

    // Only ever held for a pointer swap or copy; the audio thread only tries it.
    mutable juce::SpinLock snapshotLock;
    std::shared_ptr<const Snapshot> snapshot;
    std::vector<std::shared_ptr<const Snapshot>> retiredSnapshots;   // under the node lock

    mutable juce::SpinLock auditionLock;
    std::vector<AuditionNote> auditionQueue;

    std::atomic<int> activeSlot { 0 };
    std::atomic<int> currentStem { 0 };
    std::atomic<float> playhead { 0.0f };
    std::atomic<double> beat { 0.0 };
    double sampleRate = 48000.0;

    // Playback; the audio thread's own.
    double position = 0.0;      // beats inside the loop
    bool running = false;       // following a playing transport
    int lastEpoch = 0;
    // Samples rendered before this block: the clock of the two tables below, which then need no
    // pass over every note per block (only a block where a note ends looks at them all).
    std::int64_t blockStart = 0;
    // Per stem channel and note: 0 when silent, else blockStart + 1 + the samples from the block's
    // start to its note-off (a note-off due at a block's first sample still counts as sounding).
    // Notes due in a block end after its playback, so a retrigger before that cuts the note instead.
    std::array<std::array<std::int64_t, 128>, numStemChannels> noteEnds {};
    // No note ends before this (an end may have been cleared since): blocks before it skip the ends.
    std::int64_t nextEnd = std::numeric_limits<std::int64_t>::max();
    // Per stem channel and note: the sample (on the clock above) where it was struck last, or -1.
    std::array<std::array<std::int64_t, 128>, numStemChannels> strikes = silentStrikes();
    static std::array<std::array<std::int64_t, 128>, numStemChannels> silentStrikes() noexcept
    {
        std::array<std::array<std::int64_t, 128>, numStemChannels> all {};
        for (auto& channel : all)
            channel.fill (-1);
        return all;
    }
    // Per note: the highest stem channel it sounds on (1..3), 0 when silent.
    std::array<std::atomic<std::uint8_t>, 128> noteStems {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QordHarmonyNode)
};

} // namespace pelun::sulvo
