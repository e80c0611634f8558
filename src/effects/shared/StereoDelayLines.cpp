// The effect node's two main delay lines.
#include "effects/shared/StereoDelayLines.h"

#include <algorithm>

namespace pelun::sulvo::fx
{

// Sizes and zeroes the shared delay lines: makeLines creates a pair on first need, while
// FxShared::prepare resizes only pairs that already exist, a length of 0 marking one not yet made.
void StereoDelayLines::prepare (int lengthSamples)
{
    const auto n = static_cast<std::size_t> (std::max (lengthSamples, 4));
    left.assignZeroed (n);
    right.assignZeroed (n);
    write = 0;
}

namespace
{
bool uses (FxLines which, FxLines one) noexcept
{
    // One common bit is enough, so a single value can request both pairs.
    return (static_cast<unsigned> (which) & static_cast<unsigned> (one)) != 0;
}
} // namespace

void FxShared::prepare (double sampleRate)
{
    // Must precede the sizing below, which reads rate: 44100 gives main lines of 110250 samples.
    rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    if (lines.length() > 0)
        lines.prepare (mainLength());
    if (grain.lines.length() > 0)
        grain.lines.prepare (grainLength());
    held = {};
    grain.toneL = grain.toneR = 0.0f;
}

void FxShared::makeLines (FxLines which)
{
    if (uses (which, FxLines::main) && lines.length() == 0)
        lines.prepare (mainLength());
    if (uses (which, FxLines::grain) && grain.lines.length() == 0)
        grain.lines.prepare (grainLength());
}

} // namespace pelun::sulvo::fx
