// The engine's construction, host preparation, channel adaptation, chord and patch text.
#include "catalogue/ModuleCatalogue.h"
#include "EngineFixtures.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace pelun::sulvo::test
{
namespace
{
using IO = GraphIONode::Kind;

// Builds fresh engines in each test and reads the result through public getters, the shared
// musical context and SulvoEngineProbe, which exposes the graph nodes, chord and CPU load. The
// tests share no engine, so starting values such as 88 BPM and 48000 Hz can be asserted exactly.
// Where audio content matters, prepareForHost runs before processHostBlock, which reads and
// overwrites the same buffer. The parameterised suites feed tables of host settings and buffer
// shapes through that path, while the last tests check tempo, chord and patch text without
// processing a block.
std::optional<IO> ioType (const SulvoEngine::NodePtr& node)
{
    // The node must not be null, as it is dereferenced here. A processor of another type makes the
    // cast null and the result nullopt, which equals no IO kind, so a misplaced node fails the
    // comparison instead of crashing.
    if (auto* io = dynamic_cast<GraphIONode*> (node->getProcessor()))
        return io->getKind();
    return std::nullopt;
}

TEST (SulvoEngine, StartsAt48kHz512SamplesStoppedAt88Bpm)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    const auto& context = engine.getContext();
    EXPECT_EQ (engine.getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (engine.getCurrentBlockSize(), 512);
    EXPECT_EQ (context.bpm.load(), 88.0);
    EXPECT_FALSE (context.playing.load());
    EXPECT_EQ (context.transportEpoch.load(), 1);
    EXPECT_EQ (context.blockStartBeat.load(), 0.0);
    EXPECT_EQ (engine.getHostPatchStateJson(), juce::String());
    EXPECT_EQ (SulvoEngineProbe (engine).getActiveChord().name, "Dmaj9");
    // Exactly zero because no block has been processed yet.
    EXPECT_EQ (SulvoEngineProbe (engine).getCpuLoad(), 0.0);
}

TEST (SulvoEngine, GraphHoldsOnlyTheFixedNodesInTheirRoles)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    EXPECT_EQ (ioType (SulvoEngineProbe (engine).audioInputNode()), IO::audioInput);
    EXPECT_EQ (ioType (SulvoEngineProbe (engine).audioOutputNode()), IO::audioOutput);
    EXPECT_EQ (ioType (SulvoEngineProbe (engine).midiInputNode()), IO::midiInput);
    EXPECT_EQ (ioType (SulvoEngineProbe (engine).midiOutputNode()), IO::midiOutput);

    std::vector<NodeGraph::NodeID> fixed;
    // Null entries are skipped, so a role the engine leaves unfilled does not count towards the
    // expected size. The four IO nodes cannot be null here, as ioType has already dereferenced
    // them.
    for (const auto* node : { &SulvoEngineProbe (engine).audioInputNode(), &SulvoEngineProbe (engine).audioOutputNode(), &SulvoEngineProbe (engine).midiInputNode(),
                              &SulvoEngineProbe (engine).midiOutputNode(), &SulvoEngineProbe (engine).liveInjectorNode(), &SulvoEngineProbe (engine).harmonyNode() })
        if (*node != nullptr)
            fixed.push_back ((*node)->nodeID);
    for (const auto& node : SulvoEngineProbe (engine).stemRouterNodes())
        if (node != nullptr)
            fixed.push_back (node->nodeID);

    auto& graph = SulvoEngineProbe (engine).getGraph();
    // An equal count together with each listed id being found leaves no room for a further node,
    // as long as the ids are distinct.
    ASSERT_EQ (graph.getNumNodes(), (int) fixed.size());
    for (const auto id : fixed)
        EXPECT_NE (graph.getNodeForId (id), nullptr);
}

TEST (SulvoEngine, OnlyTheEffectWiresItsInputToItsOutput)
{
    for (const bool effect : { false, true })
    {
        SCOPED_TRACE (effect ? "effect" : "instrument");
        SulvoEngine engine (true, effect, builtinModuleTypes());
        auto& graph = SulvoEngineProbe (engine).getGraph();
        const auto in = SulvoEngineProbe (engine).audioInputNode()->nodeID, out = SulvoEngineProbe (engine).audioOutputNode()->nodeID;

        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (graph.isConnected ({ { in, channel }, { out, channel } }), effect);
        // The total matters as well as the two straight links: it rules out crossed channels and
        // any MIDI or injector connection. An instrument starts with no connections at all.
        EXPECT_EQ (graph.getConnections().size(), effect ? 2u : 0u);
    }
}

struct PrepareCase { double rate; int block; double expectedRate; int expectedBlock; };

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo (const PrepareCase& c, std::ostream* os) { *os << c.rate << " Hz, " << c.block << " samples"; }

class EnginePrepare : public ::testing::TestWithParam<PrepareCase> {};

// On a fresh engine, 48000 Hz and 512 samples are both the starting values and the result of a
// refused argument. The loop over the nodes checks that the accepted values reach every processor,
// not just the engine's own getters.
TEST_P (EnginePrepare, StoresSaneRatesAndBlockSizesOnly)
{
    const auto [rate, block, expectedRate, expectedBlock] = GetParam();
    SulvoEngine engine (true, false, builtinModuleTypes());
    engine.prepareForHost (rate, block);
    EXPECT_EQ (engine.getCurrentSampleRate(), expectedRate);
    EXPECT_EQ (engine.getCurrentBlockSize(), expectedBlock);
    for (const auto* node : SulvoEngineProbe (engine).getGraph().getNodes())
    {
        EXPECT_EQ (node->getProcessor()->getSampleRate(), expectedRate) << node->getProcessor()->getName();
        EXPECT_EQ (node->getProcessor()->getBlockSize(), expectedBlock) << node->getProcessor()->getName();
    }
}

// Rate and block size are judged separately: NaN with a block of 1 keeps the 1 and gives 48000 Hz.
// Zero, 1000 Hz and infinity are refused as rates, zero and -3 as sizes, while an oversized block
// of 1048576 is capped at 65536 instead of refused.
INSTANTIATE_TEST_SUITE_P (Values, EnginePrepare, ::testing::Values (
    PrepareCase { 0.0, 0, 48000.0, 512 },
    PrepareCase { 44100.0, 256, 44100.0, 256 },
    PrepareCase { 96000.0, 4096, 96000.0, 4096 },
    PrepareCase { 1000.0, -3, 48000.0, 512 },
    PrepareCase { std::nan (""), 1, 48000.0, 1 },
    PrepareCase { HUGE_VAL, 1 << 20, 48000.0, 65536 },
    PrepareCase { 192000.0, 65536, 192000.0, 65536 }));

//==============================================================================================
struct ChannelCase { bool effect; int channels; int numSamples; float expected; };

void PrintTo (const ChannelCase& c, std::ostream* os)
{
    *os << (c.effect ? "effect, " : "instrument, ") << c.channels << " channels, " << c.numSamples << " samples";
}

class EngineChannels : public ::testing::TestWithParam<ChannelCase> {};

TEST_P (EngineChannels, AdaptTheHostBufferToTheGraphsTwoChannels)
{
    const auto [effect, channels, numSamples, expected] = GetParam();
    SulvoEngine engine (true, effect, builtinModuleTypes());
    engine.prepareForHost (48000.0, 512);

    auto buffer = filledBuffer (channels, numSamples, 1.0f);
    juce::MidiBuffer midi;
    // The second block takes the first one's output as input, so a gain error compounds: a mono
    // path that lost half would leave 0.25 instead of 1.
    for (int block = 0; block < 2; ++block)
        engine.processHostBlock (buffer, midi, nullptr);

    // The graph sees two channels: an empty effect passes them, an empty instrument is silent, and
    // a third or fourth host channel is always cleared.
    for (int c = 0; c < channels; ++c)
    {
        const auto want = c < 2 ? expected : 0.0f;
        // Mismatches are counted so that a broken channel reports one failure instead of one for
        // every sample.
        int mismatches = 0;
        for (int i = 0; i < numSamples; ++i)
            mismatches += buffer.getSample (c, i) != want ? 1 : 0;
        EXPECT_EQ (mismatches, 0) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P (Shapes, EngineChannels, ::testing::Values (
    ChannelCase { true, 2, 512, 1.0f },
    ChannelCase { true, 1, 512, 1.0f },
    ChannelCase { true, 1, 100, 1.0f },
    ChannelCase { true, 1, 2000, 1.0f },   // mono, longer than prepared
    ChannelCase { true, 4, 512, 1.0f },
    ChannelCase { true, 2, 3000, 1.0f },   // stereo, longer than prepared
    ChannelCase { false, 2, 512, 0.0f },
    ChannelCase { false, 1, 512, 0.0f },
    ChannelCase { false, 4, 256, 0.0f }));

// A ramp shows misplaced samples that a constant signal would hide. Its values run from -0.5 to
// 0.484375 in steps of 1/64, which floats hold exactly, as they do the halves, so the sum of two
// halves can be compared bit for bit.
TEST (SulvoEngine, MonoPassThroughSumsHalfOfEachChannelBack)
{
    SulvoEngine engine (true, true, builtinModuleTypes());
    engine.prepareForHost (48000.0, 64);
    juce::AudioBuffer<float> buffer (1, 64);
    for (int i = 0; i < 64; ++i)
        buffer.setSample (0, i, (float) i / 64.0f - 0.5f);
    // A copy is needed because the engine writes its output into the same buffer.
    const juce::AudioBuffer<float> input (buffer);
    juce::MidiBuffer midi;
    engine.processHostBlock (buffer, midi, nullptr);

    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (buffer.getSample (0, i), input.getSample (0, i));
}

TEST (SulvoEngine, BlockWithoutChannelsRunsNoGraphEchoesNoMidiAndTheCpuEstimateDecays)
{
    SulvoEngine engine (true, true, builtinModuleTypes());
    engine.prepareForHost (48000.0, 256);

    // Each block moves the estimate to 0.85 of its last value plus at most 15 points: 0.15 of a
    // load capped at 100 %.
    juce::AudioBuffer<float> stereo (2, 256);
    juce::MidiBuffer none;
    auto last = SulvoEngineProbe (engine).getCpuLoad();
    for (int block = 0; block < 8; ++block)
    {
        stereo.clear();
        engine.processHostBlock (stereo, none, nullptr);
        const auto now = SulvoEngineProbe (engine).getCpuLoad();
        // Starting from 0, the first block must land in 0 to 15; from 15, the next must land in
        // 12.75 to 27.75. The tiny slack covers rounding only.
        EXPECT_GE (now, 0.85 * last - 1.0e-12);
        EXPECT_LE (now, 0.85 * last + 15.0 + 1.0e-12);
        last = now;
    }
    // Stops the test here at zero, since a decay from zero would prove nothing below.
    ASSERT_GT (last, 0.0);   // the graph's work shows

    // A block without channels stores no samples, however long: over 22369 s of block the little
    // it does adds nothing the estimate can show, so the estimate only decays.
    juce::AudioBuffer<float> buffer (0, 1 << 30);
    juce::MidiBuffer midi;
    // Gives the block a note to swallow; with an empty MIDI buffer the check below would hold
    // trivially.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    engine.processHostBlock (buffer, midi, nullptr);
    EXPECT_TRUE (midi.isEmpty());
    // The tolerance admits 0.15 of a load up to about 0.0067 %, which over this block length is
    // some 1.5 s of work, so a slow machine does not upset the check.
    EXPECT_NEAR (SulvoEngineProbe (engine).getCpuLoad(), 0.85 * last, 1.0e-3);
}

TEST (SulvoEngine, EmptyBlockLeavesEverythingAlone)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    StubHostPlayHead host;
    // The host plays at 150 BPM so that any look at it would show: with zero samples the tempo
    // must stay 88 and the transport stopped.
    host.play (4.0, 1000, 150.0);
    juce::AudioBuffer<float> buffer (2, 0);
    juce::MidiBuffer midi;
    engine.processHostBlock (buffer, midi, &host);
    EXPECT_EQ (engine.getContext().bpm.load(), 88.0);
    EXPECT_FALSE (engine.getContext().playing.load());
}

//==============================================================================================
TEST (SulvoEngine, SetBpmClampsToThePagesRange)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    // The order matters for the last entry: NaN is ignored, so it reads back the 165 left by the
    // case before it. The others clamp to 45 to 165.
    const std::array<std::pair<double, double>, 5> cases {{ { 120.0, 120.0 }, { 300.0, 165.0 }, { 10.0, 45.0 },
                                                            { 165.0, 165.0 }, { std::nan (""), 165.0 } }};
    for (const auto& [bpm, expected] : cases)
    {
        engine.setBpm (bpm);
        EXPECT_EQ (engine.getContext().bpm.load(), expected) << bpm;
    }
}

TEST (SulvoEngine, ActiveChordIsStoredAndPublished)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    ChordState chord;
    chord.rootPc = 9;
    chord.rootNote = 57;
    chord.quality = "m7";
    chord.name = "Am7";
    chord.intervals = { 0, 3, 7, 10 };
    chord.locked = true;
    engine.setActiveChord (chord);

    EXPECT_EQ (SulvoEngineProbe (engine).getActiveChord().name, "Am7");
    EXPECT_TRUE (SulvoEngineProbe (engine).getActiveChord().locked);
    const auto& context = engine.getContext();
    // The chord reaches the context as separate atomics. The slot at index 4 still holds the 14 of
    // the starting Dmaj9, so chordSize is what tells which intervals belong to the current chord.
    EXPECT_EQ (context.chordRootNote.load(), 57);
    EXPECT_EQ (context.chordSize.load(), 4);
    EXPECT_EQ (context.chordIntervals[3].load(), 10);
    EXPECT_EQ (context.chordIntervals[4].load(), 14);   // beyond the new size: untouched
}

TEST (SulvoEngine, HostPatchTextIsKeptWhole)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    // The odd spacing, the trailing blank and the non-ASCII letters would not survive parsing and
    // rewriting, or a wrong decoding. fromUTF8 is needed because juce::String's plain char
    // constructor expects ASCII.
    const auto text = juce::String::fromUTF8 ("{ \"modules\": [], \"name\": \"Dämmerung — 2\" } ");
    engine.setHostPatchStateJson (text);
    EXPECT_EQ (engine.getHostPatchStateJson(), text);
}

} // namespace
} // namespace pelun::sulvo::test
