#include "graph/RenderSequence.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace pelun::sulvo
{
namespace
{
using NodeID = NodeGraph::NodeID;

constexpr std::size_t midiEventHeader = sizeof (juce::int32) + sizeof (juce::uint16);
constexpr std::size_t minMidiReserve = 8192;
constexpr std::size_t midiReservePerFrame = 16;   // a short message at every frame, with room to merge

/** Appends src's events in [start, start + num), moved by shift, keeping dest sorted. Events that
    would take dest past its reserve are dropped, so the buffer never grows. In-order events are
    appended at the end: the framework's sorted insert scans the whole buffer for each one. */
void appendMidi (juce::MidiBuffer& dest, const juce::MidiBuffer& src, int start, int num, int shift,
                 std::size_t reserve) noexcept
{
    auto last = std::numeric_limits<int>::min();
    for (const auto event : dest)
        last = event.samplePosition;

    const auto end = start + num;
    for (auto it = src.findNextSamplePosition (start); it != src.cend(); ++it)
    {
        const auto event = *it;
        if (event.samplePosition >= end)
            break;
        if (event.numBytes <= 0 || (std::size_t) dest.data.size() + midiEventHeader + (std::size_t) event.numBytes > reserve)
            continue;

        const auto position = event.samplePosition + shift;
        if (position < last)
        {
            dest.addEvent (event.data, event.numBytes, position);
            continue;
        }

        juce::uint8 header[midiEventHeader];
        juce::writeUnaligned<juce::int32> (header, position);
        juce::writeUnaligned<juce::uint16> (header + sizeof (juce::int32), (juce::uint16) event.numBytes);
        dest.data.addArray (static_cast<const juce::uint8*> (header), (int) midiEventHeader);
        dest.data.addArray (event.data, event.numBytes);
        last = position;
    }
}

/** The framework's order: each node is inserted before the first placed node it feeds. */
std::vector<GraphNode*> renderOrder (const NodeGraph& graph, const std::vector<NodeGraph::Connection>& connections)
{
    std::map<NodeID, std::set<NodeID>> sources;
    for (const auto& c : connections)
        if (c.source.nodeID != c.destination.nodeID)
            sources[c.destination.nodeID].insert (c.source.nodeID);

    std::map<NodeID, std::set<NodeID>> ancestors;
    const auto collect = [&] (NodeID child, std::set<NodeID>& into, auto& self) -> void
    {
        const auto found = sources.find (child);
        if (found == sources.end())
            return;
        for (const auto parent : found->second)
        {
            if (parent == child || ! into.insert (parent).second)
                continue;
            if (const auto known = ancestors.find (parent); known != ancestors.end())
                into.insert (known->second.begin(), known->second.end());
            else
                self (parent, into, self);
        }
    };

    std::vector<GraphNode*> order;
    for (auto* node : graph.getNodes())
    {
        auto at = order.begin();
        for (; at != order.end(); ++at)
        {
            const auto& parents = ancestors[(*at)->nodeID];
            if (parents.find (node->nodeID) != parents.end())
                break;
        }
        order.insert (at, node);
        collect (node->nodeID, ancestors[node->nodeID], collect);
    }
    return order;
}
} // namespace

struct RenderSequence::Step
{
    enum class Role { node, audioIn, audioOut, midiIn, midiOut };

    struct ChannelInput
    {
        float* destination = nullptr;
        int firstSource = 0, numSources = 0;   // into sources
    };

    GraphNode::Ptr node;
    juce::AudioProcessor* processor = nullptr;
    Role role = Role::node;
    std::vector<float*> channels;              // the node's buffer
    std::vector<ChannelInput> inputs;          // one per channel
    std::vector<const float*> sources;
    std::vector<const juce::MidiBuffer*> midiSources;
    juce::MidiBuffer midi;
    bool feedsAnything = false;                // an input node nobody reads need not be filled
    bool ours = false;                         // one of our nodes: nothing holds its callback lock
    bool silent = false;                       // makes only MIDI: rendered without channels, read as silence
    dsp::DeferredFollower* leaves = nullptr;   // a follower this node can leave to a later one
    GraphNodeProcessor* taker = nullptr;       // a node that can run such a follower
    int partner = -1;                          // the step that takes this one's follower, or whose it takes
};

RenderSequence::RenderSequence (const Graph& graph, int maxBlockSize)
    : maxBlock (std::max (1, maxBlockSize)),
      midiReserve (std::max (minMidiReserve, (std::size_t) maxBlock * midiReservePerFrame))
{
    const auto connections = graph.getConnections();
    const auto order = renderOrder (graph, connections);

    const auto roleOf = [] (juce::AudioProcessor* processor)
    {
        if (auto* io = dynamic_cast<GraphIONode*> (processor))
            switch (io->getKind())
            {
                case GraphIONode::Kind::audioInput:  return Step::Role::audioIn;
                case GraphIONode::Kind::audioOutput: return Step::Role::audioOut;
                case GraphIONode::Kind::midiInput:   return Step::Role::midiIn;
                case GraphIONode::Kind::midiOutput:  return Step::Role::midiOut;
            }
        return Step::Role::node;
    };

    steps.resize (order.size());
    std::map<NodeID, std::size_t> indexOf;
    int totalChannels = 0;
    for (std::size_t i = 0; i < order.size(); ++i)
    {
        auto& step = steps[i];
        step.node = order[i];
        step.processor = order[i]->getProcessor();
        step.role = roleOf (step.processor);
        step.ours = dynamic_cast<GraphNodeProcessor*> (step.processor) != nullptr;
        const auto ins = step.processor->getTotalNumInputChannels();
        const auto outs = step.processor->getTotalNumOutputChannels();
        step.silent = step.ours && ins == 0 && static_cast<GraphNodeProcessor*> (step.processor)->makesOnlyMidi();
        if (step.ours)
        {
            auto* ours = static_cast<GraphNodeProcessor*> (step.processor);
            step.leaves = ours->deferrableFollower();
            step.taker = ours->takesDeferredFollowers() ? ours : nullptr;
        }
        step.channels.resize ((std::size_t) std::max (ins, outs));
        if (! step.silent)
            totalChannels += (int) step.channels.size();
        indexOf[order[i]->nodeID] = i;
    }

    // The last channel is never written: the output of every node that makes only MIDI.
    storage.setSize (totalChannels + 1, maxBlock);
    storage.clear();
    int nextChannel = 0;
    for (auto& step : steps)
        for (auto& channel : step.channels)
            channel = storage.getWritePointer (step.silent ? totalChannels : nextChannel++);

    // How many inputs read each output channel: a channel that feeds one input alone can be that
    // input's buffer, so the node renders in place instead of taking a copy.
    std::map<std::pair<NodeID, int>, int> readers;
    for (const auto& c : connections)
        if (! c.source.isMIDI() && c.source.channelIndex >= 0)
            ++readers[{ c.source.nodeID, c.source.channelIndex }];

    // Inputs from nodes rendered earlier in the block; a later node's output is not there yet.
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        auto& step = steps[i];
        const auto earlier = [&] (NodeID id, std::size_t& index)
        {
            const auto found = indexOf.find (id);
            index = found != indexOf.end() ? found->second : steps.size();
            return index < i;
        };

        // Channels past the inputs of a node that writes its whole buffer need no clearing first.
        const auto gathered = step.ours && static_cast<GraphNodeProcessor*> (step.processor)->writesWholeBuffer()
                                  ? std::min ((int) step.channels.size(), step.processor->getTotalNumInputChannels())
                                  : (int) step.channels.size();
        if (step.role != Step::Role::audioIn)
            for (int channel = 0; channel < gathered; ++channel)
            {
                Step::ChannelInput input { step.channels[(std::size_t) channel], (int) step.sources.size(), 0 };
                bool onlyReader = false;
                for (const auto& c : connections)
                {
                    std::size_t from = 0;
                    if (c.destination.nodeID == step.node->nodeID && c.destination.channelIndex == channel
                        && c.source.channelIndex >= 0 && earlier (c.source.nodeID, from)
                        && c.source.channelIndex < (int) steps[from].channels.size())
                    {
                        step.sources.push_back (steps[from].channels[(std::size_t) c.source.channelIndex]);
                        ++input.numSources;
                        onlyReader = readers[{ c.source.nodeID, c.source.channelIndex }] == 1 && ! steps[from].silent;
                    }
                }
                // One source that nothing else reads, written earlier in the block: the node takes
                // that very channel as its own and renders in place (the same samples, no copy).
                if (step.role == Step::Role::node && input.numSources == 1 && onlyReader)
                {
                    step.channels[(std::size_t) channel] = const_cast<float*> (step.sources.back());
                    step.sources.pop_back();
                    continue;
                }
                step.inputs.push_back (input);
            }

        for (const auto& c : connections)
        {
            std::size_t from = 0;
            if (c.destination.nodeID == step.node->nodeID && c.destination.isMIDI() && earlier (c.source.nodeID, from))
                step.midiSources.push_back (&steps[from].midi);
            if (c.source.nodeID == step.node->nodeID)
                step.feedsAnything = true;
        }

        // Inputs are capped at the reserve; the rest is for the events a node adds to what it got
        // (a note's end, a strum), so those never grow the buffer on the audio thread.
        step.midi.ensureSize (midiReserve * 2);
        midiOutputFed = midiOutputFed || (step.role == Step::Role::midiOut && ! step.midiSources.empty());
    }

    // A node whose every output goes to one later node that can run its follower leaves it there,
    // so that the two recursions overlap in one loop.
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        auto& giver = steps[i];
        if (giver.leaves == nullptr)
            continue;
        std::set<NodeID> readers;
        for (const auto& c : connections)
            if (c.source.nodeID == giver.node->nodeID)
                readers.insert (c.destination.nodeID);
        if (readers.size() != 1)
            continue;
        const auto found = indexOf.find (*readers.begin());
        if (found == indexOf.end() || found->second <= i)
            continue;
        auto& taker = steps[found->second];
        if (taker.taker != nullptr && taker.partner < 0)
        {
            giver.partner = (int) found->second;
            taker.partner = (int) i;
        }
    }

    // With one audio output that comes after the audio input, its inputs can be summed straight
    // into the host buffer: the input has been read by then. This saves a clear and a copy.
    int outputs = 0, lastInput = -1;
    for (int i = 0; i < (int) steps.size(); ++i)
    {
        if (steps[(std::size_t) i].role == Step::Role::audioOut)
        {
            ++outputs;
            directOutput = i;
        }
        if (steps[(std::size_t) i].role == Step::Role::audioIn)
            lastInput = i;
    }
    if (outputs != 1 || lastInput > directOutput)
        directOutput = -1;

    pieceMidiIn.ensureSize (midiReserve);
    pieceMidiOut.ensureSize (midiReserve);
    blockMidiOut.ensureSize (midiReserve * 4);
}

