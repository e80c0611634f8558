// The node base: glide and morph glide, the effective knob, the common flags and the block-end pass.
#include "node/SulvoNodeBase.h"
#include "support/AllocationHook.h"
#include "support/NodeRig.h"

#include <gtest/gtest.h>

#include "dsp/Constants.h"
#include "dsp/DelayLine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <tuple>

namespace pelun::sulvo
{
namespace
{

/** Passes its input through the block-end pass; exposes the audio-thread state. */
class PassNode final : public SulvoNodeBase
{
public:
    // The flag picks whether the base's block-end pass includes the placement. Most tests leave it
    // out so that their levels are not changed by panning and filtering.
    PassNode (SharedMusicalContext& ctx, bool spatial = false)
        : SulvoNodeBase ("Pass", ctx, true, {}, spatial ? BlockEnd::full : BlockEnd::noSpatial), applySpatial (spatial) {}

    float smoothed (std::size_t slot) const { return paramSmoothed[slot]; }
    // Differs from smoothed until the first block has run: before that it gives the target itself.
    float current (std::size_t slot) const { return currentParam (slot); }
    bool primed() const { return glidePrimed; }
    using SulvoNodeBase::setParamTarget;

    bool applySpatial;

private:
    void prepareDsp (double, int) override {}
    // The input stays in the buffer as it is, so any change in the output comes from the base
    // class.
    void renderBlock (BlockIO&) noexcept override {}   // only the base's steps
};

/** Runs the block-end pass by hand, as a node whose block ends with no pass of the base's. */
class HandPassNode final : public SulvoNodeBase
{
public:
    explicit HandPassNode (SharedMusicalContext& ctx) : SulvoNodeBase ("Hand", ctx, true, {}, BlockEnd::none) {}

private:
    void prepareDsp (double, int) override {}
    // The base adds nothing after this node's render, so this call is the only place where
    // placement, waveform and energy are handled.
    void renderBlock (BlockIO& io) noexcept override { captureWaveformAndSpatial (io.buffer, true); }
};

// Holds the context that the nodes take by reference. The nodes are locals of the test bodies and
// are destroyed before it.
struct BaseFixture : ::testing::Test
{
    SharedMusicalContext context;
    juce::MidiBuffer midi;

    /** Runs one block with every sample of both channels at the given values; returns it. */
    juce::AudioBuffer<float> runConstant (SulvoNodeBase& node, int n, float left, float right)
    {
        juce::AudioBuffer<float> buffer (2, n);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), left, n);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (1), right, n);
        node.processBlock (buffer, midi);
        // Processing works in place, so the returned buffer holds the node's output and no longer
        // the constants.
        return buffer;
    }
};

void setAllTargets (PassNode& node, float v)
{
    for (std::size_t slot = 0; slot < SulvoNodeBase::numParamSlots; ++slot)
        node.setParamTarget (slot, v);
}

//==============================================================================
TEST_F (BaseFixture, FirstBlockPrimesTheGlideAtTheTargets)
{
    PassNode node (context);
    EXPECT_FALSE (node.primed());
    // A different value in each slot would expose slots that were mixed up or skipped.
    for (std::size_t i = 0; i < SulvoNodeBase::numParamSlots; ++i)
        node.setParamTarget (i, 0.05f * (float) i);
    runConstant (node, 7, 0.0f, 0.0f);
    EXPECT_TRUE (node.primed());
    // Even a block of 7 samples has to land exactly on the targets, with no ramp up from zero.
    for (std::size_t i = 0; i < SulvoNodeBase::numParamSlots; ++i)
        EXPECT_EQ (node.smoothed (i), 0.05f * (float) i);
}

