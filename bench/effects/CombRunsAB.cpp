// The comb as it was before its runs read their taps ahead of the recursion (in namespace
// before), timed against CombFx one block of each in turn.
#include "FxAlgorithmAB.h"
#include "effects/comb/CombFx.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace pelun::sulvo::before
{
using namespace pelun::sulvo::fx;

// A stereo feedback comb that serves as the baseline in the timing below. Each sample reads a
// delayed tap, smooths it, writes input plus feedback to the line and mixes the output, so the
// recursion runs strictly one sample at a time. The delay lines, write position and filter states
// live in FxShared, while the object itself keeps only its delays and fade position between
// blocks.
class CombFxBefore
{
public:
    using Knob = CombFx::Knob;
    void process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept;

private:
    static double tunedHz (float p0, const FxChord& chord) noexcept { return CombFx::tunedHz (p0, chord); }
    static double delaySamples (double hz, double sampleRate) noexcept { return CombFx::delaySamples (hz, sampleRate); }
    double delay = 120.0, previousDelay = 120.0;
    float fadePos = 1.0f;
    bool ready = false;
};

void CombFxBefore::process (FxShared& shared, const FxBlock& block, float* left, float* right, int numSamples) noexcept
{
    auto& lines = shared.lines;
    const auto len = lines.length();
    // At least four samples of line keep maxDelay at 2 or more, so the clamps below have ordered
    // bounds.
    if (numSamples < 1 || len < 4)
        return;

    const auto sr = block.sampleRate;
    const auto target = delaySamples (tunedHz (block.knob (Knob::tune), block.chord), sr);
    // The first block adopts its target outright, so nothing fades from the initial 120 samples.
    if (! ready)
    {
        delay = previousDelay = target;
        fadePos = 1.0f;
        ready = true;
    }
    else if (std::abs (target - delay) > 0.5)
    {
        // The comparison is with the delay in use, so small drifts add up until they pass half a
        // sample and start a fade.
        previousDelay = delay;
        delay = target;
        fadePos = 0.0f;
    }

    // A knob at 0.5 gives 0.56; the 0.9 ceiling keeps the loop gain below one, so the ringing dies
    // away.
    const auto fb = std::clamp (0.24f + 0.64f * block.knob (Knob::decay), 0.15f, 0.9f);
    const auto damp = std::clamp (1.0f - 0.82f * block.knob (Knob::damp), 0.08f, 0.92f);
    // At 48 kHz the fade lasts 1152 samples, longer than a 512-sample block, hence fadePos is
    // stored.
    const auto fadeStep = static_cast<float> (1.0 / std::max (0.024 * sr, 64.0));
    const auto mix = equalPowerMix (block.knob (Knob::mix));
    const auto maxDelay = static_cast<double> (len - 2);
    const auto dL = std::clamp (delay, 1.0, maxDelay), dR = std::clamp (delay * 1.002, 1.0, maxDelay);
    const auto oldL = std::clamp (previousDelay, 1.0, maxDelay), oldR = std::clamp (previousDelay * 1.002, 1.0, maxDelay);

    auto* lineL = lines.left.data();
    auto* lineR = lines.right.data();
    auto w = lines.write;
    auto stateL = shared.feedbackL, stateR = shared.feedbackR;
    auto x = fadePos;

    for (int i = 0; i < numSamples; ++i)
    {
        // Must come before the write: with a 16-sample delay, taps soon read samples written
        // earlier in this same block.
        auto tapL = readLinear (lineL, len, w - dL);
        auto tapR = readLinear (lineR, len, w - dR);
        if (x < 1.0f)
        {
            // Raised cosine: x = 0 gives only the old tap, 0.25 about 0.15 of the new one.
            const auto u = 0.5f - 0.5f * std::cos (static_cast<float> (kPi) * x);
            const auto prevL = readLinear (lineL, len, w - oldL);
            const auto prevR = readLinear (lineR, len, w - oldR);
            tapL = prevL + (tapL - prevL) * u;
            tapR = prevR + (tapR - prevR) * u;
            x = std::min (x + fadeStep, 1.0f);
        }
        stateL += (tapL - stateL) * damp;
        stateR += (tapR - stateR) * damp;
        const auto inL = left[i], inR = right[i];
        lineL[w] = inL + stateL * fb;
        lineR[w] = inR + stateR * fb;
        if (++w == len)
            w = 0;
        left[i] = inL * mix.dry + stateL * mix.wet;
        right[i] = inR * mix.dry + stateR * mix.wet;
    }

    lines.write = w;
    shared.feedbackL = stateL;
    shared.feedbackR = stateR;
    fadePos = x;
}

} // namespace pelun::sulvo::before

namespace pelun::sulvo
{
namespace
{
// The comb tuned to the default chord (109 samples at the default tune) or to one whose note
// asks for the shortest delay (16 samples).
void CombRunsAB (benchmark::State& state)
{
    before::CombFxBefore oldFx;
    fx::CombFx newFx;
    // Only the new comb is prepared; the old one takes its rate from each block.
    newFx.prepare (48000.0);
    fx::FxChord chord;
    chord.rootNote = static_cast<int> (state.range (0));
    bench::alternateFxAlgorithm<fx::CombFx> (state, oldFx, newFx, chord);
}
BENCHMARK (CombRunsAB)->Arg (50)->Arg (96)->Iterations (100000);
} // namespace
} // namespace pelun::sulvo
