// What every node of the engine's graph shares: no editor, one unnamed program, no saved state,
// no tail, takes MIDI. Nodes keep their own name, buses and MIDI output.
#pragma once

#include "dsp/FollowerPair.h"
#include "node/NodeRoles.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace pelun::sulvo
{

class GraphNodeProcessor : public juce::AudioProcessor
{
public:
    using juce::AudioProcessor::AudioProcessor;

    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    /** The roles this node plays towards the engine. Message thread. */
    virtual NodeRoles roles() noexcept { return {}; }

    /** Whether processBlock writes every channel of its buffer whatever the buffer held, so that
        the graph need not clear channels that no input feeds. */
    virtual bool writesWholeBuffer() const noexcept { return false; }

    /** Whether the node's audio output is always silence and it reads no audio (it only passes or
        makes MIDI): the graph may then hand it a buffer without channels and let its readers read
        silence. */
    virtual bool makesOnlyMidi() const noexcept { return false; }

    /** A follower whose steps this node can leave to a node rendered after it in the same block
        (its address is the node's for the node's life), or null. */
    virtual dsp::DeferredFollower* deferrableFollower() noexcept { return nullptr; }

    /** Whether this node can run a follower left by a node before it, beside a recursion of its own. */
    virtual bool takesDeferredFollowers() const noexcept { return false; }

    /** Audio thread, before this node's block: the follower it runs in that block, or null. */
    virtual void takeDeferredFollower (dsp::DeferredFollower*) noexcept {}
};

/** The roles of any graph node: none for processors that are not ours (hosted plug-ins). */
inline NodeRoles rolesOf (juce::AudioProcessor* processor) noexcept
{
    if (auto* node = dynamic_cast<GraphNodeProcessor*> (processor))
        return node->roles();
    return {};
}

} // namespace pelun::sulvo
