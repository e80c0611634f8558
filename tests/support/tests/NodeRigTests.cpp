// The node rig itself: its metrics on known signals, and that its checks catch the faults they
// are there for.
#include "node/GraphNodeProcessor.h"
#include "support/AllocationHook.h"
#include "support/NodeRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelun::sulvo
{
namespace
{
using namespace test;

/** Passes its input, or a scripted fault, to its output; echoes MIDI. */
class ProbeNode final : public GraphNodeProcessor
{
public:
    // The description's type text picks the fault in syncFromDesc; a type that matches no fault,
    // such as "probe", gives none and the node passes its input through.
    enum class Fault { none, perBlockGain, allocates, nanOnKnob };

    // Input and output are both stereo and share one buffer in processBlock, so leaving the buffer
    // alone is enough to pass audio and MIDI on.
    explicit ProbeNode (SharedMusicalContext& ctx)
        : GraphNodeProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                                 .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          context (ctx) {}

    void syncFromDesc (const ModuleDesc& desc, bool)
    {
        // A description without the knob resets it to 0.5, also when an earlier sync had set
        // another value.
        knob = desc.params.count ("knob") > 0 ? desc.params.at ("knob") : 0.5f;
        fault = desc.type == "perblock" ? Fault::perBlockGain
              : desc.type == "alloc"    ? Fault::allocates
              : desc.type == "nan"      ? Fault::nanOnKnob : Fault::none;
    }

    void prepareToPlay (double, int) override { ++prepares; }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        ++blocks;
        seenBeat = context.blockStartBeat.load();
        // The gain of a sample depends on its place in the block: sample 100 gets 100/512 = 0.2 in
        // a block of 512, but 100/128 = 0.78 in a block of 128.
        if (fault == Fault::perBlockGain)
            buffer.applyGainRamp (0, buffer.getNumSamples(), 0.0f, 1.0f);   // a ramp per block: chunk-dependent
        // Allocates on every block, and from the second block on also frees the value it replaces.
        if (fault == Fault::allocates)
            kept = std::make_unique<float> (1.0f);
        // The default knob of 0.5 stays clean; only a setting close to 1 brings the fault out.
        if (fault == Fault::nanOnKnob && knob > 0.99f)
            buffer.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
    }

    const juce::String getName() const override { return "Probe"; }
    bool producesMidi() const override { return true; }

    SharedMusicalContext& context;
    float knob = 0.5f;
    Fault fault = Fault::none;
    int prepares = 0, blocks = 0;
    // No block that starts at beat 0 or later can leave this value, so it shows that none has run
    // yet.
    double seenBeat = -1.0;
    std::unique_ptr<float> kept;
};

//==============================================================================
TEST (SignalMetrics, MeasureKnownSignals)
{
    NodeRig rig (factoryFor<ProbeNode>(), makeDesc ("probe"), 48000.0, 512);
    rig.setInput (input::sine (1000.0, 0.5f));
    const auto r = rig.render (1.0);
    // 48000 is not a multiple of 512 (93.75 blocks), so this also checks that the render ends on
    // the requested sample and not on a whole block.
    EXPECT_EQ (r.numSamples(), 48000);
    EXPECT_NEAR (r.peak(), 0.5f, 1e-4f);
    EXPECT_NEAR (r.rms(), 0.5f / std::sqrt (2.0f), 1e-4f);
    EXPECT_NEAR (r.dc (0), 0.0f, 1e-4f);
    // The largest power of two within 48000 samples is 32768, which puts bins 1.46 Hz apart; the
    // tolerance is less than one bin.
    EXPECT_NEAR (r.strongestPartialHz(), 1000.0, 1.0);
    // 48 samples a cycle, zero crossings on samples: the steepest step is A sin (2 pi f / sr).
    EXPECT_NEAR (r.largestJump().size, 0.5 * std::sin (juce::MathConstants<double>::twoPi * 1000.0 / 48000.0), 1e-5);
    EXPECT_EQ (r.badSamples().total(), 0u);

    // The smallest normal float is about 1.18e-38, so denorm_min and 1.0e-39 both count as
    // subnormal, while plain zero does not.
    std::vector<float> bad { 0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::denorm_min(), 1.0e-39f, 0.3f };
    const auto counts = metrics::badSamples (bad);
    EXPECT_EQ (counts.nan, 1u);
    EXPECT_EQ (counts.inf, 1u);
    EXPECT_EQ (counts.subnormal, 2u);
    // The steps are 0.1, 0.8 and 0.1; the index names the sample the largest step arrives at, not
    // the one it leaves.
    EXPECT_EQ (metrics::largestJump ({ 0.0f, 0.1f, 0.9f, 0.8f }).index, 2);
}

TEST (SignalMetrics, OnsetAndPartialsOfAScriptedImpulseAndChord)
{
    // With blocks of 64 the impulse falls 40 samples into the sixteenth block, so the onset has to
    // be counted from the start of the render.
    NodeRig rig (factoryFor<ProbeNode>(), makeDesc ("probe"), 44100.0, 64);
    rig.setInput (input::impulse (1000, 0.8f));
    const auto r = rig.render (0.1);
    EXPECT_EQ (r.onsetSample(), 1000);
    EXPECT_NEAR (r.onsetSeconds(), 1000.0 / 44100.0, 1e-9);

    // A power of two, so the transform covers the whole chord, with bins 0.73 Hz apart. The
    // falling amplitudes 0.6, 0.3 and 0.1 fix the order in which the partials must come back.
    std::vector<float> chord (65536);
    for (std::size_t i = 0; i < chord.size(); ++i)
        chord[i] = (float) (0.6 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * (double) i / 48000.0)
                            + 0.3 * std::sin (juce::MathConstants<double>::twoPi * 660.0 * (double) i / 48000.0)
                            + 0.1 * std::sin (juce::MathConstants<double>::twoPi * 1500.0 * (double) i / 48000.0));
    const auto partials = metrics::strongestPartialsHz (chord, 48000.0, 3);
    ASSERT_EQ (partials.size(), 3u);
    EXPECT_TRUE (nearlyEqual (partials, { 220.0, 660.0, 1500.0 }, 0.002));

    // 65536 samples in windows of 16384 give four RMS values, so the second one, changed below,
    // exists.
    const auto golden = summarise (chord, 48000.0, 16384, 4, 3);
    auto drifted = golden;
    // A drift of 1 % in one window lies inside the 2 % tolerance and outside the 0.1 % one.
    drifted.windowRms[1] *= 1.01;
    EXPECT_TRUE (golden.matches (drifted, 0.02));
    EXPECT_FALSE (golden.matches (drifted, 0.001));
}

