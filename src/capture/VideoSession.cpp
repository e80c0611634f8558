#include "capture/VideoSession.h"

#include "capture/CaptureGeometry.h"
#include "capture/VideoFigures.h"

#include <thread>

namespace pelun::sulvo
{
namespace
{
/** How long a stop waits for a frame still being prepared, in steps: 150 ms in all. */
constexpr int kStopFrameWaitSteps = 30;
constexpr auto kStopFrameWaitStep = std::chrono::milliseconds (5);

void deliverVideoResult (std::shared_ptr<VideoSession> session, std::shared_ptr<VideoTake::ResultCallback> onDone,
                         CaptureResult result)
{
    juce::MessageManager::callAsync ([session = std::move (session), onDone = std::move (onDone), result = std::move (result)]
    {
        // A new recording may begin once the caller has its result, not before.
        session->finishing = false;
        if (onDone != nullptr && *onDone)
            (*onDone) (result);
    });
}
} // namespace

VideoTake::VideoTake (std::shared_ptr<VideoSession> sessionToUse, VideoTakeSetup setupToUse)
    : session (std::move (sessionToUse)),
      setup (std::move (setupToUse)),
      view (setup.view),
      audioChunk ((size_t) kVideoAudioChunkFrames * 2, 0.0f)
{
}

std::shared_ptr<VideoTake> VideoTake::begin (std::shared_ptr<VideoSession> session, VideoTakeSetup setup)
{
    session->fifo.reset();
    auto take = std::make_shared<VideoTake> (std::move (session), std::move (setup));
    take->active = true;
    take->setup.queue->startTicks (videoFrameTick (take->setup.fps).intervalNs, [take] { take->tick(); });
    return take;
}

void VideoTake::stop (std::shared_ptr<ResultCallback> onDone)
{
    session->finishing = true;
    stopping = true;
    active = false;
    setup.queue->post ([self = shared_from_this(), onDone = std::move (onDone)] { self->finish (onDone); });
}

void VideoTake::abandon()
{
    stopping = true;
    active = false;
    // The writer is touched on the queue only; this runs after any job already posted.
    setup.queue->post ([self = shared_from_this()]
    {
        self->setup.queue->stopTicks();
        self->setup.encoder.reset();
    });
}

void VideoTake::tick()
{
    if (! isRunning())
        return;
    pumpAudio();
    // At most one frame in preparation: a slow snapshot lowers the frame rate instead of queueing.
    bool idle = false;
    if (! isRunning() || ! frameInFlight.compare_exchange_strong (idle, true))
        return;
    if (! juce::MessageManager::callAsync ([self = shared_from_this()] { self->requestFrame(); }))
        frameInFlight = false;
}

void VideoTake::requestFrame()
{
    auto* target = view.getComponent();
    if (! isRunning() || target == nullptr)
    {
        frameInFlight = false;
        return;
    }
    const auto area = snapshotArea ((float) target->getWidth(), (float) target->getHeight(), setup.rect);
    const auto requestSec = nowSec();
    CursorOverlay cursor;
    if (session->showCursor.load() && setup.snapshotter->windowScale (*target).has_value())
        cursor = placeCursor (target->getLocalPoint (nullptr, setup.mousePosition()), area, setup.width, setup.height);

    auto snapshot = setup.snapshotter->snapshot (*target, area, false);
    setup.queue->post ([self = shared_from_this(), snapshot = std::move (snapshot), requestSec, cursor]
    {
        self->appendFrame (snapshot, requestSec, cursor);
    });
}

void VideoTake::appendFrame (const juce::Image& snapshot, double requestSec, CursorOverlay cursor)
{
    if (snapshot.isValid() && isRunning() && setup.encoder != nullptr)
    {
        lastVideoSec = std::max (0.0, requestSec - setup.startSec);
        const auto frame = composeVideoFrame (snapshot, setup.width, setup.height, cursor);
        const juce::Image::BitmapData pixels (frame, juce::Image::BitmapData::readOnly);
        // Two snapshots within one tick of the time base still get strictly increasing times.
        const auto pts = videoFramePts (requestSec, setup.startSec, lastPts);
        if (setup.encoder->addFrame (pixels.data, pixels.lineStride, pts))
            lastPts = pts;
    }
    frameInFlight = false;
}

void VideoTake::pumpAudio()
{
    if (setup.encoder == nullptr)
        return;
    // Only what was there when the tick began: the host keeps pushing in real time, and on a busy
    // machine a chunk can take as long to encode as the host takes to push the next one. Draining
    // until the buffer stayed empty would then hold the queue, and with it every frame, until the
    // recording stopped.
    for (auto ready = session->fifo.framesReady(); ready > 0;)
    {
        const auto n = session->fifo.pop (audioChunk.data(), std::min (ready, kVideoAudioChunkFrames));
        // Sound the encoder refuses is lost without moving the audio clock on.
        if (n <= 0 || ! setup.encoder->addAudio (audioChunk.data(), n))
            return;
        audioFramesWritten += n;
        ready -= n;
    }
}

void VideoTake::finish (std::shared_ptr<ResultCallback> onDone)
{
    setup.queue->stopTicks();
    for (int step = 0; step < kStopFrameWaitSteps && frameInFlight.load(); ++step)
        std::this_thread::sleep_for (kStopFrameWaitStep);
    pumpAudio();

    const auto duration = videoDurationSeconds (audioFramesWritten, setup.audioRate, lastVideoSec.load());
    CaptureResult result { false, {}, {}, setup.width, setup.height, duration };
    if (setup.encoder == nullptr)
        result = { false, "Video writer was not active", {}, 0, 0, 0.0 };
    else
    {
        juce::String error;
        result.success = setup.encoder->finish (error) && setup.file.existsAsFile();
        if (result.success)
            result.file = setup.file;
        else
            result.error = error.isNotEmpty() ? error : juce::String (kVideoNotFinalised);
        setup.encoder.reset();
    }
    deliverVideoResult (session, std::move (onDone), std::move (result));
}

} // namespace pelun::sulvo
