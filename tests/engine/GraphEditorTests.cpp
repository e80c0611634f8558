// Graph edits gathered into one rebuild, and the graph rendering the result.
#include "engine/GraphEditor.h"
#include "TestNodes.h"

#include <gtest/gtest.h>

namespace pelun::sulvo
{
namespace
{
using IO = juce::AudioProcessorGraph::AudioGraphIOProcessor;

struct GraphEditing : ::testing::Test
{
    juce::AudioProcessorGraph graph;
    // Declared after the graph it is built on, so it is constructed later and destroyed earlier.
    GraphEditor editor { graph, nullptr, 64 };
    GraphEditor::Node::Ptr out;

    GraphEditing()
    {
        // The output node takes its channel count from the graph, so the graph needs its two
        // outputs before the node is added; without them there would be no channels to connect to.
        graph.setPlayConfigDetails (2, 2, 48000.0, 64);
        out = editor.addNode (std::make_unique<IO> (IO::audioOutputNode));
        editor.commit();
    }

    GraphConnection link (const GraphEditor::Node::Ptr& a, int ac, const GraphEditor::Node::Ptr& b, int bc)
    {
        return { { a->nodeID, ac }, { b->nodeID, bc } };
    }

    // Renders one block from silence and returns a single left sample, which is enough where the
    // nodes give constant levels.
    float renderLeft()
    {
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        auto* sequence = editor.sequenceForBlock();
        EXPECT_NE (sequence, nullptr);
        // An expectation does not end the function, so the null case still has to be kept away
        // from the call.
        if (sequence != nullptr)
            sequence->process (buffer, midi);
        return buffer.getSample (0, 10);
    }
};

TEST_F (GraphEditing, ManyEditsCostOneRebuildAndRenderAtOnce)
{
    // The fixture has already committed once, so the tests count rebuilds from here and not from
    // zero.
    const int before = editor.rebuildCount();
    auto a = editor.addNode (std::make_unique<test::ConstantNode> (0.25f, 0));
    auto b = editor.addNode (std::make_unique<test::ConstantNode> (0.5f));
    const auto added = editor.setConnections ({ link (a, 0, b, 0), link (a, 1, b, 1), link (b, 0, out, 0), link (b, 1, out, 1) });
    EXPECT_EQ (added.size(), 4u);
    EXPECT_EQ (editor.rebuildCount(), before);
    editor.commit();
    EXPECT_EQ (editor.rebuildCount(), before + 1);
    // The second node adds its 0.5 to the 0.25 arriving from the first.
    EXPECT_FLOAT_EQ (renderLeft(), 0.75f);

    // Re-routing: a straight to the output, b dropped.
    editor.removeNode (b);
    editor.setConnections ({ link (a, 0, out, 0), link (a, 1, out, 1) });
    editor.commit();
    // Removing the node and setting the new connections were two edits, but the single commit
    // makes them one rebuild.
    EXPECT_EQ (editor.rebuildCount(), before + 2);
    EXPECT_FLOAT_EQ (renderLeft(), 0.25f);
}

TEST_F (GraphEditing, TheSameConnectionsTouchNothing)
{
    auto a = editor.addNode (std::make_unique<test::ConstantNode> (0.25f, 0));
    // The last link is listed twice on purpose: a duplicate must not make the same list look like
    // a change when it is set again.
    const std::vector<GraphConnection> wanted { link (a, 0, out, 0), link (a, 1, out, 1), link (a, 1, out, 1) };
    editor.setConnections (wanted);
    editor.commit();
    const int rebuilds = editor.rebuildCount();

    EXPECT_TRUE (editor.setConnections (wanted).empty());
    EXPECT_FALSE (editor.hasPendingEdits());
    // With no edits pending, a commit leaves the rebuild count as it was.
    editor.commit();
    EXPECT_EQ (editor.rebuildCount(), rebuilds);
}

TEST_F (GraphEditing, ARefusedConnectionIsLeftOutWithoutARebuild)
{
    auto a = editor.addNode (std::make_unique<test::ConstantNode> (0.25f, 0));
    editor.commit();
    const int rebuilds = editor.rebuildCount();
    // Channel 6 is not one the node has, so the link is refused. It is missing from the returned
    // list and leaves nothing pending, which is why the commit below does not rebuild.
    EXPECT_TRUE (editor.setConnections ({ link (a, 6, out, 0) }).empty());
    EXPECT_FALSE (editor.hasPendingEdits());
    EXPECT_TRUE (graph.getConnections().empty());
    editor.commit();
    EXPECT_EQ (editor.rebuildCount(), rebuilds);
}

} // namespace
} // namespace pelun::sulvo
