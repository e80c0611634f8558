// The base of every built-in module node: parameter slots with glide, the module flags, and the
// block-end pass (spatial placement, mute, output gain, waveform and energy for the telemetry).
#pragma once

#include "engine/GraphNodeProcessor.h"
#include "engine/PatchDescriptors.h"
#include "engine/SharedMusicalContext.h"


#include <array>
#include <atomic>
#include <string_view>

namespace pelun::sulvo
{

class SulvoNodeBase : public GraphNodeProcessor
{
public:
    static constexpr std::size_t numParamSlots = 12;
    static constexpr std::size_t numWaveformPoints = 64;

    /** Stereo "Output" always; stereo "Input" too when hasInput. */
    SulvoNodeBase (const juce::String& name, SharedMusicalContext& context, bool hasInput);
    SulvoNodeBase (const juce::String& name, SharedMusicalContext& context, const BusesProperties& buses);
    ~SulvoNodeBase() override;

    //==============================================================================
    /** Effective normalised value of one knob: params[key] (or def) plus modOffsets[key], in 0..1.
        Message thread: it builds a juce::String from the key. */
    static float eff (const ModuleDesc& desc, std::string_view key, float def);

    /** Message thread. Derived nodes call this first for the common flags, then fill their slots
        with eff(). */
    virtual void syncFromDesc (const ModuleDesc& desc, bool forceMute);

    /** Control-rate modulation; by default the same as a full sync. */
    virtual void syncModulatedParams (const ModuleDesc& desc, bool forceMute);

    /** One glide step of all slots for a block of numSamples. Audio thread. */
    void advanceParamGlide (int numSamples) noexcept;

    /** The block-end pass on the node's stereo output, always the last step of processBlock:
        glide, spatial placement (when applySpatial), mute, output gain, waveform and energy. */
    void captureWaveformAndSpatial (juce::AudioBuffer<float>& buffer, bool applySpatial) noexcept;

    /** The last block's waveform (64 points, -1..1) for the telemetry; may mix two blocks. */
    void copyWaveform64 (std::array<float, numWaveformPoints>& out) const noexcept;

    //==============================================================================
    // Written by syncFromDesc on the message thread, read by the audio thread.
    std::array<std::atomic<float>, numParamSlots> paramTargets;   // 0..1; the derived node names the slots
    std::atomic<int> morphSeq { 0 };
    std::atomic<bool> muted { false };
    std::atomic<int> dspVersion { 1 };        // at least 1
    std::atomic<bool> synced { false };       // tempo sync
    std::atomic<int> octaveShift { 0 };       // -2..2
    std::atomic<float> outputGain { 1.0f };   // target, 0..1.35
    std::atomic<float> posX { 0.0f };         // "sx", left to right
    std::atomic<float> posY { 0.0f };         // "sy", near to far

    // Published by the audio thread for the telemetry.
    std::atomic<float> energy { 0.0f };       // 0..1

    //==============================================================================
    const juce::String getName() const override { return name; }
    bool producesMidi() const override { return false; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

protected:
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

    SharedMusicalContext& context;
    double currentSampleRate = 48000.0;       // the derived prepareToPlay stores the host rate here

    // Audio thread: the glided copies of paramTargets that the DSP reads.
    std::array<float, numParamSlots> paramSmoothed {};
    bool glidePrimed = false;

private:
    static BusesProperties stereoBuses (bool hasInput);
    void applySpatial (float* left, float* right, int numSamples) noexcept;

    juce::String name;

    // Glide state (audio thread).
    int lastMorphSeq = 0;
    float morphGlideRemaining = 0.0f;         // samples
    float morphGlideTau = 1.0f;               // samples

    // Spatial and gain state (audio thread); never reset, so a moved node keeps its memory.
    static constexpr int delayLength = 64;
    float filterL = 0.0f, filterR = 0.0f;
    float smoothedPan = 0.0f, smoothedDist = 0.0f;
    std::array<float, delayLength> delayL {}, delayR {};
    int delayWriteIndex = 0;
    float smoothedGain = 1.0f;

    std::array<std::atomic<float>, numWaveformPoints> waveform;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SulvoNodeBase)
};

} // namespace pelun::sulvo
