// Graph edits gathered into one rebuild, and the graph rendering the result.
#include "graph/GraphEditBatch.h"
#include "support/TestNodes.h"

#include <gtest/gtest.h>

namespace pelun::sulvo
{
namespace
{

// Edits a small graph through a GraphEditBatch and checks that any number of changes costs one
// rebuild per commit, and none where nothing changed. A test adds, removes or re-routes nodes,
// commits, compares rebuildCount with an earlier reading, and listens to the outcome with
// renderLeft, which plays the sequence the editor offers. The later tests use a bare NodeGraph to
// check which connections it refuses and what remains after a node is removed.
struct GraphEditing : ::testing::Test
{
    NodeGraph graph;
    // Members are built in the order they are declared, so the graph must stay above the editor
    // that is handed it.
    GraphEditBatch editor { graph, nullptr, 64 };
    GraphEditBatch::Node::Ptr out;

    GraphEditing()
    {
        out = editor.addNode (std::make_unique<GraphIONode> (GraphIONode::Kind::audioOutput));
        // Committed here so that no edit of the fixture's own is pending when a test reads its
        // starting rebuild count.
        editor.commit();
    }

    GraphConnection link (const GraphEditBatch::Node::Ptr& a, int ac, const GraphEditBatch::Node::Ptr& b, int bc)
    {
        return { { a->nodeID, ac }, { b->nodeID, bc } };
    }

