// The three-band equaliser on its own: gains at the band centres and the high-pass.
#include "effects/eq3/Eq3Fx.h"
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

// Each case plays a sine through a newly prepared equaliser and compares its level, in decibels
// relative to the input, with the expected gain at that frequency. The last test checks the end
// points of the high-pass knob directly.
struct EqCase { std::array<float, 4> p; double hz; double expectedDb; double toleranceDb; };

class Eq3Gain : public ::testing::TestWithParam<EqCase> {};

TEST_P (Eq3Gain, AnswersAtTheBandCentres)
{
    const auto c = GetParam();
    auto shared = sharedFor();
    Eq3Fx fx;
    fx.prepare (kRate);
    auto s = sine (48000, c.hz, kRate, 0.25f);
    run (fx, shared, blockOf ({ c.p[0], c.p[1], c.p[2], c.p[3] }), s);
    // Only the second half of the run is measured, which leaves 24000 samples for the filters to
    // settle.
    EXPECT_NEAR (dbOf (toneAmplitude (s.left, 24000, 24000, c.hz, kRate) / 0.25), c.expectedDb, c.toleranceDb)
        << c.p[0] << " " << c.p[1] << " " << c.p[2] << " " << c.p[3] << " at " << c.hz;
}

// A band knob at 0.5 is flat, and its ends give 12 dB up or down. The -3.01 dB at 440 Hz is a gain
// of 1/sqrt(2), the high-pass at its corner.
INSTANTIATE_TEST_SUITE_P (Cases, Eq3Gain, ::testing::Values (
    EqCase { { 0.5f, 0.5f, 0.5f, 0.0f }, 1000.0, 0.0, 0.01 },
    EqCase { { 0.5f, 1.0f, 0.5f, 0.0f }, 1150.0, 12.0, 0.1 },
    EqCase { { 0.5f, 0.0f, 0.5f, 0.0f }, 1150.0, -12.0, 0.1 },
    EqCase { { 1.0f, 0.5f, 0.5f, 0.0f }, 120.0, 6.0, 0.2 },      // a shelf is half way at its corner
    EqCase { { 1.0f, 0.5f, 0.5f, 0.0f }, 25.0, 12.0, 0.5 },
    EqCase { { 0.5f, 0.5f, 0.0f, 0.0f }, 6200.0, -6.0, 0.2 },
    EqCase { { 0.5f, 0.5f, 0.0f, 0.0f }, 20000.0, -12.0, 0.6 },
    EqCase { { 0.5f, 0.5f, 0.5f, 1.0f }, 440.0, -3.01, 0.05 }));

TEST (Eq3Fx, HighPassReachesFourHundredFortyHertz)
{
    EXPECT_NEAR (Eq3Fx::highPassHz (1.0f), 440.0, 1.0e-3);
    EXPECT_NEAR (Eq3Fx::highPassHz (0.0f), 20.0, 1.0e-6);
}

} // namespace
} // namespace pelun::sulvo::fx::test
