// Minimal graph nodes for engine tests: a node adds a constant to what it receives, so where a
// signal arrives tells which connections the graph renders.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace pelun::sulvo::test
{

// Adds a fixed value in place to each output channel, so the offset at a point of the graph sums
// the nodes passed: silence through nodes of 1 and 2 arrives as 3. The constructor sets the bus
// layout, and MIDI passes unchanged because processBlock never touches it. The other overrides
// give AudioProcessor's required answers, with no editor, tail or saved state.
class ConstantNode : public juce::AudioProcessor
{
public:
    /** inputChannels and outputChannels are audio channel counts (0 for none). */
    ConstantNode (float addedValue, int inputChannels = 2, int outputChannels = 2)
        : juce::AudioProcessor (buses (inputChannels, outputChannels)), value (addedValue)
    {
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        for (int ch = 0; ch < getTotalNumOutputChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.getWritePointer (ch)[i] += value;
    }

    const juce::String getName() const override { return "Constant"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    // The graph refuses MIDI connections to or from a processor that answers false here.
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    // Static because it runs before the base class is constructed. A count of zero leaves the bus
    // out altogether, and withInput and withOutput return changed copies, hence the reassignments.
    static BusesProperties buses (int ins, int outs)
    {
        BusesProperties b;
        if (ins > 0)
            b = b.withInput ("Input", juce::AudioChannelSet::discreteChannels (ins), true);
        if (outs > 0)
            b = b.withOutput ("Output", juce::AudioChannelSet::discreteChannels (outs), true);
        return b;
    }

    float value;
};

} // namespace pelun::sulvo::test
