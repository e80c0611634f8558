// The harmony node: the progression, its settings and the playback snapshot the audio thread
// plays. Edits run the harmony library on the message thread under the node's lock.
#pragma once

#include "engine/GraphNodeProcessor.h"
#include "engine/SharedMusicalContext.h"
#include "harmony/HarmonyEngine.h"
#include "harmony/PerformanceEngine.h"
#include "harmony/PhraseEngine.h"
#include "harmony/VoiceLeader.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace pelun::sulvo
{

class QordHarmonyNode final : public GraphNodeProcessor, public HarmonyCommands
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

    /** Test hook: generation, mutation, rerolls and humanisation draw from one generator seeded
        here, so a test sees the same progressions every run. */
    QordHarmonyNode (SharedMusicalContext& context, std::uint64_t seed);

    ~QordHarmonyNode() override;

    //==============================================================================================
    const juce::String getName() const override { return "Qord Harmony Engine"; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return true; }
    NodeRoles roles() noexcept override { return { .harmony = this, .harmonyKnobs = this }; }

    //==============================================================================================
    // Commands, message thread; each holds the node lock for its whole run.
    void generate (bool keepLocked) override;
    void mutate() override;
    void rerollSlot (int slot) override;
    void deleteSlot (int slot) override;
    void editSlot (int slot, int rootPc, int quality, int bassPc) override;
    void updateConfig (const juce::var& config, bool regenerate) override;
    void restoreFromStateVar (const juce::var& state) override;
    void syncLiveKnobs (float spice, float spread, float motion, float feel, bool muted) override;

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
    int getActiveSlot() const noexcept { return activeSlot.load(); }

    static ChordState toSharedChord (const Qord::ChordEvent& event, bool preferFlats);

    //==============================================================================================
    // Read-outs for the engine and tests; message thread.
    std::vector<Qord::ChordEvent> getEvents() const;
    Qord::GenerationParams getGenerationParams() const;
    Qord::PerformanceParams getPerformanceParams() const;
    std::shared_ptr<const Snapshot> getSnapshot() const;
    std::vector<AuditionNote> getQueuedAudition() const;
    int getCurrentStem() const noexcept { return currentStem.load(); }

    /** Snapshots the audio thread still held when they were replaced; freed on the message thread. */
    int getRetiredSnapshotCount() const;

private:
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
    std::optional<Qord::Rng> seededRng;   // set only through the test hook

    // Only ever held for a pointer swap or copy; the audio thread only tries it.
    mutable juce::SpinLock snapshotLock;
    std::shared_ptr<const Snapshot> snapshot;
    std::vector<std::shared_ptr<const Snapshot>> retiredSnapshots;   // under the node lock

    mutable juce::SpinLock auditionLock;
    std::vector<AuditionNote> auditionQueue;

    std::atomic<int> activeSlot { 0 };
    std::atomic<int> currentStem { 0 };
    std::atomic<float> playhead { 0.0f };
    double sampleRate = 48000.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QordHarmonyNode)
};

} // namespace pelun::sulvo
