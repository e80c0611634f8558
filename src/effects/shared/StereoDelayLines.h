// The effect node's two main delay lines, shared by several algorithms, with their write position.
#pragma once

#include "dsp/DelayLine.h"

#include <vector>

namespace pelun::sulvo::fx
{

using dsp::readLinear;

struct StereoDelayLines
{
    std::vector<float> left, right;
    int write = 0;

    /** Sizes and clears both lines. Allocates: message thread only. */
    void prepare (int lengthSamples);

    int length() const noexcept { return static_cast<int> (left.size()); }
    void advance() noexcept { if (++write == length()) write = 0; }
};

/** The state the line-based algorithms share, so a newly chosen one hears what the last left. */
struct FxShared
{
    StereoDelayLines lines;                     // 2.5 s each
    double modPhase = 0.0;                      // cycles; echo wobble and chorus
    float feedbackL = 0.0f, feedbackR = 0.0f;   // echo and comb feedback memory
};

} // namespace pelun::sulvo::fx
