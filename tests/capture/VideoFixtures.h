// A recorder over a patterned view: the manager with the pattern snapshotter, a folder of its own
// for videos, a mouse the test places, and an encoder that records what it is given in place of
// FFmpeg's (or FFmpeg's, for the tests that check real files).
#pragma once

#include "capture/CaptureFixtures.h"
#include "capture/VideoEncoder.h"

#include "support/AudioFixtures.h"

#include <condition_variable>
#include <mutex>

namespace pelun::sulvo::test
{

/** What the stand-in encoder was given, kept after the recorder lets the encoder go. */
struct EncoderLog
{
    mutable std::mutex lock;
    std::condition_variable changed;
    std::optional<VideoEncoderSettings> opened;
    std::vector<std::int64_t> pts;
    std::vector<int> audioChunks;
    juce::Image lastFrame;   // a copy of the last picture's pixels
    int finishes = 0, destroyed = 0;
    std::function<void()> afterAudio;   // set before the start; called on the queue after each chunk

    std::size_t frameCount() const { const std::lock_guard<std::mutex> g (lock); return pts.size(); }

    /** Waits, without serving the message thread, until the queue has handed over n chunks of audio. */
    bool waitForAudioChunks (std::size_t n)
    {
        std::unique_lock<std::mutex> g (lock);
        return changed.wait_for (g, std::chrono::seconds (30), [&] { return audioChunks.size() >= n; });
    }
};

/** Takes everything and writes a byte at the end, or fails where told. */
struct LoggingVideoEncoder final : VideoEncoder
{
    explicit LoggingVideoEncoder (std::shared_ptr<EncoderLog> l) : log (std::move (l)) {}
    ~LoggingVideoEncoder() override { const std::lock_guard<std::mutex> g (log->lock); ++log->destroyed; }

    bool open (const VideoEncoderSettings& s, juce::String& error) override
    {
        const std::lock_guard<std::mutex> g (log->lock);
        log->opened = s;
        if (openError.isNotEmpty())
            error = openError;
        return openError.isEmpty();
    }

    bool addFrame (const std::uint8_t* bgra, int strideBytes, std::int64_t pts) override
    {
        const auto& s = *log->opened;
        juce::Image copy (juce::Image::ARGB, s.width, s.height, false);
        const juce::Image::BitmapData out (copy, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < s.height; ++y)
            std::memcpy (out.getLinePointer (y), bgra + (size_t) y * (size_t) strideBytes, (size_t) s.width * 4);
        const std::lock_guard<std::mutex> g (log->lock);
        log->pts.push_back (pts);
        log->lastFrame = copy;
        return true;
    }

    bool addAudio (const float*, int numFrames) override
    {
        {
            const std::lock_guard<std::mutex> g (log->lock);
            log->audioChunks.push_back (numFrames);
        }
        log->changed.notify_all();
        if (log->afterAudio)
            log->afterAudio();
        return true;
    }

    bool finish (juce::String& error) override
    {
        const std::lock_guard<std::mutex> g (log->lock);
        ++log->finishes;
        if (finishError.isNotEmpty())
        {
            error = finishError;
            return false;
        }
        return log->opened->file.replaceWithText ("x");
    }

    std::shared_ptr<EncoderLog> log;
    juce::String openError, finishError;
};

/** A 300 × 200 view inside a root, at two pixels per point, recorded into its own folder. */
struct RecorderRig
{
    enum class Encoder { logging, ffmpeg };

    explicit RecorderRig (Encoder kind = Encoder::logging)
    {
        root.setSize (400, 300);
        view.setBounds (50, 50, 300, 200);
        root.addAndMakeVisible (view);
        auto pattern = std::make_unique<PatternSnapshotter> (2.0);
        snapshotter = pattern.get();
        CaptureSeams seams;
        seams.snapshotter = std::move (pattern);
        seams.findWebView = [this] (juce::Component& r) { return &r == &root ? &view : nullptr; };
        seams.videoFolder = folder.root.getChildFile ("videos");
        seams.videoFolder.createDirectory();
        seams.mousePosition = [this] { return view.localPointToGlobal (mouseInView).toFloat(); };
        if (kind == Encoder::logging)
            seams.makeVideoEncoder = [this]() -> std::unique_ptr<VideoEncoder>
            {
                auto encoder = std::make_unique<LoggingVideoEncoder> (log);
                encoder->openError = openError;
                encoder->finishError = finishError;
                return encoder;
            };
        manager.emplace (std::move (seams));
    }

    bool start (int outW = 0, int outH = 0, int fps = 30, double rate = 48000.0, bool cursor = true)
    {
        error.clear();
        return manager->startVideoRecording (&root, {}, outW, outH, fps, rate, cursor, error);
    }

    /** Serves the message thread until the encoder has had n frames. */
    bool waitForFrames (std::size_t n)
    {
        return pumpMessagesUntilOrAfter ([&] { return log->frameCount() >= n; }, 30000);
    }

    CaptureResult stop()
    {
        ResultCatcher catcher;
        manager->stopVideoRecording (catcher.callback());
        EXPECT_EQ (catcher.calls, 0) << "the result arrives after the call, on the message thread";
        EXPECT_TRUE (catcher.wait());
        EXPECT_EQ (catcher.calls, 1);
        return catcher.result.value_or (CaptureResult {});
    }

    juce::Array<juce::File> videos() const
    {
        return folder.root.getChildFile ("videos").findChildFiles (juce::File::findFiles, false);
    }

    TemporaryFolder folder;
    juce::Component root, view;
    juce::Point<int> mouseInView { 75, 50 };
    PatternSnapshotter* snapshotter = nullptr;
    std::shared_ptr<EncoderLog> log = std::make_shared<EncoderLog>();
    juce::String openError, finishError, error;
    std::optional<CaptureManager> manager;
};

} // namespace pelun::sulvo::test
