// The audio input's envelope steps left to the master rendered after it and run beside its limiter:
// through the render sequence, the chain must sound, bit for bit, as the two nodes rendered one
// after the other, each with its own follower.
#include "dsp/simd/Dispatch.h"
#include "modules/master/MasterOutputNode.h"
#include "graph/RenderSequence.h"
#include "modules/audioin/AudioInputNode.h"
#include "support/NodeRig.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace pelun::sulvo
{
namespace
{
using IO = GraphIONode::Kind;

constexpr double kPairRate = 48000.0;
constexpr int kPairMaxBlock = 1024;

/** Loud noise, a fade through the gate's threshold, silence, quiet noise, full scale with bad
    samples: the gate opens and closes, the limiter works and rests. */
float chainInput (int channel, std::int64_t n)
{
    const float noise = (float) (((n * 7919 + channel * 104729) % 2001) - 1000) / 1000.0f;
    switch ((n / 6000) % 5)
    {
        case 0:  return 0.5f * noise;
        case 1:  return 0.5f * noise * (float) std::exp (-(double) (n % 6000) / 600.0);
        case 2:  return 0.0f;
        case 3:  return 0.01f * noise;
        default: return n % 997 == 13 ? std::numeric_limits<float>::quiet_NaN() : noise;
    }
}

struct ChainNodes
{
    ChainNodes (SharedMusicalContext& context, const ModuleDesc& inputDesc)
        : input (std::make_unique<AudioInputNode> (context)), master (std::make_unique<MasterOutputNode> (context))
    {
        input->prepareToPlay (kPairRate, kPairMaxBlock);
        master->prepareToPlay (kPairRate, kPairMaxBlock);
        input->syncFromDesc (inputDesc, false);
        master->syncFromDesc (test::makeDesc ("master").withParam ("gain", 0.8f), false);
    }

    std::unique_ptr<AudioInputNode> input;
    std::unique_ptr<MasterOutputNode> master;
};

/** The graph's input into the audio input, that into the master, and the master (or, where
    asked, the audio input as well) to the graph's output, on both channels. */
void wireChain (NodeGraph& graph, ChainNodes& nodes, bool inputAlsoToOutput)
{
    const auto in = graph.addNode (std::make_unique<GraphIONode> (IO::audioInput));
    const auto out = graph.addNode (std::make_unique<GraphIONode> (IO::audioOutput));
    const auto input = graph.addNode (std::move (nodes.input));
    const auto master = graph.addNode (std::move (nodes.master));
    for (int ch = 0; ch < 2; ++ch)
    {
        ASSERT_TRUE (graph.addConnection ({ { in->nodeID, ch }, { input->nodeID, ch } }));
        ASSERT_TRUE (graph.addConnection ({ { input->nodeID, ch }, { master->nodeID, ch } }));
        ASSERT_TRUE (graph.addConnection ({ { (inputAlsoToOutput ? input : master)->nodeID, ch }, { out->nodeID, ch } }));
    }
}

struct PairingCase { float gain, gate, x, y; simd::Build build = simd::Build::wide; };

class FollowerPairing : public ::testing::TestWithParam<PairingCase> {};

TEST_P (FollowerPairing, TheChainSoundsAsItsNodesEachWithItsOwnFollower)
{
    const auto c = GetParam();
    const simd::ScopedBuild build (c.build);
    const auto inputDesc = test::DescBuilder (test::makeDesc ("audioin").withParam ("gain", c.gain).withParam ("gate", c.gate))
                               .withPosition (c.x, c.y);
    SharedMusicalContext sequenceContext, referenceContext;
    ChainNodes inSequence (sequenceContext, inputDesc), alone (referenceContext, inputDesc);
    auto* input = inSequence.input.get();
    auto* master = inSequence.master.get();

    NodeGraph graph;
    wireChain (graph, inSequence, false);
    RenderSequence sequence (graph, kPairMaxBlock);

    // Block lengths up to and past the longest whose steps are left; an act fade in the middle.
    std::mt19937 lengths (11);
    juce::MidiBuffer midi;
    std::int64_t at = 0;
    for (int block = 0; at < 90000; ++block)
    {
        const int n = std::uniform_int_distribution<int> (1, 700) (lengths);
        juce::AudioBuffer<float> viaSequence (2, n), viaNodes (2, n);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                viaSequence.setSample (ch, i, chainInput (ch, at + i));
        viaNodes.makeCopyOf (viaSequence);
        if (block == 60)
            for (auto* m : { master, alone.master.get() })
                m->setActFade (0.3f, 40.0f);

        sequence.process (viaSequence, midi);
        alone.input->processBlock (viaNodes, midi);
        alone.master->processBlock (viaNodes, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (std::bit_cast<std::uint32_t> (viaSequence.getSample (ch, i)),
                           std::bit_cast<std::uint32_t> (viaNodes.getSample (ch, i)))
                    << "channel " << ch << ", frame " << at + i;
        ASSERT_EQ (std::bit_cast<std::uint32_t> (input->envelopeLevel()),
                   std::bit_cast<std::uint32_t> (alone.input->envelopeLevel())) << "after frame " << at + n;
        at += n;
    }
    EXPECT_TRUE (input->deferrableFollower()->laterNodeTakes);   // the sequence paired them
    EXPECT_GT (master->meterL.load(), 0.0f);                      // the comparison heard a signal
}

TEST (FollowerPairingRule, AnInputThatAlsoFeedsAnotherNodeKeepsItsFollower)
{
    SharedMusicalContext context;
    ChainNodes nodes (context, test::makeDesc ("audioin"));
    auto* input = nodes.input.get();
    NodeGraph graph;
    wireChain (graph, nodes, true);
    RenderSequence sequence (graph, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    sequence.process (buffer, midi);
    EXPECT_FALSE (input->deferrableFollower()->laterNodeTakes);
}

INSTANTIATE_TEST_SUITE_P (Settings, FollowerPairing, ::testing::Values (
    PairingCase { 1.0f, 0.14f, 0.0f, 0.0f },    // the effect chain's own: loud, centred
    PairingCase { 1.0f, 0.14f, 0.0f, 0.0f, simd::Build::baseline },
    PairingCase { 0.64f, 0.14f, 0.0f, 0.0f },   // the defaults
    PairingCase { 1.0f, 0.0f, 0.0f, 0.0f },     // a gate that never closes
    PairingCase { 0.3f, 1.0f, 0.0f, 0.0f },     // a gate that is mostly closed
    PairingCase { 1.0f, 0.14f, 0.5f, -0.4f })); // placed off centre: the input keeps its follower

} // namespace
} // namespace pelun::sulvo
