// The graph node of "orbit": a clock drives three rings that fire on cycles of 5, 7 and 11 steps,
// each firing a decaying mallet or pluck voice on a note of the shared chord or of the notes the
// player holds.
#pragma once

#include "modules/orbit/OrbitPulseDsp.h"
#include "node/SulvoNodeBase.h"

#include <array>
#include <atomic>

namespace pelun::sulvo
{

class OrbitPulseNode final : public SulvoNodeBase
{
public:
    using Pluck = orbit::Pluck;

    static constexpr std::size_t numPlucks = orbit::kNumPlucks;
    static constexpr std::size_t maxHeld = 12;
    static constexpr double holdSeconds = 5.0, gatherSeconds = 0.28;

    explicit OrbitPulseNode (SharedMusicalContext& context);
    ~OrbitPulseNode() override;

    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;

    /** Audio thread only, or while no block runs (tests). */
    const std::array<Pluck, numPlucks>& plucks() const noexcept { return orbitDsp.plucks(); }
    int stepCount() const noexcept { return step; }
    int heldCount() const noexcept { return numHeld; }

private:
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;

    void startPluck (int note, float gain, int ring, float pan, float timbre, int mode) noexcept;
    int chooseNote (int ring, int stepIndex) const noexcept;
    void holdNote (int note) noexcept;

    orbit::OrbitPulseDsp orbitDsp;
    std::array<std::atomic<bool>, 3> rings { true, true, true };   // bass, middle, top
    std::atomic<int> mode { int (orbit::Mode::pluck) };

    std::array<int, maxHeld> held {};     // ascending, unique
    int numHeld = 0;
    double midiHold = 0.0, gatherWindow = 0.0, clock = 0.0;
    int step = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrbitPulseNode)
};

} // namespace pelun::sulvo
