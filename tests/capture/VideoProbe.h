// What a written MP4 holds, asked of FFmpeg's own programs: ffprobe for the streams, ffmpeg for
// the decoded sound.
#pragma once

#include "io/IsolatedSpawn.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pelun::sulvo::test
{

/** Runs a program found on PATH with its output into a file; its exit status, or -1. */
inline int runToFile (const juce::StringArray& argv, const juce::File& output)
{
    const auto fd = ::open (output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    const auto pid = spawnIsolated (argv, fd, true);
    ::close (fd);
    int status = 0;
    if (pid < 0 || ::waitpid (pid, &status, 0) != pid)
        return -1;
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

/** ffprobe's "key=value" lines for one stream's entries. */
inline juce::StringPairArray probeStream (const juce::File& video, const char* stream, const juce::File& scratch)
{
    juce::StringPairArray values;
    const auto out = scratch.getChildFile (juce::String ("probe-") + stream + ".txt");
    if (runToFile ({ "ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                     "stream=codec_name,profile,width,height,has_b_frames,pix_fmt,channels,sample_rate,duration",
                     "-of", "default=noprint_wrappers=1", video.getFullPathName() }, out) != 0)
        return values;
    juce::StringArray lines;
    lines.addLines (out.loadFileAsString());
    for (const auto& line : lines)
        if (line.contains ("="))
            values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));
    return values;
}

/** The left channel of the video's sound at 48 kHz, decoded by ffmpeg. */
inline std::vector<float> decodeLeft (const juce::File& video, const juce::File& scratch)
{
    const auto raw = scratch.getChildFile ("sound.f32");
    if (runToFile ({ "ffmpeg", "-v", "error", "-nostdin", "-i", video.getFullPathName(), "-map", "0:a",
                     "-ac", "1", "-ar", "48000", "-f", "f32le", "-" }, raw) != 0)
        return {};
    juce::MemoryBlock block;
    raw.loadFileAsData (block);
    std::vector<float> samples (block.getSize() / sizeof (float));
    std::memcpy (samples.data(), block.getData(), samples.size() * sizeof (float));
    return samples;
}

/** The video's picture at atSeconds as width × height RGB pixels, decoded by ffmpeg; invalid when
    there is none. */
inline juce::Image decodePicture (const juce::File& video, double atSeconds, int width, int height, const juce::File& scratch)
{
    const auto raw = scratch.getChildFile ("picture.rgb");
    if (runToFile ({ "ffmpeg", "-v", "error", "-nostdin", "-ss", juce::String (atSeconds), "-i", video.getFullPathName(),
                     "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-" }, raw) != 0)
        return {};
    juce::MemoryBlock block;
    raw.loadFileAsData (block);
    if (block.getSize() != (size_t) width * (size_t) height * 3)
        return {};
    juce::Image picture (juce::Image::RGB, width, height, false);
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto* p = bytes + ((size_t) y * (size_t) width + (size_t) x) * 3;
            picture.setPixelAt (x, y, juce::Colour (p[0], p[1], p[2]));
        }
    return picture;
}

} // namespace pelun::sulvo::test
