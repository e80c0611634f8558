// The effect node's stereo chorus.
#include "effects/chorus/ChorusFx.h"

#include "dsp/FastSine.h"
#include "dsp/simd/Dispatch.h"
#include "effects/shared/LineRuns.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace pelun::sulvo::fx
{

namespace
{
struct ChorusRun
{
    float* lineL;
    float* lineR;
    int len;
    double step, offsetCycles, depthSec, sr, baseL, baseR;
    float width;
    MixGains mix;
};

/** Steps the phase serially over n samples into phases[0, n), and to the end of the last four
    with the last phase. */
[[gnu::always_inline]] inline void stepPhases (double& phase, double step, double* phases, int n) noexcept
{
    auto ph = phase;
    for (int i = 0; i < n; ++i)
    {
        ph += step;
        if (ph >= 1.0)
            ph -= 1.0;
        phases[i] = ph;
    }
    for (int i = n; i < ((n + 3) & ~3); ++i)
        phases[i] = ph;
    phase = ph;
}

/** sin (2π phase) and sin (2π (phase + offset)) for four phases in [0, 1) and an offset in [0, 1):
    the whole cycles come off by one comparison. Stored as the four left sines, then the four right.
    The baseline build works in pairs of doubles: four-double lanes split in two there cost the
    block twice its time. */
template <typename Isa>
[[gnu::always_inline]] inline void chorusSines (const double* phases, double offset, float* out) noexcept
{
    if constexpr (Isa::wide)
    {
        const auto own = simd::load<4> (phases);
        const auto other = own + offset;
        const auto otherFraction = simd::minusWhere (other, other >= 1.0, simd::broadcast<4> (1.0));
        simd::store (out, dsp::sinCyclesBlockwise (simd::concat (simd::narrow (own), simd::narrow (otherFraction))));
    }
    else
    {
        const auto own0 = simd::load<2> (phases), own1 = simd::load<2> (phases + 2);
        const auto fraction = [offset] (Lanes<double, 2> own)
        {
            const auto other = own + offset;
            return simd::minusWhere (other, other >= 1.0, simd::broadcast<2> (1.0));
        };
        const auto floats = [] (Lanes<double, 2> low, Lanes<double, 2> high) { return simd::concat (simd::narrow (low), simd::narrow (high)); };
        simd::store (out, dsp::sinCyclesBlockwise (floats (own0, own1)));
        simd::store (out + 4, dsp::sinCyclesBlockwise (floats (fraction (own0), fraction (own1))));
    }
}

/** A block, a run of up to kLineRunLength samples at a time: the run's inputs into the lines, its
    sines, its taps' places, the reads and the mix, each a pass (short chains the processor can
    overlap). The phase steps are one serial chain: the next run's go into the places pass, which
    does not wait on them. */
template <typename Isa>
[[gnu::always_inline]] inline void chorusBlock (const ChorusRun& c, double& phase, int& write, float* left, float* right, int numSamples) noexcept
{
    // Locals, so that the stores below need not reload them.
    const auto [step, offsetCycles, depthSec, sr, baseL, baseR] =
        std::array { c.step, c.offsetCycles, c.depthSec, c.sr, c.baseL, c.baseR };
    const auto len = c.len;
    auto w = write;
    auto ph = phase;

    alignas (32) std::array<double, kLineRunLength + 4> phases;
    alignas (32) std::array<float, 2 * kLineRunLength> sines;
    alignas (32) std::array<float, kLineRunLength> tapL, tapR;
    LineTapRun tapsL (len), tapsR (len);
    stepPhases (ph, step, phases.data(), std::min (kLineRunLength, numSamples));
    for (int start = 0; start < numSamples; start += kLineRunLength)
    {
        const int m = std::min (kLineRunLength, numSamples - start);
        const int next = std::min (kLineRunLength, numSamples - start - m);
        float* l = left + start;
        float* r = right + start;
        const auto firstPart = std::min (m, len - w);
        std::copy (l, l + firstPart, c.lineL + w);
        std::copy (r, r + firstPart, c.lineR + w);
        std::copy (l + firstPart, l + m, c.lineL);
        std::copy (r + firstPart, r + m, c.lineR);

        for (int i = 0; i < m; i += 4)
            chorusSines<Isa> (phases.data() + i, offsetCycles, sines.data() + 2 * i);

        // A run is whole when another follows it, so this pass has a place for each of its steps.
        const auto stepNext = [&] (int i) { stepPhases (ph, step, phases.data() + i, std::clamp (next - i, 0, 4)); };
        const auto sinesAt = [&] (int i, int side) { return simd::load<4> (sines.data() + 2 * i + 4 * side); };
        if constexpr (Isa::wide)
        {
            auto where = writeQuad (w, len);
            for (int i = 0; i < m; i += 4)
            {
                stepNext (i);
                const auto sinL = simd::widen<Isa> (sinesAt (i, 0));
                const auto sinR = simd::widen<Isa> (sinesAt (i, 1));
                tapsL.placeQuad<Isa> (i, where - (baseL + sinL * depthSec) * sr);
                tapsR.placeQuad<Isa> (i, where - (baseR + sinR * depthSec) * sr);
                where = nextWriteQuad (where, len);
            }
        }
        else
        {
            const auto delays = [&] (Lanes<double, 2> s, double base) { return (base + s * depthSec) * sr; };
            auto whereLow = writePositions (w, len), whereHigh = nextWritePositions (whereLow, len);
            for (int i = 0; i < m; i += 4)
            {
                stepNext (i);
                const auto sinL = sinesAt (i, 0), sinR = sinesAt (i, 1);
                tapsL.place (i, whereLow - delays (simd::widen (simd::lowHalf (sinL)), baseL));
                tapsR.place (i, whereLow - delays (simd::widen (simd::lowHalf (sinR)), baseR));
                tapsL.place (i + 2, whereHigh - delays (simd::widen (simd::highHalf (sinL)), baseL));
                tapsR.place (i + 2, whereHigh - delays (simd::widen (simd::highHalf (sinR)), baseR));
                whereLow = nextWritePositions (nextWritePositions (whereLow, len), len);
                whereHigh = nextWritePositions (nextWritePositions (whereHigh, len), len);
            }
        }

        tapsL.read (c.lineL, tapL.data(), m);
        tapsR.read (c.lineR, tapR.data(), m);
        for (int i = 0; i < m; ++i)
        {
            const auto tL = tapL[(std::size_t) i], tR = tapR[(std::size_t) i];
            const auto mid = (tL + tR) * 0.5f;
            const auto side = (tL - tR) * 0.5f * c.width;
            l[i] = l[i] * c.mix.dry + (mid + side) * c.mix.wet;
            r[i] = r[i] * c.mix.dry + (mid - side) * c.mix.wet;
        }
        w += m;
        if (w >= len)
            w -= len;
    }
    write = w;
    phase = ph;
}

template <typename Isa>
struct ChorusKernel
{
    static void run (const ChorusRun& c, double& phase, int& write, float* left, float* right, int numSamples) noexcept
    {
        chorusBlock<Isa> (c, phase, write, left, right, numSamples);
    }
};
} // namespace

double ChorusFx::rateHz (float rate, bool synced, double bpm) noexcept
{
    return synced ? 1.0 / syncedLengthSeconds (rate, bpm) : 0.15 + 3.2 * rate;
}

void ChorusFx::process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    auto& lines = shared.lines;
    const auto len = lines.length();
    if (numSamples < 1 || len < 4)
        return;

    const auto sr = block.sampleRate;
    const auto spread = block.knob (Knob::spread);
    const auto step = rateHz (block.knob (Knob::rate), block.synced, block.bpm) / sr;
    const auto mix = equalPowerMix (block.knob (Knob::mix));
    const auto width = 0.35f + 1.45f * spread;
    const auto depthSec = block.knob (Knob::depth) * 0.0062;
    const auto baseL = 0.016, baseR = 0.016 + 0.009 * spread;
    const auto offsetCycles = 0.5 * spread;   // up to half a cycle between the taps
    const auto maxDelay = static_cast<double> (len - 2);

    auto* lineL = lines.left.data();
    auto* lineR = lines.right.data();
    auto w = lines.write;
    auto phase = shared.modPhase;

    // Without feedback the taps only read the lines. A run's inputs can go in first, and the
    // sines, reads and mix follow in passes, as long as no read reaches back far enough to meet
    // the samples the run has written ahead of it (the lines are far longer than the delays).
    // The passes take the phase and the taps' offset within [0, 1), and delays that stay within
    // the clamp's range, so that they need no clamp.
    const auto swing = std::abs (depthSec) * 1.001;   // the series sine stays within 2.5e-7 of ±1
    const auto longest = (std::max (baseL, baseR) + swing) * sr, shortest = (std::min (baseL, baseR) - swing) * sr;
    if (simd::chosenBuild() != simd::Build::reference && longest + kLineRunLength + 4.0 < maxDelay && shortest >= 1.0 && phase >= 0.0 && phase < 1.0 && step >= 0.0 && step < 1.0
        && offsetCycles >= 0.0 && offsetCycles < 1.0)
    {
        const ChorusRun run { lineL, lineR, len, step, offsetCycles, depthSec, sr, baseL, baseR, width, mix };
        simd::run<ChorusKernel> (run, phase, w, left, right, numSamples);
        lines.write = w;
        shared.modPhase = phase;
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        phase += step;
        if (phase >= 1.0)
            phase -= 1.0;
        // The series sine stays within 3e-7 of the library's, at a fraction of its cost.
        const auto mL = dsp::sinCycles (phase) * depthSec;
        const auto mR = dsp::sinCycles (phase + offsetCycles) * depthSec;
        const auto inL = left[i], inR = right[i];
        lineL[w] = inL;
        lineR[w] = inR;
        const auto tL = readLinear (lineL, len, w - std::clamp ((baseL + mL) * sr, 1.0, maxDelay));
        const auto tR = readLinear (lineR, len, w - std::clamp ((baseR + mR) * sr, 1.0, maxDelay));
        if (++w == len)
            w = 0;
        const auto mid = (tL + tR) * 0.5f;
        const auto side = (tL - tR) * 0.5f * width;
        left[i] = inL * mix.dry + (mid + side) * mix.wet;
        right[i] = inR * mix.dry + (mid - side) * mix.wet;
    }

    lines.write = w;
    shared.modPhase = phase;
}

} // namespace pelun::sulvo::fx
