// What the voice-maths tests of the instruments share: default knobs from a parameter table, and
// rendering whole seconds while counting sounding voices.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace pelun::sulvo::test
{

/** Every slot at its table default. */
template <typename Params, typename Table>
Params defaultsOf (const Table& table)
{
    Params p {};
    for (std::size_t i = 0; i < table.size(); ++i)
        p[i] = table[i].def;
    return p;
}

/** A block's per-sample envelope coefficient against exp (-constants / max (floor, seconds × rate)).
    Compared by the distance from 1, which carries the time: a float near 1 is only good to 6e-8. */
inline ::testing::AssertionResult isCoefFor (float actual, double constants, double seconds, double floorSamples,
                                             double sampleRate)
{
    const double expected = std::exp (-constants / std::max (floorSamples, seconds * sampleRate));
    const double a = 1.0 - double (actual), e = 1.0 - expected;
    if (std::abs (a - e) <= 1.0e-7 + 0.005 * e)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "1 - coefficient is " << a << ", expected " << e << " for " << seconds
                                         << " s at " << sampleRate << " Hz";
}

/** A value computed in single precision against the formula's, to a relative 1e-5. */
inline ::testing::AssertionResult isNear (double actual, double expected)
{
    if (std::abs (actual - expected) <= 1.0e-5 * std::max (1.0, std::abs (expected)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " is not " << expected;
}

/** For a fixture with begin(), render (n), voices(), sampleRate() and a blockSize constant. */
template <typename Derived>
struct SynthDspFixture : ::testing::Test
{
    void renderSeconds (double seconds)
    {
        auto& self = static_cast<Derived&> (*this);
        for (int done = 0; done < int (seconds * self.sampleRate()); done += Derived::blockSize)
        {
            self.begin();
            self.render (Derived::blockSize);
        }
    }

    int activeCount() const
    {
        int n = 0;
        for (const auto& v : static_cast<const Derived&> (*this).voices())
            n += v.active ? 1 : 0;
        return n;
    }
};

} // namespace pelun::sulvo::test
