/*
 * Keeps two captures of the master output: a ring that is overwritten all the time, and a take
 * that grows chunk by chunk between start and stop. The message side allocates under storageMutex
 * and holds the audio lock just for swaps, resets and ring copies, because write skips its block
 * when that lock is busy. Where both are needed, storageMutex is taken first; the reverse order
 * could deadlock. stop hands the chunks over to a constant shared Take, so copies and WAV saves
 * can work from their own reference while a new take runs.
 */
#include "engine/MasterRecorder.h"

#include "io/StereoWavFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pelun::sulvo
{
namespace
{
// Zero, negative, infinite and NaN rates become 48000, so ring sizes and the division in stop stay
// defined.
double usableRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 48000.0;
}

/** Frames of a span of seconds at the rate, never less than at 48 kHz. */
juce::int64 framesFor (double seconds, double sampleRate) noexcept
{
    // 30 seconds at 44100 still give 1,440,000 frames, about 32.7 seconds; at 96000 they give
    // 2,880,000.
    return (juce::int64) (std::max (sampleRate, 48000.0) * seconds);
}
} // namespace

MasterRecorder::MasterRecorder() : chunkTable (std::make_unique<std::atomic<float*>[]> ((size_t) kMaxChunks))
{
    for (int i = 0; i < kMaxChunks; ++i)
        chunkTable[(size_t) i].store (nullptr);
    // Room for the longest take, so adding chunks during a recording does not move the vector.
    chunks.reserve ((size_t) kMaxChunks);
}

MasterRecorder::~MasterRecorder() = default;

//==============================================================================================
void MasterRecorder::prepare (double sampleRate)
{
    const auto rate = usableRate (sampleRate);
    const auto ringFrames = (size_t) framesFor (kRingSeconds, rate);

    const std::lock_guard<std::mutex> storage (storageMutex);
    preparedRate.store (rate);

    // A take holds one rate: at a new one it ends where it is.
    if (recording.load() && rate != takeRate.load())
        cutShort.store (true);

    // An unchanged setup keeps the captured audio. The rate needs its own test because 44100 and
    // 48000 give the same ring size.
    if (ringFrames == ringLeft.size() && rate == ringRate)
        return;

    // Made before the lock and freed after it, so the audio thread never waits on the heap.
    dsp::PrefaultedFloats left (ringFrames), right (ringFrames);
    {
        const juce::ScopedLock audio (lock);
        ringLeft.swap (left);
        ringRight.swap (right);
        ringWrite = 0;
        ringFilled = 0;
        ringRate = rate;
    }
}

//==============================================================================================
void MasterRecorder::write (const float* left, const float* right, int numSamples) noexcept
{
    const juce::ScopedTryLock audio (lock);
    if (! audio.isLocked() || numSamples <= 0 || left == nullptr || right == nullptr)
        return;

    writeToRing (left, right, numSamples);
    if (recording.load())
        appendToTake (left, right, numSamples);
}

// Copies in up to two pieces around the end. With size 10 and ringWrite 8, 5 samples fill slots 8
// and 9, then 0 to 2, and ringWrite becomes 3.
void MasterRecorder::writeToRing (const float* left, const float* right, int numSamples) noexcept
{
    const auto size = (juce::int64) ringLeft.size();
    if (size == 0)
        return;

    // Only the newest ring-full of a longer block survives.
    const auto skipped = std::max<juce::int64> (0, numSamples - size);
    const auto count = numSamples - skipped;
    auto at = (ringWrite + skipped) % size;

    const auto first = std::min (count, size - at);
    std::memcpy (ringLeft.data() + at, left + skipped, (size_t) first * sizeof (float));
    std::memcpy (ringRight.data() + at, right + skipped, (size_t) first * sizeof (float));
    std::memcpy (ringLeft.data(), left + skipped + first, (size_t) (count - first) * sizeof (float));
    std::memcpy (ringRight.data(), right + skipped + first, (size_t) (count - first) * sizeof (float));

    ringWrite = (at + count) % size;
    // Adding the skipped samples too is harmless: a block that long fills the ring anyway, and min
    // caps the sum.
    ringFilled = std::min (ringFilled + numSamples, size);
}

