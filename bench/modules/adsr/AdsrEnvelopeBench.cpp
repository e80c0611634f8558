// "adsr" amplifying a noise input: held by a note in gate mode, and cycling in loop mode with the
// transport running, 48 kHz, blocks of 512.
#include "BenchCounters.h"
#include "modules/adsr/AdsrEnvelopeNode.h"

#include "support/NodeRig.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo
{
namespace
{
using bench::kBlock;

void AdsrEnvelope_HeldNoteNoiseIn (benchmark::State& state)
{
    test::NodeRig rig (test::factoryFor<AdsrEnvelopeNode>(), test::makeDesc ("adsr"), 48000.0, kBlock);
    rig.setInput (test::input::noise (0.5f, 1));
    rig.reuseFirstInputBlock();
    rig.holdNote (60);
    bench::renderRigBlocks (state, rig, kBlock);
}
BENCHMARK (AdsrEnvelope_HeldNoteNoiseIn);

void AdsrEnvelope_LoopWithTransportNoiseIn (benchmark::State& state)
{
    auto desc = test::makeDesc ("adsr");
    desc.adsrMode = "loop";
    test::NodeRig rig (test::factoryFor<AdsrEnvelopeNode>(), desc, 48000.0, kBlock);
    rig.setInput (test::input::noise (0.5f, 1));
    rig.reuseFirstInputBlock();
    rig.startTransport (120.0);
    bench::renderRigBlocks (state, rig, kBlock);
}
BENCHMARK (AdsrEnvelope_LoopWithTransportNoiseIn);
} // namespace
} // namespace pelun::sulvo
