// "stepseq" at its busiest: 16 drunk steps of a sixth of a beat at 240 BPM, every step ratcheted
// four times with a probability draw, 48 kHz, blocks of 512.
#include "BenchCounters.h"
#include "modules/stepseq/StepSequencerNode.h"

#include "support/NodeRig.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo
{
namespace
{
void StepSequencer_Busiest (benchmark::State& state)
{
    constexpr int kBlock = 512;
    auto desc = test::makeDesc ("stepseq");
    desc.withParam ("rate", 0.15f).withParam ("swing", 0.5f);
    desc.seqDir = "drunk";
    for (int k = 0; k < 16; ++k)
        desc.seqSteps.push_back ({ true, k - 8, 0.9f, 0.8f, 0.95f, 4, false });
    test::NodeRig rig (test::factoryFor<StepSequencerNode> (std::uint64_t (1)), desc, 48000.0, kBlock);
    rig.startTransport (240.0);
    bench::renderRigBlocks (state, rig, kBlock);
}
BENCHMARK (StepSequencer_Busiest);
} // namespace
} // namespace pelun::sulvo
