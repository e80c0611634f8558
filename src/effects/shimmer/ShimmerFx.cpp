// The effect node's octave-up shimmer.
#include "effects/shimmer/ShimmerFx.h"

#include "dsp/FastSine.h"
#include "dsp/FastTanh.h"
#include "effects/shared/LineRuns.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <cmath>

namespace pelun::sulvo::fx
{

namespace
{
/** Writes fastTanh of m inputs into both lines from w, four at a time; returns the next write. */
int saturateInto (float* lineL, float* lineR, int len, int w, float* intoL, float* intoR, int m) noexcept
{
    static_assert (kLineRunLength % 4 == 0, "a whole run's inputs are saturated four at a time");
    std::fill (intoL + m, intoL + ((m + 3) & ~3), 0.0f);
    std::fill (intoR + m, intoR + ((m + 3) & ~3), 0.0f);
    for (int i = 0; i < m; i += 4)
    {
        simd::store (intoL + i, dsp::fastTanh (simd::load<4> (intoL + i)));
        simd::store (intoR + i, dsp::fastTanh (simd::load<4> (intoR + i)));
    }
    const auto first = std::min (m, len - w);
    std::copy (intoL, intoL + first, lineL + w);
    std::copy (intoR, intoR + first, lineR + w);
    std::copy (intoL + first, intoL + m, lineL);
    std::copy (intoR + first, intoR + m, lineR);
    return m < len - w ? w + m : m - first;
}
} // namespace

void ShimmerFx::prepare (double sampleRate)
{
    reverb.setSampleRate (sampleRate);
    reverb.reset();
    phase1 = phase2 = 0.0;
    outL = outR = 0.0f;
}

double ShimmerFx::grainLength (float scatter, double sampleRate, int lineLength) noexcept
{
    // At least 1024 samples, but never more than a third of the line (which only bites below about
    // 1.2 kHz): the longest tap reads 2.06 grains back, and must stay inside the line.
    const auto grain = std::max ((0.065 + 0.145 * scatter) * sampleRate, 1024.0);
    return std::max (std::min (grain, static_cast<double> (lineLength / 3)), 1.0);
}

void ShimmerFx::process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    if (shared.lines.length() < 4)
        return;
    // In chunks, so that every sample keeps its dry signal whatever the block length.
    for (int start = 0; start < numSamples; start += chunkSize)
        processChunk (shared, block, left + start, right + start, std::min (chunkSize, numSamples - start));
}

