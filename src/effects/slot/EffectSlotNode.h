// The graph node of the "fx" and "duck" modules: one of the registry's effect algorithms on a
// stereo input, switched with a crossfade through dry.
#pragma once

#include "effects/registry/FxRegistry.h"
#include "effects/shared/StereoDelayLines.h"
#include "effects/slot/AlgorithmSwitch.h"
#include "node/NodeTelemetry.h"
#include "node/SulvoNodeBase.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace pelun::sulvo
{

/** Every algorithm's state lives in the node, so the page can switch on a running node: the old
    algorithm fades out to dry on the values it was running with, then the new one fades in.
    The algorithms come from the registry. An algorithm's memory (delay lines, reverb tanks) is
    made when it is first chosen, on the message thread, and kept from then on. */
class EffectSlotNode final : public SulvoNodeBase, public TelemetryPublisher
{
public:
    /** effectName is a name of the algorithm table; any other name selects the filter. */
    explicit EffectSlotNode (SharedMusicalContext& context, const juce::String& effectName = "filter");
    /** As above, with the random sources (autopan, degrade, stutter) fixed by a seed. */
    EffectSlotNode (SharedMusicalContext& context, const juce::String& effectName, std::uint64_t seed);
    ~EffectSlotNode() override;

    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;

    /** Telemetry: gain reduction of duck and comp (0..1), autopan position (-1..1). */
    float getDuckMeter() const noexcept { return duckMeter.load(); }
    float getPanPosition() const noexcept { return panPosition.load(); }

    NodeRoles roles() noexcept override { return { .descriptors = this, .telemetry = this }; }
    void publishTelemetry (NodeTelemetry& out) override
    {
        out.duck = (double) getDuckMeter();
        out.pan = (double) getPanPosition();
    }

    /** An algorithm rendered in place of the one at a table index. */
    using StandIn = void (*) (const fx::FxBlock& block, float* left, float* right, int numSamples) noexcept;

    /** Tests of the node's own frame (switching, gain, input checks) set a stand-in whose output
        they know, whatever the real algorithm at that index does. Set it before rendering. */
    void setStandIn (int type, StandIn render) noexcept
    {
        standInType = type;
        standIn = render;
    }

    /** Makes every algorithm's memory now, as a node that has run them all holds it. */
    void makeEveryAlgorithmReady();

    /** Audio-thread state, for tests on the rendering thread: the switch and what it renders. */
    fx::AlgorithmSwitch::Phase switchPhase() const noexcept { return algorithmSwitch.phase(); }
    int activeType() const noexcept { return algorithmSwitch.active().type; }

    // Written by syncFromDesc on the message thread, read once per block.
    std::atomic<int> fxType { 0 };            // requested algorithm, table index
    std::atomic<int> subMode { 0 };           // requested sub-mode

    // What the algorithms last reported, read by the telemetry.
    std::atomic<float> duckMeter { 0.0f };
    std::atomic<float> panPosition { 0.0f };

private:
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    /** Message thread: the memory of the algorithm at a table index, before it may be rendered. */
    void makeReady (int type);
    void renderBlock (BlockIO& io) noexcept override;

    static constexpr std::size_t numFxSlots = 9;
    using Slots = std::array<float, numFxSlots>;

    void renderChunk (float* left, float* right, int numSamples, fx::FxChoice request, fx::FxBlock& block,
                      bool muted) noexcept;
    void renderAlgorithm (fx::FxChoice choice, fx::FxBlock& block, float* left, float* right, int numSamples) noexcept;

    fx::FxAlgorithms algorithms;
    fx::FxShared shared;                      // main delay lines, modulation phase, feedback state
    fx::FxTelemetry published;                // audio thread: the last values the algorithms reported

    fx::AlgorithmSwitch algorithmSwitch;
    std::vector<float> dryL, dryR;            // a chunk's input, for the switch crossfade
    int chunkCapacity = 512;                  // samples rendered at a time: the dry copies' length
    Slots lastRendered {};                    // the values the active algorithm last ran with
    Slots fadingOut {};                       // ... frozen while it fades out
    int standInType = -1;
    StandIn standIn = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectSlotNode)
};

} // namespace pelun::sulvo
