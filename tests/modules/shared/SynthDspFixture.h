// What the voice-maths tests of the instruments share: default knobs from a parameter table, and
// rendering whole seconds while counting sounding voices.
#pragma once

#include <gtest/gtest.h>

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
