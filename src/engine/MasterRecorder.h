// The master output's two captures: a recording the user starts and stops, and a ring that always
// holds about the last 30 seconds. The audio thread only copies into storage made ahead of it.
#pragma once

#include "dsp/PrefaultedFloats.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pelun::sulvo
{

class MasterRecorder
{
public:
    static constexpr int kChunkFrames = 1 << 16;                   // one storage piece, per channel
    static constexpr juce::int64 kMinRecordingFrames = 256;        // shorter stops keep the older take
    static constexpr juce::int64 kMinRescueFrames = 512;           // a shorter ring is not saved
    static constexpr double kRingSeconds = 30.0;                   // at 48 kHz, or the rate when above
    static constexpr double kReserveSeconds = 60.0;                // storage kept ahead of a recording
    static constexpr juce::int64 kMaxRecordingFrames = 86'400'000; // 30 minutes at 48 kHz

    MasterRecorder();
    ~MasterRecorder();

    //==================================================================================================
    // Any thread but the audio thread; the host does not render meanwhile.

    /** Sizes the ring for the rate (ring frames: the integer part of max (rate, 48000) × 30). A new
        size or rate empties the ring; a running recording stops growing, so every take and every
        rescue holds audio of one rate. */
    void prepare (double sampleRate);

    //==================================================================================================
    // Audio thread

    /** Copies a finished master block into the ring and, while recording, onto the take. Skips the
        block when the lock is busy. Never allocates or waits. */
    void write (const float* left, const float* right, int numSamples) noexcept;

    //==================================================================================================
    // Message thread

    /** Starts a take over from nothing at nowMs (high-resolution milliseconds), with storage for
        the first 60 seconds. */
    void start (double nowMs);

    /** Ends the take: at least 256 frames become the last recording, whose length in seconds is
        answered; fewer answer 0 and keep the older last recording. */
    double stop();

    /** Keeps 60 seconds of storage ahead of a running take (up to the longest take). Call often:
        the control tick does. */
    void provideStorage();

    bool isRecording() const noexcept { return recording.load(); }
    double getStartMs() const noexcept { return startMs.load(); }
    /** Frames of the running take so far. */
    juce::int64 getRecordedFrames() const noexcept { return framesWritten.load (std::memory_order_acquire); }
    /** The running take stopped growing: it reached the longest take, its storage came late, or the
        rate changed. What it holds is kept. */
    bool isCutShort() const noexcept { return cutShort.load(); }

    /** The last recording: its frames, its rate (the rate it was recorded at) and whether it was cut short. */
    juce::int64 getLastRecordingFrames() const;
    double getLastRecordingSampleRate() const;
    bool wasLastRecordingCutShort() const;
    /** A copy of the last recording (empty without one). */
    juce::AudioBuffer<float> copyLastRecording() const;

    /** The last recording as its storage holds it, for a reader that copies it where it wants it. */
    class TakeView;
    /** Calls read with the last recording under the storage lock and answers its result; false
        without a last recording. Starts, stops and saves wait meanwhile. */
    bool readLastRecording (const std::function<bool (const TakeView&)>& read) const;

    /** The ring's valid frames, oldest first, and the rate they were captured at. */
    juce::AudioBuffer<float> copyRetrospective (double* sampleRate = nullptr) const;
    juce::int64 getRetrospectiveFrames() const;
    double getRingSampleRate() const;

    /** False without a last recording of at least 256 frames (the file is not touched) or when the
        write fails (an existing file is kept). */
    bool saveLastRecording (const juce::File& file) const;
    /** False with fewer than 512 frames in the ring (the file is not touched) or when the write fails. */
    bool saveRetrospective (const juce::File& file) const;

    /** The lock the audio thread tries; tests hold it to stand for a busy message thread. */
    juce::CriticalSection& getLock() noexcept { return lock; }

private:
    using Chunk = dsp::PrefaultedFloats;   // kChunkFrames left samples, then kChunkFrames right

    struct Take
    {
        std::vector<Chunk> chunks;
        juce::int64 frames = 0;
        double sampleRate = 48000.0;
        bool cutShort = false;
    };

    static constexpr int kMaxChunks = (int) ((kMaxRecordingFrames + kChunkFrames - 1) / kChunkFrames);

    int reserveChunks() const noexcept;
    void addChunksUpTo (int wanted);   // storage lock held
    void appendToTake (const float* left, const float* right, int numSamples) noexcept;
    void writeToRing (const float* left, const float* right, int numSamples) noexcept;

    // Guards the ring, the take's position and the chunk table's reset; the audio thread only tries it.
    juce::CriticalSection lock;
    // Orders the message side's storage work (start, stop, top-up, saves); never the audio thread.
    mutable std::mutex storageMutex;

    // The running take. The table lists the chunks the audio thread may fill; chunksReady grows
    // only after a chunk's pointer is stored.
    std::vector<Chunk> chunks;                                   // storage mutex
    std::unique_ptr<std::atomic<float*>[]> chunkTable;
    std::atomic<int> chunksReady { 0 };
    std::atomic<juce::int64> framesWritten { 0 };
    std::atomic<bool> recording { false }, cutShort { false };
    std::atomic<double> startMs { 0.0 };
    std::atomic<double> preparedRate { 48000.0 }, takeRate { 48000.0 };

    std::shared_ptr<const Take> last;                            // storage mutex; saves write outside it

    // The ring, under the lock.
    dsp::PrefaultedFloats ringLeft, ringRight;
    juce::int64 ringWrite = 0, ringFilled = 0;
    double ringRate = 48000.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasterRecorder)
};

class MasterRecorder::TakeView
{
public:
    juce::int64 frames() const noexcept { return take.frames; }
    double sampleRate() const noexcept { return take.sampleRate; }
    /** Copies the first dest.getNumSamples() frames (at most the take's) into channels 0 and 1. */
    void copyTo (juce::AudioBuffer<float>& dest) const noexcept;

private:
    friend class MasterRecorder;
    explicit TakeView (const Take& t) noexcept : take (t) {}
    const Take& take;
};

} // namespace pelun::sulvo
