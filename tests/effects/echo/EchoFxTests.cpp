// The ping-pong echo on its own: its timing, its decay and its per-sample form.
#include "effects/echo/EchoFx.h"
#include "effects/LineFxTestSupport.h"

#include <gtest/gtest.h>

#include "dsp/FastSine.h"
#include "dsp/FastTanh.h"
#include "dsp/simd/Dispatch.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace pelun::sulvo::fx::test
{
namespace
{

struct EchoCase { double sampleRate; float time, feedback; bool synced; double bpm; double expectedSeconds; };

class EchoTiming : public ::testing::TestWithParam<EchoCase> {};

TEST_P (EchoTiming, RepeatsPingPongAtItsTimeAndLosesTheFeedbackShareEachPass)
{
    const auto c = GetParam();
    auto shared = lineShared (c.sampleRate);
    auto block = blockOf (c.sampleRate, { c.time, c.feedback, 0.0f, 0.5f });   // no wobble
    block.synced = c.synced;
    block.bpm = c.bpm;
    EchoFx echo;

    const auto dl = c.expectedSeconds * c.sampleRate;
    const auto dr = 0.75 * dl;
    Stereo s (static_cast<int> (3.0 * dl + 2.0 * dr) + 400);
    s.left[0] = 1.0f;                         // an impulse on the left only
    echo.process (shared, block, s.left.data(), s.right.data(), s.size());

    const auto wet = std::sin (0.5 * kPi / 2.0) * 1.08;
    const auto fb = 0.78 * c.feedback;
    const auto first = static_cast<int> (dl);
    EXPECT_NEAR (peakIndex (s.left, 10, first + 50), dl, 1.0);
    // Each echo's area: the smoothing in the loop keeps area, the feedback scales it.
    const auto area = [&] (const std::vector<float>& x, double at) {
        return sum (x, static_cast<int> (at) - 2, static_cast<int> (at) + 120);
    };
    EXPECT_NEAR (area (s.left, dl), wet, 1.0e-3);
    EXPECT_NEAR (area (s.right, dl + dr), wet * fb, 2.0e-3);
    EXPECT_NEAR (area (s.left, 2.0 * dl + dr), wet * fb * fb, 2.0e-3);
    EXPECT_NEAR (area (s.right, 2.0 * dl + 2.0 * dr), wet * fb * fb * fb, 2.0e-3);
}

INSTANTIATE_TEST_SUITE_P (Times, EchoTiming, ::testing::Values (
    EchoCase { 48000.0, 0.2f, 0.5f, false, 120.0, 0.07 + 0.85 * 0.2 },
    EchoCase { 48000.0, 1.0f, 1.0f, false, 120.0, 0.92 },
    EchoCase { 48000.0, 0.5f, 0.8f, true, 120.0, 0.75 },          // 1/4 dotted at 120 BPM
    EchoCase { 22050.0, 0.0f, 0.3f, false, 120.0, 0.07 },
    EchoCase { 192000.0, 0.6f, 0.6f, true, 90.0, 2.0 * 60.0 / 90.0 }));   // 1/2 at 90 BPM

TEST (EchoFx, DiesAwayEvenAtFullFeedbackAndWobble)
{
    const juce::ScopedNoDenormals noDenormals;   // as in the node: decaying lines would go subnormal
    auto shared = lineShared (48000.0);
    EchoFx echo;
    auto block = blockOf (48000.0, { 0.0f, 1.0f, 1.0f, 1.0f });
    Stereo s (48000 * 20);
    s.left[0] = 1.0f;
    echo.process (shared, block, s.left.data(), s.right.data(), s.size());
    float lastSecond = 0.0f;
    for (int i = s.size() - 48000; i < s.size(); ++i)
        lastSecond = std::max (lastSecond, std::abs (s.left[static_cast<std::size_t> (i)]));
    EXPECT_LT (lastSecond, 1.0e-3f);
    EXPECT_TRUE (allFinite (s.left));
}


/** The echo's lines and feedback in the per-sample form: the taps for a left delay and a wobble
    in seconds, then the crossed feedback written behind them. */
struct EchoReferenceLines
{
    int len, w;
    std::vector<float> left, right;
    float stateL = 0.0f, stateR = 0.0f;

    EchoReferenceLines (int length, int write) : len (length), w (write), left ((std::size_t) length), right ((std::size_t) length) {}

    std::pair<float, float> step (float inL, float inR, double time, double wob, double sr, float fb)
    {
        const auto tapL = readLinear (left.data(), len, w - std::clamp ((time + wob) * sr, 1.0, (double) (len - 2)));
        const auto tapR = readLinear (right.data(), len, w - std::clamp ((0.75 * time - wob) * sr, 1.0, (double) (len - 2)));
        stateL += (tapL - stateL) * 0.35f;
        stateR += (tapR - stateR) * 0.35f;
        left[(std::size_t) w] = inL + stateR * fb;
        right[(std::size_t) w] = inR + stateL * fb;
        if (++w == len)
            w = 0;
        return { tapL, tapR };
    }
};

// The echo splits a run's tap positions ahead of its feedback loop, and holds a glide that has
// arrived; against the per-sample form with the same series sine it is the same bit for bit,
// through a glide to a new time, across the lines' end and at block sizes that split runs anywhere.
TEST (EchoFx, MatchesThePerSampleFormBitForBit)
{
    constexpr double sr = 44100.0;
    auto shared = lineShared (sr);
    const auto len = shared.lines.length();
    const auto firstWrite = len - 30000;
    shared.lines.write = firstWrite;
    shared.modPhase = 0.9;
    EchoFx echo;
    const std::array<std::array<float, 4>, 2> settings {{ { 0.2f, 0.9f, 0.7f, 0.6f }, { 0.05f, 0.9f, 0.7f, 0.6f } }};
    std::mt19937 random (37);
    auto s = lineNoise (90000, random);
    const auto input = s;
    const auto blocks = lineBlocks (s.size(), 700, random);
    for (int start = 0; const auto n : blocks)
    {
        echo.process (shared, blockOf (sr, settings[start < 40000 ? 0 : 1]), s.left.data() + start, s.right.data() + start, n);
        start += n;
    }

    const auto k = 1.0 - std::exp (-1.0 / (0.045 * sr));
    const auto fb = std::clamp (0.78f * 0.9f, 0.0f, 0.8f);
    const auto wobbleSec = 0.7f * 0.0035;
    auto mix = equalPowerMix (0.6f);
    mix.wet *= 1.08f;
    EchoReferenceLines lines (len, firstWrite);
    double phase = 0.9, time = EchoFx::targetSeconds (0.2f, false, 120.0);
    int start = 0;
    for (const auto n : blocks)
    {
        const auto target = EchoFx::targetSeconds (settings[start < 40000 ? 0 : 1][0], false, 120.0);
        for (int i = start; i < start + n; ++i)
        {
            time += (target - time) * k;
            phase += 0.58 / sr;
            if (phase >= 1.0)
                phase -= 1.0;
            const auto inL = input.left[(std::size_t) i], inR = input.right[(std::size_t) i];
            const auto [tapL, tapR] = lines.step (inL, inR, time, dsp::sinCycles (phase) * wobbleSec, sr, fb);
            ASSERT_EQ (std::bit_cast<std::uint32_t> (s.left[(std::size_t) i]), std::bit_cast<std::uint32_t> (inL * mix.dry + tapL * mix.wet)) << i;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (s.right[(std::size_t) i]), std::bit_cast<std::uint32_t> (inR * mix.dry + tapR * mix.wet)) << i;
        }
        start += n;
    }
}

// The echo reads its taps a run at a time and takes its wobble from the series sine; against the
// per-sample form with the library's sine it differs only by where the taps sit, by at most
// 5e-7 × the wobble depth: for a 1 kHz tone at 0.5 that is under 6e-6 a tap, a few times that
// through the feedback.
TEST (EchoFx, StaysWithinTheSeriesSinesErrorOfThePerSampleForm)
{
    constexpr double sr = 48000.0;
    auto shared = lineShared (sr);
    const auto len = shared.lines.length();
    EchoFx echo;
    const auto block = blockOf (sr, { 0.1f, 1.0f, 1.0f, 0.6f });   // short, full feedback and wobble
    auto s = sine (96000, 1000.0, sr, 0.5f);
    const auto input = s;
    std::mt19937 random (29);
    std::uniform_int_distribution<int> sizes (1, 900);
    for (int start = 0; start < s.size();)
    {
        const auto n = std::min (sizes (random), s.size() - start);
        echo.process (shared, block, s.left.data() + start, s.right.data() + start, n);
        start += n;
    }

    const auto time = EchoFx::targetSeconds (0.1f, false, 120.0);
    const auto fb = std::clamp (0.78f * 1.0f, 0.0f, 0.8f);
    const auto wobbleSec = 1.0f * 0.0035;
    auto mix = equalPowerMix (0.6f);
    mix.wet *= 1.08f;
    EchoReferenceLines lines (len, 0);
    double phase = 0.0, worst = 0.0;
    for (int i = 0; i < s.size(); ++i)
    {
        phase += 0.58 / sr;
        if (phase >= 1.0)
            phase -= 1.0;
        const auto inL = input.left[(std::size_t) i], inR = input.right[(std::size_t) i];
        const auto [tapL, tapR] = lines.step (inL, inR, time, std::sin (2.0 * kPi * phase) * wobbleSec, sr, fb);
        worst = std::max (worst, (double) std::abs (s.left[(std::size_t) i] - (inL * mix.dry + tapL * mix.wet)));
        worst = std::max (worst, (double) std::abs (s.right[(std::size_t) i] - (inR * mix.dry + tapR * mix.wet)));
    }
    EXPECT_LT (worst, 3.0e-5);
    EXPECT_GT (worst, 0.0);   // the taps do move with the wobble
}

} // namespace
} // namespace pelun::sulvo::fx::test