    float renderLeft()
    {
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        auto* sequence = editor.sequenceForBlock();
        // An ASSERT cannot be used in a function that returns a value, so the null case is
        // recorded here and guarded below; the cleared buffer then gives 0.
        EXPECT_NE (sequence, nullptr);
        if (sequence != nullptr)
            sequence->process (buffer, midi);
        return buffer.getSample (0, 10);
    }
};

TEST_F (GraphEditing, ManyEditsCostOneRebuildAndRenderAtOnce)
{
    // Counts are compared with this reading, since the fixture has already committed once.
    const int before = editor.rebuildCount();
    auto a = editor.addNode (std::make_unique<test::ConstantNode> (0.25f, 0));
    auto b = editor.addNode (std::make_unique<test::ConstantNode> (0.5f));
    const auto added = editor.setConnections ({ link (a, 0, b, 0), link (a, 1, b, 1), link (b, 0, out, 0), link (b, 1, out, 1) });
    EXPECT_EQ (added.size(), 4u);
    EXPECT_EQ (editor.rebuildCount(), before);
    editor.commit();
    EXPECT_EQ (editor.rebuildCount(), before + 1);
    // The input is silent, so the sample is the sum of the constants on the path: a's 0.25 plus
    // b's 0.5.
    EXPECT_FLOAT_EQ (renderLeft(), 0.75f);

    // Re-routing: a straight to the output, b dropped.
    editor.removeNode (b);
    editor.setConnections ({ link (a, 0, out, 0), link (a, 1, out, 1) });
    editor.commit();
    EXPECT_EQ (editor.rebuildCount(), before + 2);
    EXPECT_FLOAT_EQ (renderLeft(), 0.25f);
}

TEST_F (GraphEditing, TheSameConnectionsTouchNothing)
{
    auto a = editor.addNode (std::make_unique<test::ConstantNode> (0.25f, 0));
    // The last connection is listed twice on purpose: a duplicate must not look like a change when
    // the same list is set again.
    const std::vector<GraphConnection> wanted { link (a, 0, out, 0), link (a, 1, out, 1), link (a, 1, out, 1) };
    editor.setConnections (wanted);
    editor.commit();
    const int rebuilds = editor.rebuildCount();

    // The result lists the connections newly made; all of these exist already, so nothing is added
    // and nothing becomes pending.
    EXPECT_TRUE (editor.setConnections (wanted).empty());
    EXPECT_FALSE (editor.hasPendingEdits());
    editor.commit();
    EXPECT_EQ (editor.rebuildCount(), rebuilds);
}

TEST_F (GraphEditing, ARefusedConnectionIsLeftOutWithoutARebuild)
{
    auto a = editor.addNode (std::make_unique<test::ConstantNode> (0.25f, 0));
    editor.commit();
    const int rebuilds = editor.rebuildCount();
    // The source has no output channel 6, so the request adds nothing and must not mark the graph
    // as edited.
    EXPECT_TRUE (editor.setConnections ({ link (a, 6, out, 0) }).empty());
    EXPECT_FALSE (editor.hasPendingEdits());
    EXPECT_TRUE (graph.getConnections().empty());
    editor.commit();
    EXPECT_EQ (editor.rebuildCount(), rebuilds);
}

//==============================================================================================
TEST (NodeGraph, RefusesConnectionsItsNodesCannotCarry)
{
    NodeGraph graph;
    using Kind = GraphIONode::Kind;
    const auto in = graph.addNode (std::make_unique<GraphIONode> (Kind::audioInput))->nodeID;
    const auto out = graph.addNode (std::make_unique<GraphIONode> (Kind::audioOutput))->nodeID;
    const auto midiIn = graph.addNode (std::make_unique<GraphIONode> (Kind::midiInput))->nodeID;
    const auto midiOut = graph.addNode (std::make_unique<GraphIONode> (Kind::midiOutput))->nodeID;
    const auto node = graph.addNode (std::make_unique<test::ConstantNode> (0.0f))->nodeID;   // 2 in, 2 out, makes MIDI
    const auto unknown = NodeGraph::NodeID (999);
    const auto midi = NodeGraph::midiChannelIndex;

    // The cases run in turn on one graph, so each legal connection stays in place while the later
    // ones are tried.
    struct Case { const char* what; GraphConnection connection; bool legal; };
    const Case cases[] {
        { "audio in to out", { { in, 1 }, { out, 1 } }, true },
        { "node to out", { { node, 0 }, { out, 0 } }, true },
        { "MIDI in to MIDI out", { { midiIn, midi }, { midiOut, midi } }, true },
        { "node's MIDI to MIDI out", { { node, midi }, { midiOut, midi } }, true },
        { "channel past the source's outputs", { { in, 2 }, { out, 0 } }, false },
        { "channel past the destination's inputs", { { in, 0 }, { out, 2 } }, false },
        { "negative channel", { { in, -2 }, { out, 0 } }, false },
        { "audio into MIDI", { { in, 0 }, { midiOut, midi } }, false },
        { "MIDI from a node that makes none", { { in, midi }, { midiOut, midi } }, false },
        { "MIDI into a node that takes none", { { midiIn, midi }, { out, midi } }, false },
        { "a node into itself", { { node, 0 }, { node, 0 } }, false },
        { "unknown source", { { unknown, 0 }, { out, 0 } }, false },
        { "unknown destination", { { in, 0 }, { unknown, 0 } }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (graph.addConnection (c.connection), c.legal);
        EXPECT_EQ (graph.isConnected (c.connection), c.legal);
        EXPECT_FALSE (graph.addConnection (c.connection));   // never twice
    }
    // Four cases are marked legal; a larger number would mean a refused or repeated connection had
    // left something behind.
    EXPECT_EQ (graph.getConnections().size(), 4u);
}

TEST (NodeGraph, RemovingANodeTakesItsConnectionsAndKeepsTheOrderOfTheRest)
{
    NodeGraph graph;
    const auto a = graph.addNode (std::make_unique<test::ConstantNode> (0.0f));
    const auto b = graph.addNode (std::make_unique<test::ConstantNode> (0.0f));
    const auto c = graph.addNode (std::make_unique<test::ConstantNode> (0.0f));
    ASSERT_TRUE (graph.addConnection ({ { a->nodeID, 0 }, { b->nodeID, 0 } }));
    ASSERT_TRUE (graph.addConnection ({ { b->nodeID, 0 }, { c->nodeID, 0 } }));
    // The only connection that does not touch b, and so the only one that may survive its removal.
    ASSERT_TRUE (graph.addConnection ({ { a->nodeID, 1 }, { c->nodeID, 1 } }));

    // The test's own pointer keeps the removed node alive, so its id can still be read below. A
    // second removal finds nothing and returns null.
    EXPECT_EQ (graph.removeNode (b->nodeID), b);
    EXPECT_EQ (graph.removeNode (b->nodeID), nullptr);
    EXPECT_EQ (graph.getConnections(), (std::vector<GraphConnection> { { { a->nodeID, 1 }, { c->nodeID, 1 } } }));
    ASSERT_EQ (graph.getNumNodes(), 2);
    EXPECT_EQ (graph.getNodes()[0], a);
    EXPECT_EQ (graph.getNodes()[1], c);
    EXPECT_EQ (graph.getNodeForId (b->nodeID), nullptr);

    // A fresh node never takes a removed node's id.
    EXPECT_NE (graph.addNode (std::make_unique<test::ConstantNode> (0.0f))->nodeID, b->nodeID);
    // A null processor yields a null node, not an empty one in the graph.
    EXPECT_EQ (graph.addNode (nullptr), nullptr);
}

} // namespace
} // namespace pelun::sulvo
