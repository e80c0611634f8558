// The master output's chain per block: gain, limiter, volume, act fade, clip and meters.
#include "BenchCounters.h"
#include "modules/master/MasterOutputNode.h"
#include "support/NodeRig.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo
{
namespace
{
void MasterOutput_LimitingNoiseBlock512 (benchmark::State& state)
{
    constexpr int kBlock = 512;
    // Hot enough that the limiter works on most samples.
    auto rig = test::NodeRig::make<MasterOutputNode> (test::makeDesc ("master").withParam ("gain", 0.8f), 48000.0, kBlock);
    rig.setInput (test::input::noise (0.8f));
    rig.reuseFirstInputBlock();
    bench::renderRigBlocks (state, rig, kBlock);
}
BENCHMARK (MasterOutput_LimitingNoiseBlock512);
} // namespace
} // namespace pelun::sulvo
