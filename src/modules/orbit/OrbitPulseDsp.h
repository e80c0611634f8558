// The sound of "orbit" in plain C++, in pelun::sulvo::orbit: which rings fire on a step, and the
// decaying mallet and pluck voices they start. No JUCE.
#pragma once

#include "patch/ParamInfo.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace pelun::sulvo::orbit
{

inline constexpr std::array<ParamInfo, 4> kParams {{
    { "rate", 0.16f }, { "density", 0.58f }, { "timbre", 0.60f }, { "level", 0.76f },
}};
enum Slot : std::size_t { rateSlot, densitySlot, timbreSlot, levelSlot };

enum class Mode : int { pluck, bell, marimba, synth };
inline constexpr std::array<std::string_view, 4> kModeNames { "pluck", "bell", "marimba", "synth" };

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

inline constexpr std::size_t kNumPlucks = 18;

/** The rings (bass, middle, top) that fire on step k: cycles of 5, 7 and 11 steps, with more hits
    per cycle as the density rises. Rings switched off never fire. */
std::array<bool, 3> firingRings (int k, float density, const std::array<bool, 3>& ringOn) noexcept;

class OrbitPulseDsp
{
public:
    /** Starts a pluck on a free voice, else steals voices in turn. */
    void startPluck (double frequencyHz, float gain, int ring, float pan, float timbre, Mode mode, double sampleRate) noexcept;

    /** Renders n samples of every pluck into left and right (overwritten), saturated. */
    void render (float* left, float* right, int n, double sampleRate) noexcept;

    const std::array<Pluck, kNumPlucks>& plucks() const noexcept { return voices; }

private:
    std::array<Pluck, kNumPlucks> voices {};
    int stealCounter = 0;

    static constexpr int chunk = 256;     // plucks are summed a chunk at a time
    std::array<float, chunk> sumL {}, sumR {};
};

} // namespace pelun::sulvo::orbit
