// The shimmer as it was before its runs read their taps ahead of the feedback recursion (in
// namespace before), timed against ShimmerFx one block of each in turn.
#include "FxAlgorithmAB.h"
#include "dsp/FastSine.h"
#include "dsp/FastTanh.h"
#include "effects/shared/LineRuns.h"
#include "effects/shimmer/ShimmerFx.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

namespace pelun::sulvo::before
{
using namespace pelun::sulvo::fx;

// Pitches the input up an octave with overlapping grains, feeds it back across the channels and
// sends it through a reverb. process cuts the block into chunks, and processChunk runs each one
// through the grains, the reverb and the dry/wet mix, in place in the caller's buffers. The delay
// lines and their write position live in the caller's FxShared, while grain phases, feedback
// samples and reverb memory live here, so one instance must stay with one FxShared. prepare has to
// come before the first process. The benchmark at the end gives this class and ShimmerFx the same
// work.
class ShimmerFxBefore
{
public:
    using Knob = ShimmerFx::Knob;
    static constexpr int chunkSize = ShimmerFx::chunkSize;

    void prepare (double sampleRate)
    {
        reverb.setSampleRate (sampleRate);
        reverb.reset();
    }

    // Leaves the audio untouched when the lines hold fewer than four samples. Splitting by
    // chunkSize keeps every chunk within the dry copies; the last chunk takes the remainder.
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
    {
        if (shared.lines.length() < 4)
            return;
        for (int start = 0; start < numSamples; start += chunkSize)
            processChunk (shared, block, left + start, right + start, std::min (chunkSize, numSamples - start));
    }

private:
    // Borrowed from ShimmerFx, so both forms work with the same grain for the same knobs.
    static double grainLength (float p1, double sampleRate, int lineLength) noexcept
    {
        return ShimmerFx::grainLength (p1, sampleRate, lineLength);
    }
    void processChunk (FxShared& shared, const FxBlock& block, float* left, float* right, int n) noexcept;

