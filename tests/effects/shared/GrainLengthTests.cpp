// The grain and phaser lengths each algorithm takes from its knobs.
#include "effects/bloom/BloomFx.h"
#include "effects/crystals/CrystalsFx.h"
#include "effects/prism/PrismFx.h"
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

// Checks three control formulas by calling the algorithms' static functions with fixed values and
// comparing against worked results, without rendering audio.
TEST (GrainFx, LengthsFollowTheirControls)
{
    auto block = blockOf ({ 0.36f });
    EXPECT_NEAR (CrystalsFx::grainSamples (block, 120000), 18201.6, 1.0e-3);
    EXPECT_NEAR (BloomFx::baseSamples (0.0f, kRate, 120000), 8640.0, 1.0e-6);
    // 220 Hz raised by 0.6 of an octave is about 333.5 Hz.
    EXPECT_NEAR (PrismFx::cornerHz (0.0f, 1.0f), 220.0 * std::pow (2.0, 0.6), 1.0e-9);
}

} // namespace
} // namespace pelun::sulvo::fx::test
