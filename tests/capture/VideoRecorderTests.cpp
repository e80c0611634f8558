// The video recorder with a patterned view and an encoder that logs what it gets: starts and their
// refusals, stops, the settled figures, frame times, audio hand-over, the cursor, and a manager
// destroyed while it records.
#include "capture/VideoFixtures.h"
#include "capture/VideoFigures.h"
#include "capture/VideoFrame.h"
#include "support/AllocationHook.h"

#include <gtest/gtest.h>

#include <thread>

namespace pelun::sulvo::test
{
namespace
{
// Drives a CaptureManager through RecorderRig, with a patterned view and an encoder that logs
// instead of encoding, so what was asked for can be compared with what reached the encoder. The
// usual path is a start, some pushed audio or a wait for frames, a stop whose result arrives on
// the message thread, then a look at the rig's log. Errors to be simulated are set on the rig
// before the start. The log is filled while the recording runs, so several tests take its lock
// before they read frame times, audio chunks or the last picture. The cursor's geometry is tested
// apart from this, through placeCursor alone.
constexpr const char* kAlreadyRecording = "Video recording is already in progress";

// Allows a difference of 8 out of 255 in each of red, green and blue. Alpha is not compared,
// though the message prints it along with the rest.
void expectColourNear (juce::Colour got, juce::Colour want)
{
    EXPECT_NEAR (got.getRed(), want.getRed(), 8) << got.toDisplayString (true);
    EXPECT_NEAR (got.getGreen(), want.getGreen(), 8) << got.toDisplayString (true);
    EXPECT_NEAR (got.getBlue(), want.getBlue(), 8) << got.toDisplayString (true);
}

TEST (VideoRecorder, ASecondStartWhileRecordingOrFinishingIsRefusedAndTheFirstGoesOn)
{
    RecorderRig rig;
    ASSERT_TRUE (rig.start()) << rig.error;
    // The refusal must not disturb the running recording, which is why two frames are awaited
    // after it.
    EXPECT_FALSE (rig.start());
    EXPECT_EQ (rig.error, kAlreadyRecording);
    EXPECT_TRUE (rig.manager->isVideoRecording());
    ASSERT_TRUE (rig.waitForFrames (2));

    // Stopped but not yet delivered: still finishing.
    ResultCatcher catcher;
    // The stop only asks: the result comes later through the callback, once the message thread is
    // served. Nothing serves it before the catcher's wait, so the checks in between see the
    // finishing state, where isVideoRecording is already false but a start is still refused.
    rig.manager->stopVideoRecording (catcher.callback());
    EXPECT_FALSE (rig.manager->isVideoRecording());
    EXPECT_FALSE (rig.start());
    EXPECT_EQ (rig.error, kAlreadyRecording);
    ASSERT_TRUE (catcher.wait());
    EXPECT_TRUE (catcher.result->success) << catcher.result->error;
    // One finish for the one accepted start: the two refused starts opened nothing that had to be
    // finished.
    EXPECT_EQ (rig.log->finishes, 1);

    // Once delivered, a new recording may begin.
    EXPECT_TRUE (rig.start()) << rig.error;
    EXPECT_TRUE (rig.stop().success);
}

TEST (VideoRecorder, AStopWithoutARecordingAnswersOnTheMessageThread)
{
    RecorderRig rig;
    const auto idle = rig.stop();
    EXPECT_FALSE (idle.success);
    EXPECT_EQ (idle.error, "No active video recording");
    // With nothing recorded the result keeps empty figures: no file, no size and no duration.
    EXPECT_EQ (idle.file, juce::File());
    EXPECT_EQ (idle.width, 0);
    EXPECT_EQ (idle.durationSec, 0.0);

    ASSERT_TRUE (rig.start()) << rig.error;
    EXPECT_TRUE (rig.stop().success);
    // A delivered recording is not delivered again: a further stop is answered as if nothing had
    // ever been recorded.
    EXPECT_EQ (rig.stop().error, "No active video recording");
}

// Each case breaks one condition for a start and leaves the others met, so the expected text shows
// which check refused it.
struct RefusalCase { const char* what; bool withView; int outWidth; juce::String openError; bool folderExists; juce::String expected; };

class VideoRecorderRefusal : public ::testing::TestWithParam<RefusalCase> {};
TEST_P (VideoRecorderRefusal, FailsTheStartWithItsTextAndLeavesNoFileNorState)
{
    const auto& c = GetParam();
    RecorderRig rig;
    rig.openError = c.openError;
    // The rig has already made its folder by now, so it is taken away again to leave the recorder
    // without a place to write.
    if (! c.folderExists)
        rig.folder.root.getChildFile ("videos").deleteRecursively();
    // A bare component with no web view in it, passed in place of the rig's root.
    juce::Component elsewhere;
    juce::String error;
    // Calls the manager directly, because rig.start gives no choice of the component to record.
    // The height is 0, so only the width can be out of range.
    EXPECT_FALSE (rig.manager->startVideoRecording (c.withView ? &rig.root : &elsewhere, {}, c.outWidth, 0, 30, 48000.0,
                                                    true, error)) << c.what;
    EXPECT_EQ (error, c.expected) << c.what;
    EXPECT_FALSE (rig.manager->isVideoRecording()) << c.what;
    // A refused start must leave neither a partial file nor a half-open recording that a later
    // stop would find.
    EXPECT_TRUE (rig.videos().isEmpty()) << c.what;
    EXPECT_EQ (rig.stop().error, "No active video recording") << c.what;
}
INSTANTIATE_TEST_SUITE_P (Cases, VideoRecorderRefusal, ::testing::Values (
    RefusalCase { "no web view", false, 0, {}, true, "WebView not ready for video capture" },
    RefusalCase { "a side past the largest picture", true, kMaxCaptureSide + 1, {}, true, kVideoInputsRejected },
    RefusalCase { "the encoder refuses", true, 0, kVideoInputsRejected, true, kVideoInputsRejected },
    RefusalCase { "no folder to write in", true, 0, {}, false, kVideoWriterNotCreated }));

// The first four fields are what the caller asks for, the last four what the encoder must be
// opened with.
struct SettleCase { int outWidth, outHeight, fps; double rate; int width, height, expectedFps; double expectedRate; };

class VideoRecorderSettings : public ::testing::TestWithParam<SettleCase> {};
TEST_P (VideoRecorderSettings, ReachTheEncoderClampedAndEven)
{
    const auto& c = GetParam();
    RecorderRig rig;
    ASSERT_TRUE (rig.start (c.outWidth, c.outHeight, c.fps, c.rate)) << rig.error;
    const auto opened = *rig.log->opened;
    EXPECT_EQ (opened.width, c.width);
    EXPECT_EQ (opened.height, c.height);
    EXPECT_EQ (opened.fps, c.expectedFps);
    EXPECT_EQ (opened.audioRate, c.expectedRate);
    EXPECT_EQ (opened.file.getParentDirectory(), rig.folder.root.getChildFile ("videos"));
    EXPECT_TRUE (opened.file.getFileName().startsWith ("Sulvo-Video-"));
    EXPECT_TRUE (opened.file.hasFileExtension ("mp4"));
    const auto result = rig.stop();
    EXPECT_EQ (result.width, c.width);
    EXPECT_EQ (result.height, c.height);
}
// Sides go up to the next even number and to at least 64: 63 × 1001 becomes 64 × 1002, and 1 × 65
// becomes 64 × 66. Zero or negative sides take the view's size. Frame rates are held to 15 to 60,
// so 10 gives 15 and 120 gives 60, while 0 gives 30. Audio rates of 0 and 8000 give 48000; 44100,
// 96000 and 192000 pass unchanged.
INSTANTIATE_TEST_SUITE_P (Cases, VideoRecorderSettings, ::testing::Values (
    // The 300 × 200 point view at two pixels per point when no size is asked.
    SettleCase { 0, 0, 0, 0.0, 600, 400, 30, 48000.0 },
    SettleCase { 63, 1001, 10, 8000.0, 64, 1002, 15, 48000.0 },
    SettleCase { 320, 180, 120, 192000.0, 320, 180, 60, 192000.0 },
    SettleCase { 1, 65, 24, 44100.0, 64, 66, 24, 44100.0 },
    SettleCase { -5, 0, 30, 96000.0, 600, 400, 30, 96000.0 }));

TEST (VideoRecorder, RecordsFramesInOrderAndHandsAudioOverInBoundedChunks)
{
    RecorderRig rig;
    ASSERT_TRUE (rig.start (160, 120, 30, 48000.0, false)) << rig.error;
    constexpr int blocks = 60, blockFrames = 512;
    const std::vector<float> left (blockFrames, 0.25f), right (blockFrames, -0.25f);
    // 60 blocks of 512 are 30720 frames, or 0.64 s at 48 kHz, pushed in one burst far faster than
    // real time. The total checked below holds only if none of them is dropped.
    for (int i = 0; i < blocks; ++i)
        rig.manager->pushStereoAudio (left.data(), right.data(), blockFrames);
    ASSERT_TRUE (rig.waitForFrames (3));
    const auto result = rig.stop();
    ASSERT_TRUE (result.success) << result.error;

    const std::lock_guard<std::mutex> g (rig.log->lock);
    ASSERT_GE (rig.log->pts.size(), 3u);
    // Times must rise strictly: two frames with the same time would fail as well as two out of
    // order.
    for (size_t i = 1; i < rig.log->pts.size(); ++i)
        EXPECT_GT (rig.log->pts[i], rig.log->pts[i - 1]) << i;
    int total = 0;
    // Chunk sizes depend on when the queue runs, so only their limits and their sum are fixed.
    for (auto n : rig.log->audioChunks)
    {
        EXPECT_GT (n, 0);
        EXPECT_LE (n, kVideoAudioChunkFrames);
        total += n;
    }
    EXPECT_EQ (total, blocks * blockFrames);
    EXPECT_EQ (result.file, rig.log->opened->file);
    EXPECT_TRUE (result.file.existsAsFile());
    // The encoder is already gone when the result has been delivered, so the file is no longer
    // held by it.
    EXPECT_EQ (rig.log->destroyed, 1);

    // The duration must cover both the audio and the last frame, whichever ends later. One tick is
    // allowed for rounding the frame's time.
    const auto audioSec = blocks * blockFrames / 48000.0;
    const auto lastFrameSec = (double) rig.log->pts.back() / kVideoTicksPerSecond;
    EXPECT_GE (result.durationSec, audioSec);
    EXPECT_GE (result.durationSec, lastFrameSec - 1.0 / kVideoTicksPerSecond);
    expectQuadrants (rig.log->lastFrame.rescaled (160, 120), 8);
}

TEST (VideoRecorder, FramesKeepComingWhileTheHostPushesAudioAsFastAsItIsEncoded)
{
    // A host that pushes a block each time the queue has encoded one, as a busy machine makes it:
    // the audio is never all taken, and a queue that drained it before each frame would record
    // no frame until the host stopped.
    RecorderRig rig;
    constexpr int blockFrames = 512;
    const std::vector<float> left (blockFrames, 0.25f), right (blockFrames, -0.25f);
    std::atomic<bool> hostPlays { true };
    // Set before the start, since the encoder's side calls it after each chunk. The flag is atomic
    // because it is read there and cleared here.
    rig.log->afterAudio = [&]
    {
        if (hostPlays)
            rig.manager->pushStereoAudio (left.data(), right.data(), blockFrames);
    };
    ASSERT_TRUE (rig.start (160, 120, 30, 48000.0, false)) << rig.error;
    // The hook runs only after audio has been encoded, so one block has to be pushed by hand to
    // set the chain going.
    rig.manager->pushStereoAudio (left.data(), right.data(), blockFrames);
    EXPECT_TRUE (rig.waitForFrames (3)) << rig.log->frameCount() << " frames";
    // Cleared before the stop, so that the stop's last drain is not fed a new block for each one
    // it takes.
    hostPlays = false;
    const auto result = rig.stop();
    ASSERT_TRUE (result.success) << result.error;

    // Each tick took the one block that was waiting.
    const std::lock_guard<std::mutex> g (rig.log->lock);
    ASSERT_FALSE (rig.log->audioChunks.empty());
    for (auto n : rig.log->audioChunks)
        EXPECT_EQ (n, blockFrames);
}

TEST (VideoRecorder, WithoutAudioTheDurationIsTheLastFramesTime)
{
    RecorderRig rig;
    ASSERT_TRUE (rig.start (64, 64)) << rig.error;
    ASSERT_TRUE (rig.waitForFrames (2));
    const auto result = rig.stop();
    ASSERT_TRUE (result.success);
    const std::lock_guard<std::mutex> g (rig.log->lock);
    EXPECT_TRUE (rig.log->audioChunks.empty());
    // With no audio pushed, the last frame's time alone sets the duration, within one tick.
    EXPECT_NEAR (result.durationSec, (double) rig.log->pts.back() / kVideoTicksPerSecond, 1.0 / kVideoTicksPerSecond);
}

TEST (VideoRecorder, AFailedFinishReportsTheEncodersTextAndNoFile)
{
    RecorderRig rig;
    rig.finishError = kVideoNotFinalised;
    ASSERT_TRUE (rig.start (64, 64)) << rig.error;
    const auto result = rig.stop();
    EXPECT_FALSE (result.success);
    EXPECT_EQ (result.error, kVideoNotFinalised);
    EXPECT_EQ (result.file, juce::File());
    // Unlike a stop with no recording, a failed finish still reports the size that was recorded.
    EXPECT_EQ (result.width, 64);
}

TEST (VideoRecorder, ASnapshotThatFailsSkipsItsFrameAndTheRecordingGoesOn)
{
    RecorderRig rig;
    rig.snapshotter->fails = true;
    ASSERT_TRUE (rig.start (64, 64)) << rig.error;
    // Counts requests rather than frames, since no frame can arrive while every snapshot fails.
    ASSERT_TRUE (pumpMessagesUntilOrAfter ([&] { return rig.snapshotter->requests.size() >= 3; }, 30000));
    EXPECT_EQ (rig.log->frameCount(), 0u);
    EXPECT_TRUE (rig.manager->isVideoRecording());
    rig.snapshotter->fails = false;
    EXPECT_TRUE (rig.waitForFrames (1));
    EXPECT_TRUE (rig.stop().success);
    for (const auto& r : rig.snapshotter->requests)
        EXPECT_FALSE (r.afterScreenUpdates) << "video frames take the screen as it is";
}

TEST (VideoRecorder, TheCursorIsDrawnAtTheMouseOnlyWhileShown)
{
    RecorderRig rig;
    rig.mouseInView = { 75, 50 };   // in the red quadrant; the frame has two pixels per point
    // A point inside the arrow, a little below and right of its tip.
    const juce::Point<int> insideArrow { 150 + 2 * 2, 100 + 2 * 8 };
    const auto pixelAfterFrames = [&] (bool shown)
    {
        rig.manager->setShowMouseCursor (shown);
        const auto seen = rig.log->frameCount();
        // Waits for two more frames, because the next one may already have been under way when the
        // flag changed.
        EXPECT_TRUE (rig.waitForFrames (seen + 2));
        const std::lock_guard<std::mutex> g (rig.log->lock);
        return rig.log->lastFrame.getPixelAt (insideArrow.x, insideArrow.y);
    };
    ASSERT_TRUE (rig.start (600, 400, 30, 48000.0, true)) << rig.error;
    expectColourNear (pixelAfterFrames (true), juce::Colours::black);
    expectColourNear (pixelAfterFrames (false), kQuadrantColours[0]);
    EXPECT_TRUE (rig.stop().success);

    // The flag is kept for the next recording.
    ASSERT_TRUE (rig.start (600, 400, 30, 48000.0, false)) << rig.error;
    // Does not use pixelAfterFrames, which would set the flag itself and hide whether it was kept.
    ASSERT_TRUE (rig.waitForFrames (rig.log->frameCount() + 2));
    {
        const std::lock_guard<std::mutex> g (rig.log->lock);
        expectColourNear (rig.log->lastFrame.getPixelAt (insideArrow.x, insideArrow.y), kQuadrantColours[0]);
    }
    EXPECT_TRUE (rig.stop().success);
}

// The mouse is given as fractions of the area: 0 and 1 are its edges, and values beyond them lie
// outside the view.
struct CursorPlaceCase { float nx, ny; bool drawn; };
class VideoCursorPlacement : public ::testing::TestWithParam<CursorPlaceCase> {};
TEST_P (VideoCursorPlacement, PutsTheTipAtTheMouseWithinTheMargin)
{
    const auto c = GetParam();
    // The area does not start at the origin, so a forgotten offset would show. 800 × 400 pixels
    // over 400 × 200 points make two pixels per point: nx of -0.05 puts the mouse at x = 80 and
    // the tip at pixel -40.
    const juce::Rectangle<float> area { 100.0f, 50.0f, 400.0f, 200.0f };
    const auto mouse = juce::Point<float> { area.getX() + c.nx * area.getWidth(), area.getY() + c.ny * area.getHeight() };
    const auto overlay = placeCursor (mouse, area, 800, 400);
    EXPECT_EQ (overlay.draw, c.drawn) << c.nx << ", " << c.ny;
    if (c.drawn)
    {
        EXPECT_NEAR (overlay.bounds.getX(), 800.0f * c.nx, 1.0e-3f);
        EXPECT_NEAR (overlay.bounds.getY(), 400.0f * c.ny, 1.0e-3f);
        EXPECT_FLOAT_EQ (overlay.bounds.getWidth(), 2.0f * kCursorArrowWidth);
        EXPECT_FLOAT_EQ (overlay.bounds.getHeight(), 2.0f * kCursorArrowHeight);
    }
}
// The margin's limit lies between 5 % and 7 % of a side: 0.05 outside is still drawn, 0.07 is not.
INSTANTIATE_TEST_SUITE_P (Cases, VideoCursorPlacement, ::testing::Values (
    CursorPlaceCase { 0.5f, 0.5f, true }, CursorPlaceCase { -0.05f, 0.5f, true }, CursorPlaceCase { 0.5f, 1.05f, true },
    CursorPlaceCase { -0.07f, 0.5f, false }, CursorPlaceCase { 0.5f, 1.07f, false }, CursorPlaceCase { 1.07f, -0.07f, false }));

TEST (VideoCursorPlacement, ATinyAreaHasNoCursor)
{
    // The mouse is inside both areas, so it is the side of 4 points that rules the cursor out, not
    // the position.
    EXPECT_FALSE (placeCursor ({ 1.0f, 1.0f }, { 0.0f, 0.0f, 4.0f, 100.0f }, 64, 64).draw);
    EXPECT_FALSE (placeCursor ({ 1.0f, 1.0f }, { 0.0f, 0.0f, 100.0f, 4.0f }, 64, 64).draw);
}

TEST (VideoRecorder, DestroyingTheManagerWhileRecordingLeavesQueuedWorkIdleAndTheFileInItsFolder)
{
    RecorderRig rig;
    ASSERT_TRUE (rig.start (64, 64)) << rig.error;
    ASSERT_TRUE (rig.waitForFrames (1));
    const auto file = rig.log->opened->file;
    // Two audio hand-overs in two ticks without serving the message thread: the first tick's frame
    // request is still queued there when the manager goes.
    const std::vector<float> block (512, 0.1f);
    for (std::size_t chunks = 1; chunks <= 2; ++chunks)
    {
        rig.manager->pushStereoAudio (block.data(), block.data(), 512);
        ASSERT_TRUE (rig.log->waitForAudioChunks (chunks));
    }
    const auto requestsBefore = rig.snapshotter->requests.size();
    rig.manager.reset();
    rig.snapshotter = nullptr;   // went with the manager: the queued request must not reach it
    // Everything it posted is queued by now (its queue ran dry as it went): serve up to a marker.
    bool served = false;
    // Messages are served in the order they were posted, so once this one runs, those queued
    // before it have run too.
    juce::MessageManager::callAsync ([&] { served = true; });
    pumpMessagesUntil ([&] { return served; });

    const std::lock_guard<std::mutex> g (rig.log->lock);
    // The encoder is destroyed without a finish, and the unfinished file is neither completed nor
    // deleted.
    EXPECT_EQ (rig.log->finishes, 0) << "the file is left incomplete";
    EXPECT_EQ (rig.log->destroyed, 1);
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (rig.videos().size(), 1);
    EXPECT_GE (requestsBefore, 1u);
}

TEST (VideoRecorder, TheTapTouchesNoHeapWhileRecordingAndDropsWhatFindsNoRoom)
{
    RecorderRig rig;
    ASSERT_TRUE (rig.start (64, 64)) << rig.error;
    std::vector<float> left (512, 0.5f), right (512, -0.5f);
    // Reset just before the scope, so that the allocations made by the rig and the vectors do not
    // count.
    resetAudioThreadHeapEvents();
    {
        ScopedAudioThread audioThread;
        // Twice the FIFO's room in one go: the rest is dropped, and the call returns.
        for (int i = 0; i < 2 * kVideoAudioFifoFrames / 512; ++i)
            rig.manager->pushStereoAudio (left.data(), right.data(), 512);
    }
    // Without the hook the count would be zero whatever the tap did, so it is checked only where
    // the hook is active.
    if (allocationHookActive())
    {
        EXPECT_EQ (audioThreadHeapEvents(), 0u);
    }
    ASSERT_TRUE (rig.stop().success);
    int kept = 0;
    for (auto n : rig.log->audioChunks)
        kept += n;
    // The queue may take audio out while more is pushed, so the kept amount is not exact: at least
    // one FIFO's worth less one frame, at most all that was pushed.
    EXPECT_GE (kept, kVideoAudioFifoFrames - 1);
    EXPECT_LE (kept, 2 * kVideoAudioFifoFrames);
}

} // namespace
} // namespace pelun::sulvo::test
