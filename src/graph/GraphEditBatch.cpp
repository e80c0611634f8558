// Edits change only the graph's lists; commit() turns the batch into one render sequence, so a patch
// of n changes costs one build instead of n.
#include "graph/GraphEditBatch.h"

namespace pelun::sulvo
{
// A zero or negative block size becomes 1, so a sequence has room for at least one frame.
GraphEditBatch::GraphEditBatch (NodeGraph& graphToEdit, juce::AudioPlayHead* head, int maxBlockSize)
    : graph (graphToEdit), playHead (head), maxBlock (std::max (1, maxBlockSize))
{
}

GraphEditBatch::Node::Ptr GraphEditBatch::addNode (std::unique_ptr<juce::AudioProcessor> processor)
{
    if (processor == nullptr)
        return nullptr;
    // Set before the move, because the graph owns the processor afterwards and this pointer is
    // empty.
    processor->setPlayHead (playHead);
    auto node = graph.addNode (std::move (processor));
    pending = pending || node != nullptr;
    return node;
}

void GraphEditBatch::removeNode (const Node::Ptr& node)
{
    if (node == nullptr)
        return;
    graph.removeNode (node->nodeID);
    pending = true;
}

std::vector<GraphConnection> GraphEditBatch::setConnections (const std::vector<GraphConnection>& wanted)
{
    const auto diff = diffConnections (graph.getConnections(), wanted);
    // The removal stands left of the || so that it runs even when pending is already true;
    // swapped, the first edit would short-circuit all later removals.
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

void GraphEditBatch::commit()
{
    if (! pending)
        return;
    publish();
    ++rebuilds;
}

void GraphEditBatch::rebuild (int maxBlockSize)
{
    // The new size also holds for later commits. This build leaves the rebuild count alone and
    // takes in any waiting edits, so a commit() straight after it does nothing.
    maxBlock = std::max (1, maxBlockSize);
    publish();
}

void GraphEditBatch::publish()
{
    // Built before pending is cleared: if the build throws, the edits still count as waiting.
    handOver.publish (std::make_unique<RenderSequence> (graph, maxBlock));
    pending = false;
}

} // namespace pelun::sulvo
