// The shimmer's reverb.
#include "effects/shimmer/ShimmerReverb.h"

#include <algorithm>

namespace pelun::sulvo::fx
{
namespace
{
bool isFrozen (float freezeMode) noexcept { return freezeMode >= 0.5f; }

/** n values of a smoothed parameter; one compare per run once it has settled. */
void nextValues (juce::SmoothedValue<float>& value, float* out, int n) noexcept
{
    if (! value.isSmoothing())
    {
        std::fill (out, out + n, value.getTargetValue());
        return;
    }
    for (int i = 0; i < n; ++i)
        out[i] = value.getNextValue();
}
} // namespace

void ShimmerReverb::Line::setSize (int size)
{
    size = std::max (size, 1);
    if (size != static_cast<int> (buffer.size()))
    {
        index = 0;
        buffer.assign (static_cast<std::size_t> (size), 0.0f);
    }
    clear();
}

void ShimmerReverb::Line::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
}

ShimmerReverb::ShimmerReverb()
{
    setParameters (Parameters());
    setSampleRate (44100.0);
}

void ShimmerReverb::setSampleRate (double sampleRate)
{
    static constexpr std::array<int, numCombs> combTunings { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };   // at 44.1 kHz
    static constexpr std::array<int, numAllPasses> allPassTunings { 556, 441, 341, 225 };
    constexpr int stereoSpread = 23;
    const auto rate = static_cast<int> (sampleRate);

    for (std::size_t i = 0; i < numCombs; ++i)
    {
        combs[0][i].setSize ((rate * combTunings[i]) / 44100);
        combs[1][i].setSize ((rate * (combTunings[i] + stereoSpread)) / 44100);
    }
    for (std::size_t i = 0; i < numAllPasses; ++i)
    {
        allPasses[0][i].setSize ((rate * allPassTunings[i]) / 44100);
        allPasses[1][i].setSize ((rate * (allPassTunings[i] + stereoSpread)) / 44100);
    }
    for (auto& channel : combs)
        for (auto& comb : channel)
            comb.last = 0.0f;

    constexpr double smoothSeconds = 0.01;
    for (auto* value : { &damping, &feedback, &dryGain, &wetGain1, &wetGain2 })
        value->reset (sampleRate, smoothSeconds);
}

void ShimmerReverb::reset() noexcept
{
    for (auto& channel : combs)
        for (auto& comb : channel)
        {
            comb.clear();
            comb.last = 0.0f;
        }
    for (auto& channel : allPasses)
        for (auto& allPass : channel)
            allPass.clear();
}

void ShimmerReverb::setParameters (const Parameters& newParams) noexcept
{
    const auto wet = newParams.wetLevel * 3.0f;
    dryGain.setTargetValue (newParams.dryLevel * 2.0f);
    wetGain1.setTargetValue (0.5f * wet * (1.0f + newParams.width));
    wetGain2.setTargetValue (0.5f * wet * (1.0f - newParams.width));
    gain = isFrozen (newParams.freezeMode) ? 0.0f : 0.015f;
    parameters = newParams;
    if (isFrozen (parameters.freezeMode))
    {
        damping.setTargetValue (0.0f);
        feedback.setTargetValue (1.0f);
    }
    else
    {
        damping.setTargetValue (parameters.damping * 0.4f);
        feedback.setTargetValue (parameters.roomSize * 0.28f + 0.7f);
    }
}

void ShimmerReverb::processStereo (float* left, float* right, int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += runLength)
        processRun (left + start, right + start, std::min (runLength, numSamples - start));
}

void ShimmerReverb::processRun (float* left, float* right, int n) noexcept
{
    std::array<float, runLength> damp, feedbackLevel, dry, wet1, wet2;
    // Each parameter smooths on a clock of its own, one step per sample, as the framework's does.
    nextValues (damping, damp.data(), n);
    nextValues (feedback, feedbackLevel.data(), n);
    nextValues (dryGain, dry.data(), n);
    nextValues (wetGain1, wet1.data(), n);
    nextValues (wetGain2, wet2.data(), n);

    // Sample by sample through all the filters: the sixteen combs' memories are independent
    // chains the processor runs side by side.
    for (std::size_t i = 0; i < (std::size_t) n; ++i)
    {
        const auto input = (left[i] + right[i]) * gain;
        float outL = 0.0f, outR = 0.0f;
        for (std::size_t j = 0; j < numCombs; ++j)
        {
            outL += combs[0][j].process (input, damp[i], feedbackLevel[i]);
            outR += combs[1][j].process (input, damp[i], feedbackLevel[i]);
        }
        for (std::size_t j = 0; j < numAllPasses; ++j)
        {
            outL = allPasses[0][j].process (outL);
            outR = allPasses[1][j].process (outR);
        }
        left[i] = outL * wet1[i] + outR * wet2[i] + left[i] * dry[i];
        right[i] = outR * wet1[i] + outL * wet2[i] + right[i] * dry[i];
    }
}

} // namespace pelun::sulvo::fx
