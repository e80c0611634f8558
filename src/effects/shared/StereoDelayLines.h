// The effect node's two main delay lines, shared by several algorithms, with their write position.
#pragma once

#include "dsp/DelayLine.h"
#include "dsp/PrefaultedFloats.h"
#include "dsp/SeededRandom.h"
#include "effects/registry/FxAlgorithmInfo.h"

#include <algorithm>
#include <cstdint>

#include <vector>

namespace pelun::sulvo::fx
{

using dsp::readLinear;

struct StereoDelayLines
{
    dsp::PrefaultedFloats left, right;
    int write = 0;

    /** Sizes and clears both lines. Allocates: message thread only. */
    void prepare (int lengthSamples);

    int length() const noexcept { return static_cast<int> (left.size()); }
    void advance() noexcept { if (++write == length()) write = 0; }
};

/** A sample-and-hold's output and its position towards the next sample (0..1). */
struct HeldSample
{
    float left = 0.0f, right = 0.0f, position = 0.0f;
};

/** The grain lines and output filter that crystals, bloom and bounce share (dusk shares the filter):
    switching between them continues from the other's memory. */
struct GrainShared
{
    StereoDelayLines lines;                     // 2.5 s each, at least 4096 samples
    float toneL = 0.0f, toneR = 0.0f;
    double phase0 = 0.0, phase1 = 0.0;          // cycles; crystals and bloom
};

/** The state the line-based algorithms share, so a newly chosen one hears what the last left. */
struct FxShared
{
    StereoDelayLines lines;                     // 2.5 s each
    double modPhase = 0.0;                      // cycles; echo wobble, chorus and aiact
    float feedbackL = 0.0f, feedbackR = 0.0f;   // echo, comb and aiact feedback memory
    HeldSample held;                            // degrade and aiact crushers
    dsp::SeededRandom random;                   // autopan and degrade
    dsp::SeededRandom stutterRandom;
    GrainShared grain;
    double rate = 48000.0;                      // the lines' rate, from the last prepare

    /** Clears what a prepare clears and sizes the lines made so far for the rate; lines not made
        yet are made at this rate when first needed. Allocates: message thread only. */
    void prepare (double sampleRate);

    /** Makes the lines an algorithm uses, zeroed, unless they are made already (then they keep
        what the algorithms before left in them). Allocates: message thread only, and never while
        the audio thread may run an algorithm that uses them. */
    void makeLines (FxLines which);

    /** Fixes both random sequences (a seed of 0 is a seed like any other). */
    void seed (std::uint64_t seed) noexcept
    {
        random.setSeed (seed);
        stutterRandom.setSeed (seed ^ 0x9e3779b97f4a7c15ULL);
    }

private:
    int mainLength() const noexcept { return static_cast<int> (2.5 * rate); }
    int grainLength() const noexcept { return std::max (static_cast<int> (2.5 * rate), 4096); }
};

} // namespace pelun::sulvo::fx
