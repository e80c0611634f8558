// The graph node of "drums": up to ten pads, each a synthesised kit voice or a user sample,
// played by the node's own sixteenth-note pattern, by MIDI notes or by an audition from the page.
#pragma once

#include "node/NodeTelemetry.h"
#include "node/SulvoNodeBase.h"
#include "modules/drums/AnalogDrumsDsp.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace pelun::sulvo
{

inline constexpr std::array<ParamInfo, 4> kDrumParams {{
    { "swing", 0.14f }, { "tone", 0.55f }, { "drive", 0.24f }, { "level", 0.84f },
}};
enum DrumSlot : std::size_t { swingSlot, toneSlot, driveSlot, levelSlot };
static_assert (kDrumParams[levelSlot].key == "level", "table and slots drifted apart");

class AnalogDrumsNode final : public SulvoNodeBase, public DrumPadNode, public TelemetryPublisher
{
public:
    static constexpr int maxPads = drums::kMaxPads;
    static_assert (maxPads == ModuleDesc::maxDrumPads, "the node plays every pad a patch may hold");
    static constexpr int maxSteps = drums::kMaxSteps;
    static constexpr int maxMidiHits = 32;
    using Pattern = drums::Pattern;

    /** The noise of the voices starts from a random seed. */
    explicit AnalogDrumsNode (SharedMusicalContext& context);
    /** Reproducible noise, for tests and example renders. */
    AnalogDrumsNode (SharedMusicalContext& context, std::uint64_t seed);
    ~AnalogDrumsNode() override;

    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;
    void syncModulatedParams (const ModuleDesc& desc, bool forceMute) override;
    NodeRoles roles() noexcept override { return { .descriptors = this, .drumPads = this, .telemetry = this }; }

    /** Asks for one hit of the pad at the start of the next block. Any thread. */
    void auditionPad (int pad, float velocity) noexcept override;

    // Pad samples; message thread. Each answers true when a sample was installed and leaves the
    // slot as it was otherwise. The pad sounds once with the new sample.
    bool loadSampleForPad (int pad, const juce::File& file, juce::AudioFormatManager& formats) override;
    bool loadSampleFromMemory (int pad, const juce::MemoryBlock& data, const juce::String& name,
                               juce::AudioFormatManager& formats) override;
    bool loadSampleFromReader (int pad, std::unique_ptr<juce::AudioFormatReader> reader, const juce::String& name);
    /** Empties the pad's slot. */
    void clearPadSample (int pad) override;
    /** Removes the pad's slot: the slots above move down one place and the last becomes empty. */
    void removePadSampleSlot (int pad) override;

    /** {"step", "pads": [{"loaded", "name", "flash", "peaks"?}]} for the page. Message thread. */
    juce::var getPadTelemetryVar();

    void publishTelemetry (NodeTelemetry& out) override { out.drums = getPadTelemetryVar(); }

    static int voiceNameToIdx (const juce::String& name) noexcept { return drums::voiceNameToIndex (name); }

    /** The pad a MIDI note plays with pad count padCount (1..10), and whether it opens a hat. */
    struct NoteTarget { int pad; bool open; };
    static NoteTarget padForNote (int note, int padCount) noexcept;

    //==============================================================================
    // Message thread writes, audio thread reads.
    std::atomic<int> kit { 0 };
    std::atomic<bool> sequencerOn { true };
    std::atomic<int> patternLength { 16 };
    std::atomic<int> padCount { 5 };
    std::array<std::atomic<int>, maxPads> padVoice;
    std::array<std::atomic<float>, maxPads> padPitch, padDecay, padPan, padLevel, padSampleStart;
    std::array<std::atomic<bool>, maxPads> padReversed, padMuted, padSolo;

    // Audio thread writes, the telemetry reads.
    std::array<std::atomic<float>, maxPads> padFlash;
    std::atomic<int> currentStep { -1 };

    /** Held by the message thread while it writes the pattern or the slots; exposed so that a
        test can stand for a busy message thread. */
    juce::SpinLock& patternLockForTests() noexcept { return patternLock; }
    juce::SpinLock& slotLockForTests() noexcept { return slotLock; }

    /** Audio thread only, or while no block runs (tests). */
    const drums::DrumVoice& drumVoice (int pad) const noexcept { return padsDsp.drumVoice (pad); }
    const drums::SampleVoice& sampleVoice (int pad) const noexcept { return padsDsp.sampleVoice (pad); }
    /** Sample data the slots let go of and a block or voice may still hold; message thread. */
    std::size_t retainedSampleCount() const noexcept { return retired.size(); }

private:
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;

    drums::PadBlock readPads() const noexcept;
    bool installSample (int pad, drums::SampleRef data);
    void retire (drums::SampleRef data);
    void releaseRetired();

    juce::SpinLock patternLock;
    Pattern pattern {};                             // guarded by patternLock
    juce::SpinLock slotLock;
    std::array<drums::SampleRef, maxPads> slots;    // guarded by slotLock

    std::atomic<std::uint32_t> auditionMask { 0 };
    std::atomic<float> auditionVelocity { 0.9f };

    // Audio thread.
    drums::AnalogDrumsDsp padsDsp;
    std::array<drums::PadHit, maxMidiHits> midiHits {};
    int lastEpoch = 0;

    // Message thread: data out of every slot, freed here once no block or voice holds it.
    std::vector<drums::SampleRef> retired;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnalogDrumsNode)
};

} // namespace pelun::sulvo
