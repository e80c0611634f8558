// "euclid" at its busiest: three lanes hitting every sixteenth at 240 BPM with density and human
// draws, melodic notes, 48 kHz, blocks of 512.
#include "BenchCounters.h"
#include "modules/euclid/EuclideanSequencerNode.h"

#include "support/NodeRig.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo
{
namespace
{
void EuclideanSequencer_Busiest (benchmark::State& state)
{
    constexpr int kBlock = 512;
    auto desc = test::makeDesc ("euclid");
    desc.withParam ("density", 0.5f).withParam ("human", 1.0f).withParam ("swing", 0.5f);
    desc.euclidLanes = { EuclidLaneDesc { 16, 16, 0, 0, 0, false }, EuclidLaneDesc { 12, 12, 0, 0, 2, false },
                         EuclidLaneDesc { 8, 8, 0, 0, 4, false } };
    test::NodeRig rig (test::factoryFor<EuclideanSequencerNode> (std::uint64_t (1)), desc, 48000.0, kBlock);
    rig.startTransport (240.0);
    bench::renderRigBlocks (state, rig, kBlock);
}
BENCHMARK (EuclideanSequencer_Busiest);
} // namespace
} // namespace pelun::sulvo
