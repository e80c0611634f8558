// The render sequence: order, sums, MIDI, pieces of long blocks, and the hand-over that lets the
// audio thread change sequences without freeing one.
#include "graph/GraphEditBatch.h"
#include "engine/LiveMidiInjectorNode.h"
#include "graph/RenderSequence.h"
#include "modules/harmony/HarmonyStemFilterNode.h"
#include "modules/harmony/QordHarmonyNode.h"
#include "support/TestNodes.h"
#include "support/AllocationHook.h"

#include <gtest/gtest.h>

#include <thread>

namespace pelun::sulvo
{
namespace
{
using IO = GraphIONode::Kind;
using NodePtr = NodeGraph::Node::Ptr;
// Renders small graphs through a RenderSequence and checks what reaches the output. The nodes add
// a constant, raise a note or emit one, so the result shows which path the signal took and whether
// anything was heard twice. Tests on the Sequences fixture start from a graph with its four end
// nodes, add and connect their own, and only then build the sequence. The hand-over tests at the
// end go through a GraphEditBatch and count live nodes to see when a replaced sequence is
// destroyed.
constexpr int midiChannel = NodeGraph::midiChannelIndex;

/** Passes its MIDI on and adds one to the number of every note, so each hop shows. */
class NoteShiftNode final : public GraphNodeProcessor
{
public:
    NoteShiftNode() : GraphNodeProcessor (BusesProperties()) {}
    const juce::String getName() const override { return "Shift"; }
    void prepareToPlay (double, int) override {}
    // Needed for the connections made from this node: the graph refuses MIDI from a node that says
    // it makes none.
    bool producesMidi() const override { return true; }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer& midi) override
    {
        // The note number is changed inside the buffer, so events keep their size and place and
        // nothing is allocated. Any three-byte message is treated as a note, which holds here
        // because the tests send only note-ons. The cap keeps the byte within MIDI's 0 to 127.
        for (const auto event : midi)
            if (event.numBytes == 3)
                const_cast<juce::uint8*> (event.data)[1] = (juce::uint8) std::min (127, event.data[1] + 1);
    }
};

/** Counts its instances, to see when the last sequence holding it lets it go. */
class CountedNode final : public test::ConstantNode
{
public:
    CountedNode() : ConstantNode (0.5f) { ++alive; }
    ~CountedNode() override { --alive; }
    // Shared by all tests in the process, so each test that makes a node must see it destroyed
    // before it ends, or the next count starts wrong.
    static inline int alive = 0;
};

/** A processor that is not one of our nodes, as a hosted plug-in is: adds a constant. */
class HostedAddNode final : public juce::AudioProcessor
{
public:
    HostedAddNode() : juce::AudioProcessor (BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo(), true)) {}
    const juce::String getName() const override { return "Hosted"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // Adds to what it is given instead of overwriting it, so channels that were not cleared
        // beforehand would show: a second block would read 1.0 in place of 0.5.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::add (buffer.getWritePointer (ch), 0.5f, buffer.getNumSamples());
    }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

/** Makes one note per block and no sound, and says so; notes how many channels it was handed. */
class NoteMakerNode final : public GraphNodeProcessor
{
public:
    NoteMakerNode() : GraphNodeProcessor (BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo(), true)) {}
    const juce::String getName() const override { return "Notes"; }
    void prepareToPlay (double, int) override {}
    bool producesMidi() const override { return true; }
    // A promise that lets the graph hand over channels it has not cleared; processBlock keeps it
    // by clearing them itself.
    bool writesWholeBuffer() const noexcept override { return true; }
    bool makesOnlyMidi() const noexcept override { return true; }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        channelsSeen = buffer.getNumChannels();
        buffer.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    }
    // Starts at -1, so a node that was never rendered differs from one that was handed no
    // channels.
    int channelsSeen = -1;
};

struct Sequences : ::testing::Test
{
    NodeGraph graph;
    // These are added before any node of a test, and they count in the render order even where
    // nothing is connected to them.
    NodePtr in, out, midiIn, midiOut;

