// The shimmer's reverb.
#include "effects/shimmer/ShimmerReverb.h"

#include "dsp/simd/Lanes.h"

#include <algorithm>

namespace pelun::sulvo::fx
{
namespace
{
bool isFrozen (float freezeMode) noexcept { return freezeMode >= 0.5f; }

/** Sixteen rows of `stride` samples into `count` rows of sixteen (count a multiple of 4), and back. */
template <bool back>
void transposeBlocks (const float* from, float* to, int count, int stride, int lanes) noexcept
{
    for (int g = 0; g < lanes; g += 4)
        for (int i = 0; i < count; i += 4)
        {
            const auto at = [&] (int k) { return back ? (i + k) * lanes + g : (g + k) * stride + i; };
            const auto into = [&] (int k) { return back ? (g + k) * stride + i : (i + k) * lanes + g; };
            auto a = simd::load<4> (from + at (0)), b = simd::load<4> (from + at (1));
            auto c = simd::load<4> (from + at (2)), d = simd::load<4> (from + at (3));
            simd::transpose (a, b, c, d);
            simd::store (to + into (0), a);
            simd::store (to + into (1), b);
            simd::store (to + into (2), c);
            simd::store (to + into (3), d);
        }
}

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
    // A run reads every line before it writes any, so it may not be longer than a line.
    runSize = runLength;
    for (const auto& channel : combs)
        for (const auto& comb : channel)
            runSize = std::min (runSize, static_cast<int> (comb.buffer.size()));
    for (const auto& channel : allPasses)
        for (const auto& allPass : channel)
            runSize = std::min (runSize, static_cast<int> (allPass.buffer.size()));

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
    for (int start = 0; start < numSamples; start += runSize)
        processRun (left + start, right + start, std::min (runSize, numSamples - start));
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

    // The run is no longer than any line, so each line's reads for the run are samples written
    // before it, and its writes go where it has already read: reads, the filters' recursions and
    // writes can follow one another in passes. Each pass keeps the framework's arithmetic per sample.
    // Each comb's run in a row of its own, then four combs' rows at a time turned into samples' rows.
    const auto padded = (n + 3) & ~3;
    for (std::size_t c = 0; c < (std::size_t) numLanes; ++c)
    {
        const auto& comb = combs[c / numCombs][c % numCombs];
        const auto* data = comb.buffer.data();
        const auto first = std::min (n, static_cast<int> (comb.buffer.size()) - comb.index);
        auto* row = combRows.data() + c * runLength;
        std::copy (data + comb.index, data + comb.index + first, row);
        std::copy (data, data + (n - first), row + first);
    }
    transposeBlocks<false> (combRows.data(), combOut.data(), padded, runLength, numLanes);
    // The sixteen combs' damping memories, four combs to a vector.
    constexpr int groups = numLanes / 4;
    std::array<simd::Lanes<float, 4>, groups> last;
    for (std::size_t g = 0; g < groups; ++g)
        for (std::size_t k = 0; k < 4; ++k)
            last[g][k] = combs[(4 * g + k) / numCombs][(4 * g + k) % numCombs].last;
    const auto round = [] (simd::Lanes<float, 4> x) noexcept { return undenormalise (x); };
    for (std::size_t i = 0; i < (std::size_t) n; ++i)
    {
        const auto input = simd::broadcast<4> ((left[i] + right[i]) * gain);
        const auto damping = simd::broadcast<4> (damp[i]), keep = simd::broadcast<4> (1.0f - damp[i]);
        const auto level = simd::broadcast<4> (feedbackLevel[i]);
        for (std::size_t g = 0; g < groups; ++g)
        {
            const auto output = simd::load<4> (combOut.data() + i * numLanes + 4 * g);
            last[g] = round (output * keep + last[g] * damping);
            simd::store (combIn.data() + i * numLanes + 4 * g, round (input + last[g] * level));
        }
    }
    for (std::size_t g = 0; g < groups; ++g)
        for (std::size_t k = 0; k < 4; ++k)
            combs[(4 * g + k) / numCombs][(4 * g + k) % numCombs].last = last[g][k];

    // The comb outputs' rows are summed below: their inputs go through a scratch of their own.
    transposeBlocks<true> (combIn.data(), combInRows.data(), padded, runLength, numLanes);
    for (std::size_t c = 0; c < (std::size_t) numLanes; ++c)
    {
        auto& comb = combs[c / numCombs][c % numCombs];
        auto* data = comb.buffer.data();
        const auto size = static_cast<int> (comb.buffer.size());
        const auto index = comb.index;
        const auto first = std::min (n, size - index);
        const auto* row = combInRows.data() + c * runLength;
        std::copy (row, row + first, data + index);
        std::copy (row + first, row + n, data);
        comb.index = n < size - index ? index + n : n - first;
    }

    // Each channel's comb outputs summed in the framework's order, then its all-passes in series.
    std::array<std::array<float, runLength>, 2> out;
    for (std::size_t channel = 0; channel < 2; ++channel)
    {
        auto& sum = out[channel];
        std::fill (sum.begin(), sum.begin() + n, 0.0f);
        for (std::size_t j = 0; j < numCombs; ++j)
        {
            const auto* row = combRows.data() + (channel * numCombs + j) * runLength;
            for (std::size_t i = 0; i < (std::size_t) n; ++i)
                sum[i] += row[i];
        }
        for (auto& allPass : allPasses[channel])
        {
            auto* data = allPass.buffer.data();
            const auto size = static_cast<int> (allPass.buffer.size());
            const auto first = std::min (n, size - allPass.index);
            const auto pass = [] (float* __restrict slots, float* __restrict x, int count) noexcept
            {
                for (int i = 0; i < count; ++i)
                {
                    const auto buffered = slots[i];
                    slots[i] = undenormalise (x[i] + buffered * 0.5f);
                    x[i] = buffered - x[i];
                }
            };
            pass (data + allPass.index, sum.data(), first);
            pass (data, sum.data() + first, n - first);
            allPass.index = n < size - allPass.index ? allPass.index + n : n - first;
        }
    }

    for (std::size_t i = 0; i < (std::size_t) n; ++i)
    {
        const auto outL = out[0][i], outR = out[1][i];
        left[i] = outL * wet1[i] + outR * wet2[i] + left[i] * dry[i];
        right[i] = outR * wet1[i] + outL * wet2[i] + right[i] * dry[i];
    }
}

} // namespace pelun::sulvo::fx
