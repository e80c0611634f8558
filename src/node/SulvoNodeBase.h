// The base of every built-in module node: parameter slots with glide, the module flags, and the
// block-end pass (spatial placement, mute, output gain, waveform and energy for the telemetry).
#pragma once

#include "dsp/SpatialPlacer.h"
#include "node/GraphNodeProcessor.h"
#include "patch/EffectiveKnob.h"
#include "patch/ParamInfo.h"
#include "patch/PatchDescriptors.h"
#include "patch/SharedMusicalContext.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <span>

namespace pelun::sulvo
{

/** What a node's block ends with, after its own rendering. */
enum class BlockEnd
{
    full,                  // spatial placement, mute, output gain, waveform and energy
    noSpatial,             // the same without the spatial placement
    passThroughWhenMuted,  // output gain unless muted, waveform and energy; muted, the input passes
    none                   // nothing: the node meters and mutes itself
};

/** One block as the base hands it to a node, after the shared steps. */
struct BlockIO
{
    juce::AudioBuffer<float>& buffer;
    juce::MidiBuffer& midi;
    float* left;
    float* right;
    int numSamples;                        // at least 1
    bool muted;                            // read once for the block
};

class SulvoNodeBase;

/** An atomic that any thread may read and only the node base writes: the node's settings come
    from its descriptor alone, its readings from its own audio thread. */
template <typename T>
class ReadOnlyAtomic
{
public:
    constexpr explicit ReadOnlyAtomic (T initial) noexcept : value (initial) {}
    T load (std::memory_order order = std::memory_order_seq_cst) const noexcept { return value.load (order); }

private:
    friend class SulvoNodeBase;
    void store (T v, std::memory_order order = std::memory_order_seq_cst) noexcept { value.store (v, order); }
    std::atomic<T> value;
};

class SulvoNodeBase : public GraphNodeProcessor, public ModuleDescReceiver
{
public:
    static constexpr std::size_t numParamSlots = 12;
    static constexpr std::size_t numWaveformPoints = 64;

    /** Stereo "Output" always; stereo "Input" too when hasInput. A node without an input renders
        into a cleared buffer. params names the slots (their defaults are the first targets, and
        syncFromDesc fills them); blockEnd is the pass the block ends with. */
    SulvoNodeBase (const juce::String& name, SharedMusicalContext& context, bool hasInput,
                   std::span<const ParamInfo> params = {}, BlockEnd blockEnd = BlockEnd::full);
    SulvoNodeBase (const juce::String& name, SharedMusicalContext& context, const BusesProperties& buses,
                   std::span<const ParamInfo> params = {}, BlockEnd blockEnd = BlockEnd::full);
    ~SulvoNodeBase() override;

    /** The shared steps in a fixed order: the rate (48000 when not positive), then the node's
        prepareDsp. May run twice. */
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) final;

    /** The shared steps in a fixed order: denormals off, a cleared buffer for a node without input,
        the channel check (an empty or mono block renders nothing), the glide, the node's
        renderBlock, then the block-end pass the node declared. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) final;
    using GraphNodeProcessor::processBlock;

    NodeRoles roles() noexcept override { return { .descriptors = this }; }
    bool writesWholeBuffer() const noexcept override { return rendersIntoSilence; }

    std::span<const ParamInfo> parameterTable() const noexcept { return paramTable; }
    BlockEnd blockEndPolicy() const noexcept { return blockEnd; }

    //==============================================================================
    /** The module's effective value of one knob: effectiveKnob, under the name hosts of the node
        base have always called it by. */
    static float eff (const ModuleDesc& desc, std::string_view key, float def) { return effectiveKnob (desc, key, def); }

    /** Message thread: the common flags, then the slots of the parameter table. Derived nodes that
        take more of the descriptor call this first. */
    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;

    /** Control-rate modulation; by default the same as a full sync. */
    void syncModulatedParams (const ModuleDesc& desc, bool forceMute) override;

    /** One glide step of all slots for a block of numSamples. Audio thread. */
    void advanceParamGlide (int numSamples) noexcept;

    /** The whole block-end pass on the node's stereo output for a node that runs it by hand: the
        glide, then spatial placement (when applySpatial), mute, output gain, waveform and energy.
        An empty or mono buffer is left alone. Audio thread. */
    void captureWaveformAndSpatial (juce::AudioBuffer<float>& buffer, bool applySpatial) noexcept;

    /** The last block's waveform (64 points, -1..1) for the telemetry; may mix two blocks. */
    void copyWaveform64 (std::array<float, numWaveformPoints>& out) const noexcept;

    //==============================================================================
    /** The target of one slot of the parameter table, 0..1: where the glide goes, and what a
        node reads where it wants no glide (the note generators' rates and gates). Any thread. */
    float paramTarget (std::size_t slot) const noexcept { return paramTargets[slot].load(); }