    Sequences()
    {
        in = add (std::make_unique<GraphIONode> (IO::audioInput));
        out = add (std::make_unique<GraphIONode> (IO::audioOutput));
        midiIn = add (std::make_unique<GraphIONode> (IO::midiInput));
        midiOut = add (std::make_unique<GraphIONode> (IO::midiOutput));
    }

    NodePtr add (std::unique_ptr<juce::AudioProcessor> processor)
    {
        return graph.addNode (std::move (processor));
    }

    // Left to left and right to right. A refused connection records a fatal failure but returns
    // only from this helper, so the calling test runs on.
    void stereo (const NodePtr& from, const NodePtr& to)
    {
        for (int c = 0; c < 2; ++c)
            ASSERT_TRUE (graph.addConnection ({ { from->nodeID, c }, { to->nodeID, c } }));
    }

    void notes (const NodePtr& from, const NodePtr& to)
    {
        ASSERT_TRUE (graph.addConnection ({ { from->nodeID, midiChannel }, { to->nodeID, midiChannel } }));
    }

    /** One block through a fresh sequence; returns the left channel's first sample. */
    static float render (RenderSequence& sequence, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        // Buffer and MIDI serve both ways: they carry the host's input into the sequence and its
        // output back.
        sequence.process (buffer, midi);
        return buffer.getSample (0, 0);
    }
};

TEST_F (Sequences, RenderEachNodeAfterEveryNodeThatFeedsIt)
{
    // Added last to first: c feeds b feeds a feeds the output.
    auto a = add (std::make_unique<test::ConstantNode> (1.0f));
    auto b = add (std::make_unique<test::ConstantNode> (10.0f));
    auto c = add (std::make_unique<test::ConstantNode> (100.0f, 0));
    stereo (c, b);
    stereo (b, a);
    stereo (a, out);

    // Built after the connections are made, since the order has to follow them: the nodes were
    // added in the reverse of the order they must render in.
    RenderSequence sequence (graph, 64);
    const auto order = sequence.getRenderOrder();
    const auto at = [&] (const NodePtr& n) { return std::find (order.begin(), order.end(), n->nodeID) - order.begin(); };
    EXPECT_LT (at (c), at (b));
    EXPECT_LT (at (b), at (a));
    EXPECT_LT (at (a), at (out));
    // The fixture's four end nodes and a, b and c.
    EXPECT_EQ (order.size(), 7u);   // unconnected nodes render too

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    // The blocks repeat to show that nothing is carried over: samples left from an earlier block
    // would push the sum past 100 + 10 + 1.
    for (int block = 0; block < 3; ++block)
        EXPECT_FLOAT_EQ (render (sequence, buffer, midi), 111.0f) << "block " << block;
}

