// Each edit is made with the framework's deferred update and the batch is baked once in commit():
// a patch of n changes costs one rendering-sequence build instead of n.
#include "engine/GraphEditor.h"

namespace pelun::sulvo
{
namespace
{
constexpr auto deferred = juce::AudioProcessorGraph::UpdateKind::async;
}

GraphEditor::Node::Ptr GraphEditor::addNode (std::unique_ptr<juce::AudioProcessor> processor)
{
    if (processor == nullptr)
        return nullptr;
    auto node = graph.addNode (std::move (processor), {}, deferred);
    pending = pending || node != nullptr;
    return node;
}

void GraphEditor::removeNode (const Node::Ptr& node)
{
    if (node == nullptr)
        return;
    graph.removeNode (node->nodeID, deferred);
    pending = true;
}

std::vector<GraphConnection> GraphEditor::setConnections (const std::vector<GraphConnection>& wanted)
{
    const auto diff = diffConnections (graph.getConnections(), wanted);
    for (const auto& c : diff.remove)
        pending = graph.removeConnection (c, deferred) || pending;

    std::vector<GraphConnection> added;
    for (const auto& c : diff.add)
        if (graph.addConnection (c, deferred))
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
    // The framework has no public "rebuild now"; this check is cheap, never fails on connections
    // we made, and always bakes the graph synchronously on the message thread.
    graph.removeIllegalConnections (juce::AudioProcessorGraph::UpdateKind::sync);
    pending = false;
    ++rebuilds;
}

} // namespace pelun::sulvo
