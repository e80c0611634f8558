// The transient softener on its own.
#include "effects/dusk/DuskFx.h"
#include "effects/FxAlgorithmTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace pelun::sulvo::fx::test
{
namespace
{

// A short burst followed by silence checks that the gain comes back, and a second instance fed
// only loud signal checks that it drops. The gain is read after the run, so it is the state at the
// last sample.
TEST (DuskFx, SoftensATransientAndRecovers)
{
    auto shared = sharedFor();
    DuskFx fx;
    fx.prepare (kRate);
    Stereo s (48000);
    for (int i = 0; i < 200; ++i)
        s.left[(std::size_t) i] = s.right[(std::size_t) i] = 0.9f;
    run (fx, shared, blockOf ({ 0.0f, 0.0f, 0.42f, 0.86f }), s);
    EXPECT_LT (fx.currentGain(), 1.0f);
    EXPECT_GT (fx.currentGain(), 0.99f);   // recovered within a second (release 80 ms)
    auto loud = constant (400, 0.9f);
    // A new instance, as the first has already been through a burst; its 400 samples end while the
    // signal is still loud.
    DuskFx fresh;
    fresh.prepare (kRate);
    run (fresh, shared, blockOf ({ 0.0f, 0.0f, 0.42f, 0.86f }), loud);
    EXPECT_LT (fresh.currentGain(), 0.9f);
}

} // namespace
} // namespace pelun::sulvo::fx::test
