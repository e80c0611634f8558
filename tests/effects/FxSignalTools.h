// Small measurements for the effect algorithm tests: tone amplitude, period and frequency response.
#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <algorithm>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace pelun::sulvo::fx::test
{

inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kRate = 48000.0;

/** Stereo signal of n samples. */
struct Stereo
{
    std::vector<float> left, right;
    explicit Stereo (int n = 0) : left (static_cast<std::size_t> (n)), right (static_cast<std::size_t> (n)) {}
    int size() const { return static_cast<int> (left.size()); }
};

inline Stereo sine (int n, double hz, double sampleRate, float amplitude)
{
    Stereo s (n);
    for (int i = 0; i < n; ++i)
        s.left[static_cast<std::size_t> (i)] = s.right[static_cast<std::size_t> (i)]
            = amplitude * static_cast<float> (std::sin (kTwoPi * hz * i / sampleRate));
    return s;
}

/** Amplitude of the component at hz in x[start .. start + count), by correlation with a
    complex tone; exact for a stationary sine over whole periods, close otherwise. */
inline double toneAmplitude (const std::vector<float>& x, int start, int count, double hz, double sampleRate)
{
    std::complex<double> acc;
    for (int i = 0; i < count; ++i)
        acc += static_cast<double> (x[static_cast<std::size_t> (start + i)])
             * std::polar (1.0, -kTwoPi * hz * (start + i) / sampleRate);
    return 2.0 * std::abs (acc) / count;
}

/** Energy of x[start .. start + 2^order) between loHz and hiHz, Hann-windowed, in arbitrary
    but consistent units. */
inline double bandEnergy (const std::vector<float>& x, int start, int order, double loHz, double hiHz, double sampleRate)
{
    const auto size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data (static_cast<std::size_t> (2 * size));
    for (int i = 0; i < size; ++i)
        data[static_cast<std::size_t> (i)] = x[static_cast<std::size_t> (start + i)]
            * static_cast<float> (0.5 - 0.5 * std::cos (kTwoPi * i / size));
    fft.performFrequencyOnlyForwardTransform (data.data());
    double energy = 0.0;
    for (int bin = 1; bin < size / 2; ++bin)
    {
        const auto hz = bin * sampleRate / size;
        if (hz >= loHz && hz <= hiHz)
            energy += static_cast<double> (data[static_cast<std::size_t> (bin)]) * data[static_cast<std::size_t> (bin)];
    }
    return energy;
}

/** The lag in [minLag, maxLag] where the autocorrelation of x[start..] peaks. */
inline int strongestPeriod (const std::vector<float>& x, int start, int count, int minLag, int maxLag)
{
    int best = minLag;
    double bestValue = -1.0e300;
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int i = start; i < start + count; ++i)
            sum += static_cast<double> (x[static_cast<std::size_t> (i)]) * x[static_cast<std::size_t> (i + lag)];
        if (sum > bestValue)
        {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

/** Largest difference between neighbouring samples in [start, end). */
inline float largestJump (const std::vector<float>& x, int start, int end)
{
    float most = 0.0f;
    for (int i = std::max (start, 1); i < end; ++i)
        most = std::max (most, std::abs (x[static_cast<std::size_t> (i)] - x[static_cast<std::size_t> (i - 1)]));
    return most;
}

/** No NaN, infinity or subnormal. */
inline bool allFinite (const std::vector<float>& x)
{
    for (auto v : x)
        if (! std::isfinite (v) || std::fpclassify (v) == FP_SUBNORMAL)
            return false;
    return true;
}

/** Block sizes for the tests of changes heard at any block size: fixed, or seeded random sizes
    up to `size`. */
struct BlockPattern { const char* name; int size; bool random; };
inline constexpr BlockPattern kChangeBlockPatterns[] { { "short", 16, false }, { "long", 4096, false }, { "random", 1500, true } };

/** A steady tone on both channels fed through an in-place stereo process in blocks of a pattern,
    keeping the largest step between neighbouring output samples across the blocks. */
class ToneThroughBlocks
{
public:
    ToneThroughBlocks (const BlockPattern& p, double rate, double toneHz, float toneAmplitude, std::uint32_t seed = 3)
        : pattern (p), sampleRate (rate), hz (toneHz), amplitude (toneAmplitude), rng (seed) {}

    /** Renders n samples through process (left, right, size); the largest step in them, counting
        the step from the sample before, or 1e9 for a non-finite sample. */
    template <class Process>
    float render (int n, Process&& process)
    {
        float most = 0.0f;
        for (int done = 0; done < n;)
        {
            auto size = pattern.random ? std::uniform_int_distribution<int> (1, pattern.size) (rng) : pattern.size;
            size = std::min (size, n - done);
            Stereo s (size);
            for (int i = 0; i < size; ++i)
                s.left[static_cast<std::size_t> (i)] = s.right[static_cast<std::size_t> (i)]
                    = amplitude * static_cast<float> (std::sin (kTwoPi * hz * static_cast<double> (position + i) / sampleRate));
            process (s.left.data(), s.right.data(), size);
            for (int i = 0; i < size; ++i)
            {
                const auto l = s.left[static_cast<std::size_t> (i)], r = s.right[static_cast<std::size_t> (i)];
                if (! std::isfinite (l) || ! std::isfinite (r))
                    return 1.0e9f;
                most = std::max ({ most, std::abs (l - lastL), std::abs (r - lastR) });
                lastL = l;
                lastR = r;
            }
            done += size;
            position += size;
        }
        return most;
    }

private:
    BlockPattern pattern;
    double sampleRate, hz;
    float amplitude;
    std::mt19937 rng;
    std::int64_t position = 0;
    float lastL = 0.0f, lastR = 0.0f;
};

} // namespace pelun::sulvo::fx::test
