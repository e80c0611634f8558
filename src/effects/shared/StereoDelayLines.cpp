// The effect node's two main delay lines.
#include "effects/shared/StereoDelayLines.h"

#include <algorithm>

namespace pelun::sulvo::fx
{

void StereoDelayLines::prepare (int lengthSamples)
{
    const auto n = static_cast<std::size_t> (std::max (lengthSamples, 4));
    left.assign (n, 0.0f);
    right.assign (n, 0.0f);
    write = 0;
}

} // namespace pelun::sulvo::fx
