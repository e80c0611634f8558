// The LFO panner on its own: its lanes, tremolo, orbit and mono bass.
#include "effects/autopan/AutopanFx.h"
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

// Drives the panner with steady ones and sines, so that its gains, width and bass fold can be read
// off the output. The four settings act as rate, depth, phase between the lanes and width. Here
// the input is a constant 1, so each output sample is its lane's gain.
TEST (AutopanFx, SineLanesHalfACycleApartPanAndPublishThePosition)
{
    auto shared = sharedFor();
    AutopanFx pan;
    pan.prepare (kRate);
    const auto block = blockOf ({ 0.38f, 1.0f, 1.0f, 0.5f });
    auto s = constant (3000, 1.0f);
    run (pan, shared, block, s);
    const auto step = AutopanFx::rateHz (0.38f, false, 120.0) / kRate;
    for (const int i : { 0, 777, 2999 })
    {
        // The phase moves on before a sample is computed, so sample 0 already sits one step into
        // the cycle.
        const auto ph = (i + 1) * step;
        // At full depth a gain swings between 0.08 and 1: at ph = 0.25 the left lane has 1 and the
        // right 0.08, a position of -0.92.
        const auto gl = 1.0 - 0.46 * (1.0 - std::sin (kTwoPi * ph));
        const auto gr = 1.0 - 0.46 * (1.0 - std::sin (kTwoPi * (ph + 0.5)));
        EXPECT_NEAR (s.left[(std::size_t) i], gl, 1.0e-5) << i;
        EXPECT_NEAR (s.right[(std::size_t) i], gr, 1.0e-5) << i;
        if (i == 2999)
            EXPECT_NEAR (pan.panPosition(), gr - gl, 1.0e-5);
    }
}

TEST (AutopanFx, PhaseZeroIsATremoloAndWidthZeroIsMono)
{
    auto shared = sharedFor();
    AutopanFx pan;
    pan.prepare (kRate);
    auto s = constant (2000, 1.0f);
    run (pan, shared, blockOf ({ 0.38f, 1.0f, 0.0f, 0.5f }), s);
    EXPECT_EQ (pan.panPosition(), 0.0f);
    EXPECT_EQ (s.left, s.right);

    auto t = sine (2000, 300.0, kRate, 0.5f);
    for (auto& v : t.right)
        v = -v;
    // Depth and phase still give the lanes different gains here, but a width of zero drops the
    // side, so opposite inputs leave equal.
    run (pan, shared, blockOf ({ 0.38f, 0.5f, 1.0f, 0.0f }), t);
    EXPECT_EQ (t.left, t.right);
}

TEST (AutopanFx, OrbitWithoutDepthAndWidthHalfPassesTheInput)
{
    auto shared = sharedFor();
    AutopanFx pan;
    pan.prepare (kRate);
    auto s = sine (2000, 300.0, kRate, 0.5f);
    const auto in = s;
    run (pan, shared, blockOf ({ 0.38f, 0.0f, 1.0f, 0.5f }, static_cast<int> (PanWave::orbit)), s);
    for (std::size_t i = 0; i < in.left.size(); ++i)
        ASSERT_NEAR (s.left[i], in.left[i], 1.0e-6f) << i;
}

TEST (AutopanFx, BassMonoFoldsTheLowsToTheMiddle)
{
    auto shared = sharedFor();
    AutopanFx pan;
    pan.prepare (kRate);
    const auto block = blockOf ({ 0.38f, 0.0f, 1.0f, 0.5f });
    pan.setBassMono (true);
    auto s = sine (48000, 40.0, kRate, 0.5f);
    for (auto& v : s.right)
        v = -v;                                 // all side
    // Depth is zero, so a fall from the input's 0.5 comes from the bass fold and not from panning;
    // the first half is left for settling.
    run (pan, shared, block, s);
    // 40 Hz is well under the 140 Hz split: its side almost vanishes.
    EXPECT_LT (toneAmplitude (s.left, 24000, 24000, 40.0, kRate), 0.15);
}

// The module's mono bass reaches the panner through its own sync, and leaves with it.
TEST (AutopanFx, SyncTakesTheModulesMonoBass)
{
    const auto sideAt40Hz = [] (AutopanFx& pan) {
        auto shared = sharedFor();
        auto s = sine (48000, 40.0, kRate, 0.5f);
        for (auto& v : s.right)
            v = -v;
        run (pan, shared, blockOf ({ 0.38f, 0.0f, 1.0f, 0.5f }), s);
        return toneAmplitude (s.left, 24000, 24000, 40.0, kRate);
    };
    AutopanFx pan;
    pan.prepare (kRate);
    ModuleDesc desc;
    desc.bassMono = true;
    pan.sync (desc);
    EXPECT_LT (sideAt40Hz (pan), 0.15);
    // The same panner carries on, so this also shows that a later sync switches the fold off
    // again.
    desc.bassMono = false;
    pan.sync (desc);
    EXPECT_GT (sideAt40Hz (pan), 0.4);
}

} // namespace
} // namespace pelun::sulvo::fx::test