TEST (NodeRig, DeliversScriptedMidiAtItsSampleAcrossBlocks)
{
    // In blocks of 100, sample 250 is offset 50 of the third block and 399 is the last sample of
    // the fourth, so block offsets must be turned back into render positions.
    NodeRig rig (factoryFor<ProbeNode>(), makeDesc ("probe"), 48000.0, 100);
    rig.noteOn (60, 0.5f, 0);
    rig.noteOn (64, 1.0f, 250, 2);
    rig.noteOff (60, 399);
    // Scripted last but due second: the result is expected in order of sample, not of scripting.
    rig.addMidi (juce::MidiMessage::controllerEvent (1, 7, 99), 120);
    const auto r = rig.render (0.01);
    ASSERT_EQ (r.midi.size(), 4u);
    EXPECT_EQ (r.midi[0].sample, 0);
    EXPECT_EQ (r.midi[1].sample, 120);
    EXPECT_TRUE (r.midi[1].message.isController());
    EXPECT_EQ (r.midi[2].sample, 250);
    EXPECT_EQ (r.midi[2].message.getChannel(), 2);
    EXPECT_EQ (r.noteOffs().size(), 1u);
    EXPECT_EQ (r.noteOffs()[0].sample, 399);
    EXPECT_EQ (r.noteOns().size(), 2u);
}

