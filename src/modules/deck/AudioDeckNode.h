// The graph node of "player": sample tracks whose audio comes from built-in stems, audio files,
// file data the page sends, and recordings, each with its own settings; the first eight tracks may
// also leave the node on outputs of their own.
#pragma once

#include "deck/DeckTrackKnobs.h"
#include "modules/deck/DeckPlayback.h"
#include "modules/deck/GrainEngine.h"
#include "dsp/SeededRandom.h"
#include "node/NodeTelemetry.h"
#include "node/SulvoNodeBase.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace pelun::sulvo
{

inline constexpr std::array<ParamInfo, 4> kDeckParams {{
    { "tone", 1.0f }, { "spread", 0.55f }, { "drive", 0.0f }, { "level", 0.82f },
}};
enum DeckSlot : std::size_t { deckToneSlot, deckSpreadSlot, deckDriveSlot, deckLevelSlot, deckFirstOffsetSlot };
static_assert (kDeckParams[deckLevelSlot].key == "level", "table and slots drifted apart");

/** The module-wide modulation offsets, -1..1, that apply to every track: the first eight fill the
    base's slots 4 to 11, the last two trackDetuneOffset and trackFadeOffset. */
inline constexpr std::array<std::string_view, 10> kDeckModOffsets {
    "grainSize", "grainDensity", "grainSpray", "grainScan", "trkFilter", "trkPitch", "trkVolume", "trkPan",
    "trkDetune", "trkFade",
};

namespace deck
{
inline constexpr int kNumPeaks = 220;
using Peaks = std::array<float, kNumPeaks>;
} // namespace deck

class AudioDeckNode final : public SulvoNodeBase,
                            public HarmonyFollowingNode,
                            public TrackOutputNode,
                            public DeckTrackNode,
                            public TelemetryPublisher,
                            public DeckTrackParamReceiver
{
public:
    using Buffer = juce::AudioBuffer<float>;
    using SharedBuffer = std::shared_ptr<const Buffer>;   // read-only, shared between tracks and caches
    using Peaks = deck::Peaks;

    static constexpr int numSlotTracks = 32;             // tracks with lock-free slots and UI atomics
    static constexpr int numGrains = deck::kNumGrains;
    static constexpr int numVoices = deck::kNumGrainVoices;
    static constexpr double maxReadSeconds = 180.0;      // file, data and reader loads
    // A compressed file's bytes do not bound its frames (a few bytes of FLAC may claim hours):
    // three minutes at 192 kHz is the most one load of such a file decodes.
    static constexpr juce::int64 maxCompressedFrames = 34'560'000;
    // The audio one deck's tracks may hold at once, unless set otherwise; a load that would pass
    // it is refused.
    static constexpr juce::int64 maxSampleBytes = juce::int64 (1) << 30;
    static constexpr juce::int64 maxFactorySamples = 28'800'000;   // ten minutes at 48 kHz
    static constexpr double minUsableRate = 1000.0;      // a reader rate at or below this is unusable
    static constexpr double maxUsableRate = 768000.0;    // ... and above this: it sets the read length
    static constexpr double factoryFallbackRate = 44100.0;

    /** One track as the block plays it; its playing state (playhead, one-shot, warp heads, filter
        and placement) and its grains and grain voices are the bases'. */
    struct TrackRuntime : deck::TrackPlayState, deck::GrainState
    {
        juce::String id, sampleId, name;
        juce::String filePath;        // the reference of the audio actually loaded (a load's key)

        SharedBuffer buffer;          // two channels when set
        double sampleRate = 48000.0;  // of the buffer's samples
        Peaks peaks {};

        int mode = 1;                 // 0 loop, 1 warp, 2 grain, 3 one-shot
        int warpAlgo = 1;             // 0 beats, 1 complex, 2 tones

        float volume = 0.8f, pan = 0.0f;
        int pitchSt = 0;
        float detuneCents = 0.0f, stretch = 1.0f, startNorm = 0.0f, endNorm = 1.0f, fade = 0.06f, filter = 0.5f;
        float grainSize = 0.36f, grainDensity = 0.48f, grainSpray = 0.18f, grainScan = 0.62f;
        bool reversed = false, muted = false, solo = false, playing = true;
        float sx = 0.0f, sy = 0.0f;

        bool missing = false;         // names a file that does not exist
        juce::String loadError;       // why the last load into it was refused; empty once one succeeds
    };

    /** What the telemetry shows of a track, copied on the message thread. */
    struct TrackUiCache
    {
        juce::String id;
        Peaks peaks {};
        bool missing = false;
        juce::String loadError;
    };

    /** A decoded factory sample, shared by every deck of the process. */
    struct CachedFactoryStem
    {
        SharedBuffer buffer;
        double sampleRate = factoryFallbackRate;
        Peaks peaks {};
    };

    /** The grain engine's random source starts from a fresh seed. */
    explicit AudioDeckNode (SharedMusicalContext& context);
    /** A reproducible grain engine, for seeded patches and tests. */
    AudioDeckNode (SharedMusicalContext& context, std::uint64_t seed);
    ~AudioDeckNode() override;

    NodeRoles roles() noexcept override
    {
        return { .descriptors = this, .harmonyFollower = this, .trackOutputs = this, .deckTracks = this,
                 .telemetry = this, .deckTrackParams = this };
    }

    //==============================================================================
    // Message thread.

    /** Rebuilds the tracks from the module's track list: kept tracks keep their state and audio, new
        ones share a clone's or an equal file's audio, take a built-in stem, or wait for a file load. */
    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;
    /** The base's settings, the master knobs and the module-wide track offsets: atomic stores only. */
    void syncModulatedParams (const ModuleDesc& desc, bool forceMute) override;

    void setTrackParamLockFree (int track, const juce::String& key, float value) noexcept override;

    void setHarmonyDriven (bool driven) noexcept override;
    void setTrackOutputMask (std::uint32_t mask) noexcept override { directOutMask.store ((std::int32_t) mask); }

    bool loadFileIntoTrack (const juce::String& trackId, const juce::File& file, juce::AudioFormatManager& formats,
                            const juce::String& sourcePath) override;
    bool loadFileFromMemoryIntoTrack (const juce::String& trackId, const juce::MemoryBlock& data,
                                      const juce::String& name, juce::AudioFormatManager& formats) override;
    bool loadCopyIntoTrack (const juce::String& trackId, juce::int64 numFrames, double sampleRate,
                            const juce::String& name, const CopyInto& copy) override;
    /** A copy of audio of at least 2 samples (mono feeds both channels), uncapped. */
    bool loadBufferIntoTrack (const juce::String& trackId, const Buffer& audio, double sampleRate, const juce::String& name);
    /** Decodes at most 180 s of the reader into the track, no more frames than an uncompressed file
        holds and at most maxCompressedFrames of a compressed one; refused (with the track's
        loadError) when the deck's samples would pass maxSampleBytes. */
    bool loadReaderIntoTrack (const juce::String& trackId, std::unique_ptr<juce::AudioFormatReader> reader,
                              const juce::String& name, const juce::String& filePath);

    bool hasTrackFilePath (const juce::String& trackId, const juce::String& path) override;
    void retriggerTrack (const juce::String& trackId) override;
    void scrubTrack (const juce::String& trackId, float position) override;

    /** { track id: { "playhead", "peaks", "missing"?, "error"?, "grains"? } } for the telemetry. */
    juce::var getTrackVisualsAsVar() const;
    void publishTelemetry (NodeTelemetry& out) override { out.deck = getTrackVisualsAsVar(); }

    /** 220 bins of the loudest sample, scaled so that the loudest bin shows 0.94 (gain at most 12);
        at most 256 samples are read per bin. */
    static void computePeaks (const Buffer& audio, Peaks& peaks) noexcept;

    /** The bound on the audio this deck's tracks hold at once (maxSampleBytes until set). */
    void setSampleMemoryLimit (juce::int64 bytes) noexcept { sampleMemoryLimit = bytes; }

    /** A copy of the tracks taken under the lock, for tests and tools. */
    std::vector<TrackRuntime> copyTracks() const;
    /** Edits the tracks under the lock, standing in for playback's state in tests. */
    void editTracksForTests (const std::function<void (std::vector<TrackRuntime>&)>& edit);
    /** One lock-free slot value of a track 0..31. */
    float trackSlot (int track, DeckTrackSetting setting) const noexcept
    {
        return trackSlots[(std::size_t) track][(std::size_t) setting].load();
    }

    //==============================================================================
    // Crossing threads whole, without the lock.
    std::atomic<std::int32_t> directOutMask { 0 };       // bit n - 1: track n plays only on its own bus
    std::atomic<bool> harmonyConnected { false };
    // Counts the requests to stop every grain voice at once (a harmony feed lost); each track
    // carries out the newest when it next renders.
    std::atomic<std::uint32_t> voiceResetRequests { 0 };
    std::atomic<bool> spatialPerTrack { true };
    std::atomic<float> trackDetuneOffset { 0.0f }, trackFadeOffset { 0.0f };   // -1..1
    std::array<std::atomic<float>, numSlotTracks> uiPlayheads;                  // 0..1 of the buffer
    std::array<std::array<std::atomic<float>, numVoices>, numSlotTracks> uiGrainPositions;   // -1: empty

    /** Blocks whose try of the track lock failed (they render no track); for tests. */
    std::uint32_t getBusyBlockCount() const noexcept { return busyBlocks.load(); }
    /** Held by every message-thread operation that touches the tracks; tests hold it to stand for
        a busy message thread. */
    juce::CriticalSection& tracksLockForTests() noexcept { return tracksLock; }

private:
    /** What a load installs into the first track of an id. */
    struct Install
    {
        SharedBuffer buffer;
        double sampleRate = 48000.0;
        Peaks peaks {};
        const juce::String* name = nullptr;       // null: the name stays
        const juce::String* filePath = nullptr;   // null: the file path stays
        bool startAtWindow = false;               // playhead at startNorm, else at 0
    };
    struct StemPlan;

    static BusesProperties deckBuses();
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;
    /** Every playing track into the block, with the track lock held; true when the tracks were
        placed one by one (the end pass then leaves the mix where they put it). */
    bool renderTracks (BlockIO& io, const deck::BlockNotes& notes) noexcept;
    deck::TrackSettings settingsOf (int index, const TrackRuntime& track) const noexcept;
    deck::GrainKnobs grainKnobsOf (int index, const TrackRuntime& track) const noexcept;

    bool install (const juce::String& trackId, const Install& audio);
    /** Whether numFrames of stereo audio fit beside the other tracks' audio in maxSampleBytes; a
        refusal is written on the track. False also when no track has the id. */
    bool fitsSampleMemory (const juce::String& trackId, juce::int64 numFrames);
    bool loadFactoryFile (const juce::String& trackId, const juce::File& file, juce::AudioFormatManager& formats,
                          const juce::String& key);
    double readerRateOr (double readerRate, double fallback) const noexcept;
    void storeTrackSlots (int index, const TrackRuntime& track) noexcept;
    void refreshUiCacheLocked();
    double builtinRate() const noexcept;

    juce::CriticalSection tracksLock;
    std::vector<TrackRuntime> tracks;          // guarded by tracksLock
    std::vector<TrackUiCache> uiCache;         // rewritten on the message thread only
    std::array<std::array<std::atomic<float>, kNumDeckTrackSettings>, numSlotTracks> trackSlots;
    double builtinStemRate = 48000.0;          // guarded by tracksLock
    juce::int64 sampleMemoryLimit = maxSampleBytes;
    dsp::SeededRandom random;
    std::array<float, 2> masterToneState {};
    std::atomic<std::uint32_t> busyBlocks { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioDeckNode)
};

} // namespace pelun::sulvo
