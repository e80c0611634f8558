// The recorder's numbers: frame rate, frame tick, picture size, bit rates, audio rates, time stamps,
// the cursor's margin and the length of a finished video. Plain arithmetic, shared by the recorder
// and its encoder so that both agree on every figure.
#pragma once

#include "capture/CaptureGeometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace pelun::sulvo
{

/** Video time stamps count in units of 1/600 s: a whole number of ticks for 15, 24, 25, 30 and 60 fps. */
inline constexpr int kVideoTicksPerSecond = 600;

/** Stereo frames the audio FIFO holds (it keeps at most one fewer): about 5.5 s at 48 kHz. */
inline constexpr int kVideoAudioFifoFrames = 262144;

/** The AAC track's bit rate, bits per second. */
inline constexpr int kVideoAudioBitRate = 256000;

/** The audio rate used when the host's rate is unusable or not one AAC takes. */
inline constexpr double kVideoFallbackAudioRate = 48000.0;

/** Most stereo frames handed to the encoder at once. */
inline constexpr int kVideoAudioChunkFrames = 8192;

/** The frame rate recorded for the one asked: 30 below 1, else 15..60. */
constexpr int videoFps (int fps) noexcept { return fps < 1 ? 30 : std::clamp (fps, 15, 60); }

/** A key frame every two seconds of frames. */
constexpr int videoKeyFrameInterval (int fps) noexcept { return 2 * videoFps (fps); }

/** The frame timer's period and how late it may fire, in nanoseconds. */
struct FrameTick { std::int64_t intervalNs, leewayNs; };

inline FrameTick videoFrameTick (int fps) noexcept
{
    const auto interval = (std::int64_t) std::floor (1.0e9 / videoFps (fps) + 0.5);
    return { interval, interval / 8 };
}

/** One side of the video for the side asked, in pixels: at least 64 and even, since 4:2:0 pictures
    halve both sides. Sides past kMaxCaptureSide stay past it (rounded to even), so the caller refuses
    them without overflowing. */
constexpr int videoSide (int requested) noexcept
{
    if (requested < 65)
        return 64;
    const auto side = std::min (requested, kMaxCaptureSide + 1);
    return side + (side & 1);
}

/** Whether a video of width × height (from videoSide) may be recorded. */
constexpr bool isRecordableVideoSize (int width, int height) noexcept
{
    return width <= kMaxCaptureSide && height <= kMaxCaptureSide;
}

/** The H.264 stream's average bit rate: 5.8 bits per pixel and second, held to 4..18 Mb/s. */
inline int videoBitRate (int width, int height) noexcept
{
    const auto wanted = std::floor ((double) width * (double) height * 5.8 + 0.5);
    return (int) std::clamp (wanted, 4.0e6, 18.0e6);
}

/** The source audio rate the recording uses: the host's above 8 kHz (and finite), else 48 kHz. */
inline double videoAudioRate (double hostRate) noexcept
{
    return std::isfinite (hostRate) && hostRate > 8000.0 ? hostRate : kVideoFallbackAudioRate;
}

/** The rates FFmpeg's AAC encoder takes. */
inline constexpr std::array<int, 13> kAacSampleRates {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350
};

/** The AAC track's rate for a source rate from videoAudioRate: the same when AAC takes it (no
    resampling), else 48 kHz, which the source is resampled to (hosts at 176.4 or 192 kHz). */
inline int aacTrackRate (double sourceRate) noexcept
{
    for (auto r : kAacSampleRates)
        if (sourceRate == (double) r)
            return r;
    return (int) kVideoFallbackAudioRate;
}

/** A frame's presentation time in 1/600 s: its request time after the start (never before it),
    rounded, and always one past the previous frame's so that times strictly increase. */
inline std::int64_t videoFramePts (double requestSeconds, double startSeconds, std::int64_t lastPts) noexcept
{
    const auto t = std::max (0.0, requestSeconds - startSeconds);
    const auto ticks = (std::int64_t) std::floor (std::min (t, 1.0e12) * kVideoTicksPerSecond + 0.5);
    return std::max (ticks, lastPts + 1);
}

/** Whether the cursor is drawn at (nx, ny), its place across the recorded rectangle (0..1 inside):
    a margin of 6 % outside keeps a cursor on the edge, partly cut, in the picture. */
inline bool cursorWithinMargin (double nx, double ny) noexcept
{
    constexpr double lo = -0.06, hi = 1.06;
    return nx >= lo && nx <= hi && ny >= lo && ny <= hi;   // NaN is outside
}

/** A finished video's length in seconds: the longer of its audio and its last frame. */
inline double videoDurationSeconds (std::int64_t audioFrames, double audioRate, double lastVideoSeconds) noexcept
{
    const auto audioSeconds = audioRate > 0.0 ? (double) audioFrames / audioRate : 0.0;
    return std::max (audioSeconds, lastVideoSeconds);
}

} // namespace pelun::sulvo