void MasterRecorder::appendToTake (const float* left, const float* right, int numSamples) noexcept
{
    // A take that stopped growing stays whole rather than gaining a gap.
    if (cutShort.load())
        return;

    auto written = framesWritten.load (std::memory_order_relaxed);
    // Pairs with the release in addChunksUpTo: for each index below this count the table pointer
    // is already visible, so the relaxed load further down is enough.
    const auto ready = chunksReady.load (std::memory_order_acquire);

    while (numSamples > 0)
    {
        const auto chunk = (int) (written / kChunkFrames);
        // Either limit ends the take for good. The part of the block copied before this point
        // still counts.
        if (written >= kMaxRecordingFrames || chunk >= ready)
        {
            cutShort.store (true);
            break;
        }
        const auto offset = (int) (written % kChunkFrames);
        // Stops at the chunk's end, the block's end or the longest take. With 65,500 frames
        // written, a block of 512 puts 36 into chunk 0 and 476 into chunk 1.
        const auto count = (int) std::min<juce::int64> ({ numSamples, kChunkFrames - offset, kMaxRecordingFrames - written });
        auto* storage = chunkTable[(size_t) chunk].load (std::memory_order_relaxed);
        std::memcpy (storage + offset, left, (size_t) count * sizeof (float));
        std::memcpy (storage + kChunkFrames + offset, right, (size_t) count * sizeof (float));
        written += count;
        left += count;
        right += count;
        numSamples -= count;
    }
    // Published after the copying, so a reader that acquires the count also sees the samples
    // behind it.
    framesWritten.store (written, std::memory_order_release);
}

//==============================================================================================
int MasterRecorder::reserveChunks() const noexcept
{
    // Rounds up to whole chunks: 60 seconds at 48 kHz are 2,880,000 frames, or 43.9 chunks, so 44.
    const auto frames = framesFor (kReserveSeconds, preparedRate.load());
    return (int) ((frames + kChunkFrames - 1) / kChunkFrames);
}

// Grows the list to the wanted total and never shrinks it; when enough chunks exist already,
// nothing happens.
void MasterRecorder::addChunksUpTo (int wanted)
{
    wanted = std::min (wanted, kMaxChunks);
    while ((int) chunks.size() < wanted)
    {
        Chunk chunk ((size_t) kChunkFrames * 2);
        chunkTable[chunks.size()].store (chunk.data(), std::memory_order_relaxed);
        chunks.push_back (std::move (chunk));
        // Released once per chunk, so the audio thread can enter a new one while later ones are
        // still being allocated.
        chunksReady.store ((int) chunks.size(), std::memory_order_release);
    }
}

// Allocates before taking the audio lock, so blocks are not skipped during the slow part. Chunks
// left by a take too short to keep are used again.
void MasterRecorder::start (double nowMs)
{
    const std::lock_guard<std::mutex> storage (storageMutex);
    addChunksUpTo (reserveChunks());

    const juce::ScopedLock audio (lock);
    framesWritten.store (0);
    cutShort.store (false);
    takeRate.store (preparedRate.load());
    startMs.store (nowMs);
    // Set last, when position, rate and the cut-short flag already belong to the new take.
    recording.store (true);
}

void MasterRecorder::provideStorage()
{
    if (! recording.load())
        return;
    const std::lock_guard<std::mutex> storage (storageMutex);
    // The extra one is the chunk being filled. At 100,000 frames, chunk 1 is in use, so 2 + 44 =
    // 46 chunks are wanted at 48 kHz.
    const auto inUse = (int) (framesWritten.load (std::memory_order_acquire) / kChunkFrames) + 1;
    addChunksUpTo (inUse + reserveChunks());
}

double MasterRecorder::stop()
{
    // First, so the audio thread stops appending at once.
    recording.store (false);

    std::shared_ptr<const Take> replaced;   // freed after the locks
    const std::lock_guard<std::mutex> storage (storageMutex);
    auto take = std::make_shared<Take>();
    {
        const juce::ScopedLock audio (lock);
        const auto frames = framesWritten.load();
        // The chunks stay in place for the next start. A second stop in a row also ends here,
        // since the first one set the count to 0.
        if (frames < kMinRecordingFrames)
            return 0.0;

        // The storage becomes the last recording; the next start makes new storage.
        for (size_t i = 0; i < chunks.size(); ++i)
            chunkTable[i].store (nullptr);
        chunksReady.store (0);
        framesWritten.store (0);
        // Moved under the audio lock, so no write is halfway through a chunk that now belongs to
        // the take.
        take->chunks = std::move (chunks);
        chunks.clear();
        take->frames = frames;
        take->sampleRate = takeRate.load();
        take->cutShort = cutShort.load();
    }
    // The move took the reserved capacity along. Reserving again allocates, so it waits until the
    // audio lock is released.
    chunks.reserve ((size_t) kMaxChunks);
    replaced = std::exchange (last, take);
    return (double) take->frames / take->sampleRate;
}

//==============================================================================================
juce::int64 MasterRecorder::getLastRecordingFrames() const
{
    const std::lock_guard<std::mutex> storage (storageMutex);
    return last != nullptr ? last->frames : 0;
}

double MasterRecorder::getLastRecordingSampleRate() const
{
    const std::lock_guard<std::mutex> storage (storageMutex);
    // Without a recording, the answer is the rate the next take would get.
    return last != nullptr ? last->sampleRate : preparedRate.load();
}

bool MasterRecorder::wasLastRecordingCutShort() const
{
    const std::lock_guard<std::mutex> storage (storageMutex);
    return last != nullptr && last->cutShort;
}

