// The shimmer's reverb: eight parallel feedback combs into four series all-passes per channel, with
// the framework reverb's tunings, parameters and arithmetic, rendered sample for sample the same.
// It wraps its indices with a compare rather than a division, reads settled parameters once per
// run of samples, and runs the sixteen combs side by side in vector lanes.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace pelun::sulvo::fx
{

class ShimmerReverb
{
public:
    using Parameters = juce::Reverb::Parameters;

    ShimmerReverb();

    /** Sizes the lines for a rate (allocates: message thread) and clears them. */
    void setSampleRate (double sampleRate);
    /** Clears every line and filter memory. */
    void reset() noexcept;
    void setParameters (const Parameters& newParams) noexcept;

    void processStereo (float* left, float* right, int numSamples) noexcept;

    static constexpr int numCombs = 8, numAllPasses = 4;

private:
    /** Samples rendered at a time: the scratch for the per-sample parameters. */
    static constexpr int runLength = 128;

    struct Line
    {
        std::vector<float> buffer;
        int index = 0;

        void setSize (int size);
        void clear() noexcept;
    };

    // As the framework does on x86: the round trip through 0.1 flushes tiny values to zero, and it
    // rounds every stored value the same way, so it stays.
    template <typename T>
    static T undenormalise (T x) noexcept
    {
        x += 0.1f;
        x -= 0.1f;
        return x;
    }

    // A comb's damping memory; its output, damping and feedback are computed a run at a time.
    struct Comb : Line
    {
        float last = 0.0f;
    };

    using AllPass = Line;

    void processRun (float* left, float* right, int n) noexcept;

    static constexpr int numLanes = 2 * numCombs;   // the left combs, then the right ones

    Parameters parameters;
    int runSize = runLength;                        // never longer than the shortest line
    // A run's comb outputs and inputs: one row per comb, and one row of sixteen combs per sample.
    alignas (16) std::array<float, runLength * numLanes> combRows {}, combInRows {}, combOut {}, combIn {};
    float gain = 0.015f;
    std::array<std::array<Comb, numCombs>, 2> combs;
    std::array<std::array<AllPass, numAllPasses>, 2> allPasses;
    juce::SmoothedValue<float> damping, feedback, dryGain, wetGain1, wetGain2;
};

} // namespace pelun::sulvo::fx