TEST (NodeRig, SyncsPreparesAndRunsTheTransport)
{
    NodeRig rig (factoryFor<ProbeNode>(), makeDesc ("probe").withParam ("knob", 0.25f), 48000.0, 480);
    // The reference is used across sync and prepare below, which must therefore keep this node and
    // not build a new one.
    auto& node = rig.node<ProbeNode>();
    EXPECT_EQ (node.knob, 0.25f);
    EXPECT_EQ (node.prepares, 1);
    rig.sync (makeDesc ("probe").withParam ("knob", 0.75f));
    EXPECT_EQ (node.knob, 0.75f);

    rig.startTransport (120.0);   // 480 samples at 48 kHz = 0.02 beats
    rig.watch ("beat", [&] { return (float) node.seenBeat; });
    const auto r = rig.renderSamples (480 * 3);
    // The first expected beat is 0, where a relative tolerance allows nothing; the absolute floor
    // of 1e-6 covers it.
    EXPECT_TRUE (nearlyEqual ({ r.probes.at ("beat").begin(), r.probes.at ("beat").end() }, { 0.0, 0.02, 0.04 }, 1e-5));
    EXPECT_TRUE (rig.context().playing.load());
    rig.prepare (96000.0, 256);
    EXPECT_EQ (node.prepares, 2);
    // A request above the prepared maximum of 256 is cut to it, and the 44 samples left over do
    // not become a block of their own.
    EXPECT_EQ (rig.renderBlocks ({ 10, 300, 7 }).blockSizes, (std::vector<int> { 10, 256, 7 }));
}

TEST (NodeRig, ChunkingCheckPassesASampleAccurateNodeAndCatchesABlockDependentOne)
{
    NodeRig good (factoryFor<ProbeNode>(), makeDesc ("probe"));
    good.setInput (input::noise (0.5f, 3));
    good.noteOn (61, 0.7f, 777);
    EXPECT_TRUE (good.chunkingMatches (0.1));

    NodeRig bad (factoryFor<ProbeNode>(), makeDesc ("perblock"));
    // The input must not be silent: a gain ramp over zeros gives zeros for any block size and
    // would hide the fault.
    bad.setInput (input::constant (0.5f));
    EXPECT_FALSE (bad.chunkingMatches (0.1));
}

TEST (NodeRig, AllocationHookCatchesHeapUseInProcessBlock)
{
    if (! allocationHookActive())
        GTEST_SKIP() << "the sanitizer owns operator new";
    NodeRig rig (factoryFor<ProbeNode>(), makeDesc ("alloc"));
    // Heap events are still counted with the check off, and the test reads that count itself.
    rig.setAllocationCheck (false);
    const auto r = rig.renderSamples (512 * 4);
    // One allocation for each of four blocks of 512 is the least; the frees of replaced values may
    // add to it.
    EXPECT_GE (r.heapEvents, 4u);
    EXPECT_FALSE (r.isClean (1.0f));
}

TEST (NodeRig, ParameterSweepFindsTheKnobSettingThatBreaksANode)
{
    struct Info { std::string_view key; float def; };
    const std::array<Info, 2> table {{ { "knob", 0.5f }, { "other", 0.1f } }};
    SweepOptions quick;
    quick.trials = 3;
    quick.seconds = 0.02;
    EXPECT_TRUE (parameterSweep (factoryFor<ProbeNode>(), makeDesc ("probe"), table, quick));
    // Neither default reaches 0.99, so the sweep can fail here only by trying the knob near its
    // top, even with three trials.
    EXPECT_FALSE (parameterSweep (factoryFor<ProbeNode>(), makeDesc ("nan"), table, quick));
}

} // namespace
} // namespace pelun::sulvo
