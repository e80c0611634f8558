// A manager's video recorder: the FIFO its audio arrives in, which lives as long as the manager,
// and each recording (a take), shared by the manager, the jobs and ticks on its queue and the frame
// requests on the message thread, so that whatever outlives the manager finds the take stopped.
#pragma once

#include "capture/CaptureQueue.h"
#include "capture/CaptureTypes.h"
#include "capture/VideoAudioFifo.h"
#include "capture/VideoEncoder.h"
#include "capture/VideoFrame.h"
#include "capture/WebViewSnapshotter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace pelun::sulvo
{

/** What lives as long as the manager (and as long as anything it posted): made with the manager,
    so that the audio thread never allocates the FIFO. */
struct VideoSession
{
    VideoAudioFifo fifo;
    std::atomic<bool> showCursor { true };
    /** From a stop until its result is delivered on the message thread. */
    std::atomic<bool> finishing { false };
};

/** Everything one recording starts with, settled and checked by the manager. */
struct VideoTakeSetup
{
    juce::Component* view = nullptr;
    WebViewSnapshotter* snapshotter = nullptr;    // the manager's; used only while the take runs
    CaptureQueue* queue = nullptr;                // the manager's; posted to only while the take runs
    std::function<juce::Point<float>()> mousePosition;
    CaptureRect rect;
    int width = 0, height = 0, fps = 30;
    double audioRate = 48000.0;
    juce::File file;
    std::unique_ptr<VideoEncoder> encoder;        // opened on file
    double startSec = 0.0;                        // the clock (nowSec) at the start
};

class VideoTake : public std::enable_shared_from_this<VideoTake>
{
public:
    using ResultCallback = std::function<void (const CaptureResult&)>;

    /** A running take: the FIFO reset and the frame ticks started. Message thread. */
    static std::shared_ptr<VideoTake> begin (std::shared_ptr<VideoSession> session, VideoTakeSetup setup);

    /** Ends the take; the finished video reaches onDone on the message thread. Message thread. */
    void stop (std::shared_ptr<ResultCallback> onDone);

    /** Ends the take without finishing its file, which stays incomplete where it was written; the
        jobs and frame requests still queued find it stopped. Message thread, as the manager goes. */
    void abandon();

    /** Seconds on the clock frames are timed by. */
    static double nowSec() noexcept { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }

    VideoTake (std::shared_ptr<VideoSession>, VideoTakeSetup);

private:
    bool isRunning() const noexcept { return active.load() && ! stopping.load(); }
    void tick();                                                                      // queue
    void requestFrame();                                                              // message thread
    void appendFrame (const juce::Image& snapshot, double requestSec, CursorOverlay cursor);   // queue
    void pumpAudio();                                                                 // queue
    void finish (std::shared_ptr<ResultCallback> onDone);                             // queue

    std::shared_ptr<VideoSession> session;
    VideoTakeSetup setup;
    juce::Component::SafePointer<juce::Component> view;
    std::vector<float> audioChunk;                 // kVideoAudioChunkFrames stereo frames
    std::int64_t lastPts = -1, audioFramesWritten = 0;
    std::atomic<double> lastVideoSec { 0.0 };
    std::atomic<bool> active { false }, stopping { false }, frameInFlight { false };
};

} // namespace pelun::sulvo
