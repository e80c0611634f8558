// The effect node through the node rig: parameter binding, each algorithm's defining property,
// bypass and mute, clickless switching at any block size, sweeps and real-time safety.
#include "catalogue/ModuleCatalogue.h"
#include "effects/slot/EffectSlotNode.h"
#include "effects/registry/FxRegistry.h"
#include "patch/ModuleTypes.h"
#include "support/AllocationHook.h"
#include "support/NodeRig.h"
#include "SlotTestSupport.h"
#include "effects/FxSignalTools.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <complex>
#include <string>
#include <tuple>

namespace pelun::sulvo::test
{
namespace
{

constexpr double kPi = 3.14159265358979323846;

NodeRig makeRig (const ModuleDesc& desc, double sampleRate = 48000.0, int blockSize = 512)
{
    return NodeRig::make<EffectSlotNode> (desc, sampleRate, blockSize);
}

// Reads the value a slot is heading for, so parameter binding can be checked right after a sync
// without rendering.
float target (NodeRig& rig, std::size_t slot) { return rig.node<EffectSlotNode>().paramTarget (slot); }

template <class Algorithm>
constexpr int indexOf = fx::FxAlgorithms::indexOf<Algorithm>();

// Stand-in algorithms with a known output, for the tests of the node's own frame.
void identity (const fx::FxBlock&, float*, float*, int) noexcept {}

// Flipping the sign leaves the level alone but makes an unfaded change of algorithm as abrupt as
// it can be at a tone's peak.
void invert (const fx::FxBlock&, float* left, float* right, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        left[i] = -left[i];
        right[i] = -right[i];
    }
}

void useStandIn (NodeRig& rig, std::string_view name, EffectSlotNode::StandIn standIn)
{
    rig.node<EffectSlotNode>().setStandIn (fx::fxTypeIndex (name), standIn);
}

/** Amplitude of the component at hz, by correlation over the whole signal. */
double toneAmplitude (const std::vector<float>& x, double hz, double sampleRate)
{
    // Turning the signal against a rotating phasor leaves only the part at hz to add up. A sine of
    // amplitude A sums to about A times half the length, hence the factor of two over the size.
    std::complex<double> acc;
    for (std::size_t i = 0; i < x.size(); ++i)
        acc += static_cast<double> (x[i]) * std::polar (1.0, -2.0 * kPi * hz * static_cast<double> (i) / sampleRate);
    return 2.0 * std::abs (acc) / static_cast<double> (x.size());
}

//==============================================================================
TEST (EffectSlotNode, SyncFillsEachAlgorithmsSlotsWithItsKeysAndDefaults)
{
    for (std::size_t type = 0; type < fx::kFxAlgorithms.size(); ++type)
    {
        const auto& info = fx::kFxAlgorithms[type];
        auto rig = makeRig (fxDesc (info.name));
        EXPECT_EQ (rig.node<EffectSlotNode>().fxType.load(), static_cast<int> (type));
        for (int slot = 0; slot < info.numParams; ++slot)
        {
            // Space's first slot is the one exception to the table's defaults: its decay falls
            // back to the size, which is itself at 0.64.
            const auto expected = static_cast<int> (type) == indexOf<fx::SpaceFx> && slot == 0
                                    ? 0.64f          // no stored "decay": the size
                                    : info.params[static_cast<std::size_t> (slot)].def;
            EXPECT_FLOAT_EQ (target (rig, static_cast<std::size_t> (slot)), expected) << info.name << " p" << slot;
        }

        // Each slot gets a different value, 0.10, 0.15, 0.20 and so on, so that two swapped slots
        // would show.
        auto stored = fxDesc (info.name);
        for (int slot = 0; slot < info.numParams; ++slot)
            stored.withParam (info.params[static_cast<std::size_t> (slot)].key, 0.1f + 0.05f * static_cast<float> (slot));
        // The offset of 2 on a stored 0.1 would reach 2.1, and the target has to stop at 1. The
        // offset touches only the first slot, so the others keep their stored values.
        stored.withModOffset (info.params[0].key, 2.0f);   // clamped to 1
        rig.sync (stored);
        EXPECT_FLOAT_EQ (target (rig, 0), 1.0f) << info.name;
        for (int slot = 1; slot < info.numParams; ++slot)
            EXPECT_FLOAT_EQ (target (rig, static_cast<std::size_t> (slot)), 0.1f + 0.05f * static_cast<float> (slot)) << info.name;
    }
}

TEST (EffectSlotNode, DegradeDriveFallsBackToGritAndSpaceDecayToSize)
{
    // The offset is added after the fallback: drive has no stored value, takes grit's 0.7, and its
    // own 0.1 brings it to 0.8.
    auto rig = makeRig (fxDesc ("degrade").withParam ("grit", 0.7f).withModOffset ("drive", 0.1f));
    EXPECT_FLOAT_EQ (target (rig, 3), 0.8f);
    rig.sync (fxDesc ("degrade").withParam ("grit", 0.7f).withParam ("drive", 0.2f));
    EXPECT_FLOAT_EQ (target (rig, 3), 0.2f);
    rig.sync (fxDesc ("degrade"));
    EXPECT_FLOAT_EQ (target (rig, 3), 0.30f);

    // With no stored decay, one stored size sets both slots.
    rig.sync (fxDesc ("space").withParam ("size", 0.3f));
    EXPECT_FLOAT_EQ (target (rig, 0), 0.3f);
    EXPECT_FLOAT_EQ (target (rig, 1), 0.3f);
    rig.sync (fxDesc ("space").withParam ("size", 0.3f).withParam ("decay", 0.9f));
    EXPECT_FLOAT_EQ (target (rig, 0), 0.9f);
}

TEST (EffectSlotNode, SlotsAndSubModeBeyondTheNewAlgorithmsKeepTheirValues)
{
    auto rig = makeRig (fxDesc ("filter").with ([] (ModuleDesc& d) { d.mode = "peaking"; }));
    rig.sync (fxDesc ("degrade"));                   // seven slots, sub-mode tape
    EXPECT_EQ (rig.node<EffectSlotNode>().subMode.load(), 0);
    rig.sync (fxDesc ("filter").with ([] (ModuleDesc& d) { d.mode = "peaking"; }));
    EXPECT_EQ (rig.node<EffectSlotNode>().subMode.load(), 3);
    // Echo's sub-mode is -1, and the node then leaves the earlier number standing instead of
    // storing the -1.
    rig.sync (fxDesc ("echo"));                       // no sub-mode: the peaking stays
    EXPECT_EQ (rig.node<EffectSlotNode>().subMode.load(), 3);
    EXPECT_FLOAT_EQ (target (rig, 6), 1.0f);          // degrade's mix, untouched by four-slot algorithms

    // The module type decides here too, so the echo text has no effect on a duck.
    auto duck = makeDesc ("duck");
    duck.fxEngine = "echo";
    rig.sync (duck);
    EXPECT_EQ (rig.node<EffectSlotNode>().fxType.load(), indexOf<fx::DuckFx>);
}

TEST (EffectSlotNode, TheModuleTypeTableBuildsItForFxAndDuckOnTheModulesAlgorithm)
{
    SharedMusicalContext context;
    auto duck = makeDesc ("duck");
    duck.fxEngine = "echo";
    // The capitalised "Chorus" matches no algorithm name and has to build a filter, not fail.
    const std::pair<ModuleDesc, int> cases[] { { fxDesc ("chorus"), indexOf<fx::ChorusFx> },
                                               { fxDesc ("Chorus"), indexOf<fx::FilterFx> }, { duck, indexOf<fx::DuckFx> } };
    for (const auto& [desc, expected] : cases)
    {
        const auto* row = builtinModuleTypes().find (desc.type);
        ASSERT_NE (row, nullptr);
        ASSERT_NE (row->factory, nullptr);
        // Building through the table's factory covers the path from module type to node that the
        // rig's direct construction skips.
        const auto node = row->factory (NodeBuildContext { context, desc });
        auto* effect = dynamic_cast<EffectSlotNode*> (node.get());
        ASSERT_NE (effect, nullptr);
        EXPECT_EQ (effect->fxType.load(), static_cast<int> (expected)) << desc.fxEngine;
        EXPECT_EQ (effect->getName(), "Effect Engine");
        EXPECT_EQ (effect->getTotalNumInputChannels(), 2);
    }
}

//==============================================================================
TEST (EffectSlotNode, FilterAnswersAtAndAroundItsCutoffThroughTheNode)
{
    constexpr double sr = 48000.0;
    // A cutoff knob of 0.5 maps to 85 times the square root of 180, about 1140 Hz.
    const auto fc = 85.0 * std::pow (180.0, 0.5);
    for (const auto ratio : { 0.5, 1.0, 2.0 })
    {
        auto rig = makeRig (fxDesc ("filter").withParam ("cutoff", 0.5f).withParam ("reso", 0.0f).withParam ("drive", 0.0f)
                                .with ([] (ModuleDesc& d) { d.mode = "highpass"; }));
        // The tiny amplitude keeps the filter in its linear range, where a plain frequency
        // response can describe it.
        rig.setInput (input::sine (fc * ratio, 0.001f));
        // The first quarter second is thrown away so that the measurement sees the settled
        // response and not the onset.
        rig.render (0.25);
        const auto r = rig.render (0.5);
        // The tangents account for the frequency warping of a bilinear digital filter. At the
        // cutoff w is 1, and the second-order high-pass with a Q of 0.707 answers with 0.707.
        const auto w = std::tan (kPi * fc * ratio / sr) / std::tan (kPi * fc / sr);
        const auto expected = std::abs (-w * w / std::complex<double> (1.0 - w * w, w / 0.707));
        EXPECT_NEAR (toneAmplitude (r.left(), fc * ratio, sr) / 0.001, expected, 0.02 * expected) << ratio;
    }
}

TEST (EffectSlotNode, EchoRepeatsAtItsTimeThroughTheNode)
{
    auto rig = makeRig (fxDesc ("echo").withParam ("time", 0.2f).withParam ("feedback", 0.5f).withParam ("wobble", 0.0f));
    rig.setInput (input::impulse (0));
    const auto r = rig.render (0.5);
    std::int64_t at = -1;
    // The search starts at sample 100 to step over the dry impulse at 0, and stops at the first
    // sample above the threshold.
    for (std::size_t i = 100; i < r.left().size() && at < 0; ++i)
        if (std::abs (r.left()[i]) > 0.1f)
            at = static_cast<std::int64_t> (i);
    // A time of 0.2 means 0.07 + 0.17 = 0.24 s, so the first repeat is due at sample 11520, give
    // or take one.
    EXPECT_NEAR (static_cast<double> (at), (0.07 + 0.85 * 0.2) * 48000.0, 1.0);
}

TEST (EffectSlotNode, CombRingsAtTheChordNoteThroughTheNode)
{
    auto rig = makeRig (fxDesc ("comb").withParam ("tune", 0.4f).withParam ("mix", 1.0f));
    ChordState chord;
    chord.rootNote = 57;
    chord.intervals = { 0, 3, 7 };
    rig.context().setChord (chord);
    rig.setInput (input::impulse (0));
    const auto r = rig.render (0.2);
    // Root 57 plus 3 plus 12 is note 72, about 523 Hz, or a period of 91.7 samples.
    const auto period = 48000.0 / (440.0 * std::pow (2.0, (57 + 3 + 12 - 69) / 12.0));   // minor third, up an octave
    // The range from 0.6 to 1.6 periods leaves out half and double the period, where a periodic
    // signal could match as well.
    const auto found = fx::test::strongestPeriod (r.left(), 0, 2000, static_cast<int> (0.6 * period),
                                                  static_cast<int> (1.6 * period));
    EXPECT_NEAR (found, period, 0.01 * period + 1.0);
}

TEST (EffectSlotNode, ChorusSwingsItsDelayByTheDepthThroughTheNode)
{
    constexpr double slope = 1.0e-5;
    auto rig = makeRig (fxDesc ("chorus").withParam ("depth", 0.5f).withParam ("spread", 0.0f).withParam ("mix", 1.0f));
    // The input is a ramp, so each output value tells which input moment it came from. Two seconds
    // at this slope stay below 0.96.
    rig.setInput ([] (float* dest, int, std::int64_t start, int n, double) {
        for (int i = 0; i < n; ++i)
            dest[i] = static_cast<float> (static_cast<double> (start + i) * slope);
    });
    const auto r = rig.render (2.0);
    double shortest = 1.0e9, longest = 0.0;
    // The first 0.1 s is skipped because the delay line is still filling and the ramp cannot be
    // read back from it.
    for (std::size_t i = 4800; i < r.left().size(); ++i)
    {
        // The current position minus the position encoded in the output is the delay in samples.
        const auto delay = static_cast<double> (i) - r.left()[i] / slope;
        shortest = std::min (shortest, delay);
        longest = std::max (longest, delay);
    }
    // Half depth swings 148.8 samples either way around a centre of 768, so the delay runs from
    // about 619 to 917.
    const auto swing = 0.5 * 0.0062 * 48000.0;
    EXPECT_NEAR (longest - shortest, 2.0 * swing, 0.5);
    EXPECT_NEAR (0.5 * (longest + shortest), 0.016 * 48000.0, 0.5);
}

TEST (EffectSlotNode, ShimmerSoundsTheOctaveAboveThroughTheNode)
{
    auto rig = makeRig (fxDesc ("shimmer").withParam ("shimmer", 0.0f).withParam ("scatter", 0.0f)
                            .withParam ("tone", 1.0f).withParam ("mix", 1.0f));
    rig.setInput (input::sine (330.0, 0.3f));
    rig.render (0.5);
    const auto r = rig.render (1.5);
    // The fully wet tone at 330 Hz has to come out strongest at 660 Hz; partials below 100 Hz are
    // left out of the search.
    EXPECT_NEAR (r.strongestPartialHz (0, 100.0), 660.0, 25.0);   // within the grains' sidebands
}

TEST (EffectSlotNode, APrepareSilencesTheFilter)
{
    // A resonant low-pass rings for a while after its input stops; after a prepare it must not.
    auto rig = makeRig (fxDesc ("filter").withParam ("cutoff", 0.3f).withParam ("reso", 1.0f));
    rig.setInput (input::sine (300.0, 0.5f));
    rig.render (0.1);
    // The prepare repeats the same rate and block size, so the silence has to come from clearing
    // the state and not from a changed setting.
    rig.prepare (48000.0, 512);
    rig.setInput (input::silence());
    EXPECT_EQ (rig.render (0.05).peak(), 0.0f);
}

TEST (EffectSlotNode, ShimmerReadsInsideItsLinesAtAnyRate)
{
    for (const auto rate : { 500.0, 1001.0, 768000.0 })
    {
        auto rig = makeRig (fxDesc ("shimmer").withParam ("scatter", 1.0f).withParam ("mix", 1.0f), rate, 256);
        rig.setInput (input::noise (0.5f, 3));
        // The bound of 4 on an input of 0.5 leaves room for the effect's own gain, while values
        // read from outside the lines would be likely to exceed it or not be finite.
        EXPECT_TRUE (rig.renderSamples (rate < 1000.0 ? 4096 : 16384).isClean (4.0f)) << rate;
    }
}

//==============================================================================
TEST (EffectSlotNode, AMutedNodePassesItsInputAndPublishesItsEnergy)
{
    // The gain of 0.5 is there to show that a muted node skips its output gain as well as its
    // effect.
    auto rig = makeRig (fxDesc ("echo").withMuted().withOutputGain (0.5f));
    rig.setInput (input::sine (440.0, 0.5f));
    const auto r = rig.render (0.2);
    std::vector<float> in (r.left().size());
    input::sine (440.0, 0.5f) (in.data(), 0, 0, static_cast<int> (in.size()), 48000.0);
    EXPECT_EQ (r.left(), in);
    EXPECT_EQ (r.right(), in);

    // Energy of the last block, by the base's formula: 64 points, mean |mid| times 2.5.
    const auto n = r.blockSizes.back();
    // Finds where the last block began, since the published energy describes that block alone.
    const auto blockStart = r.left().size() - static_cast<std::size_t> (n);
    double sum = 0.0;
    // The stride is the block length over 64, at least 1, so 384 samples are read every 6. A block
    // shorter than 64 repeats its last sample, because the index is held at n - 1. Both channels
    // carry the same input, so the mid equals either one.
    for (int j = 0; j < 64; ++j)
        sum += std::abs (in[blockStart + static_cast<std::size_t> (std::min (j * std::max (n / 64, 1), n - 1))]);
    EXPECT_NEAR (r.energy.back(), std::min (sum / 64.0 * 2.5, 1.0), 1.0e-5);
}

TEST (EffectSlotNode, ABypassedFilterAndTheFrameAroundAnyAlgorithmLeaveTheAudioUntouched)
{
    // Renders noise and compares it with the same noise generated again from the same seed; any
    // gain or rounding in the node's frame would break the equality.
    const auto unchanged = [] (NodeRig& rig) {
        rig.setInput (input::noise (0.8f, 5));
        const auto r = rig.render (0.1);
        std::vector<float> in (r.left().size());
        input::noise (0.8f, 5) (in.data(), 0, 0, static_cast<int> (in.size()), 48000.0);
        return r.left() == in;
    };

    auto bypassed = makeRig (fxDesc ("filter").withParam ("mix", 0.0f));
    EXPECT_TRUE (unchanged (bypassed));
    for (const auto& info : fx::kFxAlgorithms)
    {
        // With the effect replaced by one that does nothing, what remains is the node's own
        // handling around it, tried under every algorithm's index.
        auto rig = makeRig (fxDesc (info.name));
        useStandIn (rig, info.name, identity);
        EXPECT_TRUE (unchanged (rig)) << info.name;
    }
}

TEST (EffectSlotNode, OutputGainGlidesWithATimeConstantOfTwoHundredFiftySamples)
{
    auto rig = makeRig (fxDesc ("space").withOutputGain (1.35f));
    useStandIn (rig, "space", identity);
    rig.setInput (input::constant (1.0f));
    const auto r = rig.render (0.05);
    // Each sample closes 0.004 of the remaining distance to the target, so the first is 1 + 0.35 *
    // 0.004 = 1.0014.
    EXPECT_NEAR (r.left()[0], 1.0014f, 1.0e-6f);
    // After 1000 steps, four time constants, about 1.8 % of the distance is left and the gain is
    // near 1.344.
    EXPECT_NEAR (r.left()[999], 1.35f - 0.35f * std::pow (0.996f, 1000.0f), 1.0e-4f);
}

TEST (EffectSlotNode, ANonFiniteInputSampleBecomesSilenceWithoutPoisoningTheLines)
{
    // Full feedback is the hardest case: a bad value that got into the line would keep coming back
    // for the rest of the render.
    auto rig = makeRig (fxDesc ("echo").withParam ("feedback", 1.0f));
    rig.setInput ([] (float* dest, int channel, std::int64_t start, int n, double) {
        for (int i = 0; i < n; ++i)
        {
            const auto at = start + i;
            // The left channel gets a NaN and the right an infinity at the same sample, so both
            // kinds are covered.
            dest[i] = at == 100 ? (channel == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity())
                                : 0.3f * static_cast<float> (std::sin (0.05 * static_cast<double> (at)));
        }
    });
    const auto r = rig.render (3.0);
    EXPECT_TRUE (r.isClean (8.0f));
    auto dry = makeRig (fxDesc ("space"));
    useStandIn (dry, "space", identity);
    dry.setInput ([] (float* dest, int, std::int64_t start, int n, double) {
        for (int i = 0; i < n; ++i)
            dest[i] = start + i == 10 ? std::numeric_limits<float>::quiet_NaN() : 0.5f;
    });
    const auto d = dry.render (0.01);
    EXPECT_EQ (d.left()[10], 0.0f);
    EXPECT_EQ (d.left()[11], 0.5f);
}

//==============================================================================
// Switching, heard on a steady tone. The tone itself moves at most 2 pi f / sr = 3.3 % of its
// amplitude per sample; the algorithms' own sharpest steps (a delay tap's first echo, the
// shimmer's grains) stay near a third of it. A step of half the amplitude within one sample is a
// click: an unfaded switch makes one of about the full amplitude.
constexpr double kToneHz = 250.0;                 // 192 samples a period at 48 kHz
constexpr float kToneAmplitude = 0.25f;
constexpr float kClickStep = 0.5f * kToneAmplitude;

// For a fixed pattern, prepared is also the size of the blocks rendered; for the random one it is
// only the size the rig was built with.
struct BlockPattern { const char* name; int prepared; bool random; };
constexpr BlockPattern kBlockPatterns[] { { "short", 32, false }, { "long", 4096, false }, { "random", 1024, true } };

Render renderPattern (NodeRig& rig, const BlockPattern& pattern, std::int64_t numSamples, std::uint32_t seed)
{
    return pattern.random ? rig.renderRandomBlocks (numSamples, seed) : rig.renderSamples (numSamples);
}

/** The largest step within next, or from previous's last sample into it. */
float largestStep (const Render& previous, const Render& next)
{
    auto most = next.largestJump().size;
    // A click can fall exactly between two renders, so the last sample of one is compared with the
    // first of the next in both channels.
    for (std::size_t ch = 0; ch < 2; ++ch)
        most = std::max (most, std::abs (next.channels[ch].front() - previous.channels[ch].back()));
    return most;
}

// This is sample 28848, where the sine stands at its peak. Swapping in the inverted signal there
// would step from 0.25 to -0.25, far over the limit of 0.125.
constexpr std::int64_t kAtTonePeak = 150 * 192 + 48;   // 0.6 s and a quarter period

// The stand-in in place of degrade flips the polarity: the hardest switch there is.
TEST (EffectSlotNode, SwitchesBetweenEveryPairWithoutAClickAtAnyBlockSize)
{
    const std::string_view kinds[] { "filter", "echo", "shimmer", "comb", "chorus", "degrade" };
    // The seed goes up with every render, so the random pattern splits each pair of algorithms at
    // different places.
    std::uint32_t seed = 11;
    for (const auto& pattern : kBlockPatterns)
        for (const auto from : kinds)
            for (const auto to : kinds)
            {
                if (from == to)
                    continue;
                auto rig = makeRig (fxDesc (from), 48000.0, pattern.prepared);
                // Set for every pair, though it is heard only when degrade is the algorithm being
                // left or entered.
                useStandIn (rig, "degrade", invert);
                rig.setInput (input::sine (kToneHz, kToneAmplitude));
                const auto before = renderPattern (rig, pattern, kAtTonePeak, ++seed);
                rig.sync (fxDesc (to));
                // 21600 samples are 450 ms. Even with each fade rounded up to whole blocks of
                // 4096, the fade-out of 5335 and the fade-in of 8705 samples take two and three
                // blocks, 20480 samples, and still fit.
                const auto during = renderPattern (rig, pattern, 21600, ++seed);   // the switch takes 292.5 ms
                auto& node = rig.node<EffectSlotNode>();
                // Checking the phase and the type as well keeps a switch that never started from
                // passing as one without a click.
                EXPECT_EQ (node.switchPhase(), fx::AlgorithmSwitch::Phase::idle) << pattern.name << " " << from << " to " << to;
                EXPECT_EQ (node.activeType(), fx::fxTypeIndex (to)) << pattern.name << " " << from << " to " << to;
                EXPECT_LT (largestStep (before, during), kClickStep) << pattern.name << " " << from << " to " << to;
            }
}

TEST (EffectSlotNode, AnUnfadedSwitchBreaksTheClickLimit)
{
    auto rig = makeRig (fxDesc ("filter"));
    useStandIn (rig, "degrade", invert);
    // A transition time of zero makes the node take the new algorithm at once.
    rig.context().transitionMs.store (0.0f);
    rig.setInput (input::sine (kToneHz, kToneAmplitude));
    const auto before = rig.renderSamples (kAtTonePeak);
    rig.sync (fxDesc ("degrade"));
    EXPECT_GT (largestStep (before, rig.renderSamples (4800)), kClickStep);
}

TEST (EffectSlotNode, ASwitchCompletesInBlocksLongerThanPrepared)
{
    auto rig = makeRig (fxDesc ("echo"), 48000.0, 8192);
    // Preparing the node again behind the rig's back leaves it expecting 512 samples while the rig
    // goes on sending 8192, so the fade has to work through each block in smaller pieces.
    rig.node<EffectSlotNode>().prepareToPlay (48000.0, 512);   // dry copies of 1024 samples
    rig.setInput (input::sine (kToneHz, kToneAmplitude));
    const auto before = rig.renderSamples (kAtTonePeak);
    rig.sync (fxDesc ("comb"));
    const auto during = rig.renderSamples (3 * 8192);
    auto& node = rig.node<EffectSlotNode>();
    EXPECT_EQ (node.switchPhase(), fx::AlgorithmSwitch::Phase::idle);
    EXPECT_EQ (node.activeType(), indexOf<fx::CombFx>);
    EXPECT_LT (largestStep (before, during), kClickStep);
}

TEST (EffectSlotNode, ARequestArrivingDuringTheFadeInTurnsRoundWithoutAClick)
{
    auto rig = makeRig (fxDesc ("filter"), 48000.0, 256);
    rig.setInput (input::sine (kToneHz, kToneAmplitude));
    const auto first = rig.renderSamples (kAtTonePeak);
    rig.sync (fxDesc ("comb"));
    // 0.15 s is 7200 samples, of which the fade-out uses about 5336; the request for the shimmer
    // therefore meets the comb roughly 1860 samples into its fade-in.
    const auto during = rig.render (0.15);            // fade-out 111 ms, then part of the fade-in
    // An assertion, because the rest of the test means nothing unless the second request really
    // lands in the fade-in.
    ASSERT_EQ (rig.node<EffectSlotNode>().switchPhase(), fx::AlgorithmSwitch::Phase::fadingIn);
    rig.sync (fxDesc ("shimmer"));
    const auto rest = rig.render (0.6);
    EXPECT_EQ (rig.node<EffectSlotNode>().switchPhase(), fx::AlgorithmSwitch::Phase::idle);
    EXPECT_EQ (rig.node<EffectSlotNode>().activeType(), indexOf<fx::ShimmerFx>);
    // The two comparisons cover both requests: the first spans the start of the fade-out, the
    // second the moment of turning round.
    EXPECT_LT (largestStep (first, during), kClickStep);
    EXPECT_LT (largestStep (during, rest), kClickStep);
}

TEST (EffectSlotNode, FirstBlockAfterAPrepareAndZeroTransitionTimeSwitchAtOnce)
{
    auto rig = makeRig (fxDesc ("echo"));
    rig.setInput (input::sine (kToneHz, kToneAmplitude));
    rig.render (0.1);
    rig.sync (fxDesc ("comb"));
    // The prepare comes between the request and the next block, so the comb counts as a first
    // request and is taken without a fade.
    rig.prepare (48000.0, 512);
    // 10 ms are far too short for a faded switch of 292.5 ms, so an idle phase here shows that no
    // fade took place.
    rig.render (0.01);
    EXPECT_EQ (rig.node<EffectSlotNode>().switchPhase(), fx::AlgorithmSwitch::Phase::idle);
    EXPECT_EQ (rig.node<EffectSlotNode>().activeType(), indexOf<fx::CombFx>);

    // Half a millisecond is above zero but still short enough to be treated as no transition at
    // all.
    rig.context().transitionMs.store (0.5f);
    rig.sync (fxDesc ("chorus"));
    rig.render (0.01);
    EXPECT_EQ (rig.node<EffectSlotNode>().activeType(), indexOf<fx::ChorusFx>);
}

TEST (EffectSlotNode, SubModeChangesOfTheDuckCurveFadeButFilterModesDoNot)
{
    auto rig = makeRig (fxDesc ("duck").with ([] (ModuleDesc& d) { d.duckCurve = "wave"; }));
    // The node has to render once to make the wave curve active; without this the chop would be
    // its first request and would not fade.
    rig.render (0.05);
    rig.sync (fxDesc ("duck").with ([] (ModuleDesc& d) { d.duckCurve = "chop"; }));
    // 480 samples reach only into the fade-out, which lasts about 5335, so the phase is caught
    // before it moves on.
    rig.render (0.01);
    EXPECT_EQ (rig.node<EffectSlotNode>().switchPhase(), fx::AlgorithmSwitch::Phase::fadingOut);

    // The filter goes through the same steps, but its mode change has to leave the switch idle,
    // since the filter handles the change itself.
    auto filter = makeRig (fxDesc ("filter"));
    filter.render (0.05);
    filter.sync (fxDesc ("filter").with ([] (ModuleDesc& d) { d.mode = "highpass"; }));
    filter.render (0.01);
    EXPECT_EQ (filter.node<EffectSlotNode>().switchPhase(), fx::AlgorithmSwitch::Phase::idle);
}

//==============================================================================
// One case per algorithm and rate, so the sweeps run side by side.
class EffectSlotSweep : public ::testing::TestWithParam<std::tuple<double, std::size_t>> {};

// Sweeps all of an algorithm's knobs in every sub-mode at one rate and checks that the output
// stays finite and below a peak limit. The knob keys and sub-mode names come from the table row,
// so a new algorithm is covered as soon as it is in the table.
TEST_P (EffectSlotSweep, StaysFiniteAndBoundedInEveryMode)
{
    const auto [rate, type] = GetParam();
    const auto& info = fx::kFxAlgorithms[type];
    std::vector<std::string> keys;
    for (int slot = 0; slot < info.numParams; ++slot)
        keys.emplace_back (info.params[static_cast<std::size_t> (slot)].key);
    // The default sub-mode, then every named one.
    std::vector<std::string_view> modes { "" };
    // Algorithms without a text field for their sub-mode keep the single empty entry and are swept
    // once.
    if (info.subModeField != nullptr)
        for (const auto m : info.subModeNames)
            if (! m.empty())
                modes.push_back (m);
    SweepOptions options;
    options.sampleRate = rate;
    options.trials = 8;
    options.seconds = 0.3;
    // Full-scale noise into the comb's loop (feedback 0.9) or the filter's resonance
    // (Q 9.7 on a tanh-bounded signal) rings up about tenfold.
    options.maxPeak = 16.0f;
    for (const auto mode : modes)
    {
        const auto desc = fxDesc (info.name).with ([&info = info, mode = mode] (ModuleDesc& d)
        {
            // The table holds a pointer to the descriptor member this algorithm reads, so one
            // assignment serves mode, degradeMode, fxSubMode and the rest.
            if (info.subModeField != nullptr)
                d.*info.subModeField = juce::String (std::string (mode));
        });
        EXPECT_TRUE (parameterSweep (factoryFor<EffectSlotNode>(), desc, keys, options)) << info.name << " " << mode << " at " << rate;
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must differ;
// casting the rate gives forms such as filter_48000.
std::string sweepName (const ::testing::TestParamInfo<EffectSlotSweep::ParamType>& info)
{
    return std::string (fx::kFxAlgorithms[std::get<1> (info.param)].name) + "_" + std::to_string ((int) std::get<0> (info.param));
}

INSTANTIATE_TEST_SUITE_P (AlgorithmsAndRates, EffectSlotSweep,
                          ::testing::Combine (::testing::Values (22050.0, 48000.0, 192000.0),
                                              ::testing::Range (std::size_t (0), fx::kFxAlgorithms.size())),
                          sweepName);

//==============================================================================
// An algorithm's memory is made when the node first runs it. Switching from one algorithm to the
// next hands on what the shared lines hold (echo's to chorus, crystals' to bloom); a second prepare
// clears them. A node that held every algorithm's memory from the start sounds the same.
TEST (EffectSlotNode, MemoryMadeWhenAnAlgorithmIsFirstChosenChangesNoBit)
{
    const auto factory = [] (bool everyAlgorithmAtOnce) {
        // Both rigs pass the same constructor arguments, so the only difference between them is
        // when the algorithms' memory is made.
        auto f = factoryFor<EffectSlotNode> (juce::String ("echo"), std::uint64_t (11));
        if (everyAlgorithmAtOnce)
            f.setUp = [] (juce::AudioProcessor& p) { static_cast<EffectSlotNode&> (p).makeEveryAlgorithmReady(); };
        return f;
    };
    NodeRig lazy (factory (false), fxDesc ("echo"), 44100.0, 300);
    NodeRig full (factory (true), fxDesc ("echo"), 44100.0, 300);

    // The fixed start puts algorithms that share lines close together; the loop below adds the
    // remaining rows in table order.
    std::vector<std::string_view> order { "echo", "space", "chorus", "crystals", "stutter", "bloom", "shimmer", "autopan" };
    for (const auto& row : fx::kFxAlgorithms)
        if (std::find (order.begin(), order.end(), row.name) == order.end())
            order.push_back (row.name);
    // Echo comes round again at the end, now with memory that was made long before and used in
    // between.
    order.push_back ("echo");

    int step = 0;
    for (auto* rig : { &lazy, &full })
        rig->setInput (input::noise (0.4f, 5));
    for (const auto name : order)
    {
        // The second prepare comes at the twelfth step, with a new rate and block size, when the
        // first rig has made memory for some algorithms and perhaps not for others.
        if (++step == 12)
            for (auto* rig : { &lazy, &full })
                rig->prepare (48000.0, 256);
        const auto desc = fxDesc (name).with ([] (ModuleDesc& d) { d.reverbMode = "plate"; d.fxSubMode = "fifth"; });
        lazy.sync (desc);
        full.sync (desc);
        // 0.35 s is longer than the switch's 292.5 ms, so each algorithm is heard on its own
        // before the next request.
        const auto a = lazy.render (0.35), b = full.render (0.35);
        ASSERT_EQ (a.left(), b.left()) << name;
        ASSERT_EQ (a.right(), b.right()) << name;
    }
}

TEST (EffectSlotNode, ANodeHoldsNoMemoryOfAlgorithmsItHasNotRun)
{
    if (! allocationHookActive())
        GTEST_SKIP() << "the sanitizer keeps its own account of the heap";
    // Every algorithm's lines and tanks come to about 6 MB at 48 kHz; a filter needs none of them.
    const auto heapInUse = [] { const auto m = ::mallinfo2(); return (std::int64_t) (m.uordblks + m.hblkhd); };
    SharedMusicalContext context;
    std::vector<std::unique_ptr<EffectSlotNode>> nodes;
    const auto before = heapInUse();
    // Sixteen nodes are kept alive until the measurement, so the average evens out small
    // allocations such as the vector's own growth.
    for (int i = 0; i < 16; ++i)
        nodes.push_back (std::make_unique<EffectSlotNode> (context, "filter", std::uint64_t (1)));
    // The limit of 256 KiB a node is far below the 6 MB that every algorithm's memory would take.
    EXPECT_LT ((heapInUse() - before) / 16, 256 * 1024);
}

TEST (EffectSlotNode, NeverTouchesTheHeapWhileRenderingSwitchingOrAfterASecondPrepare)
{
    auto rig = makeRig (fxDesc ("filter"), 44100.0, 300);
    rig.setInput (input::noise (0.5f, 2));
    rig.prepare (96000.0, 700);                       // graphs may prepare twice
    // Every algorithm in turn, ending where it started.
    for (std::size_t i = 1; i <= fx::kFxAlgorithms.size(); ++i)
    {
        rig.sync (fxDesc (fx::kFxAlgorithms[i % fx::kFxAlgorithms.size()].name).with ([] (ModuleDesc& d) { d.mode = "peaking"; }));
        // 20000 samples at 96 kHz are about 208 ms, less than a full switch, so the next request
        // can arrive during a fade-in and the turning round is covered as well.
        rig.renderRandomBlocks (20000, 4);
    }
    // The count has to be zero over the whole run, including the blocks in which an algorithm is
    // chosen for the first time.
    EXPECT_EQ (rig.heapEventsSoFar(), 0u);
}

} // namespace
} // namespace pelun::sulvo::test