RenderSequence::~RenderSequence() = default;

std::vector<RenderSequence::Graph::NodeID> RenderSequence::getRenderOrder() const
{
    std::vector<Graph::NodeID> order;
    for (const auto& step : steps)
        order.push_back (step.node->nodeID);
    return order;
}

void RenderSequence::process (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) noexcept
{
    const auto numSamples = audio.getNumSamples();
    const auto numChannels = std::min (audio.getNumChannels(), 2);
    auto* const* io = audio.getArrayOfWritePointers();
    blockMidiOut.clear();

    if (numSamples <= maxBlock)
    {
        processPiece (io, numChannels, numSamples, midi, blockMidiOut);
    }
    else
    {
        for (int start = 0; start < numSamples; start += maxBlock)
        {
            const auto length = std::min (maxBlock, numSamples - start);
            float* piece[2] = { nullptr, nullptr };
            for (int c = 0; c < numChannels; ++c)
                piece[c] = io[c] + start;

            pieceMidiIn.clear();
            appendMidi (pieceMidiIn, midi, start, length, -start, midiReserve);
            pieceMidiOut.clear();
            processPiece (piece, numChannels, length, pieceMidiIn, pieceMidiOut);
            appendMidi (blockMidiOut, pieceMidiOut, 0, length, start, midiReserve * 4);
        }
    }

    // The host's buffer is the host's: its wrapper keeps room for the MIDI a plug-in sends back.
    midi.clear();
    appendMidi (midi, blockMidiOut, 0, numSamples, 0, std::numeric_limits<std::size_t>::max());
}

