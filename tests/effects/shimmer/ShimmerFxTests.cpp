// The octave-up shimmer on its own: its pitch, its dry signal, its per-sample form and its reads.
#include "effects/shimmer/ShimmerFx.h"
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

// Checks the shimmer alone, without the effect node around it. One test measures where a tone's
// energy goes, one compares long blocks with short ones, one rebuilds the whole algorithm sample
// by sample as a reference, and one checks the tap lengths against the line's length. Each
// rendering test makes its own shared lines, calls prepare with the same rate, and then processes
// the buffers in place, so a copy of the input is kept where it is needed later.
TEST (ShimmerFx, MovesATonesEnergyAnOctaveUp)
{
    for (const auto sr : { 22050.0, 48000.0, 192000.0 })
    {
        auto shared = lineShared (sr);
        ShimmerFx shimmer;
        shimmer.prepare (sr);
        const auto block = blockOf (sr, { 0.0f, 0.0f, 1.0f, 1.0f });   // no feedback, bright, fully wet
        // The higher rate gets twice the window to keep the frequency resolution useful: 131072
        // samples at 192 kHz are about 0.68 s, or 1.5 Hz per bin.
        const auto order = sr > 100000.0 ? 17 : 16;
        // The extra half second comes first and is left out of the measurement, so the window
        // starts after the lines and the reverb have begun to fill.
        const auto n = (1 << order) + static_cast<int> (0.5 * sr);
        auto s = sine (n, 440.0, sr, 0.3f);
        shimmer.process (shared, block, s.left.data(), s.right.data(), n);
        const auto start = n - (1 << order);
        // The grains' windows spread the octave into sidebands at the grain rate (15 Hz or more).
        const auto octave = bandEnergy (s.left, start, order, 780.0, 980.0, sr);
        const auto unison = bandEnergy (s.left, start, order, 390.0, 490.0, sr);
        const auto everything = bandEnergy (s.left, start, order, 0.0, sr / 2.0, sr);
        // The band of 780 to 980 Hz surrounds the octave at 880 Hz, and 390 to 490 Hz surrounds
        // the input's 440 Hz. The second check would catch dry signal leaking through at full mix.
        EXPECT_GT (octave, 0.8 * everything) << sr;
        EXPECT_LT (unison, 0.01 * octave) << sr;
    }
}

TEST (ShimmerFx, KeepsTheDrySignalInBlocksLongerThanItsScratch)
{
    constexpr double sr = 48000.0;
    const auto block = blockOf (sr, { 0.66f, 0.5f, 0.64f, 0.54f });
    // 24576 samples make three calls of 8192 on one side and 24 calls of 1024 on the other.
    const auto input = sine (3 * 8192, 220.0, sr, 0.5f);
    auto longBlocks = input, shortBlocks = input;

    auto sharedA = lineShared (sr);
    ShimmerFx a;
    a.prepare (sr);
    for (int start = 0; start < input.size(); start += 8192)
        a.process (sharedA, block, longBlocks.left.data() + start, longBlocks.right.data() + start, 8192);

    auto sharedB = lineShared (sr);
    ShimmerFx b;
    b.prepare (sr);
    for (int start = 0; start < input.size(); start += 1024)
        b.process (sharedB, block, shortBlocks.left.data() + start, shortBlocks.right.data() + start, 1024);

    for (int i = 0; i < input.size(); ++i)
        ASSERT_NEAR (longBlocks.left[static_cast<std::size_t> (i)], shortBlocks.left[static_cast<std::size_t> (i)], 1.0e-5f) << i;
}

