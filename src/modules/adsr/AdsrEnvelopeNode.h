// The graph node of "adsr": an envelope in three modes, started by notes, harmony cables, the audio
// cabled into it, the editor's commands and, looping, the transport; it publishes its level for the
// modulation and amplifies the audio passing through it. Its MIDI passes on unchanged.
#pragma once

#include "modules/adsr/AdsrEnvelopeDsp.h"
#include "node/SulvoNodeBase.h"

#include <atomic>

namespace pelun::sulvo
{
namespace adsr
{
/** "oneshot" and "loop"; any other text is gate. */
Mode modeOf (const juce::String& text) noexcept;
} // namespace adsr

class AdsrEnvelopeNode final : public SulvoNodeBase, public HarmonyFollowingNode, public ManualTriggerNode,
                               public ControlSourceNode
{
public:
    explicit AdsrEnvelopeNode (SharedMusicalContext& context);
    ~AdsrEnvelopeNode() override;

    /** The knobs, "adsrMode" and "adsrRetrig". Message thread. */
    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;
    NodeRoles roles() noexcept override
    {
        return { .descriptors = this, .harmonyFollower = this, .manualTrigger = this, .controlSource = this };
    }
    bool producesMidi() const override { return true; }

    /** Any thread: 0 release, 1 gate on, 2 a one-shot of 0.35 s; the next block takes it. */
    void triggerManual (int command) noexcept override { this->command.exchange (command); }
    /** Message thread: true while a "harmony" cable drives the module; losing it releases a
        sustaining envelope. */
    void setHarmonyDriven (bool driven) noexcept override;

    /** Published once per block for the modulation: the level 0..1 (without the floor) and the stage. */
    float getLevel() const noexcept { return level.load(); }
    int getStage() const noexcept { return publishedStage.load(); }
    NodeControlReading readControlValue() const noexcept override { return { getLevel(), (double) getStage() }; }

private:
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;

    adsr::AdsrBlock makeBlock() const noexcept;

    adsr::AdsrEnvelopeDsp envelope;           // audio thread

    // Written by the message thread.
    std::atomic<int> mode { int (adsr::Mode::gate) };
    std::atomic<bool> retrigger { false };
    std::atomic<bool> harmonyDriven { false };
    std::atomic<bool> releaseRequest { false };
    std::atomic<int> command { int (adsr::Command::none) };

    // Published by the audio thread.
    std::atomic<float> level { 0.0f };
    std::atomic<int> publishedStage { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdsrEnvelopeNode)
};

} // namespace pelun::sulvo