TEST_F (BaseFixture, DspReadsTargetsBeforeTheFirstBlockAndGlidedValuesAfter)
{
    PassNode node (context);
    node.prepareToPlay (48000.0, 512);
    node.setParamTarget (2, 0.2f);
    EXPECT_EQ (node.current (2), 0.2f);
    runConstant (node, 512, 0.0f, 0.0f);
    node.setParamTarget (2, 0.9f);
    // Once the glide is primed, a new target has no effect until the next block moves the glided
    // value.
    EXPECT_EQ (node.current (2), 0.2f);
    // One block covers 1 - exp(-512 / 576), about 59 % of the way, so the value ends near 0.61.
    runConstant (node, 512, 0.0f, 0.0f);
    EXPECT_EQ (node.current (2), node.smoothed (2));
    EXPECT_GT (node.current (2), 0.2f);
    EXPECT_LT (node.current (2), 0.9f);
}

TEST_F (BaseFixture, ParameterStepFollowsTheTwelveMillisecondOnePolePerBlock)
{
    PassNode node (context);
    node.prepareToPlay (48000.0, 512);
    setAllTargets (node, 0.0f);
    // This block primes the glide at 0. Without it the targets of 1 would be copied at once and
    // there would be no ramp to measure.
    runConstant (node, 512, 0.0f, 0.0f);
    setAllTargets (node, 1.0f);

    // tau = 0.012 * 48000 = 576 samples
    for (int block = 1; block <= 3; ++block)
    {
        runConstant (node, 512, 0.0f, 0.0f);
        // The three blocks end near 0.589, 0.831 and 0.93. The glide advances once for each block,
        // by an amount that depends on the block's length.
        EXPECT_NEAR (node.smoothed (5), 1.0 - std::exp (-512.0 * block / 576.0), 1e-5) << "block " << block;
    }
}

// The lengths and time constants are in samples: the glide lasts glideSamples with glideTau, after
// which smoothingTau applies. At 48 kHz the 450 ms transition is 21600 samples, giving 31320 and
// 7344.
struct MorphCase { double sampleRate; double glideSamples; double glideTau; double smoothingTau; };
class MorphGlide : public ::testing::TestWithParam<MorphCase> {};

