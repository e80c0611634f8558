// The FFmpeg writer end to end: patterned pictures and a sine in, an MP4 out, checked with ffprobe
// and by decoding its sound with ffmpeg.
#include "capture/VideoEncoder.h"
#include "capture/VideoFigures.h"

#include "capture/VideoProbe.h"
#include "support/AudioFixtures.h"
#include "support/SignalMetrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

namespace pelun::sulvo::test
{
namespace
{
// The rate is what the sound is pushed at and aacRate what the finished track must report; what
// labels a failure.
struct EncodeCase { const char* what; double rate; int aacRate; };

class VideoEncoderSlow : public ::testing::TestWithParam<EncodeCase> {};

// Runs the encoder in its required order, open, then frames and audio, then finish, and only then
// reads the file: first the stream entries, then the raw bytes, then the decoded tone.
TEST_P (VideoEncoderSlow, WritesAnMp4WithHighProfileVideoAndTheSineInStereoAac)
{
    const auto& c = GetParam();
    TemporaryFolder folder;
    const auto file = folder.root.getChildFile ("take.mp4");
    ASSERT_TRUE (file.create().wasOk());

    constexpr int width = 320, height = 180, fps = 30, seconds = 2;
    constexpr double toneHz = 440.0;
    auto encoder = makeFfmpegVideoEncoder();
    juce::String error;
    ASSERT_TRUE (encoder->open ({ file, width, height, fps, c.rate }, error)) << error;

    // Interleave pictures and sound as the recorder does: a frame, then the audio of its period.
    std::vector<std::uint8_t> picture ((size_t) width * height * 4);
    // At 30 pictures a second this is 1600 frames at 48 kHz and 6400 at 192 kHz. Both divide
    // evenly, so the sound pushed adds up to exactly two seconds.
    const auto framesPerPicture = (int) std::lround (c.rate / fps);
    std::vector<float> sound ((size_t) framesPerPicture * 2);
    // The phase counts on across chunks, which keeps the sine free of jumps at their borders. A
    // lastPts of -1 lets the first picture have time stamp 0.
    std::int64_t phase = 0, lastPts = -1;
    for (int n = 0; n < seconds * fps; ++n)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                auto* p = &picture[((size_t) y * width + (size_t) x) * 4];
                // The first byte shifts the pattern by one pixel per picture and wraps at 256, so
                // successive pictures differ.
                p[0] = (std::uint8_t) (x + n);  p[1] = (std::uint8_t) y;  p[2] = 200;  p[3] = 255;
            }
        // Stamps count 600ths of a second, so pictures lie 20 apart: 0, 20, 40, up to 1180. The
        // last needs its own 20 ticks on top for the track to reach 1200, the two seconds checked
        // below.
        lastPts = videoFramePts (n / (double) fps, 0.0, lastPts);
        ASSERT_TRUE (encoder->addFrame (picture.data(), width * 4, lastPts)) << n;
        for (int i = 0; i < framesPerPicture; ++i, ++phase)
            sound[(size_t) i * 2] = sound[(size_t) i * 2 + 1]
                = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * toneHz * (double) phase / c.rate);
        ASSERT_TRUE (encoder->addAudio (sound.data(), framesPerPicture)) << n;
    }
    ASSERT_TRUE (encoder->finish (error)) << error;

    const auto v = probeStream (file, "v:0", folder.root);
    EXPECT_EQ (v["codec_name"], "h264") << c.what;
    EXPECT_EQ (v["profile"], "High") << c.what;
    // With no B-frames, pictures are stored in the order they are shown.
    EXPECT_EQ (v["has_b_frames"], "0") << c.what;
    EXPECT_EQ (v["pix_fmt"], "yuv420p") << c.what;
    EXPECT_EQ (v["width"], juce::String (width)) << c.what;
    EXPECT_EQ (v["height"], juce::String (height)) << c.what;
    // The last picture is shown for a whole frame, as each before it.
    EXPECT_NEAR (v["duration"].getDoubleValue(), (double) seconds, 0.002) << c.what;

    const auto a = probeStream (file, "a:0", folder.root);
    EXPECT_EQ (a["codec_name"], "aac") << c.what;
    EXPECT_EQ (a["channels"], "2") << c.what;
    EXPECT_EQ (a["sample_rate"], juce::String (c.aacRate)) << c.what;
    const auto pushedSeconds = (double) phase / c.rate;
    // AAC packs sound in blocks of 1024 frames, about 21 ms at 48 kHz, so the track's length can't
    // be expected to match to the sample.
    EXPECT_NEAR (a["duration"].getDoubleValue(), pushedSeconds, 0.05) << c.what;

    // The index comes before the media data, so the file plays while it loads.
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* data = static_cast<const char*> (bytes.getData());
    const std::string_view all (data, bytes.getSize());
    // These are the type names of the MP4 boxes for the index and the media data; the first
    // occurrence of each counts.
    const auto moov = all.find ("moov"), mdat = all.find ("mdat");
    ASSERT_NE (moov, std::string_view::npos);
    // npos is the largest size_t, so a missing mdat would otherwise pass the order check below.
    ASSERT_NE (mdat, std::string_view::npos);
    EXPECT_LT (moov, mdat) << c.what;

    const auto decoded = decodeLeft (file, folder.root);
    ASSERT_GT (decoded.size(), (size_t) 48000) << c.what;
    // Skips the first 0.1 s, where the encoder's start could disturb the tone, and takes about
    // 0.68 s. The size check above covers the 37568 samples this needs.
    const std::vector<float> middle (decoded.begin() + 4800, decoded.begin() + 4800 + 32768);
    const auto peaks = metrics::strongestPartialsHz (middle, 48000.0, 1);
    ASSERT_FALSE (peaks.empty());
    // A window of 32768 samples at 48 kHz resolves about 1.5 Hz, hence the tolerance. Sound at 192
    // kHz passed on as 48 kHz would play four times too slowly and peak at 110 Hz.
    EXPECT_NEAR (peaks.front(), toneHz, 2.0) << c.what;
}

