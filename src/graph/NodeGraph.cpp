/*
 * Holds processors under increasing ids, and their connections in a sorted set that admits each
 * one once. A connection enters only through addConnection, which has isLegal look up both ends,
 * so nodes must be added before they are connected. Removing a node drops its connections too, so
 * no stored connection names a node that has left.
 */
#include "graph/NodeGraph.h"

namespace pelun::sulvo
{

// Directions are seen from inside the graph: the host's input is a source, so it has an output
// bus. The MIDI kinds have no audio channels.
GraphIONode::GraphIONode (Kind k)
    : GraphNodeProcessor (k == Kind::audioInput    ? BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo())
                            : k == Kind::audioOutput ? BusesProperties().withInput ("In", juce::AudioChannelSet::stereo())
                                                     : BusesProperties()),
      kind (k)
{
}

const juce::String GraphIONode::getName() const
{
    switch (kind)
    {
        case Kind::audioInput:  return "Audio Input";
        case Kind::audioOutput: return "Audio Output";
        case Kind::midiInput:   return "MIDI Input";
        case Kind::midiOutput:  return "MIDI Output";
    }
    return {};
}

//==============================================================================================
NodeGraph::Node::Ptr NodeGraph::addNode (std::unique_ptr<juce::AudioProcessor> processor)
{
    if (processor == nullptr)
        return nullptr;
    // The first id is 1, and clear() does not reset the counter, so an old id does not come to
    // mean a newer node.
    Node::Ptr node (new Node (NodeID (++lastID), std::move (processor)));
    nodes.add (node);
    return node;
}

NodeGraph::Node::Ptr NodeGraph::removeNode (NodeID id)
{
    for (int i = 0; i < nodes.size(); ++i)
        if (nodes.getUnchecked (i)->nodeID == id)
        {
            // erase returns the next valid iterator; advancing an erased one would be undefined.
            for (auto c = connections.begin(); c != connections.end();)
                c = (c->source.nodeID == id || c->destination.nodeID == id) ? connections.erase (c) : std::next (c);
            return nodes.removeAndReturn (i);
        }
    return nullptr;
}

void NodeGraph::clear()
{
    connections.clear();
    nodes.clear();
}

NodeGraph::Node* NodeGraph::getNodeForId (NodeID id) const noexcept
{
    for (auto* node : nodes)
        if (node->nodeID == id)
            return node;
    return nullptr;
}

bool NodeGraph::isLegal (const Connection& c) const noexcept
{
    const auto* source = getNodeForId (c.source.nodeID);
    const auto* destination = getNodeForId (c.destination.nodeID);
    if (source == nullptr || destination == nullptr || source == destination
        || c.source.channelIndex < 0 || c.destination.channelIndex < 0
        || c.source.isMIDI() != c.destination.isMIDI())
        return false;

    // MIDI is settled before the channel counts, since its special index lies far above real audio
    // channels. With 2 outputs, source channels 0 and 1 pass below and 2 is refused.
    if (c.source.isMIDI())
        return source->getProcessor()->producesMidi() && destination->getProcessor()->acceptsMidi();
    return c.source.channelIndex < source->getProcessor()->getTotalNumOutputChannels()
        && c.destination.channelIndex < destination->getProcessor()->getTotalNumInputChannels();
}

bool NodeGraph::addConnection (const Connection& connection)
{
    return isLegal (connection) && connections.insert (connection).second;
}

bool NodeGraph::removeConnection (const Connection& connection)
{
    return connections.erase (connection) != 0;
}

} // namespace pelun::sulvo
