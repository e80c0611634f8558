// The recorder's figures against hand-worked values: frame rates, the frame tick, picture sides,
// bit rates, audio rates, time stamps, the cursor's margin and the finished length.
#include "capture/VideoFigures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelun::sulvo::test
{
namespace
{
// NaN fails ordinary comparisons and infinity passes a plain lower bound, so the rate and cursor
// cases try both.
constexpr double kNaNRate = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfRate = std::numeric_limits<double>::infinity();

// Shared by the frame rate and picture side cases, which both map one int to another.
struct IntCase { int in, expected; };

class VideoFpsFigure : public ::testing::TestWithParam<IntCase> {};
// Values below 1 count as unset and give 30, while 1 is a real request and is raised to 15. The
// key frame interval takes the raw request too and must come to two seconds of the held rate: 0
// gives 60 frames, 120 gives 120.
TEST_P (VideoFpsFigure, IsThirtyBelowOneElseHeldToFifteenToSixty)
{
    EXPECT_EQ (videoFps (GetParam().in), GetParam().expected) << GetParam().in;
    EXPECT_EQ (videoKeyFrameInterval (GetParam().in), 2 * GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P (Cases, VideoFpsFigure, ::testing::Values (
    IntCase { 0, 30 }, IntCase { -5, 30 }, IntCase { std::numeric_limits<int>::min(), 30 }, IntCase { 1, 15 },
    IntCase { 10, 15 }, IntCase { 15, 15 }, IntCase { 24, 24 }, IntCase { 60, 60 }, IntCase { 120, 60 },
    IntCase { std::numeric_limits<int>::max(), 60 }));

struct TickCase { int fps; std::int64_t intervalNs, leewayNs; };
class VideoFrameTickFigure : public ::testing::TestWithParam<TickCase> {};
// For 30 fps the period is 33333333.3 ns, rounded to 33333333, and an eighth of that, 4166666.6,
// is cut to 4166666. At 60 fps the period rounds up to 16666667. A rate of 0 must give the same
// tick as 30.
TEST_P (VideoFrameTickFigure, IsTheRoundedPeriodWithAnEighthOfItAsLeeway)
{
    const auto tick = videoFrameTick (GetParam().fps);
    EXPECT_EQ (tick.intervalNs, GetParam().intervalNs);
    EXPECT_EQ (tick.leewayNs, GetParam().leewayNs);
}
INSTANTIATE_TEST_SUITE_P (Cases, VideoFrameTickFigure, ::testing::Values (
    TickCase { 30, 33'333'333, 4'166'666 }, TickCase { 0, 33'333'333, 4'166'666 },
    TickCase { 60, 16'666'667, 2'083'333 }, TickCase { 15, 66'666'667, 8'333'333 },
    TickCase { 24, 41'666'667, 5'208'333 }));

class VideoSideFigure : public ::testing::TestWithParam<IntCase> {};
// Odd sides go up, not down: 65 gives 66. Anything past kMaxCaptureSide ends at kMaxCaptureSide +
// 2, so the largest int doesn't overflow when rounded and the result still exceeds the limit.
TEST_P (VideoSideFigure, IsAtLeast64AndRoundedUpToEven)
{
    EXPECT_EQ (videoSide (GetParam().in), GetParam().expected) << GetParam().in;
}
INSTANTIATE_TEST_SUITE_P (Cases, VideoSideFigure, ::testing::Values (
    IntCase { 0, 64 }, IntCase { -7, 64 }, IntCase { 63, 64 }, IntCase { 64, 64 }, IntCase { 65, 66 },
    IntCase { 1001, 1002 }, IntCase { 1920, 1920 }, IntCase { kMaxCaptureSide, kMaxCaptureSide },
    IntCase { kMaxCaptureSide + 1, kMaxCaptureSide + 2 },
    IntCase { std::numeric_limits<int>::max(), kMaxCaptureSide + 2 }));

// videoSide leaves an oversized side above the limit instead of shrinking it to fit, and that lets
// isRecordableVideoSize refuse it. The largest side itself passes, and one side too large is
// enough for a refusal.
TEST (VideoSize, SidesPastTheLargestPictureAreRefused)
{
    EXPECT_TRUE (isRecordableVideoSize (videoSide (kMaxCaptureSide), videoSide (64)));
    EXPECT_FALSE (isRecordableVideoSize (videoSide (kMaxCaptureSide + 1), 64));
    EXPECT_FALSE (isRecordableVideoSize (64, videoSide (std::numeric_limits<int>::max())));
}

// Both output sides are passed as 0, so the size comes from the rectangle times the scale: 1000 by
// 500 points at 2.0 give 2000 by 1000 pixels. Both are even and above 64, so videoSide leaves them
// alone.
TEST (VideoSize, AnUnaskedWidthComesFromTheRectangleAtTheWindowScale)
{
    // A 1000-point rectangle on a window of two pixels per point.
    const auto plan = planSnapshot (1200.0f, 800.0f, CaptureRect { 0, 0, 1000, 500 }, 0, 0, 2.0);
    EXPECT_EQ (videoSide (plan.outWidth), 2000);
    EXPECT_EQ (videoSide (plan.outHeight), 1000);
}

struct BitRateCase { int w, h, expected; };
class VideoBitRateFigure : public ::testing::TestWithParam<BitRateCase> {};
// 1920 × 1080 is 2073600 pixels, times 5.8 gives 12026880. 640 × 360 would give 1336320 and is
// raised to 4 million; 3840 × 2160 would give about 48 million and is cut to 18 million.
TEST_P (VideoBitRateFigure, IsFivePointEightBitsPerPixelHeldToFourToEighteenMegabits)
{
    EXPECT_EQ (videoBitRate (GetParam().w, GetParam().h), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P (Cases, VideoBitRateFigure, ::testing::Values (
    BitRateCase { 1920, 1080, 12'026'880 }, BitRateCase { 640, 360, 4'000'000 },
    BitRateCase { 3840, 2160, 18'000'000 }, BitRateCase { 64, 64, 4'000'000 },
    BitRateCase { 1002, 1002, 5'823'223 },   // 5823223.2 rounds down
    BitRateCase { kMaxCaptureSide, kMaxCaptureSide, 18'000'000 }));

// The source is the rate taken for the incoming sound, the track the rate written to the file;
// they differ where resampling is needed.
struct RateCase { double host, source; int track; };
class VideoAudioRateFigure : public ::testing::TestWithParam<RateCase> {};
// Two steps are checked in a chain. An unusable host rate such as 0, 8000 or NaN is replaced by
// 48000 at the source. A usable one that AAC lacks, such as 50000 or 192000, stays as the source
// rate and only the track becomes 48000.
TEST_P (VideoAudioRateFigure, KeepsUsableRatesAndResamplesWhatAacRefuses)
{
    EXPECT_EQ (videoAudioRate (GetParam().host), GetParam().source) << GetParam().host;
    EXPECT_EQ (aacTrackRate (videoAudioRate (GetParam().host)), GetParam().track) << GetParam().host;
}
INSTANTIATE_TEST_SUITE_P (Cases, VideoAudioRateFigure, ::testing::Values (
    RateCase { 0.0, 48000.0, 48000 }, RateCase { 8000.0, 48000.0, 48000 }, RateCase { -44100.0, 48000.0, 48000 },
    RateCase { kNaNRate, 48000.0, 48000 }, RateCase { kInfRate, 48000.0, 48000 },
    RateCase { 44100.0, 44100.0, 44100 }, RateCase { 96000.0, 96000.0, 96000 },
    RateCase { 22050.0, 22050.0, 22050 }, RateCase { 176400.0, 176400.0, 48000 },
    RateCase { 192000.0, 192000.0, 48000 }, RateCase { 50000.0, 50000.0, 48000 }));

// A lastPts of -1 means no frame came before, which leaves 0 free for the first one.
struct PtsCase { const char* what; double request, start; std::int64_t lastPts, expected; };
class VideoFramePtsFigure : public ::testing::TestWithParam<PtsCase> {};
// The stamp is the time since the start in 600ths, rounded, held to at least 0 and to at least one
// past lastPts. So 101.0004 gives 600.24, rounds to 600, equals the last stamp and becomes 601.
// The half tick case uses 0.0625 because it is exact in binary, making 37.5 a true tie.
TEST_P (VideoFramePtsFigure, CountsSixHundredthsAndAlwaysAdvances)
{
    const auto& c = GetParam();
    EXPECT_EQ (videoFramePts (c.request, c.start, c.lastPts), c.expected) << c.what;
}
INSTANTIATE_TEST_SUITE_P (Cases, VideoFramePtsFigure, ::testing::Values (
    PtsCase { "the first frame at the start", 100.0, 100.0, -1, 0 },
    PtsCase { "one second in", 101.0, 100.0, 0, 600 },
    PtsCase { "a half tick rounds up", 100.0625, 100.0, 0, 38 },   // 37.5 ticks
    PtsCase { "a frame in the tick of the last one comes one after it", 101.0004, 100.0, 600, 601 },
    PtsCase { "a request before the start counts from the start", 99.0, 100.0, -1, 0 },
    PtsCase { "a request before the start still advances", 99.0, 100.0, 5, 6 }));

TEST (VideoFramePts, TwoFramesInOneTickAreOneTickApart)
{
    // 0.0001 s is 0.06 ticks and rounds to 0; the 0.0009 s below is 0.54 ticks and gives 1.
    const auto first = videoFramePts (10.0 + 0.0001, 10.0, -1);
    const auto second = videoFramePts (10.0 + 0.0009, 10.0, first);
    EXPECT_EQ (first, 0);
    EXPECT_EQ (second, first + 1);
}

// Positions are fractions of the rectangle: 0 to 1 lies inside, and -0.05 is five percent of a
// side beyond its edge.
struct CursorCase { double nx, ny; bool drawn; };
class VideoCursorMargin : public ::testing::TestWithParam<CursorCase> {};
// Each of the four edges is tried just inside the margin, at 0.05, and just outside it, at 0.07. A
// position that isn't finite in either axis must not be drawn.
TEST_P (VideoCursorMargin, DrawsWithinSixPercentOutsideTheRectangle)
{
    EXPECT_EQ (cursorWithinMargin (GetParam().nx, GetParam().ny), GetParam().drawn)
        << GetParam().nx << ", " << GetParam().ny;
}
INSTANTIATE_TEST_SUITE_P (Cases, VideoCursorMargin, ::testing::Values (
    CursorCase { 0.5, 0.5, true }, CursorCase { -0.05, 0.5, true }, CursorCase { 1.05, 0.5, true },
    CursorCase { 0.5, -0.05, true }, CursorCase { 0.5, 1.05, true },
    CursorCase { -0.07, 0.5, false }, CursorCase { 1.07, 0.5, false },
    CursorCase { 0.5, -0.07, false }, CursorCase { 0.5, 1.07, false },
    CursorCase { kNaNRate, 0.5, false }, CursorCase { 0.5, kInfRate, false }));

struct DurationCase { const char* what; std::int64_t audioFrames; double rate, lastVideo, expected; };
class VideoDurationFigure : public ::testing::TestWithParam<DurationCase> {};
// Audio length is frames over rate: 144000 at 48000 is 3.0 s and beats a last frame at 2.5 s,
// while 48000 frames make 1.0 s and lose to it. With a rate of 0 the division must be left out and
// the last frame's time stands.
TEST_P (VideoDurationFigure, IsTheLongerOfAudioAndVideo)
{
    const auto& c = GetParam();
    EXPECT_DOUBLE_EQ (videoDurationSeconds (c.audioFrames, c.rate, c.lastVideo), c.expected) << c.what;
}
INSTANTIATE_TEST_SUITE_P (Cases, VideoDurationFigure, ::testing::Values (
    DurationCase { "no audio: the last frame", 0, 48000.0, 2.5, 2.5 },
    DurationCase { "audio longer than the frames", 144000, 48000.0, 2.5, 3.0 },
    DurationCase { "frames longer than the audio", 48000, 48000.0, 2.5, 2.5 },
    DurationCase { "no rate: the last frame", 48000, 0.0, 1.25, 1.25 }));

} // namespace
} // namespace pelun::sulvo::test