juce::AudioBuffer<float> MasterRecorder::copyLastRecording() const
{
    std::shared_ptr<const Take> take;
    {
        const std::lock_guard<std::mutex> storage (storageMutex);
        // This reference keeps the take alive if a stop replaces it during the copy, so the mutex
        // can be released first.
        take = last;
    }
    if (take == nullptr)
        return {};

    juce::AudioBuffer<float> buffer (2, (int) take->frames);
    TakeView (*take).copyTo (buffer);
    return buffer;
}

// A destination with fewer than two channels stays untouched, and one longer than the take keeps
// its old samples past the end.
void MasterRecorder::TakeView::copyTo (juce::AudioBuffer<float>& dest) const noexcept
{
    const auto frames = std::min<juce::int64> (take.frames, dest.getNumSamples());
    if (dest.getNumChannels() < 2)
        return;
    for (juce::int64 done = 0; done < frames; done += kChunkFrames)
    {
        const auto* chunk = take.chunks[(size_t) (done / kChunkFrames)].data();
        // The last piece is usually shorter: 100,000 frames are copied as 65,536 and 34,464.
        const auto count = (int) std::min<juce::int64> (kChunkFrames, frames - done);
        dest.copyFrom (0, (int) done, chunk, count);
        dest.copyFrom (1, (int) done, chunk + kChunkFrames, count);
    }
}

// read must not call back into functions that take storageMutex, which is not recursive. The view
// holds a plain reference, so it must not outlive the call.
bool MasterRecorder::readLastRecording (const std::function<bool (const TakeView&)>& read) const
{
    const std::lock_guard<std::mutex> storage (storageMutex);
    return last != nullptr && read (TakeView (*last));
}

bool MasterRecorder::saveLastRecording (const juce::File& file) const
{
    std::shared_ptr<const Take> take;
    {
        const std::lock_guard<std::mutex> storage (storageMutex);
        take = last;
    }
    if (take == nullptr || take->frames < kMinRecordingFrames)
        return false;

    // The writer goes chunk by chunk from the shared take, without a second full copy in memory
    // and without holding a lock. A failed write ends the loop and reports false.
    return writeStereoWav24 (file, take->sampleRate, [&take] (juce::AudioFormatWriter& writer)
    {
        for (juce::int64 done = 0; done < take->frames; done += kChunkFrames)
        {
            const auto* chunk = take->chunks[(size_t) (done / kChunkFrames)].data();
            const float* channels[] { chunk, chunk + kChunkFrames };
            if (! writer.writeFromFloatArrays (channels, 2, (int) std::min<juce::int64> (kChunkFrames, take->frames - done)))
                return false;
        }
        return true;
    });
}

//==============================================================================================
juce::AudioBuffer<float> MasterRecorder::copyRetrospective (double* sampleRate) const
{
    const std::lock_guard<std::mutex> storage (storageMutex);   // keeps the ring's size and rate
    if (sampleRate != nullptr)
        *sampleRate = ringRate;
    const auto size = (juce::int64) ringLeft.size();
    if (size == 0)
        return {};
    juce::AudioBuffer<float> buffer (2, (int) size);   // made before the lock: the audio thread never waits on the heap

    juce::int64 filled = 0;
    {
        const juce::ScopedLock audio (lock);
        filled = ringFilled;
        // The oldest frame lies filled frames behind the write position. With size 10, ringWrite 3
        // and a full ring, it starts at 3, copies 7 frames, then 3 from the front.
        const auto start = (ringWrite + size - filled) % std::max<juce::int64> (size, 1);
        const auto first = std::min (filled, size - start);
        buffer.copyFrom (0, 0, ringLeft.data() + start, (int) first);
        buffer.copyFrom (1, 0, ringRight.data() + start, (int) first);
        buffer.copyFrom (0, (int) first, ringLeft.data(), (int) (filled - first));
        buffer.copyFrom (1, (int) first, ringRight.data(), (int) (filled - first));
    }
    // Trims the buffer to the valid frames, keeping its content and its allocation.
    buffer.setSize (2, (int) filled, true, false, true);
    return buffer;
}

juce::int64 MasterRecorder::getRetrospectiveFrames() const
{
    const juce::ScopedLock audio (lock);
    return ringFilled;
}

double MasterRecorder::getRingSampleRate() const
{
    const juce::ScopedLock audio (lock);
    return ringRate;
}

bool MasterRecorder::saveRetrospective (const juce::File& file) const
{
    // A cheap test before the full-size copy. It is repeated on the copy because prepare may empty
    // the ring in between.
    if (getRetrospectiveFrames() < kMinRescueFrames)
        return false;
    double rate = 0.0;
    // The rate comes from the same call as the frames, so the two match even if prepare runs right
    // after.
    const auto buffer = copyRetrospective (&rate);
    if (buffer.getNumSamples() < kMinRescueFrames)
        return false;
    // The ring is copied under the lock and written without it: only the copy keeps blocks out.
    return writeStereoWav24 (file, buffer, rate);
}

} // namespace pelun::sulvo
