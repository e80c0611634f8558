/*
 * Reduces rendered samples to a few numbers a test can check: levels, offset, bad samples, steps,
 * onset and strongest partials. The functions in metrics keep no state between calls. summarise
 * gathers windowed RMS, the first samples and the partials into a GoldenSummary, and matches
 * compares two of those list by list through nearlyEqual, stopping at the first list that differs.
 */
#include "support/SignalMetrics.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>

namespace pelun::sulvo::test
{
namespace metrics
{

float peak (const std::vector<float>& x) noexcept
{
    float p = 0.0f;
    // std::max keeps p when the other value is NaN, so NaN samples don't show here; badSamples
    // counts them.
    for (const auto v : x)
        p = std::max (p, std::abs (v));
    return p;
}

float rms (const std::vector<float>& x) noexcept
{
    if (x.empty())
        return 0.0f;
    // A double sum keeps small squares from being lost against a large total in a long render.
    double sum = 0.0;
    for (const auto v : x)
        sum += (double) v * v;
    return (float) std::sqrt (sum / (double) x.size());
}

float dc (const std::vector<float>& x) noexcept
{
    if (x.empty())
        return 0.0f;
    // The 0.0 makes accumulate add in double; an integer 0 would truncate at every step.
    return (float) (std::accumulate (x.begin(), x.end(), 0.0) / (double) x.size());
}

BadSampleCounts badSamples (const std::vector<float>& x) noexcept
{
    return badSamples (x.data(), x.size());
}

BadSampleCounts badSamples (const float* x, std::size_t n) noexcept
{
    BadSampleCounts c;
    for (const auto v : std::span (x, n))
    {
        switch (std::fpclassify (v))
        {
            case FP_NAN:       ++c.nan; break;
            case FP_INFINITE:  ++c.inf; break;
            case FP_SUBNORMAL: ++c.subnormal; break;
            default: break;
        }
    }
    return c;
}

Jump largestJump (const std::vector<float>& x) noexcept
{
    Jump j;
    for (std::size_t i = 1; i < x.size(); ++i)
    {
        const auto d = std::abs (x[i] - x[i - 1]);
        // The index test lets a pair be taken while none is recorded, even if its difference is 0.
        // Equal jumps keep the earliest, and the index is that of the later sample: 0, 0.5, -0.25
        // gives size 0.75 at index 2.
        if (d > j.size || j.index < 0)
            j = { d, (std::int64_t) i };
    }
    return j;
}

std::int64_t onsetIndex (const std::vector<float>& x, float threshold) noexcept
{
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > threshold)
            return (std::int64_t) i;
    return -1;
}

std::vector<double> strongestPartialsHz (const std::vector<float>& x, double sampleRate, int count, double minHz)
{
    if (x.size() < 64 || count <= 0)
        return {};

    // Finds the largest power of two that fits, from 64 up to 131072 samples. 48000 samples give
    // order 15, a window of 32768.
    int order = 6;
    while (order < 17 && ((std::size_t) 1 << (order + 1)) <= x.size())
        ++order;
    const auto size = (std::size_t) 1 << order;

    // The end of the render: past any attack, where a held sound has settled.
    std::vector<float> data (2 * size, 0.0f);
    const auto start = x.size() - size;
    for (std::size_t i = 0; i < size; ++i)
    {
        // The Hann window fades both ends to zero, so a partial that doesn't fit a whole number of
        // cycles leaks less into distant bins.
        const auto hann = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (double) i / (double) size);
        data[i] = (float) (x[start + i] * hann);
    }
    juce::dsp::FFT fft (order);
    // The transform works in place and needs twice its size in floats, hence the zeroed second
    // half of data. Magnitudes replace the samples.
    fft.performFrequencyOnlyForwardTransform (data.data(), true);

