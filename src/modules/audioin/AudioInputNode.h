// The graph node of "audioin": the host's input driven, gated and tone-filtered into the patch at an
// output level, with a monitor switch and a built-in test strum of the current chord.
#pragma once

#include "node/SulvoNodeBase.h"
#include "modules/shared/SynthVoices.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace pelun::sulvo
{
namespace audioin
{
inline constexpr std::array<synth::ParamInfo, 4> kAudioInParams {{
    { "gain", 0.64f }, { "gate", 0.14f }, { "tone", 0.82f }, { "level", 0.84f },
}};
enum AudioInSlot : std::size_t { gainSlot, gateSlot, toneSlot, levelSlot };
static_assert (kAudioInParams[levelSlot].key == "level", "table and slots drifted apart");

inline constexpr int kStrumVoices = 5;
inline constexpr double kStrumSpacingSeconds = 0.14;

/** One plucked tone of the test strum. */
struct StrumVoice
{
    bool active = false;
    double phase = 0.0;          // cycles, 0..1
    double freqHz = 220.0;
    float amplitude = 0.0f;      // 0..1, falls per sample
    std::int32_t delay = 0;      // samples still to wait
    float filter = 0.0f;         // one-pole memory
};

/** The input drive h, 0.25..2.65, from the normalised gain. */
inline float driveFor (float gain) noexcept { return gain * 2.4f + 0.25f; }
/** The one-pole tone coefficient, 0.04..0.96, from the normalised tone. */
inline float toneCoefficient (float tone) noexcept
{
    const float c = tone * tone * 0.92f + 0.04f;
    return c < 0.04f ? 0.04f : (c > 0.96f ? 0.96f : c);
}
} // namespace audioin

class AudioInputNode final : public SulvoNodeBase, public TestStrumNode
{
public:
    using StrumVoice = audioin::StrumVoice;

    explicit AudioInputNode (SharedMusicalContext& context);
    ~AudioInputNode() override;

    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;
    NodeRoles roles() noexcept override { return { .descriptors = this, .testStrum = this }; }

    /** Any thread: the next block strums the context's current chord. */
    void triggerTestGuitar() noexcept override { strumRequest.store (true); }

    /** Audio thread only, or while no block runs (tests). */
    const std::array<StrumVoice, audioin::kStrumVoices>& strumVoices() const noexcept { return voices; }
    float envelopeLevel() const noexcept { return envelope; }

    std::atomic<bool> monitor { true };

private:
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;

    void startStrum() noexcept;
    float nextStrumSample() noexcept;

    std::atomic<bool> strumRequest { false };

    // Audio thread; persist across blocks and are never reset (a new strum restarts the voices only).
    float envelope = 0.0f;
    float toneL = 0.0f, toneR = 0.0f;
    std::array<StrumVoice, audioin::kStrumVoices> voices {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioInputNode)
};

} // namespace pelun::sulvo