TEST_F (Sequences, SumInputsAndReadSilenceWhereNothingArrives)
{
    auto a = add (std::make_unique<test::ConstantNode> (0.25f, 0));
    auto b = add (std::make_unique<test::ConstantNode> (0.5f, 0));
    auto sum = add (std::make_unique<test::ConstantNode> (0.0f));
    stereo (a, sum);
    stereo (b, sum);
    // Only the left side of the output is connected, once from the sum and once straight from the
    // host's input.
    ASSERT_TRUE (graph.addConnection ({ { sum->nodeID, 0 }, { out->nodeID, 0 } }));
    ASSERT_TRUE (graph.addConnection ({ { in->nodeID, 0 }, { out->nodeID, 0 } }));

    RenderSequence sequence (graph, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    // Both channels are filled, so the right one must be actively silenced; left alone, it would
    // still hold 2.0.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 2.0f, 64);
    juce::MidiBuffer midi;
    sequence.process (buffer, midi);

    // 0.25 + 0.5 + 2.0, read at the last frame to show that the whole block was summed.
    EXPECT_FLOAT_EQ (buffer.getSample (0, 63), 2.75f);   // both sources and the host input
    EXPECT_FLOAT_EQ (buffer.getSample (1, 63), 0.0f);    // the right output has no connection
}

TEST_F (Sequences, AChainRendersInPlaceWhereEachOutputHasOneReader)
{
    // in -> a -> b -> out: every channel has one reader, so b works on a's buffer, which holds the input.
    auto a = add (std::make_unique<test::ConstantNode> (1.0f));
    auto b = add (std::make_unique<test::ConstantNode> (10.0f));
    stereo (in, a);
    stereo (a, b);
    stereo (b, out);

    RenderSequence sequence (graph, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    for (int block = 0; block < 3; ++block)
    {
        // The level differs by block and channel, so swapped channels or a stale block would show.
        // In block 2 the right channel carries 1.5 and must come out as 1.5 + 1 + 10 = 12.5.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f * (float) (block + c), 64);
        sequence.process (buffer, midi);
        for (int c = 0; c < 2; ++c)
            EXPECT_FLOAT_EQ (buffer.getSample (c, 63), 0.5f * (float) (block + c) + 11.0f) << "block " << block;
    }
}

TEST_F (Sequences, AnOutputReadByTwoNodesReachesEachUntouchedByTheOther)
{
    // a feeds both b and c: neither may render in a's buffer, or the later would hear the earlier.
    auto a = add (std::make_unique<test::ConstantNode> (1.0f, 0));
    auto b = add (std::make_unique<test::ConstantNode> (10.0f));
    auto c = add (std::make_unique<test::ConstantNode> (100.0f));
    stereo (a, b);
    stereo (a, c);
    stereo (b, out);
    stereo (c, out);

    // Were b to render in a's buffer before c read it, c would start from 11 instead of 1 and the
    // output would be 11 + 111 = 122.
    RenderSequence sequence (graph, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    for (int block = 0; block < 2; ++block)
        EXPECT_FLOAT_EQ (render (sequence, buffer, midi), 112.0f) << "block " << block;   // (1 + 10) + (1 + 100)
}

TEST_F (Sequences, ANodeThatMakesOnlyMidiGetsNoChannelsAndItsReadersHearSilence)
{
    auto notesNode = add (std::make_unique<NoteMakerNode>());
    // The graph owns the processor; the plain pointer stays good because the node is not removed
    // during the test.
    auto* maker = static_cast<NoteMakerNode*> (notesNode->getProcessor());
    auto pass = add (std::make_unique<test::ConstantNode> (0.5f));   // its only reader: must not render in place
    // Connected like any stereo source, although no audio will ever come from it.
    stereo (notesNode, pass);
    stereo (pass, out);
    notes (notesNode, midiOut);

    RenderSequence sequence (graph, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    for (int block = 0; block < 2; ++block)
    {
        // No MIDI comes in, so the one event counted below is the note made in this block.
        midi.clear();
        EXPECT_EQ (render (sequence, buffer, midi), 0.5f) << "block " << block;   // silence, plus its own 0.5
        // The peak over both channels and all frames, so one stray sample anywhere would be
        // caught.
        EXPECT_EQ (buffer.getMagnitude (0, 64), 0.5f);
        EXPECT_EQ (midi.getNumEvents(), 1);
        // Its bus is declared stereo, yet it is handed no channels because it says it makes only
        // MIDI.
        EXPECT_EQ (maker->channelsSeen, 0);
    }
}

TEST_F (Sequences, ACycleReadsSilenceInsteadOfGrowing)
{
    auto a = add (std::make_unique<test::ConstantNode> (1.0f));
    auto b = add (std::make_unique<test::ConstantNode> (2.0f));
    stereo (a, b);
    stereo (b, a);
    stereo (b, out);

    RenderSequence sequence (graph, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    const auto first = render (sequence, buffer, midi);
    // If the edge that closes the loop delivered the previous block, the output would rise by a's
    // 1 and b's 2 each time: 2, 5, 8. Equal blocks show that it reads as silence.
    for (int block = 0; block < 4; ++block)
        EXPECT_FLOAT_EQ (render (sequence, buffer, midi), first);
    EXPECT_FLOAT_EQ (first, 2.0f);   // b, placed before a (a is fed by it), hears nothing from a
}

TEST_F (Sequences, AHostedPluginThatIsSuspendedOrBusyRendersSilence)
{
    auto hosted = add (std::make_unique<HostedAddNode>());
    stereo (hosted, out);
    RenderSequence sequence (graph, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    EXPECT_FLOAT_EQ (render (sequence, buffer, midi), 0.5f);
    EXPECT_FLOAT_EQ (render (sequence, buffer, midi), 0.5f);   // its channels are cleared before each block

    // While suspended, the plug-in must add nothing, and the output must be silence and not the
    // block before.
    hosted->getProcessor()->suspendProcessing (true);
    EXPECT_FLOAT_EQ (render (sequence, buffer, midi), 0.0f);
    hosted->getProcessor()->suspendProcessing (false);
    {
        // Holds the plug-in's callback lock as a host does while changing its setup. The render
        // has to run on another thread, because JUCE's lock is re-entrant and this thread would
        // simply be let in again.
        const juce::ScopedLock changingItsSetup (hosted->getProcessor()->getCallbackLock());
        std::thread audio ([&] { EXPECT_FLOAT_EQ (render (sequence, buffer, midi), 0.0f); });
        // Joined while the lock is still held: a render that waited for the lock instead of giving
        // up would never return, and the test would hang here.
        audio.join();
    }
    // Neither state leaves a trace: once the lock is free, the plug-in sounds again.
    EXPECT_FLOAT_EQ (render (sequence, buffer, midi), 0.5f);
}

// Nodes that say they write their whole buffer are handed channels the graph did not clear first.
TEST (NodesWritingTheirWholeBuffer, LeaveSilenceWhereTheBufferHeldNoise)
{
    SharedMusicalContext context;
    QordHarmonyNode harmony (context, 1);
    // Built on the harmony node, which is declared first and therefore outlives it.
    HarmonyStemFilterNode stem (harmony, 2);
    LiveMidiInjectorNode injector (1);
    test::ModuleTestNode source (context, 0, 2);
    // Called directly, without a graph, so nothing else can clear the buffer for them.
    std::vector<juce::AudioProcessor*> nodes { &harmony, &stem, &injector, &source };
    for (auto* node : nodes)
    {
        node->prepareToPlay (48000.0, 64);
        ASSERT_TRUE (dynamic_cast<GraphNodeProcessor*> (node)->writesWholeBuffer()) << node->getName();
        juce::AudioBuffer<float> buffer (2, 64);
        // Stands for whatever an earlier node left in a reused buffer.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.75f, 64);
        juce::MidiBuffer midi;
        node->processBlock (buffer, midi);
        // No MIDI is sent, so silence is expected; any remaining 0.75 would mean a node that
        // claims to write everything had skipped some frames.
        EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f) << node->getName();
    }
}

TEST_F (Sequences, MergeMidiInTimeAndPassItThroughEveryHop)
{
    auto first = add (std::make_unique<NoteShiftNode>());
    auto second = add (std::make_unique<NoteShiftNode>());
    notes (midiIn, first);
    notes (first, second);
    notes (second, midiOut);
    // A second route into the MIDI output, past both shifters, so each note arrives twice: note 60
    // once as it is and once as 62.
    notes (midiIn, midiOut);

    RenderSequence sequence (graph, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 5);
    midi.addEvent (juce::MidiMessage::noteOn (1, 70, (juce::uint8) 100), 40);
    sequence.process (buffer, midi);

    std::vector<std::pair<int, int>> heard;
    for (const auto event : midi)
        heard.emplace_back (event.samplePosition, event.getMessage().getNoteNumber());
    // Sorted because two events share each frame, and the test does not depend on which route's
    // event comes first.
    std::sort (heard.begin(), heard.end());
    const std::vector<std::pair<int, int>> expected { { 5, 60 }, { 5, 62 }, { 40, 70 }, { 40, 72 } };
    EXPECT_EQ (heard, expected);
}

struct LongBlockCase { int maxBlock; int hostBlock; };

// GoogleTest finds this by its argument's type and uses it to describe the case in failure
// messages.
void PrintTo (const LongBlockCase& c, std::ostream* os) { *os << c.hostBlock << " frames through " << c.maxBlock; }

// Takes the parameter interface alone, since Sequences already derives from Test; TestWithParam
// would bring in a second Test base.
class LongBlocks : public Sequences, public ::testing::WithParamInterface<LongBlockCase> {};

TEST_P (LongBlocks, RunInPiecesWithEveryEventAtItsFrame)
{
    const auto [maxBlock, hostBlock] = GetParam();
    auto shift = add (std::make_unique<NoteShiftNode>());
    auto gain = add (std::make_unique<test::ConstantNode> (0.125f));
    notes (midiIn, shift);
    notes (shift, midiOut);
    stereo (in, gain);
    stereo (gain, out);

    RenderSequence sequence (graph, maxBlock);
    juce::AudioBuffer<float> buffer (2, hostBlock);
    // Each sample holds its own frame number, so a piece rendered at the wrong offset, twice or
    // not at all shows at the exact frame.
    for (int i = 0; i < hostBlock; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, (float) i);
    juce::MidiBuffer midi;
    // Every seventh frame, so that events fall at changing places within the pieces. With pieces
    // of 64, the event at frame 70 is at frame 6 of the second piece and must come back as 70.
    for (int at = 0; at < hostBlock; at += 7)
        midi.addEvent (juce::MidiMessage::noteOn (1, at % 100, (juce::uint8) 90), at);

    sequence.process (buffer, midi);

    for (int i = 0; i < hostBlock; ++i)
        ASSERT_FLOAT_EQ (buffer.getSample (1, i), (float) i + 0.125f) << "frame " << i;
    int expectedAt = 0;
    for (const auto event : midi)
    {
        ASSERT_EQ (event.samplePosition, expectedAt);
        // One shifter on the path raises the number by one. Numbers start below 100, so its cap is
        // never reached.
        EXPECT_EQ (event.getMessage().getNoteNumber(), expectedAt % 100 + 1);
        expectedAt += 7;
    }
    // Catches events lost at the end, which the loop cannot notice. For 13 frames the events are
    // at 0 and 7, leaving 14; without the last one it would stop at 7.
    EXPECT_GE (expectedAt, hostBlock);
}

TEST_P (LongBlocks, WriteNothingPastTheLengthOfTheBufferHandedIn)
{
    // The host's channels may be views into longer storage (a wrapper's scratch): the frames
    // around the view belong to someone else and must keep their values.
    const auto [maxBlock, hostBlock] = GetParam();
    auto gain = add (std::make_unique<test::ConstantNode> (0.125f));
    auto hosted = add (std::make_unique<HostedAddNode>());
    stereo (in, gain);
    stereo (gain, out);
    // The output sums two sources, so both the chain and the hosted processor are tried against
    // the buffer's length.
    stereo (hosted, out);

    constexpr int guard = 64;
    constexpr float sentinel = 1234.5f;
    juce::AudioBuffer<float> storage (2, guard + hostBlock + guard);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (storage.getWritePointer (c), sentinel, storage.getNumSamples());
    // The buffer made from these pointers refers to the storage and copies nothing, so a write
    // past either end lands in the guard frames.
    float* view[2] = { storage.getWritePointer (0) + guard, storage.getWritePointer (1) + guard };
    juce::AudioBuffer<float> buffer (view, 2, hostBlock);
    juce::MidiBuffer midi;

    RenderSequence sequence (graph, maxBlock);
    sequence.process (buffer, midi);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < storage.getNumSamples(); ++i)
        {
            // With 65 host frames the view covers storage frames 64 to 128; everything else must
            // still hold the sentinel exactly. The reported frame counts from the view's start, so
            // a negative one lies before it.
            const auto inside = i >= guard && i < guard + hostBlock;
            if (! inside)
                ASSERT_EQ (storage.getSample (c, i), sentinel) << "channel " << c << ", frame " << i - guard;
        }
}

// An exact fit, one frame over, fifteen full pieces and a rest of 40, pieces of a single frame,
// and eight full larger pieces.
INSTANTIATE_TEST_SUITE_P (Shapes, LongBlocks, ::testing::Values (
    LongBlockCase { 64, 64 }, LongBlockCase { 64, 65 }, LongBlockCase { 64, 1000 },
    LongBlockCase { 1, 13 }, LongBlockCase { 512, 4096 }));

TEST_F (Sequences, DenseMidiBeyondTheReserveIsDroppedWithoutTouchingTheHeap)
{
    // Without the hook no allocation would be counted, and the zero expected below would prove
    // nothing.
    if (! test::allocationHookActive())
        GTEST_SKIP() << "the sanitizer owns operator new in this build";

    auto shift = add (std::make_unique<NoteShiftNode>());
    notes (midiIn, shift);
    notes (shift, midiOut);
    // The shifted and the direct route meet at the output, which could then receive twice the
    // events sent in.
    notes (midiIn, midiOut);

    RenderSequence sequence (graph, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi, full;
    for (int at = 0; at < 64; ++at)
        for (int n = 0; n < 40; ++n)   // 2560 events, far past what a 64-frame block keeps room for
            full.addEvent (juce::MidiMessage::noteOn (1, n, (juce::uint8) 100), at);
    // Reserved before counting starts, so the test's own refilling does not show up as an
    // allocation in the loop.
    midi.ensureSize ((std::size_t) full.data.size() * 3);

    // Building the graph, the sequence and the MIDI used the heap, so the count starts only now.
    test::resetAudioThreadHeapEvents();
    {
        const test::ScopedAudioThread audioThread;
        for (int block = 0; block < 4; ++block)
        {
            midi.clear();
            midi.addEvents (full, 0, -1, 0);   // fits the reserve made above
            sequence.process (buffer, midi);
        }
    }
    EXPECT_EQ (test::audioThreadHeapEvents(), 0u);
    // Dropping the excess must not mean dropping everything.
    EXPECT_GT (midi.getNumEvents(), 0);
    int last = -1;
    for (const auto event : midi)
    {
        // What is kept must still be in time order; equal frames are fine, as forty notes share
        // each one.
        EXPECT_GE (event.samplePosition, last);
        last = event.samplePosition;
    }
}

//==============================================================================================
TEST (RenderSequenceHandOver, TheAudioThreadSwapsPointersAndNeverFreesASequence)
{
    if (! test::allocationHookActive())
        GTEST_SKIP() << "the sanitizer owns operator new in this build";

    NodeGraph graph;
    GraphEditBatch editor (graph, nullptr, 64);
    auto node = editor.addNode (std::make_unique<CountedNode>());
    editor.commit();
    ASSERT_EQ (CountedNode::alive, 1);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    // Plays the audio thread's part for one block: takes the sequence on offer, renders it and
    // returns its address for comparison. The marker lasts only for the call, so edits between
    // blocks are not counted.
    const auto block = [&]
    {
        const test::ScopedAudioThread audioThread;
        auto* sequence = editor.sequenceForBlock();
        if (sequence != nullptr)
            sequence->process (buffer, midi);
        return sequence;
    };

    test::resetAudioThreadHeapEvents();
    // Rendering once makes this sequence the one in use; a sequence that was never taken is freed
    // by the next commit instead.
    auto* first = block();
    ASSERT_NE (first, nullptr);

    editor.removeNode (node);
    // Drops the test's own reference, so the old sequence alone keeps the node alive and the count
    // tells when that sequence dies.
    node = nullptr;
    editor.commit();
    EXPECT_EQ (CountedNode::alive, 1);          // the audio thread still renders the old sequence

    // This block picks up the new sequence, and the old one must be set aside for another thread
    // to free.
    auto* second = block();
    EXPECT_NE (second, first);
    EXPECT_EQ (test::audioThreadHeapEvents(), 0u);
    EXPECT_EQ (CountedNode::alive, 1);          // left behind, not freed on the audio thread

    // Called outside the audio thread's scope: the place where a replaced sequence and the nodes
    // it held are destroyed.
    editor.collectRetired();
    EXPECT_EQ (CountedNode::alive, 0);
}

TEST (RenderSequenceHandOver, ASequenceNeverTakenIsFreedByTheNextPublish)
{
    NodeGraph graph;
    GraphEditBatch editor (graph, nullptr, 64);
    auto node = editor.addNode (std::make_unique<CountedNode>());
    editor.commit();
    editor.removeNode (node);
    node = nullptr;
    // Removing the node from the graph is not enough to free it, as the published sequence still
    // holds it.
    EXPECT_EQ (CountedNode::alive, 1);
    editor.commit();                            // replaces the untaken sequence that held the node
    EXPECT_EQ (CountedNode::alive, 0);
    // The replacement is still there to be taken.
    EXPECT_NE (editor.sequenceForBlock(), nullptr);
}

} // namespace
} // namespace pelun::sulvo