    const auto binHz = sampleRate / (double) size;
    // Never below bin 1, so DC is skipped and data[k - 1] exists. At 48 kHz with 32768 samples a
    // bin is about 1.46 Hz, and a minHz of 20 starts at bin 14.
    const auto firstBin = std::max<std::size_t> (1, (std::size_t) std::ceil (minHz / binHz));
    struct Peak { double hz; float magnitude; };
    std::vector<Peak> peaks;
    for (auto k = firstBin; k + 1 < size / 2; ++k)
    {
        const auto m = data[k];
        // Strict on the right side only, so two equal neighbouring bins count as one peak, at the
        // higher bin.
        if (m <= 0.0f || m < data[k - 1] || m <= data[k + 1])
            continue;
        // Parabola through the log magnitudes of the peak bin and its neighbours.
        const auto a = std::log (std::max (data[k - 1], 1e-30f));
        const auto b = std::log (m);
        const auto c = std::log (std::max (data[k + 1], 1e-30f));
        const auto denom = a - 2.0f * b + c;
        // The offset in bins leans towards the larger neighbour: logs 1, 3, 2 give 0.5 * (1 - 2) /
        // -3, about 0.17.
        const auto delta = denom != 0.0f ? 0.5f * (a - c) / denom : 0.0f;
        peaks.push_back ({ ((double) k + delta) * binHz, m });
    }
    // Strongest first, not by frequency, so nearlyEqual later compares partials by rank.
    std::sort (peaks.begin(), peaks.end(), [] (const Peak& l, const Peak& r) { return l.magnitude > r.magnitude; });

    std::vector<double> result;
    for (std::size_t i = 0; i < peaks.size() && (int) i < count; ++i)
        result.push_back (peaks[i].hz);
    return result;
}

std::vector<float> windowedRms (const std::vector<float>& x, int windowLength)
{
    std::vector<float> result;
    if (windowLength <= 0)
        return result;
    for (std::size_t start = 0; start < x.size(); start += (std::size_t) windowLength)
    {
        // The last window may be short and is averaged over its own length: 10 samples in windows
        // of 4 give 4, 4 and 2.
        const auto end = std::min (x.size(), start + (std::size_t) windowLength);
        result.push_back (rms ({ x.begin() + (std::ptrdiff_t) start, x.begin() + (std::ptrdiff_t) end }));
    }
    return result;
}

} // namespace metrics

::testing::AssertionResult nearlyEqual (const std::vector<double>& got, const std::vector<double>& expected,
                                        double relTol, double absFloor)
{
    if (got.size() != expected.size())
        return ::testing::AssertionFailure() << "sizes differ: " << got.size() << " against " << expected.size();
    // The negated <= makes a NaN on either side fail. Expecting 2 with relTol 0.01 and absFloor
    // 0.001 allows a difference of 0.021; the floor matters where the expected value is near 0.
    for (std::size_t i = 0; i < got.size(); ++i)
        if (! (std::abs (got[i] - expected[i]) <= relTol * std::abs (expected[i]) + absFloor))
            return ::testing::AssertionFailure() << "value " << i << " is " << got[i] << ", expected " << expected[i];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult GoldenSummary::matches (const GoldenSummary& expected, double relTol, double absFloor) const
{
    if (auto r = nearlyEqual (windowRms, expected.windowRms, relTol, absFloor); ! r)
        return r << " (window RMS)";
    if (auto r = nearlyEqual (firstSamples, expected.firstSamples, relTol, absFloor); ! r)
        return r << " (first samples)";
    if (auto r = nearlyEqual (partialsHz, expected.partialsHz, relTol, absFloor); ! r)
        return r << " (partials)";
    return ::testing::AssertionSuccess();
}

GoldenSummary summarise (const std::vector<float>& x, double sampleRate, int rmsWindow, int numFirstSamples,
                         int numPartials)
{
    GoldenSummary s;
    for (const auto v : metrics::windowedRms (x, rmsWindow))
        s.windowRms.push_back (v);
    // A short render gives fewer samples, which nearlyEqual then reports as a size difference.
    for (int i = 0; i < numFirstSamples && (std::size_t) i < x.size(); ++i)
        s.firstSamples.push_back (x[(std::size_t) i]);
    s.partialsHz = metrics::strongestPartialsHz (x, sampleRate, numPartials);
    return s;
}

} // namespace pelun::sulvo::test
