// The graph as the audio thread renders it: its nodes in render order with every audio and MIDI
// buffer a block needs, built off the audio thread and handed over in one atomic step.
#pragma once

#include "graph/NodeGraph.h"

#include <atomic>
#include <memory>
#include <vector>

namespace pelun::sulvo
{

class RenderSequence
{
public:
    using Graph = NodeGraph;

    /** Built on the editing thread from the graph's nodes and connections. Each node comes after
        every node that feeds it, otherwise in the order the nodes were added; an input from a node
        that comes later (a cycle) reads silence. Buffers hold maxBlock frames. */
    RenderSequence (const Graph& graph, int maxBlock);
    ~RenderSequence();

    /** Audio thread: one block of any length. The buffer's first two channels are the graph's
        input and output; the MIDI buffer brings the host's events and takes back the graph's MIDI
        output. Blocks longer than maxBlock run in pieces. Never allocates: events that would
        overflow a MIDI buffer's reserve are dropped. */
    void process (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) noexcept;

    int getMaxBlock() const noexcept { return maxBlock; }

    /** Whether any node's MIDI reaches the graph's MIDI output. */
    bool feedsMidiOutput() const noexcept { return midiOutputFed; }

    /** The nodes in render order. */
    std::vector<Graph::NodeID> getRenderOrder() const;

private:
    struct Step;
    void processPiece (float* const* io, int numIoChannels, int numSamples, const juce::MidiBuffer& midiIn,
                       juce::MidiBuffer& midiOut) noexcept;

    const int maxBlock;
    const std::size_t midiReserve;
    std::vector<Step> steps;
    int directOutput = -1;   // the one audio output step, gathered straight into the host buffer
    bool midiOutputFed = false;
    juce::AudioBuffer<float> storage;
    juce::MidiBuffer pieceMidiIn, pieceMidiOut, blockMidiOut;

    friend class RenderSequenceHandOver;
    RenderSequence* nextRetired = nullptr;

    JUCE_DECLARE_NON_COPYABLE (RenderSequence)
};

/** The audio thread's way from one sequence to the next: it swaps pointers and leaves the old
    sequence on a lock-free list that the editing thread frees, so it never frees one itself. */
class RenderSequenceHandOver
{
public:
    RenderSequenceHandOver() = default;
    ~RenderSequenceHandOver() { reset(); }

    /** Editing thread (one at a time): the audio thread renders this sequence from its next block.
        A sequence published before and never taken is freed here, and so are those left behind. */
    void publish (std::unique_ptr<RenderSequence> next);

    /** Audio thread, once per block: the newest sequence (null until one is published). */
    RenderSequence* acquire() noexcept;

    /** Editing thread: frees the sequences the audio thread has moved away from. */
    void collectRetired();

    /** Frees every sequence; only while no block is being rendered. */
    void reset();

private:
    std::atomic<RenderSequence*> pending { nullptr };
    std::atomic<RenderSequence*> retired { nullptr };
    RenderSequence* active = nullptr;   // audio thread

    JUCE_DECLARE_NON_COPYABLE (RenderSequenceHandOver)
};

} // namespace pelun::sulvo