    // Stored by syncFromDesc on the message thread, read by the audio thread.
    ReadOnlyAtomic<int> morphSeq { 0 };
    ReadOnlyAtomic<bool> muted { false };
    ReadOnlyAtomic<int> dspVersion { 1 };        // at least 1
    ReadOnlyAtomic<bool> synced { false };       // tempo sync
    ReadOnlyAtomic<int> octaveShift { 0 };       // -2..2
    ReadOnlyAtomic<float> outputGain { 1.0f };   // target, 0..1.35
    ReadOnlyAtomic<float> posX { 0.0f };         // "sx", left to right
    ReadOnlyAtomic<float> posY { 0.0f };         // "sy", near to far

    // Published by the audio thread for the telemetry.
    ReadOnlyAtomic<float> energy { 0.0f };       // 0..1

    //==============================================================================
    const juce::String getName() const override { return name; }
    bool producesMidi() const override { return false; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

protected:
    /** Sizes what depends on the rate; currentSampleRate already holds it. May allocate. */
    virtual void prepareDsp (double sampleRate, int maxBlockSize) = 0;

    /** The node's own part of a block. Audio thread: no allocation, no lock, no exception. */
    virtual void renderBlock (BlockIO& io) noexcept = 0;

    /** Stores every slot of the parameter table from the descriptor. Message thread. */
    void syncParamTable (const ModuleDesc& desc);
    /** Everything syncFromDesc stores but the parameter table, for nodes that fill their slots
        by rules of their own. Message thread. */
    void syncCommonSettings (const ModuleDesc& desc, bool forceMute);
    /** Stores the mute flag and the output gain target from the descriptor. Message thread. */
    void syncMuteAndGain (const ModuleDesc& desc, bool forceMute);
    /** Stores the mute flag alone. Message thread. */
    void syncMute (const ModuleDesc& desc, bool forceMute) noexcept { muted.store (forceMute || desc.muted); }
    /** Stores one slot's target, for nodes that fill their slots by rules of their own. Message thread. */
    void setParamTarget (std::size_t slot, float value) noexcept { paramTargets[slot].store (value); }

    /** The value the DSP reads for a slot: the glided copy once the glide is primed (from the
        node's first block on), the target before. Audio thread. */
    float currentParam (std::size_t slot) const noexcept
    {
        return glidePrimed ? paramSmoothed[slot] : paramTargets[slot].load();
    }

    // The two later steps of the block-end pass, for nodes that run their own (the effect engine,
    // whose muted output passes its input through).
    /** Glides the applied gain towards outputGain per sample; leaves unity gain untouched. */
    void applyOutputGain (float* left, float* right, int numSamples) noexcept;
    /** 64 points of the channel mean, and the energy, from a block of at least one sample. */
    void publishWaveformAndEnergy (const float* left, const float* right, int numSamples) noexcept;
    /** The block-end pass after the glide: spatial, mute, output gain, waveform and energy; for
        nodes whose spatial placement depends on what they play this block. */
    void finishBlock (juce::AudioBuffer<float>& buffer, bool applySpatial, bool isMuted) noexcept;

    /** Audio thread, in renderBlock of a node whose block ends with the full pass: when this
        block's placement is settled, readies it for place() on every frame of the block and
        takes it out of the block-end pass; false (nothing changed) when the pass places it. */
    bool beginInlineSpatial (dsp::SpatialPlacer::Inline& spatial) noexcept;
    /** Keeps the state of a placement begun this block, after its last frame. */
    void endInlineSpatial (const dsp::SpatialPlacer::Inline& spatial) noexcept;

    SharedMusicalContext& context;
    double currentSampleRate = 48000.0;       // the derived prepareToPlay stores the host rate here

    // Audio thread: the glided copies of paramTargets that the DSP reads.
    std::array<float, numParamSlots> paramSmoothed {};
    bool glidePrimed = false;

private:
    static BusesProperties stereoBuses (bool hasInput);
    /** This block's placement input from the context and the position; switched off, it places nothing. */
    dsp::SpatialPlacer::Input spatialInput() const noexcept;

    juce::String name;
    std::span<const ParamInfo> paramTable;
    BlockEnd blockEnd;
    bool rendersIntoSilence;                  // no input bus: the buffer is cleared first

    // Glide state (audio thread).
    int lastMorphSeq = 0;
    float morphGlideRemaining = 0.0f;         // samples
    float morphGlideTau = 1.0f;               // samples

    // Written by the sync (message thread), read by the audio thread: 0..1; the derived node names the slots.
    std::array<std::atomic<float>, numParamSlots> paramTargets;

    // Spatial and gain state (audio thread); never reset, so a moved node keeps its memory.
    dsp::SpatialPlacer placer;
    bool placedInline = false;                // this block's placement ran inside renderBlock
    float smoothedGain = 1.0f;

    std::array<std::atomic<float>, numWaveformPoints> waveform;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SulvoNodeBase)
};

} // namespace pelun::sulvo