    // Both phases stay in [0, 1) and carry on from chunk to chunk, so that grains do not restart
    // at a chunk's edge.
    double phase1 = 0.0, phase2 = 0.0;
    float outL = 0.0f, outR = 0.0f;
    ShimmerReverb reverb;
    std::array<float, chunkSize> dryL {}, dryR {};
};

void ShimmerFxBefore::processChunk (FxShared& shared, const FxBlock& block, float* left, float* right, int n) noexcept
{
    auto& lines = shared.lines;
    const auto len = lines.length();
    const auto sr = block.sampleRate;
    const auto amount = block.knob (Knob::shimmer), scatter = block.knob (Knob::scatter), tone = block.knob (Knob::tone);

    // One-pole coefficient, larger for a brighter sound: tone 0 gives 0.06, 0.5 gives 0.28 and 1
    // gives 0.94.
    const auto a = std::clamp (0.06f + 0.88f * tone * tone, 0.05f, 0.94f);
    const auto grain = grainLength (scatter, sr, len);
    const auto grain2 = grain * (1.18 + 0.24 * scatter);
    // Stays below one: shimmer 1 with scatter 1 gives 0.56, and with scatter 0 about 0.25.
    const auto fb = std::clamp (0.56f * amount, 0.0f, 0.68f) * (0.45f + 0.55f * scatter);
    const auto grainGain = 0.28f + 1.15f * amount;
    const auto scatterGain = 0.52f * scatter;
    const auto tapE = (0.65 + 0.85 * scatter) * grain;
    const auto tapF = (0.55 + 0.9 * scatter) * grain2;
    const auto mix = equalPowerMix (block.knob (Knob::mix));

    // The input is kept because the loop below overwrites left and right with the grains.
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
        // The passes below take phases in fours, so a short run is filled up with its last phase:
        // with m = 5, entries 5 to 7 are set. The render loop stops at m and does not read them.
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
                // A quarter cycle ahead turns the sine into a cosine, so the window is 0 at phase
                // 0 and 1 at phase 0.5. A grain is therefore silent where its phase wraps and its
                // delay jumps.
                const auto c0 = simd::load<2> (p) + 0.25, c1 = simd::load<2> (p + 2) + 0.25;
                return 0.5f - 0.5f * dsp::sinCyclesBlockwise (simd::concat (simd::narrow (c0 - simd::truncated (c0)), simd::narrow (c1 - simd::truncated (c1))));
            };
            simd::store (windows1.data() + i, window (phases1.data() + i));
            simd::store (windows2.data() + i, window (phases2.data() + i));
            for (int k = i; k < i + 4; k += 2)
            {
                const auto p1 = simd::load<2> (phases1.data() + k);
                const auto p2 = simd::load<2> (phases2.data() + k);
                // The partner grain runs half a cycle away, brought back below one: 0.7 becomes
                // 1.2 and then 0.2.
                const auto o1 = simd::minusWhere (p1 + 0.5, p1 + 0.5 >= 1.0, simd::broadcast<2> (1.0));
                const auto o2 = simd::minusWhere (p2 + 0.5, p2 + 0.5 >= 1.0, simd::broadcast<2> (1.0));
                // The delay falls from a whole grain to nothing over a cycle: with a grain of 1000
                // samples and phase 0.25 it is 750, and the partner's is 250.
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
            // Fixed at compile time, so the loop without wrapping carries no test for it in its
            // taps.
            constexpr bool wraps = decltype (nearEnd)::value;
            for (int i = 0; i < m; ++i)
            {
                // The series form of tanh stays within 4e-7 of the library's at a fraction of the cost.
                lineL[w] = dsp::fastTanh (left[start + i] + yR * fb);
                // Each line is fed the other channel's output of the previous sample. Both writes
                // must come before the taps are read and before yL and yR change.
                lineR[w] = dsp::fastTanh (right[start + i] + yL * fb);

                // Each grain's delay shrinks by one sample per sample: read at twice the write speed,
                // an octave up; the two grains of a line overlap with complementary Hann windows.
                const auto h1 = windows1[(std::size_t) i], h2 = windows2[(std::size_t) i];
                // Hann windows half a cycle apart add up to one, so 1 - h1 serves as the partner's
                // window without a second sine.
                const auto g1 = h1 * taps[0].tap<wraps> (lineL, i) + (1.0f - h1) * taps[1].tap<wraps> (lineL, i);
                const auto g2 = h2 * taps[2].tap<wraps> (lineR, i) + (1.0f - h2) * taps[3].tap<wraps> (lineR, i);
                // The fixed taps cross over: the right line feeds the left output and the left
                // line the right.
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
        bool wraps = false;
        // One tap reaching the line's end within the run is enough to send the whole run through
        // the wrapping loop.
        for (const auto& run : taps)
            wraps = wraps || run.reachesEnd (m);
        if (wraps)
            render (std::true_type {});
        else
            render (std::false_type {});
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
    // Runs in place on the grains. The feedback was taken before this, so the reverb's tail does
    // not re-enter the lines.
    reverb.processStereo (left, right, n);

    const auto wet = mix.wet * 1.15f;
    for (int i = 0; i < n; ++i)
    {
        left[i] = dryL[static_cast<std::size_t> (i)] * mix.dry + left[i] * wet;
        right[i] = dryR[static_cast<std::size_t> (i)] * mix.dry + right[i] * wet;
    }
}


} // namespace pelun::sulvo::before

namespace pelun::sulvo
{
namespace
{
// Prepares only the two effects, since alternateFxAlgorithm prepares a separate FxShared for each.
void ShimmerChunkAB (benchmark::State& state)
{
    before::ShimmerFxBefore oldFx;
    fx::ShimmerFx newFx;
    oldFx.prepare (48000.0);
    newFx.prepare (48000.0);
    bench::alternateFxAlgorithm<fx::ShimmerFx> (state, oldFx, newFx);
}
BENCHMARK (ShimmerChunkAB)->Iterations (20000);
} // namespace
} // namespace pelun::sulvo
