// The effect node's two main delay lines.
#include "effects/shared/StereoDelayLines.h"

#include <algorithm>

namespace pelun::sulvo::fx
{

void StereoDelayLines::prepare (int lengthSamples)
{
    const auto n = static_cast<std::size_t> (std::max (lengthSamples, 4));
    left.assignZeroed (n);
    right.assignZeroed (n);
    write = 0;
}

void FxShared::prepare (double sampleRate)
{
    const auto r = sampleRate > 0.0 ? sampleRate : 48000.0;
    lines.prepare (static_cast<int> (2.5 * r));
    held = {};
    grain.lines.prepare (std::max (static_cast<int> (2.5 * r), 4096));
    grain.toneL = grain.toneR = 0.0f;
}

} // namespace pelun::sulvo::fx
