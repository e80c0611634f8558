// The recorder end to end through FFmpeg: the patterned view and a sine pushed from a thread that
// plays the audio thread's part, into an MP4 that ffprobe and ffmpeg read back.
#include "capture/VideoFixtures.h"
#include "capture/VideoFigures.h"
#include "capture/VideoProbe.h"

#include "support/SignalMetrics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace pelun::sulvo::test
{
namespace
{
/** Pushes seconds of a sine in blocks of 512 at the pace a host's audio thread would, then says so. */
class SinePusher
{
public:
    SinePusher (CaptureManager& manager, double rate, double hz, double seconds)
        : thread ([this, &manager, rate, hz, seconds]
        {
            constexpr int block = 512;
            std::vector<float> samples (block);
            const auto total = (std::int64_t) std::lround (rate * seconds);
            const auto begin = std::chrono::steady_clock::now();
            for (std::int64_t done = 0; done < total; done += block)
            {
                const auto n = (int) std::min<std::int64_t> (block, total - done);
                for (int i = 0; i < n; ++i)
                    samples[(size_t) i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz
                                                                   * (double) (done + i) / rate);
                manager.pushStereoAudio (samples.data(), samples.data(), n);
                pushed += n;
                std::this_thread::sleep_until (begin + std::chrono::duration<double> ((double) (done + n) / rate));
            }
            finished = true;
            wakeMessageLoop();
        })
    {
    }
    ~SinePusher() { thread.join(); }

    std::atomic<std::int64_t> pushed { 0 };
    std::atomic<bool> finished { false };

private:
    std::thread thread;
};

struct RecordCase { const char* what; double rate; int aacRate; };

class VideoRecorderSlow : public ::testing::TestWithParam<RecordCase> {};
TEST_P (VideoRecorderSlow, RecordsTheViewAndTheMasterSoundIntoAPlayableMp4)
{
    const auto& c = GetParam();
    constexpr double toneHz = 440.0, seconds = 1.5;
    RecorderRig rig { RecorderRig::Encoder::ffmpeg };
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE (rig.start (320, 180, 30, c.rate, false)) << rig.error;
    std::int64_t pushed = 0;
    {
        SinePusher pusher (*rig.manager, c.rate, toneHz, seconds);
        pumpMessagesUntil ([&] { return pusher.finished.load(); });
        pushed = pusher.pushed;
    }
    const auto result = rig.stop();
    const auto ranSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE (result.success) << result.error;
    EXPECT_EQ (result.file.getParentDirectory(), rig.folder.root.getChildFile ("videos"));
    const auto pushedSeconds = (double) pushed / c.rate;
    EXPECT_GE (result.durationSec, pushedSeconds - 1.0e-9);
    // Its frames were taken while it ran: however slowly a busy machine ran it, the video is never
    // longer than the recording was open (a little for the two clocks' readings).
    EXPECT_LE (result.durationSec, ranSeconds + 0.05);

    const auto v = probeStream (result.file, "v:0", rig.folder.root);
    EXPECT_EQ (v["codec_name"], "h264");
    EXPECT_EQ (v["profile"], "High");
    EXPECT_EQ (v["has_b_frames"], "0");
    EXPECT_EQ (v["width"], "320");
    EXPECT_EQ (v["height"], "180");
    const auto a = probeStream (result.file, "a:0", rig.folder.root);
    EXPECT_EQ (a["codec_name"], "aac");
    EXPECT_EQ (a["channels"], "2");
    EXPECT_EQ (a["sample_rate"], juce::String (c.aacRate));
    EXPECT_NEAR (a["duration"].getDoubleValue(), pushedSeconds, 0.05);

    expectQuadrants (decodePicture (result.file, 0.5, 320, 180, rig.folder.root), 24);

    const auto decoded = decodeLeft (result.file, rig.folder.root);
    ASSERT_GT (decoded.size(), (size_t) 48000);
    const std::vector<float> middle (decoded.begin() + 4800, decoded.begin() + 4800 + 32768);
    const auto peaks = metrics::strongestPartialsHz (middle, 48000.0, 1);
    ASSERT_FALSE (peaks.empty());
    EXPECT_NEAR (peaks.front(), toneHz, 2.0);
}
INSTANTIATE_TEST_SUITE_P (Rates, VideoRecorderSlow, ::testing::Values (
    RecordCase { "48 kHz as it comes", 48000.0, 48000 },
    RecordCase { "192 kHz through the resampler", 192000.0, 48000 }));

TEST (VideoRecorderFileSlow, AManagerDestroyedMidTakeLeavesItsPartialFileOnlyInItsOwnFolder)
{
    TemporaryFolder elsewhere;
    std::optional<RecorderRig> rig;
    rig.emplace (RecorderRig::Encoder::ffmpeg);
    ASSERT_TRUE (rig->start (320, 180)) << rig->error;
    ASSERT_TRUE (pumpMessagesUntilOrAfter ([&] { return rig->snapshotter->requests.size() >= 3; }, 30000));
    const auto folder = rig->folder.root.getChildFile ("videos");
    rig->manager.reset();
    const auto left = folder.findChildFiles (juce::File::findFiles, false);
    ASSERT_EQ (left.size(), 1);
    EXPECT_TRUE (left[0].getFileName().startsWith ("Sulvo-Video-"));
    // Never finished: no index was written, so no player takes it for a whole video.
    const auto v = probeStream (left[0], "v:0", elsewhere.root);
    EXPECT_NE (v["codec_name"], "h264");
}

} // namespace
} // namespace pelun::sulvo::test
