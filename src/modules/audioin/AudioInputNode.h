// The graph node of "audioin": the host's input driven, gated and tone-filtered into the patch at an
// output level, with a monitor switch and a built-in test strum of the current chord.
#pragma once

#include "modules/audioin/AudioInputDsp.h"
#include "node/SulvoNodeBase.h"

#include <array>
#include <atomic>

namespace pelun::sulvo
{

class AudioInputNode final : public SulvoNodeBase, public TestStrumNode
{
public:
    using StrumVoice = audioin::StrumVoice;

    explicit AudioInputNode (SharedMusicalContext& context);
    ~AudioInputNode() override;

    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;
    NodeRoles roles() noexcept override { return { .descriptors = this, .testStrum = this }; }
    dsp::DeferredFollower* deferrableFollower() noexcept override { return &inputDsp.deferredEnvelope(); }

    /** Any thread: the next block strums the context's current chord. */
    void triggerTestGuitar() noexcept override { strumRequest.store (true); }

    /** Audio thread only, or while no block runs (tests). */
    const std::array<StrumVoice, audioin::kStrumVoices>& strumVoices() const noexcept { return inputDsp.strumVoices(); }
    float envelopeLevel() const noexcept { return inputDsp.envelopeLevel(); }
    /** While no block runs: the per-sample forms instead of the block forms (see AudioInputDsp). */
    void useBlockForms (bool use) noexcept { inputDsp.useBlockForms (use); }

    std::atomic<bool> monitor { true };

private:
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;

    void startStrum() noexcept;

    std::atomic<bool> strumRequest { false };
    audioin::AudioInputDsp inputDsp;          // audio thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioInputNode)
};

} // namespace pelun::sulvo
