// The ducker on its own: its curves, the transport restart and its meter.
#include "effects/duck/DuckFx.h"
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

// Each case renders a constant signal through a new DuckFx with its own shared state, so every
// level change in the output comes from the effect. The first two check samples against closed
// formulas, the third reads the phase after a change of transport epoch, and the last reads the
// meter left by the run.
TEST (DuckFx, TightCurveDropsToATenthAtTheWrapAndRecoversExponentially)
{
    auto shared = sharedFor();
    DuckFx duck;
    const auto block = blockOf ({ 0.0f, 1.0f, 0.0f, 0.0f });   // 0.4 Hz, full depth, no glue, no saturation
    auto s = constant (4800, 0.5f);
    run (duck, shared, block, s);
    const auto step = 0.4 / kRate;
    for (const int i : { 0, 100, 1000, 4799 })
    {
        // The phase advances before the gain is read, hence i + 1: sample 0 already sits one step
        // past the wrap, at about 0.5 * 0.1 = 0.05.
        const auto phase = (i + 1) * step;
        EXPECT_NEAR (s.left[(std::size_t) i], 0.5 * (1.0 - 0.9 * std::exp (-5.2 * phase)), 1.0e-4) << i;
        EXPECT_EQ (s.left[(std::size_t) i], s.right[(std::size_t) i]);
    }
}

TEST (DuckFx, DepthZeroOnlyGluesAndSaturates)
{
    auto shared = sharedFor();
    DuckFx duck;
    auto s = constant (2400, 0.1f);   // under the glue threshold
    run (duck, shared, blockOf ({ 0.34f, 0.0f, 0.34f, 0.0f }), s);
    // Small-signal gain of the glue stage: 0.1 * (1 + 0.32 * 0.34) = 0.11088.
    EXPECT_NEAR (s.left.back(), 0.1f * (1.0f + 0.32f * 0.34f), 1.0e-6f);
}

TEST (DuckFx, SyncedDuckRestartsWithTheTransportAndFreeOneRunsOn)
{
    for (const bool synced : { true, false })
    {
        auto shared = sharedFor();
        DuckFx duck;
        auto block = blockOf ({ 0.3f, 1.0f, 0.0f, 0.0f });
        block.synced = synced;
        block.bpm = 120.0;
        block.transportEpoch = 1;
        if (synced)
            EXPECT_NEAR (DuckFx::rateHz (0.3f, true, 120.0), 1.0 / 0.375, 1.0e-9);   // a dotted eighth
        auto s = constant (10000, 0.5f);
        run (duck, shared, block, s);
        const auto before = duck.phase();
        block.transportEpoch = 2;
        auto t = constant (1, 0.5f);
        run (duck, shared, block, t);
        const auto step = DuckFx::rateHz (0.3f, synced, 120.0) / kRate;
        // A restart leaves the phase one step in after this single sample; the free duck carries
        // on from before, wrapped at 1.
        EXPECT_NEAR (duck.phase(), synced ? step : std::fmod (before + step, 1.0), 1.0e-9) << synced;
    }
}

TEST (DuckFx, MeterShowsTheChopDepthWhileTheGlueIsIdle)
{
    auto shared = sharedFor();
    DuckFx duck;
    auto s = constant (1000, 0.01f);
    run (duck, shared, blockOf ({ 0.0f, 0.58f, 0.34f, 0.66f }, static_cast<int> (DuckCurve::chop)), s);
    // 0.58 depth * 0.9 * 0.92 gives about 0.480.
    EXPECT_NEAR (duck.meterValue(), 0.58 * 0.9 * 0.92, 1.0e-5);
}

} // namespace
} // namespace pelun::sulvo::fx::test
