// "envfol" measuring a noise input, 48 kHz, blocks of 512.
#include "BenchCounters.h"
#include "modules/envfol/EnvelopeFollowerNode.h"

#include "support/NodeRig.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo
{
namespace
{
// Builds the rig and gives it its input before handing over to renderRigBlocks, which runs the
// timing loop, so neither construction nor input setup is measured.
void EnvelopeFollower_NoiseIn (benchmark::State& state)
{
    constexpr int kBlock = 512;
    test::NodeRig rig (test::factoryFor<EnvelopeFollowerNode>(), test::makeDesc ("envfol"), 48000.0, kBlock);
    rig.setInput (test::input::noise (0.5f, 1));
    rig.reuseFirstInputBlock();
    bench::renderRigBlocks (state, rig, kBlock);
}
BENCHMARK (EnvelopeFollower_NoiseIn);
} // namespace
} // namespace pelun::sulvo
