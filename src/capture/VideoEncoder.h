// What the recorder writes a video through: BGRA pictures and interleaved stereo audio in, an MP4
// file out. One implementation on FFmpeg's libraries; tests may put others in its place.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace pelun::sulvo
{

/** The recorder's failure texts that the encoder produces. */
inline constexpr const char* kVideoInputsRejected = "AVAssetWriter rejected video/audio inputs";
inline constexpr const char* kVideoWriterNotCreated = "Could not initialize MP4 writer";
inline constexpr const char* kVideoWriterNotStarted = "Could not start MP4 writer";
inline constexpr const char* kVideoNotFinalised = "MP4 finalization failed";

/** The video to write, with sides and rates already settled by the recorder's figures. */
struct VideoEncoderSettings
{
    juce::File file;            // an existing, empty file that the encoder overwrites
    int width = 0, height = 0;  // pixels, even, at least 64
    int fps = 30;               // 15..60
    double audioRate = 48000.0; // the rate of the audio handed in, above 8 kHz
};

/** One video being written. Its calls come from one thread at a time (the recorder's queue). */
class VideoEncoder
{
public:
    virtual ~VideoEncoder() = default;

    /** Creates the file's streams and encoders; false with error set when anything is refused. */
    virtual bool open (const VideoEncoderSettings& settings, juce::String& error) = 0;

    /** Encodes one picture of width × height BGRA pixels (premultiplied, rows strideBytes apart) shown
        at pts, in 1/600 s, later than the previous picture's. False when the encoder refused it. */
    virtual bool addFrame (const std::uint8_t* bgra, int strideBytes, std::int64_t pts) = 0;

    /** Encodes numFrames stereo frames of interleaved left/right samples at the settings' rate,
        following those already given. False when the encoder refused them. */
    virtual bool addAudio (const float* interleaved, int numFrames) = 0;

    /** Drains both encoders and completes the file; false with error set when that fails. */
    virtual bool finish (juce::String& error) = 0;
};

/** H.264 High (libx264, no B-frames) and AAC stereo in an MP4 whose index is at the front. */
std::unique_ptr<VideoEncoder> makeFfmpegVideoEncoder();

} // namespace pelun::sulvo
