// The effect filter: its response against the analogue prototype, mode fades, stability.
#include "effects/filter/FilterFx.h"
#include "effects/FxSignalTools.h"

#include <gtest/gtest.h>

#include "dsp/FastTanh.h"

#include <array>
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

namespace pelun::sulvo::fx::test
{
namespace
{

// Steady tones are measured against a formula for the filter's response, and longer runs compare
// whole signals: across mode changes, with noise at an extreme setting, and against a per-sample
// reference. The cases build their blocks from knob values and let one FilterFx carry its state
// from call to call, so a test that needs a clean start makes a new filter.
FxBlock filterBlock (double sampleRate, float cutoff, float reso, int mode)
{
    FxBlock b;
    b.sampleRate = sampleRate;
    b.p = { cutoff, reso, 0.0f, 1.0f };   // no drive, fully wet
    b.subMode = mode;
    return b;
}

/** The bilinear (trapezoidal) state-variable filter matches its analogue prototype at the
    pre-warped frequency tan(pi f / sr) / tan(pi fc / sr). */
double expectedGain (int mode, double hz, double cutoffHz, double reso, double sampleRate)
{
    // At the cutoff w is 1 and the denominator is purely imaginary, i / reso, so low-, band- and
    // high-pass all have a gain equal to reso there.
    const auto w = std::tan (kPi * hz / sampleRate) / std::tan (kPi * cutoffHz / sampleRate);
    const std::complex<double> den (1.0 - w * w, w / reso);
    const auto bp = std::complex<double> (0.0, w) / den;
    switch (mode)
    {
        case 0: return std::abs (1.0 / den);
        case 1: return std::abs (bp);
        case 2: return std::abs (-w * w / den);
        default:
        {
            // Turns the Q back into the knob value, as the boost is defined on the knob: Q 2.507
            // is knob 0.2, so the boost is 1.22 and the peak at the cutoff 1 + 1.22 * 2.507, about
            // 4.06.
            const auto boost = 0.65 + 2.85 * (reso - 0.707) / 9.0;   // drive 0
            return std::abs (1.0 + boost * bp);
        }
    }
}

double measuredGain (FilterFx& filter, const FxBlock& block, double hz)
{
    const auto sr = block.sampleRate;
    const auto settle = static_cast<int> (0.3 * sr);
    // At least 40 cycles and about 0.1 s, rounded to the nearest sample, so the window holds whole
    // cycles: 1 kHz at 48 kHz takes 100 cycles, 4800 samples.
    const auto cycles = std::max (40.0, std::ceil (0.1 * hz));
    const auto count = static_cast<int> (std::round (cycles * sr / hz));
    constexpr float amplitude = 0.001f;       // small enough that the drive's tanh stays linear
    auto s = sine (settle + count, hz, sr, amplitude);
    filter.process (block, s.left.data(), s.right.data(), s.size());
    return toneAmplitude (s.left, settle, count, hz, sr) / amplitude;
}

TEST (FilterFx, FollowsItsPrototypeAtAndAroundTheCutoffInEveryMode)
{
    struct Setting { double sampleRate; float cutoff; float reso; };
    const Setting settings[] { { 48000.0, 0.3f, 0.0f }, { 48000.0, 0.7f, 0.42f }, { 22050.0, 0.5f, 0.2f }, { 192000.0, 0.6f, 1.0f } };
    const char* modeNames[] { "lowpass", "bandpass", "highpass", "peaking" };
    for (const auto& s : settings)
        for (int mode = 0; mode < 4; ++mode)
            for (const auto ratio : { 0.5, 0.8, 1.0, 1.25, 2.0 })
            {
                const auto fc = FilterFx::cutoffHz (s.cutoff);
                const auto hz = fc * ratio;
                const auto q = 0.707 + 9.0 * s.reso;
                // A new filter for each measurement, so no mode fade or ringing from the previous
                // one reaches the result.
                FilterFx filter;
                const auto gain = measuredGain (filter, filterBlock (s.sampleRate, s.cutoff, s.reso, mode), hz);
                const auto expected = expectedGain (mode, hz, fc, q, s.sampleRate);
                // Two percent of the expected gain, plus a small floor for tones that the mode
                // almost removes.
                EXPECT_NEAR (gain, expected, 0.02 * expected + 1.0e-3)
                    << modeNames[mode] << " at " << ratio << " x " << fc << " Hz, " << s.sampleRate << " Hz";
            }
}

TEST (FilterFx, CutoffSpansEightyFiveHertzToFifteenKilohertz)
{
    EXPECT_NEAR (FilterFx::cutoffHz (0.0f), 85.0, 1.0e-9);
    EXPECT_NEAR (FilterFx::cutoffHz (1.0f), 15300.0, 1.0e-6);
}

TEST (FilterFx, FullMixOfZeroPassesTheInputUntouched)
{
    FilterFx filter;
    auto block = filterBlock (48000.0, 0.5f, 0.8f, 3);
    // Full drive with strong resonance makes the wet path differ widely from the input, so a leak
    // would show. The comparison below has no tolerance: dry must be exactly 1 and wet exactly 0.
    block.p[2] = 1.0f;
    block.p[3] = 0.0f;
    auto s = sine (4096, 330.0, 48000.0, 0.7f);
    const auto original = s.left;
    filter.process (block, s.left.data(), s.right.data(), s.size());
    EXPECT_EQ (s.left, original);
}

TEST (FilterFx, ModeChangeFadesFromTheRunningFilterAndEndsOnTheNewMode)
{
    constexpr double sr = 48000.0;
    constexpr int warmUp = 24000;
    constexpr int fadeLength = 21600;          // max(450 ms, 256 samples) at 48 kHz
    const auto lowBlock = filterBlock (sr, 0.45f, 0.3f, 0);
    auto highBlock = lowBlock;
    highBlock.subMode = 2;

    const auto input = sine (warmUp + fadeLength + 2000, 700.0, sr, 0.3f);
    // The two references run in one mode from the first sample, so their states match what the
    // changing filter should hold at the same time.
    auto changing = input, low = input, high = input;
    const auto rest = input.size() - warmUp;
    FilterFx changingFilter, lowFilter, highFilter;
    changingFilter.process (lowBlock, changing.left.data(), changing.right.data(), warmUp);
    changingFilter.process (highBlock, changing.left.data() + warmUp, changing.right.data() + warmUp, rest);
    lowFilter.process (lowBlock, low.left.data(), low.right.data(), input.size());
    highFilter.process (highBlock, high.left.data(), high.right.data(), input.size());

    // The second call lasts 23600 samples, 2000 more than the fade, so it must have ended.
    EXPECT_FALSE (changingFilter.isFading());
    // At the start of the fade the running low-pass is heard, not a filter restarting from silence.
    for (int i = warmUp; i < warmUp + 8; ++i)
        EXPECT_NEAR (changing.left[static_cast<std::size_t> (i)], low.left[static_cast<std::size_t> (i)], 2.0e-3f);
    // Past the fade, the one filter state gives exactly the high-pass that ran all along.
    for (int i = warmUp + fadeLength + 1; i < input.size(); ++i)
        EXPECT_NEAR (changing.left[static_cast<std::size_t> (i)], high.left[static_cast<std::size_t> (i)], 1.0e-5f);
    // Half-way, both modes are heard at cos(pi/4).
    const auto mid = static_cast<std::size_t> (warmUp + fadeLength / 2);
    // Equal-power gains are both 0.7071 here, at sample 34800.
    EXPECT_NEAR (changing.left[mid], 0.70710678f * (low.left[mid] + high.left[mid]), 1.0e-3f);
}

TEST (FilterFx, ChangingModeAgainInMidFadeDoesNotJump)
{
    constexpr double sr = 48000.0;
    auto block = filterBlock (sr, 0.5f, 0.5f, 0);
    FilterFx filter;
    auto s = sine (48000, 500.0, sr, 0.4f);
    // About 0.157: the tone moves at most 0.026 per sample at this level, times 6.
    const auto steadyJump = 2.0 * kPi * 500.0 / sr * 0.4 * 6.0;   // tone slope times a generous filter gain
    int done = 0;
    // The changes come at 12000, 18000, 21000 and 24000. With a fade of 21600 samples at this
    // rate, all but the first land inside a running fade, and the last stretch is long enough for
    // one to finish.
    for (const auto& [mode, length] : { std::pair { 0, 12000 }, { 2, 6000 }, { 3, 3000 }, { 1, 3000 }, { 0, 24000 } })
    {
        block.subMode = mode;
        filter.process (block, s.left.data() + done, s.right.data() + done, length);
        done += length;
    }
    // The first 6000 samples are left out, as they hold the filter's start from silence.
    EXPECT_LT (largestJump (s.left, 6000, done), steadyJump);
}

TEST (FilterFx, StaysStableWithCutoffsAboveNyquistAtLowRates)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int mode = 0; mode < 4; ++mode)
    {
        FilterFx filter;
        // Nyquist is 11025 Hz here. Past it the pre-warping tangent turns negative, so a cutoff
        // used as asked would not give a valid filter.
        FxBlock block = filterBlock (22050.0, 1.0f, 1.0f, mode);   // 15.3 kHz asked for at 22.05 kHz
        block.p[2] = 1.0f;
        Stereo s (22050);
        for (int i = 0; i < s.size(); ++i)
            s.left[static_cast<std::size_t> (i)] = s.right[static_cast<std::size_t> (i)] = noise (rng);
        filter.process (block, s.left.data(), s.right.data(), s.size());
        EXPECT_TRUE (allFinite (s.left)) << mode;
        float peak = 0.0f;
        for (auto v : s.left)
            peak = std::max (peak, std::abs (v));
        EXPECT_LT (peak, 12.0f) << mode;   // the resonance (Q 9.7) of a tanh-bounded input
    }
}

