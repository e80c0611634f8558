// The patch's nodes and the connections between their channels. Only a container: the render
// sequence runs it, so nothing here touches the message thread and any one thread may edit it.
#pragma once

#include "node/GraphNodeProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <set>
#include <vector>

namespace pelun::sulvo
{

/** One processor in the graph, shared by the graph and the render sequences that still run it. */
class GraphNode final : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<GraphNode>;
    using ID = juce::AudioProcessorGraph::NodeID;

    GraphNode (ID id, std::unique_ptr<juce::AudioProcessor> p) noexcept : nodeID (id), processor (std::move (p)) {}

    const ID nodeID;

    juce::AudioProcessor* getProcessor() const noexcept { return processor.get(); }

private:
    const std::unique_ptr<juce::AudioProcessor> processor;

    JUCE_DECLARE_NON_COPYABLE (GraphNode)
};

/** The graph's own ends, where the host's audio and MIDI come in and leave. The render sequence
    moves their data itself; they never process. */
class GraphIONode final : public GraphNodeProcessor
{
public:
    enum class Kind { audioInput, audioOutput, midiInput, midiOutput };

    explicit GraphIONode (Kind);

    Kind getKind() const noexcept { return kind; }

    const juce::String getName() const override;
    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    bool acceptsMidi() const override { return kind == Kind::midiOutput; }
    bool producesMidi() const override { return kind == Kind::midiInput; }

private:
    const Kind kind;
};

class NodeGraph
{
public:
    using Node = GraphNode;
    using NodeID = GraphNode::ID;
    using Connection = juce::AudioProcessorGraph::Connection;
    static constexpr int midiChannelIndex = juce::AudioProcessorGraph::midiChannelIndex;

    NodeGraph() = default;

    /** Adds the processor under a fresh id; null for a null processor. */
    Node::Ptr addNode (std::unique_ptr<juce::AudioProcessor> processor);

    /** Removes the node and every connection to or from it; returns it (null when unknown). */
    Node::Ptr removeNode (NodeID id);

    void clear();

    /** In the order they were added. */
    const juce::ReferenceCountedArray<Node>& getNodes() const noexcept { return nodes; }
    int getNumNodes() const noexcept { return nodes.size(); }
    Node* getNodeForId (NodeID id) const noexcept;

    /** Refused (false) when an end is unknown, the channel does not exist on its node, one end is
        MIDI and the other audio, the node feeds itself, or the connection is already there. */
    bool addConnection (const Connection& connection);
    bool removeConnection (const Connection& connection);
    bool isConnected (const Connection& connection) const { return connections.count (connection) != 0; }

    /** Sorted. */
    std::vector<Connection> getConnections() const { return { connections.begin(), connections.end() }; }

private:
    bool isLegal (const Connection& connection) const noexcept;

    juce::ReferenceCountedArray<Node> nodes;
    std::set<Connection> connections;
    juce::uint32 lastID = 0;

    JUCE_DECLARE_NON_COPYABLE (NodeGraph)
};

} // namespace pelun::sulvo
