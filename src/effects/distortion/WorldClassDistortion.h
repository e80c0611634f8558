// A stereo waveshaper of eight characters run at four times the rate through all-pass half-band
// filters, with low cut and mid emphasis before the shaper, an envelope-dependent drive, and DC
// blocking, tone, an added sub band and a mix against the delayed dry signal after it. No JUCE here.
#pragma once

#include "dsp/StateVariableFilter.h"

#include <array>

namespace pelun::sulvo::fx
{

/** A chain of first-order all-pass sections: y := a x + s, then s := x - a y. */
template <int N>
struct AllpassChain
{
    std::array<float, N> state {};

    float tick (const std::array<float, N>& coeffs, float x) noexcept
    {
        for (std::size_t i = 0; i < N; ++i)
        {
            const auto y = coeffs[i] * x + state[i];
            state[i] = x - coeffs[i] * y;
            x = y;
        }
        return x;
    }
};

/** One two-times half-band stage: chains A and B of N sections each. */
template <int N>
struct HalfBand
{
    AllpassChain<N> a, b;

    /** Two output samples for one input: A's is the earlier. */
    void up (const std::array<float, N>& ca, const std::array<float, N>& cb, float x, float& first, float& second) noexcept
    {
        first = a.tick (ca, x);
        second = b.tick (cb, x);
    }

    /** One output for two consecutive inputs: the later goes through A, the earlier through B. */
    float down (const std::array<float, N>& ca, const std::array<float, N>& cb, float earlier, float later) noexcept
    {
        return 0.5f * (a.tick (ca, later) + b.tick (cb, earlier));
    }
};

class WorldClassDistortion
{
public:
    enum Mode : int { standard, tape, overdrive, diode, fuzz, fold, rectify, scream, numModes };

    void setSampleRate (double sampleRate) noexcept { rate = sampleRate; }
    double sampleRate() const noexcept { return rate; }

    /** Clears every filter, shaper, tone and envelope state and the dry rings; the next block
        starts its smoothed controls at their targets. */
    void clear() noexcept;

    /** In place; controls used clamped to 0..1, mode to 0..7. */
    void process (float* left, float* right, int numSamples, float drive, float bias, float punch, float tone,
                  float lowcut, float sub, float mix, int mode) noexcept;

    /** Shapes one oversampled sample; tape and scream keep state per channel. */
    float shapeSample (float x, float drive, float bias, float env, int mode, int channel, float kA, float kB,
                       float kC) noexcept;

private:
    struct Channel
    {
        HalfBand<4> up1, down1;                 // 1x <-> 2x
        HalfBand<2> up2, down2;                 // 2x <-> 4x
        dsp::SvfState lowCut, emphasis;
        float sub1 = 0.0f, sub2 = 0.0f;
        float scream1 = 0.0f, scream2 = 0.0f, tapeState = 0.0f;
        float dcIn = 0.0f, dcOut = 0.0f;
        float tone1 = 0.0f, tone2 = 0.0f;
        std::array<float, 16> dryRing {};
    };

    double rate = 48000.0;
    std::array<Channel, 2> channels {};
    int dryWrite = 0;
    float level = 0.0f;
    float smDrive = 0.0f, smBias = 0.0f, smPunch = 0.0f, smTone = 0.0f, smLowcut = 0.0f, smSub = 0.0f, smMix = 0.0f;
    bool initialised = false;
};

/** Two shapers: a change of mode starts the new one from clean state and crossfades the two
    complete outputs. Works in chunks, so a fade completes whatever the block size, and a change
    asked for while a fade runs waits for it, so the fading shaper is never cut. */
class WorldClassDistortionDual
{
public:
    /** Sets both shapers' rate (at or below 8000 Hz: 48000) and clears them. */
    void prepare (double sampleRate) noexcept;

    void process (float* left, float* right, int numSamples, float drive, float bias, float punch, float tone,
                  float lowcut, float sub, float mix, int mode, float transitionMs) noexcept;

    bool isCrossfading() const noexcept { return crossfading; }
    int currentMode() const noexcept { return mode; }
    bool changePending() const noexcept { return initialised && requestedMode != mode; }

    static constexpr int kChunk = 512;

private:
    double rate = 48000.0;
    std::array<WorldClassDistortion, 2> shapers;
    int active = 0, previous = 1;
    int mode = 0, previousMode = 0, requestedMode = 0;
    bool initialised = false, crossfading = false;
    float counter = 0.0f, length = 21600.0f;
    std::array<float, kChunk> scratchL {}, scratchR {};
};

} // namespace pelun::sulvo::fx
