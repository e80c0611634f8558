// Minimal graph nodes for engine tests: a node adds a constant to what it receives, so where a
// signal arrives tells which connections the graph renders.
#pragma once

#include "catalogue/ModuleCatalogue.h"
#include "node/GraphNodeProcessor.h"
#include "patch/ModuleTypes.h"
#include "node/NodeRoles.h"
#include "node/SulvoNodeBase.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace pelun::sulvo::test
{

class ConstantNode : public GraphNodeProcessor
{
public:
    /** inputChannels and outputChannels are audio channel counts (0 for none). */
    ConstantNode (float addedValue, int inputChannels = 2, int outputChannels = 2)
        : GraphNodeProcessor (buses (inputChannels, outputChannels)), value (addedValue)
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
    bool producesMidi() const override { return true; }

private:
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

//==============================================================================
/** A module node for engine tests: adds its "level" knob to what it receives (nothing while muted),
    counts its descriptors and keeps what the engine told it. */
class ModuleTestNode : public SulvoNodeBase, public HarmonyFollowingNode, public TrackOutputNode
{
public:
    ModuleTestNode (SharedMusicalContext& context, int inputChannels, int outputChannels)
        : SulvoNodeBase ("Test", context, buses (inputChannels, outputChannels), {}, BlockEnd::none)
    {
        ++liveCount;
    }
    ~ModuleTestNode() override { --liveCount; }

    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override
    {
        SulvoNodeBase::syncFromDesc (desc, forceMute);
        level.store (effectiveKnob (desc, "level", 0.0f));
        lastForceMute.store (forceMute);
        ++syncCount;
    }

    void prepareDsp (double sampleRate, int) override { preparedRate.store (sampleRate); }

    void renderBlock (BlockIO& io) noexcept override
    {
        const float add = level.load();
        for (int ch = 0; ch < getTotalNumOutputChannels(); ++ch)
        {
            auto* samples = io.buffer.getWritePointer (ch);
            for (int i = 0; i < io.numSamples; ++i)
                samples[i] = io.muted ? 0.0f : samples[i] + add;
        }
    }

    bool producesMidi() const override { return true; }
    NodeRoles roles() noexcept override { return { .descriptors = this, .harmonyFollower = this, .trackOutputs = this }; }

    void setHarmonyDriven (bool driven) noexcept override { harmonyDriven.store (driven); }
    void setTrackOutputMask (std::uint32_t mask) noexcept override { trackMask.store (mask); }

    std::atomic<float> level { 0.0f };
    std::atomic<int> syncCount { 0 };
    std::atomic<bool> lastForceMute { false };
    std::atomic<bool> harmonyDriven { false };
    std::atomic<std::uint32_t> trackMask { 0 };
    std::atomic<double> preparedRate { 0.0 };

    static inline std::atomic<int> liveCount { 0 };

private:
    static BusesProperties buses (int ins, int outs)
    {
        BusesProperties b;
        if (ins > 0)
            b = b.withInput ("Input", juce::AudioChannelSet::discreteChannels (ins), true);
        return b.withOutput ("Output", juce::AudioChannelSet::discreteChannels (outs), true);
    }
};

/** The test node with the stereo pairs its type's ports name (the mixer takes four inputs, the
    deck has eight track outputs after its main pair). */
inline std::unique_ptr<juce::AudioProcessor> makeModuleTestNode (const NodeBuildContext& build)
{
    const auto* type = builtinModuleTypes().find (build.desc.type);
    const int ins = type != nullptr ? 2 * type->inputPairs() : 2;
    const int outs = type != nullptr ? 2 * type->outputPairs() : 2;
    return std::make_unique<ModuleTestNode> (build.context, ins, outs);
}

/** The product's table with the test node behind every node type but the master, whose real node
    the recording and fade tests need: the snapshots then stay independent of the real DSP. */
inline ModuleTypeTable moduleTestTypes()
{
    auto table = builtinModuleTypes();
    for (const auto& row : builtinModuleTypes().rows())
        if (row.isNodeType() && ! row.is (ModuleRole::master) && ! row.is (ModuleRole::hostedPlugin))
            table = table.withFactory (row.key, &makeModuleTestNode);
    return table;
}

} // namespace pelun::sulvo::test
