// The slice repeater on its own: the beat grid, chance, chop and a shrinking slice.
#include "effects/stutter/StutterFx.h"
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

// Feeds known signals through a StutterFx and compares the output with the input sample by sample.
// Each test builds its effect, calls prepare before the first run, and lets run process a whole
// buffer in place, which is why the tests that need the dry signal copy it first. The first slice
// passes while it is recorded, and its repeats start on the sample that completes it, index S - 1,
// which is where the offsets in the checks come from.
TEST (StutterFx, RepeatsTheSliceOnTheBeatGrid)
{
    for (const int mode : { 0, 1 })
    {
        auto shared = sharedFor();
        StutterFx fx;
        fx.prepare (kRate);
        auto block = blockOf ({ 0.5f, 1.0f, 0.0f, 1.0f }, mode);   // a sixteenth at 120 BPM, always
        block.synced = true;
        block.bpm = 120.0;
        constexpr int S = 6000;
        ASSERT_EQ (StutterFx::sliceSamples (block, 57600), S);
        Stereo s (4 * S);
        // The ramp keeps the sum from ever falling, so a repeat taken from the wrong slice or
        // played in the wrong direction cannot match by periodicity, as it could with a plain
        // sine.
        for (int i = 0; i < s.size(); ++i)
            s.left[(std::size_t) i] = s.right[(std::size_t) i] = std::sin (0.001f * (float) i) + 0.001f * (float) i;
        const auto in = s;
        run (fx, shared, block, s);
        for (int k = 0; k < S - 1; k += 7)
        {
            if (k < 24 || k > S - 25)
                continue;   // the fades at the slice's ends
            // Mode 1 plays the slice backwards: for k = 100 the expected sample is in[5899],
            // against in[100] in mode 0. Both repeats must come from the first slice, not from the
            // input that arrives meanwhile.
            const auto j = mode == 0 ? k : S - 1 - k;
            ASSERT_EQ (s.left[(std::size_t) (S - 1 + k)], in.left[(std::size_t) j]) << mode << " " << k;
            ASSERT_EQ (s.left[(std::size_t) (2 * S - 1 + k)], in.left[(std::size_t) j]) << mode << " " << k;
        }
    }
}

TEST (StutterFx, LowChanceNeverStuttersAndChopGatesTheSecondHalf)
{
    auto shared = sharedFor();
    StutterFx fx;
    fx.prepare (kRate);
    auto s = sine (48000, 300.0, kRate, 0.5f);
    const auto in = s;
    run (fx, shared, blockOf ({ 0.0f, 0.04f, 0.0f, 1.0f }), s);
    EXPECT_EQ (s.left, in.left);

    StutterFx chop;
    chop.prepare (kRate);
    // With a constant input of 1 the output is the gate's gain itself: index 1209 lies in the
    // first half of the repeat, index 1809 in the second, where 0.05 remains.
    auto c = constant (4000, 1.0f);
    run (chop, shared, blockOf ({ 0.0f, 1.0f, 0.0f, 1.0f }, static_cast<int> (StutterMode::chop)), c);
    const auto S = StutterFx::sliceSamples (blockOf ({ 0.0f }), 57600);   // 0.025 s: 1200 samples
    ASSERT_EQ (S, 1200);
    EXPECT_EQ (c.left[(std::size_t) (S - 1 + 10)], 1.0f);
    EXPECT_EQ (c.left[(std::size_t) (S - 1 + S / 2 + 10)], 0.05f);
}

TEST (StutterFx, KeepsFiringWhenItsSliceShrinks)
{
    auto shared = sharedFor();
    StutterFx fx;
    fx.prepare (kRate);
    auto s = sine (30000, 300.0, kRate, 0.5f);
    run (fx, shared, blockOf ({ 1.0f, 0.0f, 0.0f, 1.0f }), s);   // long slices, recording only
    auto t = sine (4000, 300.0, kRate, 0.5f);
    // The same effect carries its recording on into a slice far shorter than the 30000 samples
    // already taken. An end of slice that is tested by equality could be stepped over; 4000
    // samples leave room for three short slices.
    run (fx, shared, blockOf ({ 0.0f, 1.0f, 0.0f, 1.0f }), t);   // 1200-sample slices, always
    EXPECT_TRUE (fx.isStuttering());
}

} // namespace
} // namespace pelun::sulvo::fx::test
