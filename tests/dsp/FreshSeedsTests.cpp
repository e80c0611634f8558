// Nodes made without a seed must sound the same in every run once the stream is restarted, and
// two nodes made at once must not share a seed.
#include "dsp/FreshSeeds.h"
#include "modules/noise/NoiseLabNode.h"
#include "support/NodeRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace pelun::sulvo::test
{
namespace
{

// Two streams restarted with the same number are compared draw by draw, then one restarted with
// another number.
TEST (FreshSeeds, ARestartedStreamRepeatsAndItsSeedsDiffer)
{
    dsp::restartFreshSeeds (7);
    std::vector<std::uint64_t> first;
    for (int i = 0; i < 100; ++i)
        first.push_back (dsp::freshSeed());
    dsp::restartFreshSeeds (7);
    // Each comparison also draws the next seed, so the replay must run in the same order and with
    // no other draw in between.
    for (const auto seed : first)
        EXPECT_EQ (dsp::freshSeed(), seed);
    // A set drops duplicates, so equal sizes mean 100 different seeds.
    EXPECT_EQ (std::set<std::uint64_t> (first.begin(), first.end()).size(), first.size());
    dsp::restartFreshSeeds (8);
    EXPECT_NE (dsp::freshSeed(), first[0]);
}

TEST (FreshSeeds, ThreadsDrawingAtOnceNeverShareASeed)
{
    constexpr int perThread = 10000;
    std::vector<std::vector<std::uint64_t>> drawn (4);
    std::vector<std::thread> threads;
    // Each thread appends to its own vector, so the seed stream is what the threads share. A seed
    // drawn twice would shrink the merged set below 40000.
    for (auto& mine : drawn)
        threads.emplace_back ([&mine] { for (int i = 0; i < perThread; ++i) mine.push_back (dsp::freshSeed()); });
    for (auto& t : threads)
        t.join();
    std::set<std::uint64_t> all;
    for (const auto& mine : drawn)
        all.insert (mine.begin(), mine.end());
    EXPECT_EQ (all.size(), 4u * perThread);
}

TEST (FreshSeeds, AnUnseededNodeRendersTheSameAfterARestart)
{
    const auto render = []
    {
        auto desc = makeDesc ("noise");
        desc.noiseMode = "pink";
        auto rig = NodeRig::make<NoiseLabNode> (desc);
        rig.startTransport (120.0);
        return rig.render (0.3).left();
    };
    dsp::restartFreshSeeds (3);
    const auto a = render();
    // Two silent renders would also be equal, so the signal must be there first.
    ASSERT_GT (*std::max_element (a.begin(), a.end()), 0.0f);
    dsp::restartFreshSeeds (3);
    EXPECT_EQ (render(), a);
    // No restart comes before this render: the node draws a later seed and its noise differs.
    EXPECT_NE (render(), a);
}

} // namespace
} // namespace pelun::sulvo::test
