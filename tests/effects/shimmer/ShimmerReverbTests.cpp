// The shimmer's reverb renders what the framework's reverb renders, bit for bit: the same tunings,
// smoothing and rounding, whatever the block length, the rate or the parameter moves.
#include "effects/shimmer/ShimmerReverb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace pelun::sulvo::fx::test
{
namespace
{

struct ReverbCase
{
    double rate;
    int block;
};

class ShimmerReverbMatchesTheFramework : public ::testing::TestWithParam<ReverbCase>
{
};

TEST_P (ShimmerReverbMatchesTheFramework, BitForBitThroughParameterMovesAndFreeze)
{
    const auto [rate, block] = GetParam();
    juce::Reverb reference;
    ShimmerReverb reverb;
    reference.setSampleRate (rate);
    reverb.setSampleRate (rate);

    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-0.8f, 0.8f), knob (0.0f, 1.0f);
    std::vector<float> l1 (static_cast<std::size_t> (block)), r1 (l1.size()), l2 (l1.size()), r2 (l1.size());

    const auto blocks = static_cast<int> (3.0 * rate) / block;
    for (int b = 0; b < blocks; ++b)
    {
        // New settings now and then, so that blocks start inside a glide and settled ones follow;
        // a frozen stretch in the middle.
        if (b % 37 == 0)
        {
            juce::Reverb::Parameters p;
            p.roomSize = knob (random);
            p.damping = knob (random);
            p.wetLevel = knob (random);
            p.dryLevel = knob (random);
            p.width = knob (random);
            p.freezeMode = (b / 37) % 5 == 3 ? 1.0f : 0.0f;
            reference.setParameters (p);
            reverb.setParameters (p);
        }
        for (std::size_t i = 0; i < l1.size(); ++i)
        {
            // Quiet stretches let the tails decay towards the denormal range.
            const auto level = (b / 50) % 3 == 2 ? 0.0f : 1.0f;
            l1[i] = l2[i] = level * noise (random);
            r1[i] = r2[i] = level * noise (random);
        }
        reference.processStereo (l1.data(), r1.data(), block);
        reverb.processStereo (l2.data(), r2.data(), block);
        ASSERT_EQ (std::memcmp (l1.data(), l2.data(), l1.size() * sizeof (float)), 0) << "left, block " << b;
        ASSERT_EQ (std::memcmp (r1.data(), r2.data(), r1.size() * sizeof (float)), 0) << "right, block " << b;
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, ShimmerReverbMatchesTheFramework,
                          ::testing::Values (ReverbCase { 44100.0, 1 }, ReverbCase { 48000.0, 512 },
                                             ReverbCase { 48000.0, 301 }, ReverbCase { 96000.0, 4096 },
                                             ReverbCase { 22050.0, 64 }, ReverbCase { 22050.0, 512 },
                                             ReverbCase { 8000.0, 777 }));

TEST (ShimmerReverb, ResetSilencesTheTail)
{
    ShimmerReverb reverb;
    reverb.setSampleRate (48000.0);
    std::vector<float> l (4800, 0.5f), r (4800, -0.5f);
    reverb.processStereo (l.data(), r.data(), 4800);
    reverb.reset();
    std::vector<float> sl (4800, 0.0f), sr (4800, 0.0f);
    reverb.processStereo (sl.data(), sr.data(), 4800);
    for (std::size_t i = 0; i < sl.size(); ++i)
    {
        ASSERT_EQ (sl[i], 0.0f);
        ASSERT_EQ (sr[i], 0.0f);
    }
}

} // namespace
} // namespace pelun::sulvo::fx::test
