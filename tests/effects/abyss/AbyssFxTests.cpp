// The sub-octave generator on its own.
#include "effects/abyss/AbyssFx.h"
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

// Sends in a 110 Hz sine with opposite channels and looks for the octave below, 55 Hz, in the
// second half of the output, past the start-up.
TEST (AbyssFx, AddsAMonoSubOctave)
{
    auto shared = sharedFor();
    AbyssFx fx;
    auto s = sine (96000, 110.0, kRate, 0.5f);
    for (auto& v : s.right)
        v = -v;
    run (fx, shared, blockOf ({ 1.0f, 0.34f, 0.42f, 1.0f }), s);   // all wet
    EXPECT_GT (toneAmplitude (s.left, 48000, 48000, 55.0, kRate), 0.05);
    // Nothing dry is left, so exact equality shows the wet signal itself is mono.
    for (std::size_t i = 0; i < s.left.size(); ++i)
        ASSERT_EQ (s.left[i], s.right[i]);
}

} // namespace
} // namespace pelun::sulvo::fx::test
