// The graph node of "mixer": four stereo inputs with gain, equal-power pan, mute and solo, summed
// through a master level into a soft saturator, with a level meter per input.
#pragma once

#include "node/NodeTelemetry.h"
#include "node/SulvoNodeBase.h"

#include <array>
#include <atomic>
#include <vector>

namespace pelun::sulvo
{
namespace mixer
{
inline constexpr std::array<ParamInfo, 1> kMixerParams {{ { "master", 0.84f } }};
enum MixerSlot : std::size_t { masterSlot };
static_assert (kMixerParams[masterSlot].key == "master", "table and slots drifted apart");

inline constexpr int kNumInputs = 4;
inline constexpr float kGainScale = 1.25f;        // a strip gain of 0.8 is unity
inline constexpr float kPanScale = 1.414f;        // not quite the square root of 2: the centre gain is 0.99985
inline constexpr float kMeterScale = 1.35f;       // a peak of 0.75 reads full scale
inline constexpr float kMeterFall = 0.85f;        // per block, the share of the old reading kept
inline constexpr int kMinMixLength = 4096;        // samples of summing space at the least

/** The left and right gains of one strip: g × 1.414 × (cos θ, sin θ), θ = (pan / 2 + 1/2) × π/2. */
struct PanGains { float left, right; };
PanGains panGains (float gain, float pan) noexcept;
} // namespace mixer

class StereoMixerNode final : public SulvoNodeBase, public TelemetryPublisher
{
public:
    explicit StereoMixerNode (SharedMusicalContext& context);
    ~StereoMixerNode() override;

    /** "muted" or forceMute, "master", and the four strips; a "ch1".."ch4" knob overrides its
        strip's gain. Message thread. */
    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;

    bool acceptsMidi() const override { return false; }

    /** The meter of input channel 0..3 (0 for any other), 0..1. Any thread. */
    float getChannelMeter (int channel) const noexcept;

    NodeRoles roles() noexcept override { return { .descriptors = this, .telemetry = this }; }
    /** The four channel meters. */
    void publishTelemetry (NodeTelemetry& out) override;

    // Written by syncFromDesc, read once per block by the audio thread.
    std::array<std::atomic<float>, mixer::kNumInputs> channelGains;   // 0.. (× 1.25 applied)
    std::array<std::atomic<float>, mixer::kNumInputs> channelPans;    // -1 left .. +1 right
    std::array<std::atomic<bool>, mixer::kNumInputs> channelMutes;
    std::array<std::atomic<bool>, mixer::kNumInputs> channelSolos;

private:
    static BusesProperties mixerBuses();
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;

    std::array<std::atomic<float>, mixer::kNumInputs> channelMeters;
    std::vector<float> mixLeft, mixRight;         // sized in prepareDsp only; longer blocks mix in chunks

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoMixerNode)
};

} // namespace pelun::sulvo
