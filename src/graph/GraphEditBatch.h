// Graph edits gathered into one rebuild: nodes and connections change on the editing thread, and
// the audio thread moves from the old render sequence to the new one in a single step.
#pragma once

#include "graph/ConnectionDiff.h"
#include "graph/NodeGraph.h"
#include "graph/RenderSequence.h"

#include <memory>

namespace pelun::sulvo
{

/** The graph holds the nodes and connections. Every commit builds a RenderSequence from it and hands it to the audio thread. One editing thread at a time. */
class GraphEditBatch
{
public:
    using Node = NodeGraph::Node;
    using NodeID = NodeGraph::NodeID;

    /** Nodes added later read positions from playHead (may be null). */
    explicit GraphEditBatch (NodeGraph& graphToEdit, juce::AudioPlayHead* playHead = nullptr, int maxBlock = 512);

    /** Adds a node; it renders from the next commit(). Null for a null processor. The caller
        prepares the node before the commit. */
    Node::Ptr addNode (std::unique_ptr<juce::AudioProcessor> processor);

    /** Removes a node and its connections; the old sequence keeps it alive until the audio
        thread has moved on, and the editing thread releases it. */
    void removeNode (const Node::Ptr& node);

    /** Makes the graph hold exactly the wanted connections; returns the ones it added (a refused
        connection, e.g. to a channel the node lacks, is left out and tried again next time). */
    std::vector<GraphConnection> setConnections (const std::vector<GraphConnection>& wanted);

    /** One sequence build when anything changed since the last commit; nothing otherwise. */
    void commit();

    /** A new sequence for blocks of up to maxBlock frames, whatever changed. */
    void rebuild (int maxBlock);

    /** Sequence builds made by commit() so far. */
    int rebuildCount() const noexcept { return rebuilds; }

    /** Edits waiting for commit(). */
    bool hasPendingEdits() const noexcept { return pending; }

    /** Audio thread, once per block: the sequence to render (null before the first commit). */
    RenderSequence* sequenceForBlock() noexcept { return handOver.acquire(); }

    /** Frees the sequences the audio thread has left (editing thread). */
    void collectRetired() { handOver.collectRetired(); }

    /** Frees every sequence and the nodes only they held; only while no block renders. */
    void releaseSequences() { handOver.reset(); }

private:
    void publish();

    NodeGraph& graph;
    juce::AudioPlayHead* const playHead;
    int maxBlock;
    bool pending = false;
    int rebuilds = 0;
    RenderSequenceHandOver handOver;
};

} // namespace pelun::sulvo
