// The "master" module: gain, peak limiter, volume with dim and mute, mono fold, act fade, safety
// clip and meters, and a tap that hands every finished block to the recorder.
#pragma once

#include "node/NodeTelemetry.h"
#include "node/SulvoNodeBase.h"

#include <functional>
#include <string_view>

namespace pelun::sulvo
{

inline constexpr std::array<ParamInfo, 3> kMasterParams {{
    { "gain", 0.5f }, { "limiter", 0.38f }, { "volume", 0.76f },
}};
enum MasterSlot : std::size_t { gainSlot, limiterSlot, volumeSlot };
static_assert (kMasterParams[volumeSlot].key == "volume", "table and slots drifted apart");

class MasterOutputNode final : public SulvoNodeBase, public MasterBusNode, public TelemetryPublisher
{
public:
    explicit MasterOutputNode (SharedMusicalContext& context);

    /** Takes "muted" (the force-mute flag is ignored: solo never silences the master), the three
        knobs, "dimmed" and "mono". */
    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;
    NodeRoles roles() noexcept override { return { .descriptors = this, .master = this, .telemetry = this }; }
    /** The meters as {"l", "r"}. */
    void publishTelemetry (NodeTelemetry& out) override
    {
        out.master = telemetryObject ({ { "l", (double) meterL.load() }, { "r", (double) meterR.load() } });
    }


    void setActFade (float level, float ms) noexcept override;
    void resetActFade (float level) noexcept override;
    void setStereoTap (StereoTap tap) override { onStereoTap = std::move (tap); }

    bool takesDeferredFollowers() const noexcept override { return true; }
    void takeDeferredFollower (dsp::DeferredFollower* follower) noexcept override { companionFollower = follower; }

    /** Installed before the node processes its first block. */
    StereoTap onStereoTap;

    std::atomic<bool> dimmed { false };
    std::atomic<bool> mono { false };
    std::atomic<float> meterL { 0.0f };       // 0..1, -48..0 dBFS
    std::atomic<float> meterR { 0.0f };
    std::atomic<float> actFadeTarget { 1.0f };   // 0..1
    std::atomic<float> actFadeMs { 50.0f };      // a full 0..1 ramp

private:
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;

    float fadeLevel = 1.0f;                   // audio thread
    float limiterGain = 1.0f;                 // audio thread, 0..1
    dsp::DeferredFollower* companionFollower = nullptr;   // audio thread, for the next block only
};

} // namespace pelun::sulvo
