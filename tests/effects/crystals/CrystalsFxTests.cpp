// The reverse-read grain echoes on their own: their pitch in each mode.
#include "effects/crystals/CrystalsFx.h"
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

// Grains read backwards: at rate 2 at the input's speed (same pitch), at rate 3 at twice it.
TEST (CrystalsFx, FifthModeReadsBackwardsAnOctaveUpAndTheDefaultAtPitch)
{
    for (const int mode : { 0, 1 })
    {
        auto shared = sharedFor();
        CrystalsFx fx;
        auto s = sine (65536, 220.0, kRate, 0.3f);
        run (fx, shared, blockOf ({ 0.1f, 0.0f, 1.0f, 1.0f }, mode), s);
        const auto at = bandEnergy (s.left, 32768, 15, 200.0, 240.0, kRate);
        const auto up = bandEnergy (s.left, 32768, 15, 420.0, 460.0, kRate);
        if (mode == 0)
            EXPECT_GT (at, 10.0 * up);
        else
            EXPECT_GT (up, 10.0 * at);
    }
}

} // namespace
} // namespace pelun::sulvo::fx::test
