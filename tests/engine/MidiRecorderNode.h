// A module test node that also keeps the notes it receives, with the block and sample they came in,
// and an engine whose "poly" and "pluck" modules are such nodes: what a synth would hear.
#pragma once

#include "catalogue/ModuleCatalogue.h"
#include "PatchEngine.h"
#include "support/SulvoEngineProbe.h"

#include <array>
#include <vector>

namespace pelun::sulvo::test
{

struct HeardNote
{
    int block = 0, position = 0;
    bool on = false;
    int channel = 0, note = 0, velocity = 0;   // velocity as the 7-bit value
    juce::int64 sample (int blockSize = 512) const { return (juce::int64) block * blockSize + position; }
};

class MidiRecorderNode final : public ModuleTestNode
{
public:
    using ModuleTestNode::ModuleTestNode;

    void renderBlock (BlockIO& io) noexcept override
    {
        for (const auto event : io.midi)
        {
            const auto m = event.getMessage();
            if ((m.isNoteOn() || m.isNoteOff()) && count < kept.size())
                kept[count++] = { blocks, event.samplePosition, m.isNoteOn(), m.getChannel(), m.getNoteNumber(),
                                  (int) m.getVelocity() };
        }
        ++blocks;
        ModuleTestNode::renderBlock (io);
    }

    /** Message thread, between blocks. */
    std::vector<HeardNote> heard() const { return { kept.begin(), kept.begin() + (std::ptrdiff_t) count }; }
    std::vector<HeardNote> heardOn (bool on) const
    {
        std::vector<HeardNote> result;
        for (const auto& n : heard())
            if (n.on == on)
                result.push_back (n);
        return result;
    }

private:
    std::array<HeardNote, 256> kept {};
    std::size_t count = 0;
    int blocks = 0;
};

inline std::unique_ptr<juce::AudioProcessor> makeMidiRecorderNode (const NodeBuildContext& build)
{
    const auto* type = builtinModuleTypes().find (build.desc.type);
    return std::make_unique<MidiRecorderNode> (build.context, type != nullptr ? 2 * type->inputPairs() : 0,
                                               type != nullptr ? 2 * type->outputPairs() : 2);
}

/** Test nodes behind every type, recorders behind "poly" and "pluck". */
struct RecordingEngine
{
    RecordingEngine() : engine (true, false, types) {}

    void sync (const std::vector<ModuleDesc>& modules, const std::vector<CableDesc>& cables = {})
    {
        engine.syncModulesAndCables (modules, cables, false);
    }

    MidiRecorderNode& recorder (const char* id)
    {
        return dynamic_cast<MidiRecorderNode&> (*SulvoEngineProbe (engine).getModuleNodes().at (id)->getProcessor());
    }

    /** One host block of 512 samples with the given MIDI at the given positions. */
    void hostBlock (std::initializer_list<std::pair<juce::MidiMessage, int>> events = {})
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        for (const auto& [message, position] : events)
            midi.addEvent (message, position);
        engine.processHostBlock (buffer, midi, nullptr);
    }

    void blocks (int count)
    {
        for (int b = 0; b < count; ++b)
            hostBlock();
    }

    const ModuleTypeTable types = moduleTestTypes().withFactory ("poly", &makeMidiRecorderNode)
                                                   .withFactory ("pluck", &makeMidiRecorderNode);
    SulvoEngine engine;
};

} // namespace pelun::sulvo::test
