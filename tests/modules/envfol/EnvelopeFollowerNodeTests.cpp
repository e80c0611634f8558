// The "envfol" node in the rig: attack, release and smoothing times against a step input, the
// value's range, the audio passed on, bad samples, mute, a mono block and a second prepare.
#include "modules/envfol/EnvelopeFollowerNode.h"

#include "support/NodeRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelun::sulvo
{
namespace
{
using namespace test;

// Checks the published value and the audio of an envelope follower by running it in a rig and
// comparing with closed-form answers. Each test builds the node from this factory and a
// descriptor, sets an input, renders, then reads the value directly or as one probe reading per
// block. The value is 1.4 times a smoothed envelope passed through tanh, so the timing test undoes
// the tanh before it compares. Order matters where a test renders twice, because the second render
// starts from the state the first one left.
const auto kEnvelopeFollowerFactory = factoryFor<EnvelopeFollowerNode>();

/** Two one-poles in a row, with time constants a then b, answering a unit step after t (all in s). */
double cascadeStep (double t, double a, double b)
{
    // The two constants must differ, since equal ones divide by zero; each timing case keeps them
    // apart. At t = 0 the fraction is (a - b) / (a - b) = 1, so the answer starts at 0. Swapping a
    // and b changes nothing.
    return 1.0 - (a * std::exp (-t / a) - b * std::exp (-t / b)) / (a - b);
}

/** Their answer to a unit level that falls to 0 at t = 0, from rest at 1. */
double cascadeFall (double t, double a, double b)
{
    // This is 1 minus cascadeStep, so it holds only if both stages have settled at 1 before the
    // fall begins. The caller ensures that with a long enough rise.
    return (a * std::exp (-t / a) - b * std::exp (-t / b)) / (a - b);
}

/** The follower's smoothed envelope, read back from the published value. */
double smoothedOf (float value) { return std::atanh ((double) value) / 1.4; }

// These are knob positions from 0 to 1, not times; the test turns them into time constants.
struct TimingCase { float attack, release, smooth; };
class EnvFolTiming : public ::testing::TestWithParam<TimingCase> {};

// Runs one rise and one fall on the same rig, so the fall starts from the settled end of the rise.
// Both phases are compared with the two-stage formulas, scaled by the level the envelope should
// settle at.
TEST_P (EnvFolTiming, StepUpAndDownFollowTheAttackReleaseAndSmoothingTimes)
{
    const auto c = GetParam();
    constexpr float gainKnob = 0.1f, in = 0.5f;
    // The gain is 5.5 × 0.1 + 0.5 = 1.05, and half of that is 0.525. The published value then
    // settles near tanh(0.735) = 0.63, where atanh still resolves small differences; close to 1 it
    // would magnify rounding.
    const double level = (5.5 * gainKnob + 0.5) * in;           // 0.525: tanh stays far from its ceiling
    const double tauA = (180.0 * c.attack + 2.0) * 0.001;
    const double tauR = (900.0 * c.release + 18.0) * 0.001;
    const double tauS = (140.0 * c.smooth + 3.0) * 0.001;

    constexpr int block = 48;                                   // one value per millisecond
    NodeRig rig (kEnvelopeFollowerFactory, makeDesc ("envfol").withParam ("gain", gainKnob).withParam ("attack", c.attack)
                                              .withParam ("release", c.release).withParam ("smooth", c.smooth),
                 48000.0, block);
    auto& node = rig.node<EnvelopeFollowerNode>();
    rig.watch ("value", [&] { return node.getValue(); });

    // The expected curve is for a unit step, so it is scaled by the level. The tolerance is 1% of
    // that level at each time, not 1% of the momentary value, which would be too strict near zero.
    const auto check = [&] (const Render& r, auto expected, const char* phase)
    {
        const auto& values = r.probes.at ("value");
        for (std::size_t b = 0; b < values.size(); b += 7)
        {
            // A probe reading is taken after its block, so reading b belongs to the block's end:
            // index 0 is 1 ms and index 7 is 8 ms. Using b alone would shift the whole curve by a
            // block.
            const double t = (double) ((b + 1) * block) / 48000.0;
            ASSERT_NEAR (smoothedOf (values[b]), level * expected (t), 0.01 * level) << phase << " at " << t << " s";
        }
    };

    rig.setInput (input::constant (in));
    // Ten times the slower constant leaves about exp(-10), or 0.005%, of the step. For the first
    // case that is 0.92 s.
    const double rise = 10.0 * std::max (tauA, tauS);
    check (rig.render (rise), [&] (double t) { return cascadeStep (t, tauA, tauS); }, "attack");

    rig.setInput (input::silence());
    // The fall is governed by the release constant instead of the attack, so its length is worked
    // out again: 1.98 s in the first case.
    const auto fall = rig.render (10.0 * std::max (tauR, tauS));
    check (fall, [&] (double t) { return cascadeFall (t, tauR, tauS); }, "release");
    EXPECT_LT (fall.probes.at ("value").back(), 1.0e-3f);     // silence decays towards 0
}

INSTANTIATE_TEST_SUITE_P (Knobs, EnvFolTiming, ::testing::Values (
    TimingCase { 0.5f, 0.2f, 0.0f },     // 92 ms up, 198 ms down, 3 ms smoothing
    TimingCase { 0.1f, 0.9f, 0.3f },     // 20 ms, 828 ms, 45 ms
    TimingCase { 1.0f, 0.0f, 0.5f },     // 182 ms, 18 ms, 73 ms
    TimingCase { 0.0f, 0.5f, 1.0f }));   // 2 ms, 468 ms, 143 ms

//==============================================================================
TEST (EnvFolNode, FullScaleAtTheDefaultGainReadsNearlyOne)
{
    NodeRig rig (kEnvelopeFollowerFactory, makeDesc ("envfol"));
    rig.setInput (input::constant (1.0f));
    rig.render (2.0);
    const auto v = rig.node<EnvelopeFollowerNode>().getValue();
    // By the timing test's gain formula, 3.69 = 5.5 × 0.58 + 0.5. The product 5.166 gives a tanh
    // of about 0.99993.
    EXPECT_NEAR (v, std::tanh (1.4f * 3.69f), 1.0e-4f);
    EXPECT_LE (v, 1.0f);
}

TEST (EnvFolNode, ValueStaysWithinZeroAndOneWhateverTheInputAndKnobs)
{
    for (const float knob : { 0.0f, 1.0f })
        for (const float amplitude : { 0.01f, 1.0f, 1000.0f })
        {
            // Attack and smoothing sit at the opposite end from gain and release, so the two
            // passes cover low gain with slow attack and quick release, then high gain with the
            // reverse.
            NodeRig rig (kEnvelopeFollowerFactory, makeDesc ("envfol").withParam ("gain", knob).withParam ("attack", 1.0f - knob)
                                                      .withParam ("release", knob).withParam ("smooth", 1.0f - knob));
            auto& node = rig.node<EnvelopeFollowerNode>();
            rig.watch ("value", [&] { return node.getValue(); });
            rig.setInput (input::noise (amplitude, 5));
            const auto r = rig.render (0.3);
            for (const auto v : r.probes.at ("value"))
                ASSERT_TRUE (v >= 0.0f && v <= 1.0f) << v << " with knobs at " << knob << ", amplitude " << amplitude;
            // Even the 0.01 amplitude at the lowest gain must register, which rules out a value
            // that stays in range by being stuck at zero.
            EXPECT_GT (r.probes.at ("value").back(), 0.0f);
        }
}

TEST (EnvFolNode, PassesTheAudioOnUnchanged)
{
    NodeRig rig (kEnvelopeFollowerFactory, makeDesc ("envfol"));
    rig.context().spatialEnabled.store (true);      // no placement for this node, even when enabled
    rig.setInput (input::noise (0.8f, 9));
    const auto r = rig.render (0.1);
    std::vector<float> expected ((std::size_t) r.numSamples());
    for (int ch = 0; ch < 2; ++ch)
    {
        // The generator is called again with the same arguments from position 0, in one piece. The
        // comparison below is exact, so the input must not depend on how the rig cut its blocks.
        input::noise (0.8f, 9) (expected.data(), ch, 0, (int) expected.size(), r.sampleRate);
        EXPECT_EQ (r.channels[(std::size_t) ch], expected) << "channel " << ch;
    }
}

TEST (EnvFolNode, NonFiniteSamplesCountAsSilenceAndLeaveAsSilence)
{
    const auto withBadSamples = [] (float* dest, int channel, std::int64_t start, int n, double)
    {
        for (int i = 0; i < n; ++i)
        {
            // The bad positions are counted from the start of the render, not of the block, so
            // samples 17, 1017 and so on are hit whatever the block size. Left gets NaN and right
            // infinity at the same moments.
            const auto t = start + i;
            dest[i] = 0.3f;
            if (t % 1000 == 17)
                dest[i] = channel == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
        }
    };
    NodeRig rig (kEnvelopeFollowerFactory, makeDesc ("envfol"));
    auto& node = rig.node<EnvelopeFollowerNode>();
    rig.watch ("value", [&] { return node.getValue(); });
    rig.setInput (withBadSamples);
    const auto r = rig.render (0.5);
    ASSERT_TRUE (r.isClean (1.0f));
    EXPECT_EQ (r.left()[17], 0.0f);
    EXPECT_EQ (r.right()[1017], 0.0f);
    // The sample right after a bad one passes unchanged, so only the bad sample itself is
    // replaced.
    EXPECT_EQ (r.left()[18], 0.3f);

    NodeRig clean (kEnvelopeFollowerFactory, makeDesc ("envfol"));
    clean.setInput (input::constant (0.3f));
    clean.render (0.5);
    for (const auto v : r.probes.at ("value"))
        ASSERT_TRUE (std::isfinite (v));
    // One sample in a thousand counted as silence lowers the envelope only slightly, hence a
    // tolerance and not equality with the undisturbed rig.
    EXPECT_NEAR (node.getValue(), clean.node<EnvelopeFollowerNode>().getValue(), 0.01f);
}

TEST (EnvFolNode, AbsurdInputKeepsTheValueFiniteAndAtItsCeiling)
{
    // At gain knob 1 the factor is 6, and 6 × 3.0e38 is beyond the range of a float, so the level
    // overflows unless it is limited.
    NodeRig rig (kEnvelopeFollowerFactory, makeDesc ("envfol").withParam ("gain", 1.0f).withParam ("release", 0.0f));
    rig.setInput (input::constant (3.0e38f));
    const auto r = rig.render (0.1);
    EXPECT_TRUE (std::isfinite (rig.node<EnvelopeFollowerNode>().getValue()));
    EXPECT_NEAR (rig.node<EnvelopeFollowerNode>().getValue(), 1.0f, 1.0e-6f);
    rig.setInput (input::silence());
    // The release constant is 18 ms at knob 0, so half a second is about 28 of them, a factor near
    // 1e-12. An envelope left near 1e38 would still read 1 after that; only a bounded one gets
    // below 0.01.
    rig.render (0.5);
    EXPECT_LT (rig.node<EnvelopeFollowerNode>().getValue(), 0.01f);   // and it comes back down soon
}

TEST (EnvFolNode, MutedPublishesZeroAndSilencesWhileTheFollowerKeepsRunning)
{
    NodeRig rig (kEnvelopeFollowerFactory, makeDesc ("envfol").withMuted());
    auto& node = rig.node<EnvelopeFollowerNode>();
    rig.setInput (input::constant (0.2f));
    const auto r = rig.render (1.0);
    EXPECT_EQ (node.getValue(), 0.0f);
    EXPECT_EQ (r.peak(), 0.0f);

    // Updates the descriptor on the same node, so the envelope gathered while muted is still there
    // when the value is published again.
    rig.sync (makeDesc ("envfol"));
    rig.renderSamples (1);
    // Settled underneath: the first value after unmuting is the steady one, with no new attack.
    EXPECT_NEAR (node.getValue(), std::tanh (1.4f * 3.69f * 0.2f), 1.0e-4f);
}

/** A follower settled on a constant input, with the value it publishes. */
struct SettledFollower : ::testing::Test
{
    NodeRig rig { kEnvelopeFollowerFactory, makeDesc ("envfol") };
    // Refers to the node inside the rig, so the rig must stay declared before it: members are
    // initialised in that order.
    EnvelopeFollowerNode& node = rig.node<EnvelopeFollowerNode>();
    float settled = 0.0f;

    void SetUp() override
    {
        rig.setInput (input::constant (0.2f));
        rig.render (0.5);
        settled = node.getValue();
        // The steady value is about tanh(1.03) = 0.77. This guard keeps the tests that compare
        // with it from passing on a value of zero.
        ASSERT_GT (settled, 0.5f);
    }
};

TEST_F (SettledFollower, MonoBlockMeasuresNothingAndKeepsTheValue)
{
    juce::AudioBuffer<float> mono (1, 256);
    mono.clear();
    juce::MidiBuffer midi;
    // Goes straight to the processor with a single-channel buffer. The buffer is silent, so
    // measuring it would pull the value down and break the equality.
    rig.processor().processBlock (mono, midi);
    EXPECT_EQ (node.getValue(), settled);
}

TEST_F (SettledFollower, PrepareRestartsTheFollowerButKeepsThePublishedValue)
{
    rig.prepare (96000.0, 256);
    // Read before any new block: preparing clears the follower's state but not the last published
    // number, which stays until the next render replaces it.
    EXPECT_EQ (node.getValue(), settled);
    rig.renderSamples (1);
    EXPECT_LT (node.getValue(), 0.01f);            // one sample into a fresh attack
}

TEST (EnvFolNode, StaysCleanAcrossItsKnobs)
{
    EXPECT_TRUE (parameterSweep (kEnvelopeFollowerFactory, makeDesc ("envfol"), envfol::kEnvFolParams));
}

TEST (EnvFolNode, SameOutputAndValueHoweverTheBlocksAreCut)
{
    NodeRig rig (kEnvelopeFollowerFactory, makeDesc ("envfol").withParam ("attack", 0.0f));
    // With the attack at its shortest, 2 ms, the envelope reacts strongly to single samples, so
    // state lost or repeated at a block edge would show.
    rig.setInput (input::noise (0.5f, 3));
    EXPECT_TRUE (rig.chunkingMatches (0.3));
}

} // namespace
} // namespace pelun::sulvo
