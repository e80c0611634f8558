// Edits change only the graph's lists; commit() turns the batch into one render sequence, so a patch
// of n changes costs one build instead of n.
#include "engine/GraphEditor.h"

namespace pelun::sulvo
{
// Edits go to the graph at once and mark the batch as pending; commit() then builds one
// RenderSequence through publish() and hands it over, or does nothing when no edit waits. Block
// sizes below 1 are raised to 1, here and in rebuild().
GraphEditor::GraphEditor (NodeGraph& graphToEdit, juce::AudioPlayHead* head, int maxBlockSize)
    : graph (graphToEdit), playHead (head), maxBlock (std::max (1, maxBlockSize))
{
}

GraphEditor::Node::Ptr GraphEditor::addNode (std::unique_ptr<juce::AudioProcessor> processor)
{
    if (processor == nullptr)
        return nullptr;
    processor->setPlayHead (playHead);
    auto node = graph.addNode (std::move (processor));
    pending = pending || node != nullptr;
    return node;
}

void GraphEditor::removeNode (const Node::Ptr& node)
{
    if (node == nullptr)
        return;
    graph.removeNode (node->nodeID);
    pending = true;
}

std::vector<GraphConnection> GraphEditor::setConnections (const std::vector<GraphConnection>& wanted)
{
    const auto diff = diffConnections (graph.getConnections(), wanted);
    // The call stands left of ||, so each removal runs even when pending is already true.
    for (const auto& c : diff.remove)
        pending = graph.removeConnection (c) || pending;

    std::vector<GraphConnection> added;
    for (const auto& c : diff.add)
        if (graph.addConnection (c))
        {
            added.push_back (c);
            pending = true;
        }
    return added;
}

void GraphEditor::commit()
{
    if (! pending)
        return;
    publish();
    ++rebuilds;
}

// Publishes whether or not edits wait, takes waiting ones along and leaves the rebuild count
// unchanged.
void GraphEditor::rebuild (int maxBlockSize)
{
    maxBlock = std::max (1, maxBlockSize);
    publish();
}

void GraphEditor::publish()
{
    handOver.publish (std::make_unique<RenderSequence> (graph, maxBlock));
    pending = false;
}

} // namespace pelun::sulvo
