// The compact multi-effect on its own: its chord note, its parts by bits and its crusher.
#include "effects/aiact/AiactFx.h"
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

TEST (AiactFx, ChoosesTheChordNoteAndItsPartsByBits)
{
    FxChord chord;   // D major 9 on note 50
    EXPECT_NEAR (AiactFx::tunedHz (0.0f, chord), 146.832, 0.01);
    EXPECT_NEAR (AiactFx::tunedHz (0.5f, chord), 440.0 * std::pow (2.0, (50 + 7 + 12 - 69) / 12.0), 1.0e-6);

    // The comb alone rings at the note: its loop period.
    auto shared = sharedFor();
    AiactFx fx;
    Stereo s (9600);
    s.left[0] = s.right[0] = 1.0f;
    run (fx, shared, blockOf ({ 0.0f, 0.48f, 0.0f, 1.0f }, AiactFx::combBit), s);
    // The smoothing inside the loop adds a sample or two to the line's delay.
    const auto period = strongestPeriod (s.left, 1000, 4000, 200, 500);
    EXPECT_NEAR (period, kRate / 146.832, 0.02 * kRate / 146.832);
}

TEST (AiactFx, CrushHoldsEachValueOnAGridOfLevels)
{
    auto shared = sharedFor();
    AiactFx fx;
    auto s = sine (4800, 220.0, kRate, 0.5f);
    const float p1 = 0.5f;
    run (fx, shared, blockOf ({ 0.3f, p1, 0.0f, 1.0f }, AiactFx::crushBit), s);
    const auto levels = std::max (80.0f * (1.0f - 0.9f * p1) * (1.0f - 0.9f * p1), 4.0f);
    const auto held = shared.held.left * levels;
    EXPECT_NEAR (held, std::round (held), 1.0e-4f);
}

} // namespace
} // namespace pelun::sulvo::fx::test
