// "arp" at its busiest: 24 held notes over four octaves (the pattern is rebuilt every block), or
// the whole chord every step, eighth-beat steps at 240 BPM, 48 kHz, blocks of 512.
#include "BenchCounters.h"
#include "modules/arp/MidiArpeggiatorNode.h"

#include "support/NodeRig.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo
{
namespace
{
void runHeld (benchmark::State& state, const char* mode)
{
    constexpr int kBlock = 512;
    auto desc = test::makeDesc ("arp");
    desc.arpMode = mode;
    desc.withParam ("rate", 0.0f).withParam ("octaves", 1.0f);
    test::NodeRig rig (test::factoryFor<MidiArpeggiatorNode> (std::uint64_t (1)), desc, 48000.0, kBlock);
    rig.context().bpm.store (240.0);
    for (int n = 0; n < 24; ++n)
        rig.noteOn (36 + 2 * n);
    bench::renderRigBlocks (state, rig, kBlock);
}

void MidiArpeggiator_24HeldInOut (benchmark::State& state) { runHeld (state, "inout"); }
void MidiArpeggiator_24HeldChord (benchmark::State& state) { runHeld (state, "chord"); }
BENCHMARK (MidiArpeggiator_24HeldInOut);
BENCHMARK (MidiArpeggiator_24HeldChord);
} // namespace
} // namespace pelun::sulvo
