// The series approximations the effects use in place of the library's tanh and sine: their error
// bounds over the whole range the effects feed them.
#include "dsp/FastSine.h"
#include "dsp/FastTanh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelun::sulvo::dsp::test
{
namespace
{

TEST (EffectApproximations, FastTanhStaysWithinFourTenMillionthsOfTanh)
{
    double worst = 0.0;
    for (float x = -12.0f; x <= 12.0f; x += 0.000377f)
        worst = std::max (worst, std::abs ((double) fastTanh (x) - std::tanh ((double) x)));
    EXPECT_LT (worst, 4.0e-7);
    EXPECT_EQ (fastTanh (0.0f), 0.0f);
    EXPECT_EQ (fastTanh (50.0f), 1.0f);
    EXPECT_EQ (fastTanh (-50.0f), -1.0f);
    EXPECT_EQ (fastTanh (std::numeric_limits<float>::infinity()), 1.0f);
}

TEST (EffectApproximations, SineAndCosineOfCyclesStayWithinThreeTenMillionths)
{
    // Phases as the effects keep them: in [0, 1), a half cycle on, and far out where a phase that
    // was never wrapped would be.
    double worstSin = 0.0, worstCos = 0.0;
    for (const double base : { 0.0, 0.5, 1.0e3, 1.0e6 })
        for (double phase = 0.0; phase < 1.0; phase += 1.0 / 65537.0)
        {
            const auto cycles = base + phase;
            const auto angle = 2.0 * kPi * cycles;
            worstSin = std::max (worstSin, std::abs ((double) sinCycles (cycles) - std::sin (angle)));
            worstCos = std::max (worstCos, std::abs ((double) cosCycles (cycles) - std::cos (angle)));
        }
    EXPECT_LT (worstSin, 3.0e-7);
    EXPECT_LT (worstCos, 3.0e-7);
}

} // namespace
} // namespace pelun::sulvo::dsp::test
