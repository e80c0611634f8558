// The graph node of "orbit": a clock drives three rings that fire on cycles of 5, 7 and 11 steps,
// each firing a decaying mallet or pluck voice on a note of the shared chord or of the notes the
// player holds.
#pragma once

#include "node/SulvoNodeBase.h"

#include <array>
#include <atomic>
#include <string_view>

namespace pelun::sulvo
{

namespace orbit
{
inline constexpr std::array<ParamInfo, 4> kParams {{
    { "rate", 0.16f }, { "density", 0.58f }, { "timbre", 0.60f }, { "level", 0.76f },
}};
enum Slot : std::size_t { rateSlot, densitySlot, timbreSlot, levelSlot };

enum class Mode : int { pluck, bell, marimba, synth };
inline constexpr std::array<std::string_view, 4> kModeNames { "pluck", "bell", "marimba", "synth" };
} // namespace orbit

class OrbitPulseNode final : public SulvoNodeBase
{
public:
    struct Pluck
    {
        bool active = false;
        double phase = 0.0;               // main oscillator, cycles
        double phase2 = 0.0;              // second oscillator or modulator, cycles
        double frequency = 440.0;
        float ampEnv = 0.0f, toneEnv = 0.0f;
        float ampDecay = 0.9995f, toneDecay = 0.998f;   // per sample
        float filterState = 0.0f;
        float timbre = 0.5f;
        float gain = 0.25f;
        float pan = 0.5f;                 // 0 left .. 1 right
        int ring = 0;
        int mode = 0;                     // the synthesis mode at its start
    };

    static constexpr std::size_t numPlucks = 18;
    static constexpr std::size_t maxHeld = 12;
    static constexpr double holdSeconds = 5.0, gatherSeconds = 0.28;

    explicit OrbitPulseNode (SharedMusicalContext& context);
    ~OrbitPulseNode() override;

    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;

    /** Audio thread only, or while no block runs (tests). */
    const std::array<Pluck, numPlucks>& plucks() const noexcept { return voices; }
    int stepCount() const noexcept { return step; }
    int heldCount() const noexcept { return numHeld; }

private:
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;

    void startPluck (int note, float gain, int ring, float pan, float timbre, int mode) noexcept;
    int chooseNote (int ring, int stepIndex) const noexcept;
    void holdNote (int note) noexcept;

    std::array<Pluck, numPlucks> voices {};
    std::array<std::atomic<bool>, 3> rings { true, true, true };   // bass, middle, top
    std::atomic<int> mode { int (orbit::Mode::pluck) };

    std::array<int, maxHeld> held {};     // ascending, unique
    int numHeld = 0;
    double midiHold = 0.0, gatherWindow = 0.0, clock = 0.0;
    int step = 0, stealCounter = 0;

    static constexpr int chunk = 256;
    std::array<float, chunk> sumL {}, sumR {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrbitPulseNode)
};

} // namespace pelun::sulvo