TEST_P (MorphGlide, LastsOnePointFourFiveTransitionsAtPointThreeFourTransitionsThenReturnsToSmoothing)
{
    const auto [sampleRate, glideSamples, glideTau, smoothingTau] = GetParam();
    SharedMusicalContext context;   // transition 450 ms
    juce::MidiBuffer midi;
    PassNode node (context);
    node.prepareToPlay (sampleRate, 512);
    setAllTargets (node, 0.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    node.processBlock (buffer, midi);

    setAllTargets (node, 1.0f);
    // A changed morph number is what starts the long glide. New targets alone would follow the
    // ordinary smoothing.
    node.syncFromDesc (test::makeDesc ("pass").withMorphSeq (1), false);
    double expected = 0.0, remaining = glideSamples;
    // 31320 / 512 rounds up to 62 blocks, and the three added ones check the return to the shorter
    // time constant.
    const int blocks = (int) std::ceil (glideSamples / 512.0) + 3;
    for (int block = 1; block <= blocks; ++block)
    {
        // The time constant is chosen before the block is counted off, so a block in which the
        // glide runs out still uses the long one. After 61 blocks 88 samples remain, so block 62
        // is still a glide block.
        const double tau = remaining > 0.0 ? glideTau : smoothingTau;
        remaining -= 512.0;
        expected += (1.0 - expected) * (1.0 - std::exp (-512.0 / tau));
        buffer.clear();
        node.processBlock (buffer, midi);
        ASSERT_NEAR (node.smoothed (0), expected, 2e-4) << "block " << block;
    }
}

// S = 0.45 s at the rate (a rate at or below 8 kHz counts as 48 kHz): glide 1.45 S, tau 0.34 S.
INSTANTIATE_TEST_SUITE_P (Rates, MorphGlide, ::testing::Values (
    MorphCase { 48000.0, 31320.0, 7344.0, 576.0 },
    MorphCase { 4000.0, 31320.0, 7344.0, 576.0 },
    MorphCase { 96000.0, 62640.0, 14688.0, 1152.0 }));

TEST_F (BaseFixture, ShortTransitionCopiesTargetsEveryBlock)
{
    PassNode node (context);
    node.prepareToPlay (48000.0, 64);
    // Primes the glide first, so that the copies checked below cannot be the first block's own.
    runConstant (node, 64, 0.0f, 0.0f);
    context.transitionMs.store (0.5f);
    for (const auto v : { 0.9f, 0.1f, 0.7f })
    {
        setAllTargets (node, v);
        // A higher number on every pass makes each one a new morph, and even then the targets must
        // be taken over at once.
        node.syncFromDesc (test::makeDesc ("pass").withMorphSeq (node.morphSeq.load() + 1), false);
        runConstant (node, 64, 0.0f, 0.0f);
        // Exact equality, since any smoothing left over would stop short of the target.
        EXPECT_EQ (node.smoothed (11), v);
    }
}

//==============================================================================
struct EffCase { const char* name; float param; bool hasParam; float offset; bool hasOffset; float expected; };

TEST (NodeBaseEff, AddsTheModulationOffsetToTheKnobOrDefaultAndClamps)
{
    // The sum of knob or default and offset is limited to 0..1. An offset that is not a number
    // counts as none, so it cannot spread into the sound.
    const EffCase cases[] {
        { "default",               0.0f, false, 0.0f, false, 0.3f },
        { "knob",                  0.7f, true,  0.0f, false, 0.7f },
        { "default plus offset",   0.0f, false, 0.2f, true,  0.5f },
        { "knob plus offset",      0.6f, true, -0.25f, true, 0.35f },
        { "clamped above",         0.9f, true,  0.4f, true,  1.0f },
        { "clamped below",         0.1f, true, -0.5f, true,  0.0f },
        { "knob beyond range",     3.0f, true,  0.0f, false, 1.0f },
        { "non-finite offset",     0.4f, true,  std::numeric_limits<float>::quiet_NaN(), true, 0.4f },
    };
    for (const auto& c : cases)
    {
        ModuleDesc desc;
        if (c.hasParam) desc.params["cutoff"] = c.param;
        if (c.hasOffset) desc.modOffsets["cutoff"] = c.offset;
        // A second parameter with a very different value would show if the lookup took the wrong
        // key.
        desc.params["other"] = 0.01f;
        EXPECT_NEAR (effectiveKnob (desc, "cutoff", 0.3f), c.expected, 1e-6f) << c.name;
        EXPECT_EQ (SulvoNodeBase::eff (desc, "cutoff", 0.3f), effectiveKnob (desc, "cutoff", 0.3f)) << c.name;
    }
}

struct GainCase { const char* name; bool hasOutGain; float outGain; float offset; float outputGain; float expected; };

TEST_F (BaseFixture, OutGainParameterTakesPrecedenceOverOutputGainAndBothClamp)
{
    // The parameter runs from 0 to 1 and is scaled by 1.25: 0.4 gives 0.5, and 1.0 + 0.2 is first
    // limited to 1 and gives 1.25. The plain field is used only when the parameter is absent, and
    // is limited to 0..1.35.
    const GainCase cases[] {
        { "__outGain with offset",        true,  1.0f, 0.2f, 1.0f, 1.25f },
        { "__outGain wins over field",    true,  0.4f, 0.0f, 0.2f, 0.5f },
        { "outputGain clamped above",     false, 0.0f, 0.0f, 2.0f, 1.35f },
        { "outputGain clamped below",     false, 0.0f, 0.0f, -1.0f, 0.0f },
        { "outputGain as given",          false, 0.0f, 0.0f, 0.6f, 0.6f },
    };
    for (const auto& c : cases)
    {
        PassNode node (context);
        ModuleDesc desc;
        desc.outputGain = c.outputGain;
        if (c.hasOutGain)
        {
            desc.params["__outGain"] = c.outGain;
            desc.modOffsets["__outGain"] = c.offset;
        }
        node.syncFromDesc (desc, false);
        EXPECT_NEAR (node.outputGain.load(), c.expected, 1e-6f) << c.name;
    }
}

TEST_F (BaseFixture, SyncClampsOctaveAndVersionAndCopiesTheFlags)
{
    // Octaves are held to -2..2, and the version is raised to at least 1, while a version of 3 is
    // kept.
    struct { int octave, version, expectedOctave, expectedVersion; } cases[] {
        { -5, 0, -2, 1 }, { 7, -3, 2, 1 }, { 1, 3, 1, 3 }, { -2, 1, -2, 1 },
    };
    for (const auto& c : cases)
    {
        PassNode node (context);
        ModuleDesc desc;
        desc.octaveShift = c.octave;
        desc.dspVersion = c.version;
        node.syncFromDesc (desc, false);
        EXPECT_EQ (node.octaveShift.load(), c.expectedOctave);
        EXPECT_EQ (node.dspVersion.load(), c.expectedVersion);
    }

    PassNode node (context);
    ModuleDesc desc;
    desc.synced = true;
    desc.morphSeq = 9;
    desc.sx = -0.4f;
    desc.sy = 0.3f;
    // The second argument mutes the node although the description itself is not muted.
    node.syncFromDesc (desc, true);
    EXPECT_TRUE (node.muted.load());   // forced
    EXPECT_TRUE (node.synced.load());
    EXPECT_EQ (node.morphSeq.load(), 9);
    EXPECT_EQ (node.posX.load(), -0.4f);
    EXPECT_EQ (node.posY.load(), 0.3f);
    // The modulation sync works out the mute state again, so dropping the forced flag releases the
    // node, and below the description's own flag mutes it once more.
    node.syncModulatedParams (desc, false);
    EXPECT_FALSE (node.muted.load());
    desc.muted = true;
    node.syncModulatedParams (desc, false);
    EXPECT_TRUE (node.muted.load());
}

//==============================================================================
TEST_F (BaseFixture, WaveformAndEnergyComeFromTheChannelMeanAt64Points)
{
    PassNode node (context);
    runConstant (node, 512, 0.3f, 0.1f);
    std::array<float, 64> wave {};
    node.copyWaveform64 (wave);
    for (const auto w : wave)
        EXPECT_FLOAT_EQ (w, 0.2f);
    EXPECT_NEAR (node.energy.load(), 0.5f, 1e-5f);   // 0.2 * 2.5

    // Loud input is limited in both published values: the mean of 2 is drawn as 1, and an energy
    // of 2 * 2.5 = 5 becomes 1.
    runConstant (node, 512, 2.0f, 2.0f);
    node.copyWaveform64 (wave);
    EXPECT_EQ (wave[10], 1.0f);
    EXPECT_EQ (node.energy.load(), 1.0f);
}

TEST_F (BaseFixture, ShortBlockRepeatsItsLastSampleInTheWaveform)
{
    PassNode node (context);
    juce::AudioBuffer<float> buffer (2, 10);
    for (int i = 0; i < 10; ++i)
    {
        buffer.setSample (0, i, 0.05f * (float) i);
        buffer.setSample (1, i, 0.05f * (float) i);
    }
    node.processBlock (buffer, midi);
    std::array<float, 64> wave {};
    node.copyWaveform64 (wave);
    // Points 0 to 9 follow the ramp, and points 10 to 63 repeat the value 0.45.
    for (std::size_t j = 0; j < 64; ++j)
        EXPECT_FLOAT_EQ (wave[j], 0.05f * (float) std::min<std::size_t> (j, 9));
}

TEST_F (BaseFixture, MonoOrEmptyBufferIsLeftUntouchedAndKeepsThePublishedValues)
{
    PassNode node (context);
    // Muted: would clear the buffer and the waveform if the pass ran.
    node.syncFromDesc (test::makeDesc ("pass").withMuted(), false);
    runConstant (node, 64, 0.0f, 0.0f);
    node.syncFromDesc (test::makeDesc ("pass"), false);
    // Leaves known values behind: a waveform at 0.4 and an energy of 0.4 * 2.5 = 1, which the two
    // skipped blocks must not change.
    runConstant (node, 64, 0.4f, 0.4f);

    juce::AudioBuffer<float> mono (1, 32);
    mono.clear();
    mono.setSample (0, 3, 0.7f);
    node.syncFromDesc (test::makeDesc ("pass").withMuted(), false);
    node.processBlock (mono, midi);
    EXPECT_EQ (mono.getSample (0, 3), 0.7f);

    // Two channels but no samples, the other kind of block that the pass has to skip.
    juce::AudioBuffer<float> empty (2, 0);
    node.processBlock (empty, midi);

    std::array<float, 64> wave {};
    node.copyWaveform64 (wave);
    EXPECT_FLOAT_EQ (wave[63], 0.4f);
    EXPECT_NEAR (node.energy.load(), 1.0f, 1e-5f);
}

TEST_F (BaseFixture, MutedNodeOutputsSilenceWithFlatWaveformAndNoEnergy)
{
    PassNode node (context, true);
    // The channel mean is (0.5 - 0.3) / 2 = 0.1, so there is energy to lose before the node is
    // muted.
    runConstant (node, 256, 0.5f, -0.3f);
    EXPECT_GT (node.energy.load(), 0.0f);
    node.syncFromDesc (test::makeDesc ("pass").withMuted(), false);
    const auto out = runConstant (node, 256, 0.5f, -0.3f);
    // The first muted block is already silent in both channels: the mute takes hold without a
    // fade, even with the placement switched on.
    EXPECT_EQ (out.getMagnitude (0, 256), 0.0f);
    std::array<float, 64> wave {};
    node.copyWaveform64 (wave);
    for (const auto w : wave)
        EXPECT_EQ (w, 0.0f);
    EXPECT_EQ (node.energy.load(), 0.0f);
}

TEST_F (BaseFixture, OutputGainGlidesPerSampleTowardsItsTarget)
{
    PassNode node (context);
    node.syncFromDesc (test::makeDesc ("pass").withOutputGain (0.5f), false);
    const auto out = runConstant (node, 1000, 1.0f, 1.0f);
    for (const int i : { 0, 99, 999 })
    {
        // The gain starts at 1 and closes 0.4 % of the gap on each sample, before that sample is
        // scaled. Sample 0 therefore gets 0.998, sample 99 about 0.835 and sample 999 about 0.509.
        const auto expected = 0.5 + 0.5 * std::pow (0.996, i + 1);
        EXPECT_NEAR (out.getSample (0, i), expected, 1e-4) << i;
        EXPECT_NEAR (out.getSample (1, i), expected, 1e-4) << i;
    }
}

//==============================================================================
struct SpatialCase { float sx, sy, distance; };
// The distance in each case is the expected length of the position vector after clamping, given by
// hand so that the test does not take it from the node.
class SpatialPlacement : public ::testing::TestWithParam<SpatialCase> {};

// Settles the position on silence, then sends a unit impulse into both channels. Intensity 1,
// so p = sx; the one-pole filter's first output is c times its input.
TEST_P (SpatialPlacement, MatchesTheEqualPowerPanDistanceGainFilterAndInterauralDelay)
{
    const auto [sx, sy, distance] = GetParam();
    SharedMusicalContext context;
    context.spatialIntensity.store (1.0f);
    juce::MidiBuffer midi;
    PassNode node (context, true);
    node.prepareToPlay (48000.0, 512);
    ModuleDesc desc;
    desc.sx = sx;
    desc.sy = sy;
    node.syncFromDesc (desc, false);

    juce::AudioBuffer<float> buffer (2, 512);
    for (int block = 0; block < 40; ++block)   // 0.9975^20000 leaves nothing of the approach
    {
        buffer.clear();
        node.processBlock (buffer, midi);
    }
    // The impulse goes in once position and filter are at rest, so the output shows the settled
    // gain, delay and filter directly.
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    buffer.setSample (1, 0, 1.0f);
    test::resetAudioThreadHeapEvents();
    {
        // The scope surrounds processBlock alone, so what the test itself allocates before and
        // after lies outside it. The block must cause no heap activity.
        test::ScopedAudioThread audio;
        node.processBlock (buffer, midi);
    }
    EXPECT_EQ (test::audioThreadHeapEvents(), 0u);

    // Only the upper limit is applied because every case lies to the right of centre.
    const double p = std::min (sx, 0.95f);
    const double angle = (0.5 * p + 0.5) * juce::MathConstants<double>::halfPi;
    const double g = 1.12 - 0.34 * distance;
    // The filter darkens with distance: 0.95 gives a coefficient of 0.278 and 1.05 gives 0.202.
    const double c = std::clamp (1.0 - 0.76 * distance, 0.07, 0.99);
    const double delay = p * 48000.0 * 0.00055;   // the left ear is the far one for sx > 0
    // 0.95 * 26.4 = 25.08 samples, so the impulse reaches the left ear from sample 25, with 0.08
    // as the fractional part.
    const int whole = (int) delay;
    const double frac = delay - whole;

    // The near ear has no delay, so its first filtered output stands at sample 0.
    EXPECT_NEAR (buffer.getSample (1, 0), c * std::sin (angle) * g, 1e-4);
    for (int i = 0; i < whole; ++i)
        ASSERT_EQ (buffer.getSample (0, i), 0.0f) << i;
    // A fractional delay is interpolated between neighbouring samples, and the first of the two
    // taps carries 1 - 0.08 = 0.92 of the impulse.
    EXPECT_NEAR (buffer.getSample (0, whole), (1.0 - frac) * c * std::cos (angle) * g, 1e-5);
    EXPECT_GT (std::abs (buffer.getSample (0, whole)), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Positions, SpatialPlacement, ::testing::Values (
    SpatialCase { 0.95f, 0.0f, 0.95f },
    SpatialCase { 0.95f, 0.95f, 1.05f },      // sqrt(2) * 0.95 clamped
    SpatialCase { 2.0f, 0.0f, 0.95f }));      // position clamped to 0.95

TEST_F (BaseFixture, TheBlockEndPassRunByHandPlaysAsTheBasesOwn)
{
    context.spatialEnabled.store (true);
    context.spatialIntensity.store (0.8f);
    ModuleDesc desc;
    desc.sx = 0.6f;
    desc.sy = -0.3f;
    PassNode own (context, true);
    HandPassNode byHand (context);
    for (auto* node : { static_cast<SulvoNodeBase*> (&own), static_cast<SulvoNodeBase*> (&byHand) })
    {
        // Both nodes get the same preparation and position, so only who calls the pass differs.
        node->prepareToPlay (48000.0, 256);
        node->syncFromDesc (desc, false);
    }
    // Four blocks are 1024 samples, during which the position is still gliding out from the
    // centre, so the comparison covers the moving state.
    for (int block = 0; block < 4; ++block)
    {
        const auto a = runConstant (own, 256, 0.5f, -0.25f);
        const auto b = runConstant (byHand, 256, 0.5f, -0.25f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "block " << block << " channel " << ch << " sample " << i;
        EXPECT_EQ (own.energy.load(), byHand.energy.load());
    }
}

TEST_F (BaseFixture, CentredSourcePassesUndelayedAtMinusThreeDecibelsTimesBaseGain)
{
    context.spatialIntensity.store (0.5f);
    PassNode node (context, true);
    const auto out = runConstant (node, 64, 1.0f, 1.0f);
    // At distance 0 the filter coefficient is clamped to 0.99: a step reaches 0.99 at once.
    const double expected = std::cos (juce::MathConstants<double>::pi / 4.0) * 1.06;
    // With an intensity of 0.5 the base gain is 1 + 0.12 * 0.5 = 1.06, and an equal-power pan at
    // the centre gives each ear 0.707, about 0.75 in all.
    EXPECT_NEAR (out.getSample (0, 0), 0.99 * expected, 1e-5);
    // The filter keeps 1 % of the remaining gap on each sample, so nothing measurable is left by
    // the end of the block.
    EXPECT_NEAR (out.getSample (1, 63), expected, 1e-5);

    context.spatialEnabled.store (false);
    const auto dry = runConstant (node, 64, 1.0f, 1.0f);
    // With the placement switched off the input comes through at full level, without the pan loss
    // or the base gain.
    EXPECT_EQ (dry.getSample (0, 10), 1.0f);
}

TEST (NodeBaseLayout, RequiresAStereoMainOutput)
{
    SharedMusicalContext context;
    PassNode node (context);
    EXPECT_EQ (node.getName(), "Pass");
    EXPECT_EQ (node.getTotalNumInputChannels(), 2);
    EXPECT_EQ (node.getTotalNumOutputChannels(), 2);
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (node.isBusesLayoutSupported (layout));
    // Changes the same layout in place, so the bus format is the only difference from the accepted
    // one.
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (node.isBusesLayoutSupported (layout));
    // A layout with no output bus at all is turned down as well.
    EXPECT_FALSE (node.isBusesLayoutSupported ({}));
    EXPECT_TRUE (node.acceptsMidi());
    EXPECT_FALSE (node.producesMidi());
}

//==============================================================================
// Settled, the placement runs as a vectorised two-tap read over the block; this reference is the
// plain per-sample form (followers, delay lines, one-poles), which the node must match bit for bit
// through settled stretches, moves and any block sizes.
struct SpatialExactCase { float sx, sy, intensity; double rate; };
class SpatialMatchesReference : public ::testing::TestWithParam<SpatialExactCase> {};

TEST_P (SpatialMatchesReference, BitForBitWhileSettledAndWhileMoving)
{
    const auto c = GetParam();
    SharedMusicalContext context;
    context.spatialIntensity.store (c.intensity);
    juce::MidiBuffer midi;
    PassNode node (context, true);
    node.prepareToPlay (c.rate, 512);
    const auto place = [&] (float sx, float sy) {
        ModuleDesc desc;
        desc.sx = sx;
        desc.sy = sy;
        node.syncFromDesc (desc, false);
    };
    // The input depends only on channel and position, so it can be computed again after the node
    // has overwritten its buffer. The values lie between -1 and 1.
    const auto sample = [] (int channel, std::int64_t n) {
        // Now and then three samples are zero, with a negative sign on the right channel. The bit
        // comparison tells the two zeros apart, so the node must treat signs as the reference
        // does.
        if (n % 1201 < 3) return channel == 0 ? 0.0f : -0.0f;
        return (float) (((n * 7919 + channel * 104729) % 2001) - 1000) / 1000.0f;
    };

    // The reference, stepped once per sample.
    std::array<float, 64> lineL {}, lineR {};
    int w = 0;
    // Followers and filters keep their state over all the moves, as the node does, and are never
    // reset between positions.
    float pan = 0.0f, dist = 0.0f, fl = 0.0f, fr = 0.0f;
    const float a = c.intensity;
    // 0.00055 s is 26.4 samples at 48 kHz. At 192 kHz it would be 105.6, so the cap applies.
    const auto maxDelay = (float) std::min (60.0, std::max (c.rate, 8000.0) * 0.00055);
    const auto reference = [&] (float sx, float sy, float& left, float& right) {
        const auto x = std::clamp (sx, -0.95f, 0.95f), y = std::clamp (sy, -0.95f, 0.95f);
        const auto d = std::clamp (std::sqrt (x * x + y * y), 0.0f, 1.05f);
        // The followers move before the sample is placed, so even the first sample after a move
        // uses a slightly changed position.
        pan += (x - pan) * 0.0025f;
        dist += (d - dist) * 0.0025f;
        const auto p = a * pan;
        // The results are compared bit for bit, so regrouping these float expressions or computing
        // them in double could change the rounding and fail the test.
        const auto angle = (0.5f * p + 0.5f) * dsp::kHalfPiF;
        const auto g = 1.0f + 0.12f * a - 0.34f * a * dist;
        const auto coeff = std::clamp (1.0f - 0.76f * a * dist, 0.07f, 0.99f);
        // Written before the read below, so that a delay of 0 returns the current sample.
        lineL[(std::size_t) w] = left;
        lineR[(std::size_t) w] = right;
        // Only the ear away from the source is delayed: the left one for a positive pan, the right
        // one for a negative pan.
        const auto vl = dsp::readBehind (lineL, w, p > 0.0f ? p * maxDelay : 0.0f);
        const auto vr = dsp::readBehind (lineR, w, p < 0.0f ? -p * maxDelay : 0.0f);
        fl += (vl - fl) * coeff;
        fr += (vr - fr) * coeff;
        left = fl * (std::cos (angle) * g);
        right = fr * (std::sin (angle) * g);
        w = (w + 1) & 63;
    };

    juce::Random sizes (17);
    // Very small values in the followers and filters must be flushed to zero here as well, or the
    // tails would differ in their last bits.
    const juce::ScopedNoDenormals flushLikeTheNode;
    // Counts samples over all blocks and positions, so the input runs on without a break when the
    // place changes.
    std::int64_t n = 0;
    // Moves, then long enough at each place for the followers to settle in float.
    for (const auto& [sx, sy, blocks] : { std::tuple { c.sx, c.sy, 60 }, std::tuple { -c.sy, c.sx, 70 }, std::tuple { 0.0f, 0.0f, 70 } })
    {
        place (sx, sy);
        for (int b = 0; b < blocks; ++b)
        {
            // Every third block may have up to 700 samples and the others up to 130, so block
            // edges fall at irregular points of both the moves and the settled stretches.
            const int size = 1 + sizes.nextInt (b % 3 == 0 ? 700 : 130);
            juce::AudioBuffer<float> buffer (2, size);
            // Here n is still the start of the block. It advances only in the comparison loop,
            // after the node has run.
            for (int i = 0; i < size; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, sample (ch, n + i));
            node.processBlock (buffer, midi);
            for (int i = 0; i < size; ++i, ++n)
            {
                float l = sample (0, n), r = sample (1, n);
                reference (sx, sy, l, r);
                // Comparing the bit patterns also separates 0 from -0, which an ordinary float
                // comparison treats as equal.
                ASSERT_EQ (std::bit_cast<std::uint32_t> (buffer.getSample (0, i)), std::bit_cast<std::uint32_t> (l)) << n;
                ASSERT_EQ (std::bit_cast<std::uint32_t> (buffer.getSample (1, i)), std::bit_cast<std::uint32_t> (r)) << n;
            }
        }
    }
}

// Each place is followed by (-sy, sx) and then by the centre. The last case goes from (0.95, 0.95)
// to (-0.95, 0.95), so its pan crosses zero and the delay passes from the left ear to the right
// one.
INSTANTIATE_TEST_SUITE_P (Places, SpatialMatchesReference, ::testing::Values (
    SpatialExactCase { 0.6f, -0.3f, 1.0f, 48000.0 },      // a fractional interaural delay
    SpatialExactCase { -0.95f, 0.5f, 0.5f, 44100.0 },
    SpatialExactCase { 0.95f, 0.95f, 1.0f, 192000.0 }));  // the 60-sample cap

} // namespace
} // namespace pelun::sulvo