// The shimmer computes a run's windows and tap positions ahead of its sample loop; this reference
// is the per-sample form (with the framework's reverb, which the shimmer's matches bit for bit),
// across the lines' end and at block sizes that split runs anywhere.
TEST (ShimmerFx, MatchesThePerSampleFormBitForBit)
{
    constexpr double sr = 44100.0;
    auto shared = lineShared (sr);
    const auto len = shared.lines.length();
    // Starting 9000 samples before the end makes the write position wrap early in the 40000
    // samples, so runs and reads cross the seam.
    const auto firstWrite = len - 9000;
    shared.lines.write = firstWrite;
    ShimmerFx shimmer;
    shimmer.prepare (sr);
    const auto block = blockOf (sr, { 0.8f, 0.3f, 0.7f, 0.6f });
    std::mt19937 random (31);
    auto s = lineNoise (40000, random);
    const auto input = s;
    const auto blocks = lineBlocks (s.size(), 700, random);
    for (int start = 0; const auto n : blocks)
    {
        shimmer.process (shared, block, s.left.data() + start, s.right.data() + start, n);
        start += n;
    }

    // These repeat the first three values of the block above, and 0.6f below is its mix; a change
    // to one needs the same change to the other.
    const auto p0 = 0.8f, p1 = 0.3f, p2 = 0.7f;
    const auto a = std::clamp (0.06f + 0.88f * p2 * p2, 0.05f, 0.94f);
    // At 0.3 the formula checked in the last test gives 0.1085 s, about 4785 samples at 44.1 kHz;
    // the second grain is 1.252 times that, so the two channels' grains drift apart.
    const auto grain = ShimmerFx::grainLength (p1, sr, len);
    const auto grain2 = grain * (1.18 + 0.24 * p1);
    const auto fb = std::clamp (0.56f * p0, 0.0f, 0.68f) * (0.45f + 0.55f * p1);
    const auto grainGain = 0.28f + 1.15f * p0, scatterGain = 0.52f * p1;
    const auto tapE = (0.65 + 0.85 * p1) * grain, tapF = (0.55 + 0.9 * p1) * grain2;
    const auto mix = equalPowerMix (0.6f);
    juce::Reverb reverb;
    reverb.setSampleRate (sr);
    juce::Reverb::Parameters params;
    params.roomSize = std::clamp (0.45f + 0.35f * p0 + 0.18f * p1, 0.42f, 0.98f);
    params.damping = std::clamp (0.88f - 0.82f * p2, 0.04f, 0.88f);
    params.wetLevel = 0.82f;
    params.dryLevel = 0.32f;
    params.width = 0.55f + 0.45f * p1;
    params.freezeMode = 0.0f;
    std::vector<float> lineL ((std::size_t) len), lineR ((std::size_t) len);
    double ph1 = 0.0, ph2 = 0.0;
    float yL = 0.0f, yR = 0.0f;
    int w = firstWrite;
    Stereo expected = input;
    int start = 0;
    for (const auto n : blocks)
    {
        for (int i = start; i < start + n; ++i)
        {
            // Both lines are written before either output is updated, so the crossed feedback uses
            // the previous sample's yR and yL. It is taken before the reverb, which therefore
            // stays outside the loop.
            lineL[(std::size_t) w] = dsp::fastTanh (input.left[(std::size_t) i] + yR * fb);
            lineR[(std::size_t) w] = dsp::fastTanh (input.right[(std::size_t) i] + yL * fb);
            ph1 += 1.0 / grain;
            if (ph1 >= 1.0)
                ph1 -= 1.0;
            ph2 += 1.0 / grain2;
            if (ph2 >= 1.0)
                ph2 -= 1.0;
            // The window is 0 at phase 0 and 1 at phase 0.5, and the second tap runs half a cycle
            // away with the complementary gain. Each tap thus jumps back by a grain while it is
            // silent, and the two gains add up to one.
            const auto h1 = 0.5f - 0.5f * dsp::cosCycles (ph1), h2 = 0.5f - 0.5f * dsp::cosCycles (ph2);
            const auto o1 = ph1 + 0.5 >= 1.0 ? ph1 - 0.5 : ph1 + 0.5, o2 = ph2 + 0.5 >= 1.0 ? ph2 - 0.5 : ph2 + 0.5;
            // The delay shrinks from a full grain to nothing within one grain, so the tap moves
            // two samples for each one written, which raises the pitch an octave. At phase 0.25
            // the taps sit 0.75 and 0.25 of a grain back, each at gain 0.5.
            const auto g1 = h1 * readLinear (lineL.data(), len, w - (1.0 - ph1) * grain)
                          + (1.0f - h1) * readLinear (lineL.data(), len, w - (1.0 - o1) * grain);
            const auto g2 = h2 * readLinear (lineR.data(), len, w - (1.0 - ph2) * grain2)
                          + (1.0f - h2) * readLinear (lineR.data(), len, w - (1.0 - o2) * grain2);
            // The two fixed taps cross over: the left output takes its scatter from the right line
            // and the right output from the left line.
            const auto tE = readLinear (lineR.data(), len, w - tapE), tF = readLinear (lineL.data(), len, w - tapF);
            yL += (grainGain * g1 + scatterGain * tE - yL) * a;
            yR += (grainGain * g2 + scatterGain * tF - yR) * a;
            expected.left[(std::size_t) i] = yL;
            expected.right[(std::size_t) i] = yR;
            if (++w == len)
                w = 0;
        }
        // The reverb runs once per block over the finished samples, with the same block sizes as
        // the shimmer got.
        reverb.setParameters (params);
        reverb.processStereo (expected.left.data() + start, expected.right.data() + start, n);
        for (int i = start; i < start + n; ++i)
        {
            // The wet gain is multiplied by 1.15 first, as the brackets show; another grouping
            // could round differently and break the bit comparison.
            const auto l = input.left[(std::size_t) i] * mix.dry + expected.left[(std::size_t) i] * (mix.wet * 1.15f);
            const auto r = input.right[(std::size_t) i] * mix.dry + expected.right[(std::size_t) i] * (mix.wet * 1.15f);
            // Comparing bits also tells -0 from +0, which a float comparison would let pass.
            ASSERT_EQ (std::bit_cast<std::uint32_t> (s.left[(std::size_t) i]), std::bit_cast<std::uint32_t> (l)) << i;
            ASSERT_EQ (std::bit_cast<std::uint32_t> (s.right[(std::size_t) i]), std::bit_cast<std::uint32_t> (r)) << i;
        }
        start += n;
    }
}

