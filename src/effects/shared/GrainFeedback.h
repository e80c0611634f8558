// The grain-line loop that bloom and crystals share: two taps that feed each other's line through a
// saturator, a Hann grain pair per channel, and the shared output filter.
#pragma once

#include "dsp/FastTanh.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/GrainPair.h"
#include "effects/shared/StereoDelayLines.h"

namespace pelun::sulvo::fx
{

/** One block's settings of the grain loop; delays in samples, steps in cycles per sample. */
struct GrainFeedback
{
    double tapL, tapR;              // the taps each line feeds the other's input from
    double stepL, stepR;            // grain phase steps
    float feedback;                 // tap gain into the other line
    float tone;                     // output filter coefficient, 0..1
    MixGains mix;
};

/** Runs the loop in place on the grain lines. grainDelayL and grainDelayR map a grain's phase to
    its delay; toneInput (grain, tap) is what each channel's output filter follows. */
template <class GrainDelayL, class GrainDelayR, class ToneInput>
inline void runGrainFeedback (GrainShared& g, const GrainFeedback& s, GrainDelayL&& grainDelayL,
                              GrainDelayR&& grainDelayR, ToneInput&& toneInput, float* left, float* right,
                              int numSamples) noexcept
{
    const auto len = g.lines.length();
    auto* gl = g.lines.left.data();
    auto* gr = g.lines.right.data();
    auto w = g.lines.write;
    auto ph0 = g.phase0, ph1 = g.phase1;
    auto toneL = g.toneL, toneR = g.toneR;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto inL = left[i], inR = right[i];
        const auto tapL = readLinear (gl, len, w - s.tapL);
        const auto tapR = readLinear (gr, len, w - s.tapR);
        gl[w] = dsp::fastTanh (inL + s.feedback * tapR);
        gr[w] = dsp::fastTanh (inR + s.feedback * tapL);

        ph0 = dsp::wrapCycles (ph0 + s.stepL);
        ph1 = dsp::wrapCycles (ph1 + s.stepR);
        const auto outL = hannGrainPair (gl, len, w, ph0, grainDelayL);
        const auto outR = hannGrainPair (gr, len, w, ph1, grainDelayR);
        if (++w == len)
            w = 0;

        toneL += (toneInput (outL, tapL) - toneL) * s.tone;
        toneR += (toneInput (outR, tapR) - toneR) * s.tone;
        left[i] = inL * s.mix.dry + toneL * s.mix.wet;
        right[i] = inR * s.mix.dry + toneR * s.mix.wet;
    }

    g.lines.write = w;
    g.phase0 = ph0;
    g.phase1 = ph1;
    g.toneL = toneL;
    g.toneR = toneR;
}

} // namespace pelun::sulvo::fx