void RenderSequence::processPiece (float* const* io, int numIoChannels, int numSamples,
                                   const juce::MidiBuffer& midiIn, juce::MidiBuffer& midiOut) noexcept
{
    using Role = Step::Role;
    using fvo = juce::FloatVectorOperations;

    const auto gather = [numSamples] (const Step& step, const Step::ChannelInput& input, float* destination)
    {
        if (input.numSources == 0)
        {
            fvo::clear (destination, numSamples);
            return;
        }
        fvo::copy (destination, step.sources[(std::size_t) input.firstSource], numSamples);
        for (int s = 1; s < input.numSources; ++s)
            fvo::add (destination, step.sources[(std::size_t) (input.firstSource + s)], numSamples);
    };

    for (std::size_t index = 0; index < steps.size(); ++index)
    {
        auto& step = steps[index];
        if ((int) index == directOutput)
        {
            for (int c = 0; c < numIoChannels; ++c)
            {
                if (c < (int) step.inputs.size())
                    gather (step, step.inputs[(std::size_t) c], io[c]);
                else
                    fvo::clear (io[c], numSamples);
            }
            continue;
        }

        for (const auto& input : step.inputs)
            gather (step, input, input.destination);

        switch (step.role)
        {
            case Role::audioIn:
                if (step.feedsAnything)
                    for (std::size_t c = 0; c < step.channels.size(); ++c)
                    {
                        if ((int) c < numIoChannels)
                            fvo::copy (step.channels[c], io[c], numSamples);
                        else
                            fvo::clear (step.channels[c], numSamples);
                    }
                continue;

            case Role::audioOut:
                continue;

            case Role::midiIn:
                step.midi.clear();
                appendMidi (step.midi, midiIn, 0, numSamples, 0, midiReserve);
                continue;

            case Role::midiOut:
            case Role::node:
                step.midi.clear();
                for (const auto* source : step.midiSources)
                    appendMidi (step.midi, *source, 0, numSamples, 0, midiReserve);
                break;
        }

        if (step.role == Role::midiOut)
            continue;

        static float* const noChannels[1] = { nullptr };
        const auto numChannels = step.silent ? 0 : (int) step.channels.size();
        juce::AudioBuffer<float> buffer (numChannels == 0 ? noChannels : step.channels.data(), numChannels, numSamples);

        if (step.ours)
        {
            if (step.leaves != nullptr)
                step.leaves->laterNodeTakes = step.partner >= 0;
            if (step.taker != nullptr)
                step.taker->takeDeferredFollower (step.partner >= 0 ? steps[(std::size_t) step.partner].leaves : nullptr);
            step.processor->processBlock (buffer, step.midi);
            continue;
        }

        // A hosted plug-in holds this lock while it changes its setup; its block is silent meanwhile.
        const juce::ScopedTryLock callbackLock (step.processor->getCallbackLock());
        if (! callbackLock.isLocked() || step.processor->isSuspended())
            buffer.clear();
        else
            step.processor->processBlock (buffer, step.midi);
    }

    if (directOutput < 0)
        for (int c = 0; c < numIoChannels; ++c)
            fvo::clear (io[c], numSamples);

    for (std::size_t index = 0; index < steps.size(); ++index)
    {
        const auto& step = steps[index];
        if (step.role == Role::audioOut && (int) index != directOutput)
            for (int c = 0; c < std::min (numIoChannels, (int) step.channels.size()); ++c)
                fvo::add (io[c], step.channels[(std::size_t) c], numSamples);
        else if (step.role == Role::midiOut)
            appendMidi (midiOut, step.midi, 0, numSamples, 0, midiReserve);
    }
}

//==============================================================================================
void RenderSequenceHandOver::publish (std::unique_ptr<RenderSequence> next)
{
    // Exchanged out before the audio thread took it, so it never rendered: free to delete.
    delete pending.exchange (next.release(), std::memory_order_acq_rel);
    collectRetired();
}

RenderSequence* RenderSequenceHandOver::acquire() noexcept
{
    if (auto* next = pending.exchange (nullptr, std::memory_order_acq_rel))
    {
        if (active != nullptr)
        {
            auto* head = retired.load (std::memory_order_relaxed);
            do
                active->nextRetired = head;
            while (! retired.compare_exchange_weak (head, active, std::memory_order_release, std::memory_order_relaxed));
        }
        active = next;
    }
    return active;
}

void RenderSequenceHandOver::collectRetired()
{
    auto* sequence = retired.exchange (nullptr, std::memory_order_acquire);
    while (sequence != nullptr)
        delete std::exchange (sequence, sequence->nextRetired);
}

void RenderSequenceHandOver::reset()
{
    collectRetired();
    delete pending.exchange (nullptr);
    delete std::exchange (active, nullptr);
}

} // namespace pelun::sulvo