void ShimmerFx::processChunk (FxShared& shared, const FxBlock& block, float* left, float* right, int n) noexcept
{
    auto& lines = shared.lines;
    const auto len = lines.length();
    const auto sr = block.sampleRate;
    const auto amount = block.knob (Knob::shimmer), scatter = block.knob (Knob::scatter), tone = block.knob (Knob::tone);

    const auto a = std::clamp (0.06f + 0.88f * tone * tone, 0.05f, 0.94f);
    const auto grain = grainLength (scatter, sr, len);
    const auto grain2 = grain * (1.18 + 0.24 * scatter);
    const auto fb = std::clamp (0.56f * amount, 0.0f, 0.68f) * (0.45f + 0.55f * scatter);
    const auto grainGain = 0.28f + 1.15f * amount;
    const auto scatterGain = 0.52f * scatter;
    const auto tapE = (0.65 + 0.85 * scatter) * grain;
    const auto tapF = (0.55 + 0.9 * scatter) * grain2;
    const auto mix = equalPowerMix (block.knob (Knob::mix));

    std::copy (left, left + n, dryL.begin());
    std::copy (right, right + n, dryR.begin());

    auto* lineL = lines.left.data();
    auto* lineR = lines.right.data();
    auto w = lines.write;
    auto ph1 = phase1, ph2 = phase2;
    auto yL = outL, yR = outR;
    const auto step1 = 1.0 / grain, step2 = 1.0 / grain2;

    // The grains' windows and every tap's position depend on nothing the loop computes: a run's go
    // first, four at a time, and the loop reads the taps as its samples arrive (the shortest grain
    // delay reaches back less than a sample, into the sample just written).
    constexpr int runLength = kLineRunLength;
    alignas (16) std::array<double, runLength + 4> phases1, phases2;
    alignas (16) std::array<float, runLength> windows1, windows2;
    std::array<LineTapRun, 6> taps { LineTapRun (len), LineTapRun (len), LineTapRun (len),
                                     LineTapRun (len), LineTapRun (len), LineTapRun (len) };
    for (int start = 0; start < n; start += runLength)
    {
        const int m = std::min (runLength, n - start);
        for (int i = 0; i < m; ++i)
        {
            ph1 += step1;
            if (ph1 >= 1.0)
                ph1 -= 1.0;
            ph2 += step2;
            if (ph2 >= 1.0)
                ph2 -= 1.0;
            phases1[(std::size_t) i] = ph1;
            phases2[(std::size_t) i] = ph2;
        }
        for (int i = m; i < ((m + 3) & ~3); ++i)
        {
            phases1[(std::size_t) i] = ph1;
            phases2[(std::size_t) i] = ph2;
        }
        auto where = writePositions (w, len);
        for (int i = 0; i < m; i += 4)
        {
            // h = 0.5 - 0.5 cos: dsp::cosCycles, whole cycles off in double, four at a time.
            const auto window = [] (const double* p) noexcept
            {
                const auto c0 = simd::load<2> (p) + 0.25, c1 = simd::load<2> (p + 2) + 0.25;
                return 0.5f - 0.5f * dsp::sinCyclesBlockwise (simd::concat (simd::narrow (c0 - simd::truncated (c0)), simd::narrow (c1 - simd::truncated (c1))));
            };
            simd::store (windows1.data() + i, window (phases1.data() + i));
            simd::store (windows2.data() + i, window (phases2.data() + i));
            for (int k = i; k < i + 4; k += 2)
            {
                const auto p1 = simd::load<2> (phases1.data() + k);
                const auto p2 = simd::load<2> (phases2.data() + k);
                const auto o1 = simd::minusWhere (p1 + 0.5, p1 + 0.5 >= 1.0, simd::broadcast<2> (1.0));
                const auto o2 = simd::minusWhere (p2 + 0.5, p2 + 0.5 >= 1.0, simd::broadcast<2> (1.0));
                taps[0].place (k, where - (1.0 - p1) * grain);
                taps[1].place (k, where - (1.0 - o1) * grain);
                taps[2].place (k, where - (1.0 - p2) * grain2);
                taps[3].place (k, where - (1.0 - o2) * grain2);
                taps[4].place (k, where - tapE);
                taps[5].place (k, where - tapF);
                where = nextWritePositions (where, len);
            }
        }

        const auto render = [&] (auto nearEnd) noexcept
        {
            constexpr bool wraps = decltype (nearEnd)::value;
            for (int i = 0; i < m; ++i)
            {
                // The series form of tanh stays within 4e-7 of the library's at a fraction of the cost.
                lineL[w] = dsp::fastTanh (left[start + i] + yR * fb);
                lineR[w] = dsp::fastTanh (right[start + i] + yL * fb);

                // Each grain's delay shrinks by one sample per sample: read at twice the write speed,
                // an octave up; the two grains of a line overlap with complementary Hann windows.
                const auto h1 = windows1[(std::size_t) i], h2 = windows2[(std::size_t) i];
                const auto g1 = h1 * taps[0].tap<wraps> (lineL, i) + (1.0f - h1) * taps[1].tap<wraps> (lineL, i);
                const auto g2 = h2 * taps[2].tap<wraps> (lineR, i) + (1.0f - h2) * taps[3].tap<wraps> (lineR, i);
                const auto tE = taps[4].tap<wraps> (lineR, i);
                const auto tF = taps[5].tap<wraps> (lineL, i);

                yL += (grainGain * g1 + scatterGain * tE - yL) * a;
                yR += (grainGain * g2 + scatterGain * tF - yR) * a;
                left[start + i] = yL;
                right[start + i] = yR;
                if (++w == len)
                    w = 0;
            }
        };
        if (std::all_of (taps.begin(), taps.end(), [&] (const LineTapRun& run) { return run.readsBefore (w, m); }))
        {
            // No tap of the run reads what the run writes: the taps first, the filters' recursion
            // alone, then the saturation of the lines' inputs four at a time (the same fastTanh bits).
            alignas (16) std::array<std::array<float, runLength>, 6> tapped;
            for (std::size_t t = 0; t < taps.size(); ++t)
                taps[t].read (t < 2 || t == 5 ? lineL : lineR, tapped[t].data(), m);
            alignas (16) std::array<float, runLength> intoL, intoR;
            for (int i = 0; i < m; ++i)
            {
                const auto k = (std::size_t) i;
                intoL[k] = left[start + i] + yR * fb;
                intoR[k] = right[start + i] + yL * fb;
                const auto h1 = windows1[k], h2 = windows2[k];
                const auto g1 = h1 * tapped[0][k] + (1.0f - h1) * tapped[1][k];
                const auto g2 = h2 * tapped[2][k] + (1.0f - h2) * tapped[3][k];
                yL += (grainGain * g1 + scatterGain * tapped[4][k] - yL) * a;
                yR += (grainGain * g2 + scatterGain * tapped[5][k] - yR) * a;
                left[start + i] = yL;
                right[start + i] = yR;
            }
            w = saturateInto (lineL, lineR, len, w, intoL.data(), intoR.data(), m);
        }
        else
        {
            bool wraps = false;
            for (const auto& run : taps)
                wraps = wraps || run.reachesEnd (m);
            if (wraps)
                render (std::true_type {});
            else
                render (std::false_type {});
        }
    }
    lines.write = w;
    phase1 = ph1;
    phase2 = ph2;
    outL = yL;
    outR = yR;

    ShimmerReverb::Parameters params;
    params.roomSize = std::clamp (0.45f + 0.35f * amount + 0.18f * scatter, 0.42f, 0.98f);
    params.damping = std::clamp (0.88f - 0.82f * tone, 0.04f, 0.88f);
    params.wetLevel = 0.82f;
    params.dryLevel = 0.32f;
    params.width = 0.55f + 0.45f * scatter;
    params.freezeMode = 0.0f;
    reverb.setParameters (params);
    reverb.processStereo (left, right, n);

    const auto wet = mix.wet * 1.15f;
    for (int i = 0; i < n; ++i)
    {
        left[i] = dryL[static_cast<std::size_t> (i)] * mix.dry + left[i] * wet;
        right[i] = dryR[static_cast<std::size_t> (i)] * mix.dry + right[i] * wet;
    }
}

} // namespace pelun::sulvo::fx
