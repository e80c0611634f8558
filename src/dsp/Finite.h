// A value that is not finite replaced by a fallback: where knobs, offsets and samples from outside
// enter a node, and where a step that may overflow hands on its result. No JUCE here.
#pragma once

#include <cmath>

namespace pelun::sulvo::dsp
{

/** v, with every bit, when it is finite; else fallback. */
inline float finiteOr (float v, float fallback = 0.0f) noexcept
{
    return std::isfinite (v) ? v : fallback;
}

} // namespace pelun::sulvo::dsp
