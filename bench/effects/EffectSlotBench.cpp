// The effect node per block of 512 at 48 kHz: each algorithm, and blocks in the middle of a switch.
#include "BenchCounters.h"
#include "effects/slot/EffectSlotNode.h"
#include "support/NodeRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace pelun::sulvo
{
namespace
{
using bench::kBlock;

test::DescBuilder fxDesc (const char* engine)
{
    auto d = test::makeDesc ("fx");
    d.fxEngine = engine;
    return d;
}

void setFrameCounter (benchmark::State& state, const test::NodeRig& rig)
{
    bench::failOnHeapUse (state, rig);
    state.counters["frame"] = bench::timePer (state, kBlock);
}

void EffectSlot_Algorithm (benchmark::State& state, const char* engine)
{
    auto rig = test::NodeRig::make<EffectSlotNode> (fxDesc (engine), 48000.0, kBlock);
    rig.setInput (test::input::noise (0.5f));
    rig.reuseFirstInputBlock();
    for (auto _ : state)
        rig.renderBlock();
    setFrameCounter (state, rig);
}

// One row per algorithm of the registry.
const bool algorithmsRegistered = []
{
    for (std::size_t type = 0; type < fx::kFxAlgorithms.size(); ++type)
    {
        const auto name = std::string (fx::kFxAlgorithms[type].name);
        benchmark::RegisterBenchmark (("EffectSlot_Algorithm/" + name).c_str(),
                                      [name] (benchmark::State& state) { EffectSlot_Algorithm (state, name.c_str()); });
    }
    return true;
}();

/** Back and forth between two algorithms, timing every block: "frame" is the mean over the
    switches and the idle blocks between them, "worst_block_us" the slowest block position within
    a switch (per direction), each taken at its fastest repetition so that scheduler noise drops out. */
void EffectSlot_Switch (benchmark::State& state, const char* first, const char* second)
{
    auto rig = test::NodeRig::make<EffectSlotNode> (fxDesc (first), 48000.0, kBlock);
    rig.setInput (test::input::noise (0.5f));
    rig.reuseFirstInputBlock();
    auto& node = rig.node<EffectSlotNode>();
    bool towardsSecond = true;
    std::vector<double> fastestAt[2];            // per direction and block position
    std::size_t position = 0;
    for (auto _ : state)
    {
        if (node.switchPhase() == fx::AlgorithmSwitch::Phase::idle)
        {
            rig.sync (fxDesc (towardsSecond ? second : first));   // message-thread work, not timed
            towardsSecond = ! towardsSecond;
            position = 0;
        }
        const auto seconds = bench::timedRigBlock (state, rig);
        auto& fastest = fastestAt[towardsSecond ? 1 : 0];
        if (position >= fastest.size())
            fastest.push_back (seconds);
        fastest[position] = std::min (fastest[position], seconds);
        ++position;
    }
    setFrameCounter (state, rig);
    double worst = 0.0;
    for (const auto& fastest : fastestAt)
        for (const auto t : fastest)
            worst = std::max (worst, t);
    state.counters["worst_block_us"] = worst * 1.0e6;
}
BENCHMARK_CAPTURE (EffectSlot_Switch, shimmerAndComb, "shimmer", "comb")->UseManualTime();
BENCHMARK_CAPTURE (EffectSlot_Switch, filterAndEcho, "filter", "echo")->UseManualTime();
} // namespace
} // namespace pelun::sulvo
