// Helpers shared by the stem tests: channel copies, bit equality and windowed measurements.
#pragma once

#include "deck/BuiltinAudioStemLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace pelun::sulvo::test
{

using StemBuffer = BuiltinAudioStemLibrary::Buffer;

inline std::vector<float> channelOf (const StemBuffer& buffer, int channel)
{
    const auto* p = buffer.getReadPointer (channel);
    return { p, p + buffer.getNumSamples() };
}

/** Samples from startSeconds for lengthSeconds of one channel. */
inline std::vector<float> sliceOf (const StemBuffer& buffer, int channel, double rate, double startSeconds,
                                   double lengthSeconds)
{
    const auto start = (int) std::lround (startSeconds * rate);
    const auto length = std::min ((int) std::lround (lengthSeconds * rate), buffer.getNumSamples() - start);
    const auto* p = buffer.getReadPointer (channel, start);
    return { p, p + length };
}

/** A test name for a stem at a rate: "felt_tape_48000". */
inline std::string stemCaseName (std::string name, int rate)
{
    std::replace (name.begin(), name.end(), '-', '_');
    return name + "_" + std::to_string (rate);
}

/** Same size and the very same bits in every sample. */
inline bool bitIdentical (const StemBuffer& a, const StemBuffer& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (std::size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

/** A plain one-pole low-pass (cutoffHz at rate) of x, to weigh a drum against cymbal noise. */
inline std::vector<float> lowPassed (const std::vector<float>& x, double rate, double cutoffHz)
{
    const double c = 1.0 - std::exp (-2.0 * M_PI * cutoffHz / rate);
    std::vector<float> y (x.size());
    double state = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
        y[i] = (float) (state += c * (x[i] - state));
    return y;
}

/** Magnitude of the DFT of x at hz (a single Goertzel bin), normalised to a sine's amplitude. */
inline double amplitudeAt (const std::vector<float>& x, double rate, double hz)
{
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double phase = 2.0 * M_PI * hz * (double) i / rate;
        re += x[i] * std::cos (phase);
        im -= x[i] * std::sin (phase);
    }
    return 2.0 * std::sqrt (re * re + im * im) / (double) x.size();
}

inline double correlation (const std::vector<float>& a, const std::vector<float>& b)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    {
        ab += (double) a[i] * b[i];
        aa += (double) a[i] * a[i];
        bb += (double) b[i] * b[i];
    }
    return ab / std::sqrt (aa * bb);
}

} // namespace pelun::sulvo::test
