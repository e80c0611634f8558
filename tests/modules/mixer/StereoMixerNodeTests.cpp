// The "mixer" node in the rig: strip gains and the equal-power pan law through the master and the
// saturator, mute and solo combinations, the meters, the strip knobs, bad samples, the cleared
// input channels and blocks longer than the summing space.
#include "modules/mixer/StereoMixerNode.h"

#include "support/AllocationHook.h"
#include "support/NodeRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace pelun::sulvo
{
namespace
{
using namespace test;

const auto kStereoMixerFactory = factoryFor<StereoMixerNode>();
// The angle of a centred strip: its cosine of 0.7071 times the pan law's 1.414 gives 0.99985, so
// centre is close to unity.
constexpr float kQuarterPi = 0.78539816339744831f;

/** A constant on each input's two channels (input k on channels 2k - 2 and 2k - 1). */
InputSignal constantsPerInput (std::array<float, 4> levels)
{
    // Integer division pairs the channels: channel 5 reads levels[2], which is input 3. The test
    // against 8 keeps further channels from reading past the array.
    return [levels] (float* dest, int channel, std::int64_t, int n, double)
    {
        std::fill (dest, dest + n, channel < 8 ? levels[(std::size_t) (channel / 2)] : 0.0f);
    };
}

DescBuilder mixerDesc (const std::function<void (ModuleDesc&)>& edit = {})
{
    auto d = makeDesc ("mixer");
    // An empty std::function tests false, and calling it would throw, so the edit runs only when
    // one was given.
    if (edit)
        d.with (edit);
    return d;
}

/** The mix before the saturator, read back from the settled output. */
float unsaturated (float out, float master) { return std::atanh (out) / master; }

//==============================================================================
TEST (MixerNode, DefaultsPassInputOneThroughMasterAndSaturator)
{
    NodeRig rig (kStereoMixerFactory, mixerDesc());
    rig.setInput (input::sine (220.0, 0.9f));
    const auto r = rig.render (0.05);
    ASSERT_TRUE (r.isClean (1.0f));
    // Input 1 only would be the check, but every input carries the sine here: the four sum.
    const float strip = 0.8f * 1.25f * std::cos (kQuarterPi) * 1.414f;   // 0.99985
    std::vector<float> in (r.left().size());
    // The input is generated again from position 0 with the rig's own rate, to have the dry
    // samples for the comparison.
    input::sine (220.0, 0.9f) (in.data(), 0, 0, (int) in.size(), r.sampleRate);
    for (std::size_t i = 0; i < in.size(); i += 97)
    {
        // At the crest the four inputs drive the saturator with 0.84 * 0.99985 * 4 * 0.9 = 3.02,
        // so this also checks the strongly bent part of the curve.
        EXPECT_NEAR (r.left()[i], std::tanh (0.84f * strip * 4.0f * in[i]), 1.0e-5f);
        EXPECT_NEAR (r.right()[i], r.left()[i], 1.0e-6f);
    }

    // With a constant on input 1 alone the sum has one term: tanh (0.42), about 0.397 on both
    // sides.
    NodeRig single (kStereoMixerFactory, mixerDesc());
    single.setInput (constantsPerInput ({ 0.5f, 0.0f, 0.0f, 0.0f }));
    const auto s = single.render (0.01);
    EXPECT_NEAR (s.left().back(), std::tanh (0.84f * 0.99985f * 0.5f), 1.0e-6f);
    EXPECT_NEAR (s.right().back(), std::tanh (0.84f * 0.99985f * 0.5f), 1.0e-6f);
}

//==============================================================================
struct PanCase { float pan; float expectLeft, expectRight; };   // per unit of strip gain × 1.414
// The pan position maps to an angle of (pan + 1) * π / 4, with the cosine on the left and the sine
// on the right.
class MixerPan : public ::testing::TestWithParam<PanCase> {};

TEST_P (MixerPan, EqualPowerPanLaw)
{
    const auto c = GetParam();
    constexpr float in = 0.05f, gain = 0.6f, master = 0.5f;
    // The strip array counts from 0, so index 1 is input 2. The low master and input keep the
    // saturator nearly linear, where reading the mix back through atanh loses little precision.
    NodeRig rig (kStereoMixerFactory, mixerDesc ([&] (ModuleDesc& d) {
        d.mixerChannels[1].gain = gain;
        d.mixerChannels[1].pan = c.pan;
        d.params["master"] = master;
    }));
    rig.setInput (constantsPerInput ({ 0.0f, in, 0.0f, 0.0f }));
    const auto r = rig.render (0.01);
    // 0.6 * 1.25 * 1.414 = 1.0605, so hard left puts 0.05 * 1.0605 = 0.053 on the left and nothing
    // on the right.
    const float g = gain * 1.25f * 1.414f;
    // The output is tanh (master * mix), so atanh and a division by the master recover the mix.
    // This needs an output strictly inside -1 to 1 and a master other than 0.
    const float left = unsaturated (r.left().back(), master), right = unsaturated (r.right().back(), master);
    EXPECT_NEAR (left, in * g * c.expectLeft, 1.0e-5f);
    EXPECT_NEAR (right, in * g * c.expectRight, 1.0e-5f);
    // Constant power: the squares sum to the strip's squared gain wherever it sits.
    EXPECT_NEAR (left * left + right * right, in * in * g * g, 1.0e-6f);
}

// Positions outside -1 to 1 must behave like the nearest end; without the clamp the angle would
// run on and wrap round to wrong or negative gains.
INSTANTIATE_TEST_SUITE_P (Positions, MixerPan, ::testing::Values (
    PanCase { -1.0f, 1.0f, 0.0f },
    PanCase { 1.0f, 0.0f, 1.0f },
    PanCase { 0.0f, 0.70710678f, 0.70710678f },
    PanCase { 0.5f, 0.38268343f, 0.92387953f },     // θ = 3π/8
    PanCase { -3.0f, 1.0f, 0.0f },                  // clamped to hard left
    PanCase { 7.0f, 0.0f, 1.0f }));

//==============================================================================
/** Which inputs are heard, as bits 1 << (k - 1), for a pattern of strip mutes and solos. */
struct MuteSoloCase { std::array<bool, 4> mutes, solos; bool mixerMuted; unsigned heard; };
// Strip mutes, strip solos and the mixer's own mute are set together here, so each row fixes which
// of them wins.
class MixerMuteSolo : public ::testing::TestWithParam<MuteSoloCase> {};

TEST_P (MixerMuteSolo, OnlyTheAllowedInputsAreHeard)
{
    const auto c = GetParam();
    // Distinct powers of two, so that the sum names the inputs in it.
    const std::array<float, 4> levels { 0.01f, 0.02f, 0.04f, 0.08f };
    NodeRig rig (kStereoMixerFactory, mixerDesc ([&] (ModuleDesc& d) {
        for (std::size_t k = 0; k < 4; ++k)
        {
            d.mixerChannels[k].muted = c.mutes[k];
            d.mixerChannels[k].solo = c.solos[k];
            d.mixerChannels[k].pan = -1.0f;          // all on the left, at 1.414 × the unity gain
        }
        d.muted = c.mixerMuted;
    }));
    rig.setInput (constantsPerInput (levels));
    const auto r = rig.render (0.05);

    float expected = 0.0f;
    // Bit k stands for strip k: 0b1001 adds 0.01 and 0.08, giving 0.09 * 1.414 = 0.127 before the
    // master and the saturator.
    for (std::size_t k = 0; k < 4; ++k)
        if ((c.heard >> k) & 1u)
            expected += levels[k] * 1.414f;
    EXPECT_NEAR (r.left().back(), std::tanh (0.84f * expected), 1.0e-6f);
    // At hard left the sine of the angle is 0, so any signal on the right would come from a pan
    // setting that was not applied.
    EXPECT_NEAR (r.right().back(), 0.0f, 1.0e-7f);

    auto& node = rig.node<StereoMixerNode>();
    for (std::size_t k = 0; k < 4; ++k)
    {
        // The meters follow the mute and solo decision: a heard strip shows its level after the
        // pan gain times 1.35, so 0.08 reads 0.153. An unheard one has to be exactly 0, since it
        // never rose in this rig.
        if ((c.heard >> k) & 1u)
            EXPECT_NEAR (node.getChannelMeter ((int) k), levels[k] * 1.414f * 1.35f, 1.0e-5f) << "input " << k + 1;
        else
            EXPECT_EQ (node.getChannelMeter ((int) k), 0.0f) << "input " << k + 1;
    }
}

constexpr std::array<bool, 4> kNone { false, false, false, false };
// As soon as one strip is soloed, those without solo fall silent. A mute wins over a solo on the
// same strip, yet that solo still silences the others, hence 0b0000 for strip 3 with both. The
// mixer's mute wins over everything.
INSTANTIATE_TEST_SUITE_P (Patterns, MixerMuteSolo, ::testing::Values (
    MuteSoloCase { kNone, kNone, false, 0b1111 },
    MuteSoloCase { { false, true, false, false }, kNone, false, 0b1101 },
    MuteSoloCase { kNone, { false, false, true, false }, false, 0b0100 },               // solo 3 alone
    MuteSoloCase { { false, false, true, false }, { false, false, true, false }, false, 0b0000 },   // soloed and muted
    MuteSoloCase { kNone, { true, false, false, true }, false, 0b1001 },                 // two solos
    MuteSoloCase { { true, false, false, false }, { true, true, false, false }, false, 0b0010 },
    MuteSoloCase { { true, true, true, true }, kNone, false, 0b0000 },
    MuteSoloCase { kNone, kNone, true, 0b0000 },                                         // the mixer muted
    MuteSoloCase { kNone, { false, true, false, false }, true, 0b0000 }));

//==============================================================================
TEST (MixerNode, MetersRiseAtOnceAndFallByBlocks)
{
    NodeRig rig (kStereoMixerFactory, mixerDesc ([] (ModuleDesc& d) { d.mixerChannels[0].pan = -1.0f; }));
    auto& node = rig.node<StereoMixerNode>();
    // The probes record one value per block, so the fall can be checked step by step.
    rig.watch ("meter1", [&] { return node.getChannelMeter (0); });
    rig.watch ("meter2", [&] { return node.getChannelMeter (1); });

    // Input 1's peak after its strip is 0.5 × 1.414; input 2's 0.8 × 0.99985, which reads full scale.
    rig.setInput (constantsPerInput ({ 0.5f, 0.8f, 0.0f, 0.0f }));
    // A single block takes both meters to their full reading. Input 2 comes to 0.8 * 0.99985 *
    // 1.35 = 1.08 and is capped at 1.
    const auto loud = rig.renderSamples (512);
    EXPECT_NEAR (loud.probes.at ("meter1").back(), 0.5f * 1.414f * 1.35f, 1.0e-5f);
    EXPECT_EQ (loud.probes.at ("meter2").back(), 1.0f);

    rig.setInput (input::silence());
    const auto quiet = rig.renderSamples (3 * 512);
    const auto& m1 = quiet.probes.at ("meter1");
    float expected = 0.5f * 1.414f * 1.35f;
    // Each silent block multiplies the reading by 0.85: 0.954 becomes 0.811, 0.690 and 0.586.
    for (const auto m : m1)
    {
        expected *= 0.85f;
        EXPECT_NEAR (m, expected, 1.0e-5f);
    }
    // The fall starts from the capped 1 and not from 1.08, so three blocks leave 0.614.
    EXPECT_NEAR (quiet.probes.at ("meter2").back(), 0.85f * 0.85f * 0.85f, 1.0e-5f);
    // An index outside 0 to 3 reads as 0 instead of reaching past the meters.
    EXPECT_EQ (node.getChannelMeter (4), 0.0f);
    EXPECT_EQ (node.getChannelMeter (-1), 0.0f);
}

TEST (MixerNode, MutedMixerIsSilentAndItsMetersDecay)
{
    NodeRig rig (kStereoMixerFactory, mixerDesc());
    auto& node = rig.node<StereoMixerNode>();
    rig.setInput (constantsPerInput ({ 0.3f, 0.3f, 0.3f, 0.3f }));
    rig.renderSamples (512);
    // The readings before the mute, about 0.405 each, are kept because the next block has to leave
    // 0.85 of them, about 0.344.
    std::array<float, 4> before {};
    for (int k = 0; k < 4; ++k)
        before[(std::size_t) k] = node.getChannelMeter (k);

    // The mute arrives through a sync on the running node, so the meters keep their old values and
    // fall from there instead of jumping to 0.
    rig.sync (mixerDesc().withMuted());
    const auto r = rig.renderSamples (512);
    EXPECT_EQ (r.peak(), 0.0f);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR (node.getChannelMeter (k), 0.85f * before[(std::size_t) k], 1.0e-6f);
}

//==============================================================================
struct StripGainCase { const char* name; bool knob; float knobValue, modOffset, recordGain, expectedGain; };
// A knob value plus its offset is clamped to 0 to 1, while a gain from the record may go above 1.
// The record's gain differs from the expected one in the knob cases, so the wrong source would
// show.
class MixerStripGain : public ::testing::TestWithParam<StripGainCase> {};

TEST_P (MixerStripGain, KnobOverridesTheRecordOtherwiseTheRecordStands)
{
    const auto c = GetParam();
    auto desc = mixerDesc ([&] (ModuleDesc& d) { d.mixerChannels[1].gain = c.recordGain; });
    // Without a knob the parameter is left out of the description altogether, which is different
    // from setting it to 0: only then does the record's gain count.
    if (c.knob)
        desc.withParam ("ch2", c.knobValue).withModOffset ("ch2", c.modOffset);
    NodeRig rig (kStereoMixerFactory, desc);
    // The gain is checked before anything is rendered, so it must already be in place once the rig
    // has applied the description.
    EXPECT_NEAR (rig.node<StereoMixerNode>().channelGains[1].load(), c.expectedGain, 1.0e-6f) << c.name;

    constexpr float in = 0.02f;
    rig.setInput (constantsPerInput ({ 0.0f, in, 0.0f, 0.0f }));
    const auto r = rig.render (0.01);
    // For the knob with offset: 0.7 * 1.25 * 0.7071 * 1.414 = 0.875, so an input of 0.02 comes to
    // 0.0175.
    const float strip = c.expectedGain * 1.25f * std::cos (kQuarterPi) * 1.414f;
    EXPECT_NEAR (unsaturated (r.left().back(), 0.84f), in * strip, 1.0e-5f) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Sources, MixerStripGain, ::testing::Values (
    StripGainCase { "knob plus offset", true, 0.4f, 0.3f, 0.2f, 0.7f },
    StripGainCase { "knob clamped", true, 0.9f, 0.5f, 0.2f, 1.0f },
    StripGainCase { "record above one", false, 0.0f, 0.0f, 1.2f, 1.2f },
    StripGainCase { "record", false, 0.0f, 0.0f, 0.35f, 0.35f }), [] (const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in the names of parameterised
        // tests, so the spaces have to be replaced.
        auto name = std::string (info.param.name);
        std::replace (name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST (MixerNode, MasterKnobAndItsModulationSetTheLevelWithoutGlide)
{
    NodeRig rig (kStereoMixerFactory, mixerDesc().withParam ("master", 0.3f).withModOffset ("master", 0.2f));
    rig.setInput (constantsPerInput ({ 0.1f, 0.0f, 0.0f, 0.0f }));
    // One block at the old level of 0.3 + 0.2 = 0.5 comes first; without it there would be no
    // earlier value to glide from.
    rig.renderSamples (512);
    // The new description carries no offset, so the level becomes 0.9 and not 1.1 or its clamped
    // value.
    rig.sync (mixerDesc().withParam ("master", 0.9f));
    const auto r = rig.renderSamples (512);
    // The new master applies from the first sample of the next block.
    EXPECT_NEAR (r.left().front(), std::tanh (0.9f * 0.99985f * 0.1f), 1.0e-6f);
}

//==============================================================================
TEST (MixerNode, NonFiniteSamplesAreSkippedAndTheRestMixes)
{
    NodeRig rig (kStereoMixerFactory, mixerDesc());
    rig.setInput ([] (float* dest, int channel, std::int64_t start, int n, double)
    {
        for (int i = 0; i < n; ++i)
        {
            // Positions are absolute, so each bad sample occurs once. Channels 2 and 3 are the
            // left and right of input 2.
            const auto t = start + i;
            float v = channel < 2 ? 0.1f : (channel < 4 ? 0.2f : 0.0f);
            if (channel == 2 && t == 100)
                v = std::numeric_limits<float>::quiet_NaN();
            if (channel == 3 && t == 200)
                v = std::numeric_limits<float>::infinity();
            dest[i] = v;
        }
    });
    const auto r = rig.renderSamples (512);
    ASSERT_TRUE (r.isClean (1.0f));
    const float strip = 0.99985f * 0.84f;
    // A bad sample drops out of its own channel and position only: at 100 the left keeps 0.1 from
    // input 1, while the right still has 0.1 + 0.2 = 0.3.
    EXPECT_NEAR (r.left()[100], std::tanh (strip * 0.1f), 1.0e-6f);     // input 2's left skipped
    EXPECT_NEAR (r.right()[100], std::tanh (strip * 0.3f), 1.0e-6f);
    EXPECT_NEAR (r.right()[200], std::tanh (strip * 0.1f), 1.0e-6f);    // input 2's right skipped
    // A later sample on the left is whole again, so the NaN has left nothing behind in the mixer.
    EXPECT_NEAR (r.left()[300], std::tanh (strip * 0.3f), 1.0e-6f);
    // The meter counts the finite samples only.
    EXPECT_NEAR (rig.node<StereoMixerNode>().getChannelMeter (1), 0.2f * 0.99985f * 1.35f, 1.0e-5f);
}

TEST (MixerNode, InputsTwoToFourAreClearedAfterTheBlock)
{
    NodeRig rig (kStereoMixerFactory, mixerDesc());
    rig.setInput (constantsPerInput ({ 0.1f, 0.2f, 0.3f, 0.4f }));
    rig.renderSamples (512);
    // Inputs and output share one buffer, with the mix on channels 0 and 1. Without clearing,
    // channels 2 to 7 would still hold the raw inputs and pass them on.
    const auto& block = rig.lastBlock();
    ASSERT_EQ (block.getNumChannels(), 8);
    for (int ch = 2; ch < 8; ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
            ASSERT_EQ (block.getSample (ch, i), 0.0f) << "channel " << ch;
    // The four inputs add up to 1.0, and tanh (0.84) is about 0.69, so clearing must not touch the
    // mix itself.
    EXPECT_GT (block.getSample (0, 511), 0.5f);
}

TEST (MixerNode, TakesNoMidiAndOffersFourStereoInputsAndOneOutput)
{
    SharedMusicalContext context;
    // The node is examined as constructed, without being prepared, so its buses and name must not
    // depend on a sample rate.
    StereoMixerNode node (context);
    EXPECT_FALSE (node.acceptsMidi());
    EXPECT_FALSE (node.producesMidi());
    EXPECT_EQ (node.getName(), "4-Ch Stereo Mixer");
    EXPECT_EQ (node.getBusCount (true), 4);
    EXPECT_EQ (node.getBusCount (false), 1);
    EXPECT_EQ (node.getTotalNumInputChannels(), 8);
    EXPECT_EQ (node.getBus (true, 3)->getName(), "In 4");
    EXPECT_EQ (node.getBus (false, 0)->getName(), "Mix Out");
}

TEST (MixerNode, BlocksLongerThanTheSummingSpaceMixInChunksWithoutTheHeap)
{
    SharedMusicalContext context;
    StereoMixerNode node (context);
    // Outside the rig the test has to do the set-up itself, in this order: description, rate and
    // block size, prepare, and then the audio.
    node.syncFromDesc (mixerDesc(), false);
    node.setRateAndBufferSizeDetails (48000.0, 512);
    node.prepareToPlay (48000.0, 512);                   // summing space: 4096 samples

    // 10000 samples need three passes through the summing space: 4096, 4096 and 1808.
    constexpr int n = 10000;
    juce::AudioBuffer<float> buffer (8, n);
    // The ramp repeats every 100 samples and 4096 is no multiple of that, so a chunk read from or
    // written to the wrong offset would give shifted values.
    for (int ch = 0; ch < 8; ++ch)
        for (int i = 0; i < n; ++i)
            buffer.setSample (ch, i, ch / 2 == 1 ? 0.001f * (float) (i % 100) : 0.0f);   // input 2 only
    juce::MidiBuffer midi;
    // The count is taken after the buffers are built, so that their own allocations stay out of
    // the comparison.
    const auto before = audioThreadHeapEvents();
    {
        // The scope marks this thread as the audio thread for the allocation count. It covers only
        // the processing call and ends before the checks, which may allocate.
        ScopedAudioThread audioThread;
        node.processBlock (buffer, midi);
    }
    EXPECT_EQ (audioThreadHeapEvents(), before);
    // A stride of 7 shares no factor with 100, so the samples checked pass through each value of
    // the ramp and lie in all three chunks.
    for (int i = 0; i < n; i += 7)
        ASSERT_NEAR (buffer.getSample (0, i), std::tanh (0.84f * 0.99985f * 0.001f * (float) (i % 100)), 1.0e-6f) << i;
}

TEST (MixerNode, StaysCleanAcrossItsKnobs)
{
    // The sweep covers the master and the four strip knobs; pans, mutes and solos are not among
    // its parameters.
    EXPECT_TRUE (parameterSweep (kStereoMixerFactory, mixerDesc(), std::vector<std::string> { "master", "ch1", "ch2", "ch3", "ch4" }));
}

TEST (MixerNode, SameOutputHoweverTheBlocksAreCut)
{
    // Two soloed strips, one of them off centre, take the pan and solo paths through the
    // comparison, while inputs 1 and 2 carry noise that must stay unheard.
    NodeRig rig (kStereoMixerFactory, mixerDesc ([] (ModuleDesc& d) { d.mixerChannels[2].pan = 0.3f; d.mixerChannels[3].solo = true; d.mixerChannels[2].solo = true; }));
    rig.setInput (input::noise (0.7f, 11));
    EXPECT_TRUE (rig.chunkingMatches (0.2));
}

} // namespace
} // namespace pelun::sulvo
