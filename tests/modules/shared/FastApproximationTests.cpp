// The error bounds of the branch-free sine and tanh the instruments' voice loops run on: the golden
// summaries hold because each stays within a few units of the float's last place.
#include "dsp/FastSine.h"
#include "dsp/FastTanh.h"
#include "modules/fmsynth/FmKeysDsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelun::sulvo::dsp
{
namespace
{
// The step of 0.0000137 puts roughly 438,000 points between -3 and 3 cycles, negative phases
// included.
TEST (SinCyclesBlockwise, StaysWithinAQuarterMillionthOfSineOverSeveralCycles)
{
    double worst = 0.0;
    for (double c = -3.0; c <= 3.0; c += 0.0000137)
    {
        // The phase is rounded to float first and the reference takes that same float, so the
        // error measured is the approximation's and not the rounding of the input.
        const auto x = static_cast<float> (c);
        worst = std::max (worst, std::abs (double (sinCyclesBlockwise (x)) - std::sin (kTwoPi * double (x))));
    }
    EXPECT_LT (worst, 2.5e-7);
}

TEST (SinCyclesBlockwise, HitsTheQuarterCyclesAndIsOdd)
{
    struct Case { float cycles; float expected; };
    for (const auto c : { Case { 0.0f, 0.0f }, Case { 0.25f, 1.0f }, Case { 0.5f, 0.0f }, Case { 0.75f, -1.0f },
                          Case { 1.0f, 0.0f }, Case { -0.25f, -1.0f }, Case { 2.25f, 1.0f } })
        EXPECT_NEAR (sinCyclesBlockwise (c.cycles), c.expected, 2.0e-7f) << c.cycles;
    // Oddness is tested for exact equality, so the negative side must follow the same arithmetic
    // as the positive one rather than merely come close.
    for (const float x : { 0.013f, 0.2f, 0.4f, 0.77f, 1.3f })
        EXPECT_EQ (sinCyclesBlockwise (-x), -sinCyclesBlockwise (x)) << x;
}

// Near 1e12 neighbouring doubles are about 1.2e-4 apart, so the fraction is stored up to 6e-5
// cycles off. Times 2π that is about 4e-4 in the sine, more than the usual 1e-4, hence the tenfold
// tolerance for the largest phase.
TEST (SinCycles, ReducesLargeDoublePhasesBeforeTheSeries)
{
    for (const double whole : { 0.0, 1.0e6, 1.0e12 })
        for (const double fraction : { 0.1, 0.25, 0.6 })
            EXPECT_NEAR (sinCycles (whole + fraction), std::sin (kTwoPi * fraction), 1.0e-4 * (whole > 1.0e9 ? 10.0 : 1.0))
                << whole << " " << fraction;
}

TEST (FastTanhRational, StaysWithinFourTenMillionthsOfTanhAndSaturates)
{
    double worst = 0.0;
    for (double x = -12.0; x <= 12.0; x += 0.000731)
    {
        const auto xf = static_cast<float> (x);
        worst = std::max (worst, std::abs (double (fastTanh (xf)) - std::tanh (double (xf))));
    }
    EXPECT_LT (worst, 4.0e-7);
    EXPECT_EQ (fastTanh (0.0f), 0.0f);
    // Dividing two polynomials at infinity would give NaN, so large inputs must be limited before
    // the division.
    EXPECT_NEAR (fastTanh (std::numeric_limits<float>::infinity()), 1.0f, 1.0e-7f);
    EXPECT_NEAR (fastTanh (-1.0e30f), -1.0f, 1.0e-7f);
    // A relative check: the absolute bound above would also accept 0 for such a small input.
    EXPECT_FLOAT_EQ (fastTanh (1.0e-20f), 1.0e-20f);
}

TEST (FastTanhRational, FourLanesGiveTheBitsOfFourSingleCalls)
{
    for (float x = -9.0f; x <= 9.0f; x += 0.0173f)
    {
        // The four lanes differ widely in size: x = -9 gives -9, 3.33, -0.009 and -450. Saturated
        // and nearly linear values thus share one vector, and a lane that influenced another would
        // show.
        const simd::Lanes<float, 4> in { x, -x * 0.37f, x * 1.0e-3f, x * 50.0f };
        const simd::Lanes<float, 4> out = fastTanh (in);
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ (out[lane], fastTanh (in[lane])) << in[lane];
    }
}

TEST (ChunkRotation, GivesAChunkOfSineFromItsStartWithinHalfAMillionth)
{
    // Steps from a low bass modulator to a high partial, and starts all round the cycle.
    for (const double step : { 16.35 / 48000.0, 261.63 / 48000.0, 3.0 * 987.77 / 44100.0, 8.0 * 4186.0 / 192000.0 })
    {
        // One rotation serves all start phases of a step, since its table depends on the step
        // alone.
        fm::ChunkRotation rotation;
        rotation.prepare (step);
        double worst = 0.0;
        for (double start = 0.0; start < 1.0; start += 0.0137)
        {
            const float s0 = sinCycles (start), c0 = cosCycles (start);
            for (int i = 0; i < fm::ChunkRotation::size; ++i)
            {
                // This is sin (a + b) = sin a cos b + cos a sin b, with a the start and b the
                // table's angle. Entry i stands for i + 1 steps, so the chunk's first value is
                // already one step past the start.
                const double got = double (s0 * rotation.cosSteps[i] + c0 * rotation.sinSteps[i]);
                worst = std::max (worst, std::abs (got - std::sin (kTwoPi * (start + double (i + 1) * step))));
            }
        }
        EXPECT_LT (worst, 5.0e-7) << step;
    }
}

TEST (ChunkRotation, RefillsOnlyForANewStep)
{
    fm::ChunkRotation rotation;
    rotation.prepare (0.01);
    const float first = rotation.sinSteps[9];
    rotation.sinSteps[9] = 2.0f;                 // marks the table
    // The same step again must leave the table untouched, so the false 2.0 has to survive.
    rotation.prepare (0.01);
    EXPECT_EQ (rotation.sinSteps[9], 2.0f);
    // A new step must rewrite the table; entry 4 then covers 5 × 0.02 = 0.1 cycles, as entry 9 did
    // with 10 × 0.01.
    rotation.prepare (0.02);
    EXPECT_NEAR (rotation.sinSteps[4], first, 1.0e-6f);   // five steps of 0.02 are ten of 0.01
}

} // namespace
} // namespace pelun::sulvo::dsp