INSTANTIATE_TEST_SUITE_P (Rates, VideoEncoderSlow, ::testing::Values (
    EncodeCase { "48 kHz as it comes", 48000.0, 48000 },
    EncodeCase { "192 kHz through the resampler", 192000.0, 48000 }));

TEST (VideoEncoder, ASizeTheEncoderRefusesFailsTheOpenWithTheInputsText)
{
    TemporaryFolder folder;
    const auto file = folder.root.getChildFile ("refused.mp4");
    ASSERT_TRUE (file.create().wasOk());
    juce::String error;
    // Only the height is unusable, and the file already exists, so the refusal comes from the
    // size. The encoder is let go straight after the failed open, without a finish.
    EXPECT_FALSE (makeFfmpegVideoEncoder()->open ({ file, 64, 0, 30, 48000.0 }, error));
    EXPECT_EQ (error, kVideoInputsRejected);
}

/** A take that got a single picture: the machine was too busy to snapshot more before the stop. */
class VideoEncoderOnePicture : public ::testing::TestWithParam<double> {};

// Wherever the picture is stamped, decoding at time 0 must find it, and its track must last one
// frame period. A stamp of 1.4 s, 840 ticks, may not leave the start of the video empty.
TEST_P (VideoEncoderOnePicture, ItsOnlyPictureIsTheFirstAPlayerShows)
{
    TemporaryFolder folder;
    const auto file = folder.root.getChildFile ("take.mp4");
    ASSERT_TRUE (file.create().wasOk());
    constexpr int width = 64, height = 64;
    auto encoder = makeFfmpegVideoEncoder();
    juce::String error;
    ASSERT_TRUE (encoder->open ({ file, width, height, 30, 48000.0 }, error)) << error;
    std::vector<std::uint8_t> picture ((size_t) width * height * 4, 255);
    // 144000 floats are 72000 stereo frames, 1.5 s of sound.
    std::vector<float> sound (48000 * 2 * 3 / 2, 0.1f);
    ASSERT_TRUE (encoder->addAudio (sound.data(), 24000));
    ASSERT_TRUE (encoder->addFrame (picture.data(), width * 4, videoFramePts (GetParam(), 0.0, -1)));
    // The offset counts floats: 48000 of them are the 24000 frames already pushed. The picture
    // thus arrives between 0.5 s and a further 1 s of sound.
    ASSERT_TRUE (encoder->addAudio (sound.data() + 48000, 48000));
    ASSERT_TRUE (encoder->finish (error)) << error;
    const auto shown = decodePicture (file, 0.0, width, height, folder.root);
    ASSERT_TRUE (shown.isValid()) << GetParam();
    // The picture is all white; the threshold leaves room for lossy coding.
    EXPECT_GT (shown.getPixelAt (width / 2, height / 2).getBrightness(), 0.9f) << GetParam();
    EXPECT_NEAR (probeStream (file, "v:0", folder.root)["duration"].getDoubleValue(), 1.0 / 30.0, 0.002) << GetParam();
}

// The stamps fall before, at and after the 0.5 s of sound pushed ahead of the picture, all within
// the 1.5 s total.
INSTANTIATE_TEST_SUITE_P (At, VideoEncoderOnePicture, ::testing::Values (0.0, 0.2, 0.5, 0.9, 1.4));

} // namespace
} // namespace pelun::sulvo::test
