// Measurements of rendered audio for node tests: levels, faulty samples, clicks, partials, onsets,
// and compact golden summaries compared with a relative tolerance.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pelun::sulvo::test
{

/** Samples that must never leave a node. */
struct BadSampleCounts
{
    std::size_t nan = 0, inf = 0, subnormal = 0;
    std::size_t total() const noexcept { return nan + inf + subnormal; }
};

struct Jump
{
    float size = 0.0f;                // largest |x[i] - x[i-1]|
    std::int64_t index = -1;          // i, or -1 for fewer than two samples
};

namespace metrics
{
float peak (const std::vector<float>& x) noexcept;
float rms (const std::vector<float>& x) noexcept;
float dc (const std::vector<float>& x) noexcept;
BadSampleCounts badSamples (const std::vector<float>& x) noexcept;
BadSampleCounts badSamples (const float* x, std::size_t n) noexcept;
Jump largestJump (const std::vector<float>& x) noexcept;

/** First index whose magnitude exceeds threshold, or -1. */
std::int64_t onsetIndex (const std::vector<float>& x, float threshold) noexcept;

/** Frequencies (Hz) of the strongest spectral peaks at or above minHz, strongest first, each
    refined between bins; Hann-windowed FFT over the largest power of two that fits (at most 2^17). */
std::vector<double> strongestPartialsHz (const std::vector<float>& x, double sampleRate, int count,
                                         double minHz = 20.0);

/** RMS of each consecutive window of windowLength samples (a shorter last window counts). */
std::vector<float> windowedRms (const std::vector<float>& x, int windowLength);
} // namespace metrics

/** Compares element by element: |got - expected| <= relTol * |expected| + absFloor. */
::testing::AssertionResult nearlyEqual (const std::vector<double>& got, const std::vector<double>& expected,
                                        double relTol, double absFloor = 1e-6);

/** A compact stand-in for a render, kept as golden values instead of raw audio. */
struct GoldenSummary
{
    std::vector<double> windowRms;    // per window of the render, one channel
    std::vector<double> firstSamples;
    std::vector<double> partialsHz;   // strongest first

    ::testing::AssertionResult matches (const GoldenSummary& expected, double relTol, double absFloor = 1e-6) const;
};

GoldenSummary summarise (const std::vector<float>& x, double sampleRate, int rmsWindow, int numFirstSamples,
                         int numPartials);

} // namespace pelun::sulvo::test
