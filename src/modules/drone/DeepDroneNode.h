// The graph node of "drone": a sawtooth and a triangle an interval apart over a sub-octave sine,
// on the shared chord's root an octave down (or the last note played), with slow detune drift, a
// breathing low-pass and a noise-and-crackle texture. Sounds only while the transport runs.
#pragma once

#include "dsp/SeededRandom.h"
#include "node/SulvoNodeBase.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace pelun::sulvo
{

namespace drone
{
inline constexpr std::array<ParamInfo, 4> kParams {{
    { "warmth", 0.44f }, { "texture", 0.30f }, { "drift", 0.36f }, { "level", 0.56f },
}};
enum Slot : std::size_t { warmthSlot, textureSlot, driftSlot, levelSlot };

/** "droneInterval" texts by index, and the second oscillator's frequency ratio. */
inline constexpr std::array<std::string_view, 4> kIntervalNames { "octave", "fifth", "sus4", "sub" };
inline constexpr std::array<double, 4> kIntervalRatios { 2.0, 1.4983, 1.3348, 0.5 };
inline constexpr int kDefaultInterval = 1;

/** Any text that names no interval is the fifth. */
int intervalIndex (std::string_view text) noexcept;

/** A note moved by whole octaves into 28..50. */
int foldIntoDroneRange (int note) noexcept;
} // namespace drone

class DeepDroneNode final : public SulvoNodeBase
{
public:
    static constexpr double midiHoldSeconds = 6.0;

    /** Seeded from the system's generator. */
    explicit DeepDroneNode (SharedMusicalContext& context);
    /** Reproducible texture, for tests. */
    DeepDroneNode (SharedMusicalContext& context, std::uint64_t seed);
    ~DeepDroneNode() override;

    void syncFromDesc (const ModuleDesc& desc, bool forceMute) override;

    /** Audio thread only, or while no block runs (tests). */
    float glidedFrequency() const noexcept { return glided; }
    float midiFrequency() const noexcept { return midiHz; }

private:
    void prepareDsp (double sampleRate, int maxBlockSize) override;
    void renderBlock (BlockIO& io) noexcept override;

    double phaseA = 0.0, phaseB = 0.0, phaseC = 0.0;
    double drift1 = 0.0, drift2 = 0.0;
    float glided = 65.4f;
    float midiHz = 0.0f;
    double midiHold = 0.0;
    float lowL = 0.0f, lowR = 0.0f;
    float textureNoise = 0.0f;
    std::atomic<int> interval { drone::kDefaultInterval };
    dsp::SeededRandom random;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeepDroneNode)
};

} // namespace pelun::sulvo