TEST (ShimmerFx, EveryReadStaysInsideTheLineAtAnyRate)
{
    // The low rates give lines too short for a grain of 1024 samples: at 100 Hz the line holds
    // 250.
    for (const auto rate : { 100.0, 500.0, 843.0, 1001.0, 1300.0, 48000.0, 768000.0 })
        for (const auto scatter : { 0.0f, 0.5f, 1.0f })
        {
            const auto len = static_cast<int> (2.5 * rate);
            const auto grain = ShimmerFx::grainLength (scatter, rate, len);
            const auto grain2 = grain * (1.18 + 0.24 * scatter);
            // Which tap reaches furthest depends on scatter: at 0 it is the second grain, 1.18
            // grains back, and at 1 the last tap, about 2.06 grains back.
            const auto longest = std::max ({ grain2, (0.65 + 0.85 * scatter) * grain, (0.55 + 0.9 * scatter) * grain2 });
            EXPECT_LT (longest, len - 1) << rate << " " << scatter;
            EXPECT_GE (grain, 1.0);
            // Of these rates, 1300 Hz and above qualify. At 1300 Hz the floor of 1024 applies; at
            // 48 kHz with no scatter the grain is 3120 samples.
            if (len / 3 >= 1024)   // the line has room: the grain follows its formula
            {
                EXPECT_DOUBLE_EQ (grain, std::max ((0.065 + 0.145 * scatter) * rate, 1024.0)) << rate << " " << scatter;
            }
        }
}

} // namespace
} // namespace pelun::sulvo::fx::test