// The settled filter runs its drive, output stage and mix four samples at a time; this reference is
// the plain per-sample form, which it must match bit for bit in every mode and at any block size.
TEST (FilterFx, MatchesThePerSampleFormBitForBitInEveryMode)
{
    std::mt19937 random (41);
    // Peaks beyond full scale push the tanh stages well into their curve.
    std::uniform_real_distribution<float> noise (-1.2f, 1.2f);
    std::vector<float> inL (20000), inR (20000);
    for (std::size_t i = 0; i < inL.size(); ++i)
    {
        inL[i] = noise (random);
        // A negative zero now and then tests that its sign comes out the same, which only a
        // comparison of bits can see.
        inR[i] = i % 977 == 3 ? -0.0f : noise (random);
    }
    for (int mode = 0; mode < 4; ++mode)
    {
        FxBlock block;
        block.sampleRate = 44100.0;
        block.p = { 0.55f, 0.3f, 0.6f, 0.7f };   // drive and a wet/dry mix
        block.subMode = mode;
        FilterFx filter;
        auto outL = inL, outR = inR;
        std::uniform_int_distribution<int> sizes (1, 700);
        for (std::size_t start = 0; start < outL.size();)
        {
            // Lengths from 1 to 700 are often not multiples of four, so the leftover samples are
            // tested too, and the state must carry over each cut.
            const auto n = std::min ((std::size_t) sizes (random), outL.size() - start);
            filter.process (block, outL.data() + start, outR.data() + start, (int) n);
            start += n;
        }

        const auto coeffs = dsp::SvfCoeffs::make (FilterFx::cutoffHz (0.55f), 0.707 + 9.0 * 0.3, 44100.0);
        // Drive is 3.7 and boost 2.195. Keep the float arithmetic and the order of terms: a
        // rearranged sum can round differently and break the bit match.
        const auto drive = 1.0f + 4.5f * 0.6f, boost = 0.65f + 2.85f * 0.3f + 1.15f * 0.6f;
        const auto mix = gatedEqualPowerMix (0.7f);
        // Starts at zero in the block's mode, so the match also requires a new filter to take its
        // first mode without a fade.
        std::array<dsp::SvfState, 2> state {};
        for (std::size_t i = 0; i < inL.size(); ++i)
            for (int c = 0; c < 2; ++c)
            {
                const auto x = (c == 0 ? inL : inR)[i];
                const auto o = state[(std::size_t) c].tick (coeffs, dsp::fastTanh (drive * x));
                // Peaking adds the band-pass to the undriven input and saturates the sum again;
                // the other modes take the filter output as it is.
                const auto y = mode == 0 ? o.lp : mode == 1 ? o.bp : mode == 2 ? o.hp : dsp::fastTanh (x + boost * o.bp);
                const auto expected = y * mix.wet + x * mix.dry;
                ASSERT_EQ (std::bit_cast<std::uint32_t> ((c == 0 ? outL : outR)[i]), std::bit_cast<std::uint32_t> (expected))
                    << "mode " << mode << " channel " << c << " sample " << i;
            }
    }
}

} // namespace
} // namespace pelun::sulvo::fx::test
