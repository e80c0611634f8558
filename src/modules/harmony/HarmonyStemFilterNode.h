// One stem of the harmony node's notes, moved to channel 1: what a "harmony" cable or the
// plug-in's MIDI output takes from the harmony node.
#pragma once

#include "node/GraphNodeProcessor.h"

#include <array>
#include <cstdint>

namespace pelun::sulvo
{

class QordHarmonyNode;

class HarmonyStemFilterNode final : public GraphNodeProcessor
{
public:
    /** stem 0: every stem, or only the one the harmony node selects; 1 chords, 2 bass, 3 top line. */
    HarmonyStemFilterNode (const QordHarmonyNode& node, int stem);

    const juce::String getName() const override { return "Harmony Stem Router"; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    bool producesMidi() const override { return true; }
    bool writesWholeBuffer() const noexcept override { return true; }   // silence
    bool makesOnlyMidi() const noexcept override { return true; }

    int getStem() const noexcept { return stem; }

private:
    const QordHarmonyNode& harmony;
    const int stem;
    juce::MidiBuffer filtered;   // sized in prepare; the block's passing events
    // Note-ons let through per source channel 1..3 and note, whose note-offs must follow them.
    std::array<std::array<std::uint16_t, 128>, 3> passed {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HarmonyStemFilterNode)
};

} // namespace pelun::sulvo
