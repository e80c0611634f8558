// The host's side of a block on its own: what a host's rate and block size are taken as.
#include "engine/HostIo.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pelun::sulvo::test
{
namespace
{

// Feeds HostIo pairs of rate and block size and checks which are kept and which are replaced, then
// pushes its load estimate towards both ends of 0 to 100.
struct PrepareCase { double rate; int block; double expectedRate; int expectedBlock; };

void PrintTo (const PrepareCase& c, std::ostream* os) { *os << c.rate << " Hz, " << c.block; }

class HostIoPrepare : public ::testing::TestWithParam<PrepareCase> {};

TEST_P (HostIoPrepare, TakesSaneRatesAndSizesAndDefaultsTheRest)
{
    const auto c = GetParam();
    HostIo io;
    io.prepare (c.rate, c.block);
    EXPECT_EQ (io.getSampleRate(), c.expectedRate);
    EXPECT_EQ (io.getBlockSize(), c.expectedBlock);
}

// The two values are judged apart: 768001 Hz falls back to 48000, while a block of 70000 is cut to
// 65536. Zero and negative blocks become 512.
INSTANTIATE_TEST_SUITE_P (Hosts, HostIoPrepare, ::testing::Values (
    PrepareCase { 44100.0, 256, 44100.0, 256 },
    PrepareCase { 768000.0, 65536, 768000.0, 65536 },
    PrepareCase { 768001.0, 70000, 48000.0, 65536 },
    PrepareCase { 1000.0, 0, 48000.0, 512 },
    PrepareCase { std::nan (""), -4, 48000.0, 512 }));

TEST (HostIo, TheLoadEstimateStaysWithinItsRange)
{
    HostIo io;
    io.prepare (48000.0, 512);
    // The start lies 1000 seconds back, while 512 samples at 48000 Hz last about 10.7 ms, so each
    // update measures far more than full load.
    const auto longAgo = juce::Time::getMillisecondCounterHiRes() - 1.0e6;
    for (int i = 0; i < 100; ++i)
        io.updateCpuLoad (512, longAgo);
    EXPECT_LE (io.getCpuLoad(), 100.0);
    EXPECT_GT (io.getCpuLoad(), 99.0);
    for (int i = 0; i < 100; ++i)
        io.updateCpuLoad (512, juce::Time::getMillisecondCounterHiRes() + 1.0e6);   // a clock that ran back
    EXPECT_GE (io.getCpuLoad(), 0.0);
    EXPECT_LT (io.getCpuLoad(), 1.0);
}

} // namespace
} // namespace pelun::sulvo::test
