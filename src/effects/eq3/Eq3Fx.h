// The effect node's three-band equaliser with a high-pass.
#pragma once

#include "effects/registry/FxAlgorithmInfo.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

#include <array>

namespace pelun::sulvo::fx
{

/** Knobs: low (120 Hz shelf), mid (1150 Hz peak), high (6200 Hz shelf), each ±12 dB around 0.5;
    high-pass 20..440 Hz, off at the bottom. */
class Eq3Fx
{
public:
    enum class Knob { low, mid, high, hpf };
    static constexpr FxAlgorithmInfo info {
        .name = "eq3",
        .params = {{ { "low", 0.5f }, { "mid", 0.5f }, { "high", 0.5f }, { "hpf", 0.0f } }} };
    static_assert (knobsMatchRow (info, Knob::hpf, "hpf"), "knobs and row drifted apart");

    /** Clears the filters; the next block computes its coefficients. */
    void prepare (double sampleRate) noexcept;
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

    /** Gain of a band control: ±12 dB around 0.5. */
    static float bandGain (float value) noexcept;
    /** High-pass corner in Hz of an hpf value. */
    static float highPassHz (float hpf) noexcept;

    /** A biquad's coefficients as the framework's filters keep them: divided by a0, a0 left out. */
    struct Biquad
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        static Biquad normalised (const std::array<float, 6>& values) noexcept;
    };

    /** Raw coefficients (b0 b1 b2 a0 a1 a2) of the high-pass, low shelf, peak and high shelf. */
    static std::array<std::array<float, 6>, 4> bandCoefficients (const std::array<float, 4>& settings, double sampleRate) noexcept;

private:
    void updateCoefficients (double sampleRate) noexcept;

    enum Band { highPass, lowShelf, peak, highShelf, numBands };
    std::array<Biquad, numBands> coefficients {};
    // Transposed direct form II state per band and channel.
    std::array<std::array<float, 2>, numBands> state1 {}, state2 {};
    std::array<float, 4> settings { -1.0f, -1.0f, -1.0f, -1.0f };
};

} // namespace pelun::sulvo::fx
