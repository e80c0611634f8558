// The series approximations the effects use in place of the library's tanh, sine, log2 and exp2: their error
// bounds over the whole range the effects feed them.
#include "dsp/FastExp2.h"
#include "dsp/FastSine.h"
#include "dsp/FastTanh.h"
#include "effects/comp/CompFx.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST (EffectApproximations, Log2AndExp2StayWithinAFewUnitsInTheLastPlace)
{
    double worstLog = 0.0, worstExp = 0.0;
    for (double x = 1.0e-6; x < 1.0e6; x *= 1.0003)
        worstLog = std::max (worstLog, std::abs ((double) fastLog2 ((float) x) - std::log2 ((double) (float) x)));
    for (double y = -125.0; y <= 125.0; y += 0.00071)
    {
        const auto exact = std::exp2 ((double) (float) y);
        worstExp = std::max (worstExp, std::abs ((double) fastExp2 ((float) y) - exact) / exact);
    }
    EXPECT_LT (worstLog, 1.2e-6);   // half a unit in the last place of log2 (1e6), about 20
    EXPECT_LT (worstExp, 1.5e-7);
    EXPECT_EQ (fastExp2 (0.0f), 1.0f);
    EXPECT_EQ (fastExp2 (-0.0f), 1.0f);
    EXPECT_EQ (fastLog2 (1.0f), 0.0f);
    EXPECT_EQ (fastExp2 (-3.0f), 0.125f);
}

// The compressor's gain computer in the log2 domain against 10^(-reduction / 20) in double, over
// every level it can meet (down to its -100 dB floor and far above full scale) and its knobs.
TEST (EffectApproximations, CompressorGainStaysWithinTwoMillionthsOfTheDecibelFormula)
{
    double worst = 0.0;
    for (const float p0 : { 0.0f, 0.46f, 0.8f, 1.0f })
        for (const float p1 : { 0.0f, 0.38f, 1.0f })
        {
            const auto threshold = fx::CompFx::thresholdDb (p0);
            const auto slope = 1.0f - 1.0f / fx::CompFx::ratio (p1);
            for (double e = 1.0e-7; e < 3.0e4; e *= 1.0007)
            {
                const auto env = (float) e;
                const auto level = std::max (20.0 * std::log10 (std::max ((double) env, 1.0e-5)), -100.0);
                const auto reduction = std::max (level - threshold, 0.0) * slope;
                const auto exact = reduction < 100.0 ? std::pow (10.0, -reduction / 20.0) : 0.0;
                const auto gain = (double) fx::CompFx::gainOf (simd::broadcast<4> (env), threshold, slope)[0];
                if (exact == 0.0)
                {
                    ASSERT_LT (gain, 1.0e-5) << e;   // at the floor either side may round to silence
                }
                else
                {
                    worst = std::max (worst, std::abs (gain - exact) / exact);
                }
                if (reduction == 0.0)
                {
                    ASSERT_EQ (gain, 1.0) << e;      // below the threshold the signal is untouched
                }
            }
        }
    EXPECT_LT (worst, 2.0e-6);
}

} // namespace
} // namespace pelun::sulvo::dsp::test
