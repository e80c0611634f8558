// Graph edits gathered into one rebuild: nodes and connections change on the message thread, and
// the audio thread moves from the old render sequence to the new one in a single step.
#pragma once

#include "engine/ConnectionDiff.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace pelun::sulvo
{

class GraphEditor
{
public:
    using Node = juce::AudioProcessorGraph::Node;
    using NodeID = juce::AudioProcessorGraph::NodeID;

    explicit GraphEditor (juce::AudioProcessorGraph& graphToEdit) : graph (graphToEdit) {}

    /** Adds a node; it renders from the next commit(). Null when the graph refuses it. */
    Node::Ptr addNode (std::unique_ptr<juce::AudioProcessor> processor);

    /** Removes a node and its connections; the old sequence keeps it alive until the audio
        thread has moved on, and the message thread releases it. */
    void removeNode (const Node::Ptr& node);

    /** Makes the graph hold exactly the wanted connections; returns the ones it added (a refused
        connection, e.g. to a channel the node lacks, is left out and tried again next time). */
    std::vector<GraphConnection> setConnections (const std::vector<GraphConnection>& wanted);

    /** One synchronous rebuild when anything changed since the last commit; nothing otherwise. */
    void commit();

    /** Synchronous rebuilds made so far. */
    int rebuildCount() const noexcept { return rebuilds; }

    /** Edits waiting for commit(). */
    bool hasPendingEdits() const noexcept { return pending; }

private:
    juce::AudioProcessorGraph& graph;
    bool pending = false;
    int rebuilds = 0;
};

} // namespace pelun::sulvo
