// The audio hand-over to the recorder: what goes in comes out in order, clamped, and a full ring
// drops instead of blocking, all without touching the heap on the audio thread.
#include "capture/CaptureManager.h"
#include "capture/VideoAudioFifo.h"

#include "support/AllocationHook.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace pelun::sulvo::test
{
namespace
{
// The four frames cover plain, over-range and non-finite samples: 2.0 comes out as 1.0, -3.0 as
// -1.0, infinity as 1.0 and NaN as 0.0, since a NaN has no side to clamp to.
TEST (VideoAudioFifo, GivesBackFramesInOrderInterleavedAndClamped)
{
    VideoAudioFifo fifo;
    const float left[] = { 0.25f, 2.0f, -3.0f, std::numeric_limits<float>::quiet_NaN() };
    const float right[] = { -0.5f, 0.75f, std::numeric_limits<float>::infinity(), 1.0f };
    EXPECT_EQ (fifo.push (left, right, 4), 4);
    // Prefilled with 9, which no clamped sample can equal, so a slot that pop leaves unwritten
    // shows up in the comparison.
    std::vector<float> out (8, 9.0f);
    ASSERT_EQ (fifo.pop (out.data(), 4), 4);
    EXPECT_EQ (out, (std::vector<float> { 0.25f, -0.5f, 1.0f, 0.75f, -1.0f, 1.0f, 0.0f, 1.0f }));
    EXPECT_EQ (fifo.framesReady(), 0);
}

// Each round pushes and pops 1000 frames, so the ring is nearly empty throughout while its
// positions move through a million frames. Blocks therefore come to straddle the ring's end.
TEST (VideoAudioFifo, KeepsOrderAcrossTheRingsEnd)
{
    VideoAudioFifo fifo;
    std::vector<float> left (1000), right (1000), out (2000);
    std::int64_t written = 0, read = 0;
    // Enough rounds of 1000 frames to wrap the ring several times.
    for (int round = 0; round < 1000; ++round)
    {
        for (int i = 0; i < 1000; ++i, ++written)
        {
            left[(size_t) i] = (float) (written % 1000) / 1000.0f;
            right[(size_t) i] = -left[(size_t) i];
        }
        ASSERT_EQ (fifo.push (left.data(), right.data(), 1000), 1000);
        ASSERT_EQ (fifo.pop (out.data(), 1000), 1000);
        for (int i = 0; i < 1000; ++i, ++read)
        {
            // Exact comparison holds because both sides do the same float division, and these
            // values lie within the clamp's range.
            ASSERT_EQ (out[(size_t) i * 2], (float) (read % 1000) / 1000.0f) << read;
            ASSERT_EQ (out[(size_t) i * 2 + 1], -out[(size_t) i * 2]) << read;
        }
    }
}

TEST (VideoAudioFifo, AFullRingDropsWhatFindsNoRoomWithoutTouchingTheHeap)
{
    VideoAudioFifo fifo;
    std::vector<float> left (512, 0.5f), right (512, -0.5f);
    // Clears the count after the vectors are built, so that their allocations don't matter.
    resetAudioThreadHeapEvents();
    int kept = 0, pushes = 0;
    {
        ScopedAudioThread audioThread;
        // 600 blocks of 512 frames are more than the ring holds: the last ones are dropped whole.
        for (; pushes < 600; ++pushes)
            kept += fifo.push (left.data(), right.data(), 512);
        EXPECT_EQ (fifo.push (left.data(), right.data(), 512), 0);
    }
    // The ring holds one frame less than its size. As kept sums the returned counts, a push that
    // only partly fits must report just the frames it stored.
    EXPECT_EQ (kept, kVideoAudioFifoFrames - 1);
    EXPECT_EQ (fifo.framesReady(), kVideoAudioFifoFrames - 1);
    // Without the hook a zero count would prove nothing, so the check is skipped.
    if (allocationHookActive())
    {
        EXPECT_EQ (audioThreadHeapEvents(), 0u);
    }
}

// A refused block returns 0 and stores nothing, whether its count is zero or negative or either
// channel is null.
TEST (VideoAudioFifo, RefusesEmptyAndMissingBlocks)
{
    VideoAudioFifo fifo;
    const float one[] = { 0.5f };
    EXPECT_EQ (fifo.push (one, one, 0), 0);
    EXPECT_EQ (fifo.push (one, one, -4), 0);
    EXPECT_EQ (fifo.push (nullptr, one, 1), 0);
    EXPECT_EQ (fifo.push (one, nullptr, 1), 0);
    EXPECT_EQ (fifo.framesReady(), 0);
}

TEST (CaptureManagerAudio, TheTapTouchesNoHeapWhileIdle)
{
    CaptureManager manager;
    std::vector<float> left (512, 0.5f), right (512, -0.5f);
    resetAudioThreadHeapEvents();
    {
        ScopedAudioThread audioThread;
        for (int i = 0; i < 100; ++i)
            manager.pushStereoAudio (left.data(), right.data(), 512);
        // A positive count with null channels must be turned away before a sample is read.
        manager.pushStereoAudio (nullptr, nullptr, 512);
    }
    if (allocationHookActive())
    {
        EXPECT_EQ (audioThreadHeapEvents(), 0u);
    }
}

} // namespace
} // namespace pelun::sulvo::test
