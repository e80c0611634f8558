// What the line-based algorithms share: a mix of zero passes the input untouched.
#include "effects/chorus/ChorusFx.h"
#include "effects/comb/CombFx.h"
#include "effects/echo/EchoFx.h"
#include "effects/shimmer/ShimmerFx.h"
#include "effects/LineFxTestSupport.h"

#include <gtest/gtest.h>

#include "dsp/FastSine.h"
#include "dsp/FastTanh.h"
#include "dsp/simd/Dispatch.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace pelun::sulvo::fx::test
{
namespace
{

// Runs one sine through echo, shimmer, comb and chorus in turn and demands the same samples back.
// The four use one shared set of lines, so each after the first starts from the state the one
// before left there, while the audio buffer is copied afresh from the input every time.
TEST (LineFx, AMixOfZeroPassesTheInputUntouched)
{
    constexpr double sr = 48000.0;
    const auto input = sine (8192, 330.0, sr, 0.6f);
    auto shared = lineShared (sr);
    EchoFx echo;
    ShimmerFx shimmer;
    shimmer.prepare (sr);
    CombFx comb;
    ChorusFx chorus;
    for (int which = 0; which < 4; ++which)
    {
        auto s = input;
        // The fourth value is the mix, at zero; the others stay well above zero so that the
        // effects have a wet signal to suppress.
        const auto block = blockOf (sr, { 0.5f, 0.9f, 0.5f, 0.0f });
        switch (which)
        {
            case 0: echo.process (shared, block, s.left.data(), s.right.data(), s.size()); break;
            case 1: shimmer.process (shared, block, s.left.data(), s.right.data(), s.size()); break;
            case 2: comb.process (shared, block, s.left.data(), s.right.data(), s.size()); break;
            default: chorus.process (shared, block, s.left.data(), s.right.data(), s.size()); break;
        }
        EXPECT_EQ (s.left, input.left) << which;
        EXPECT_EQ (s.right, input.right) << which;
    }
}

} // namespace
} // namespace pelun::sulvo::fx::test
