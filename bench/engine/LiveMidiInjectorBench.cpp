// The MIDI injector's block: the held-back note-offs of every channel and note counted down.
#include "BenchCounters.h"
#include "engine/LiveMidiInjectorNode.h"
#include "support/NodeRig.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo
{
namespace
{
void LiveMidiInjector_SixteenHeldReleasesOnOneChannelBlock512 (benchmark::State& state)
{
    constexpr int kBlock = 512;
    test::NodeRig rig (test::factoryFor<LiveMidiInjectorNode> (juce::int64 (1)), test::makeDesc ("injector"), 48000.0, kBlock);
    auto& injector = rig.node<LiveMidiInjectorNode>();
    // Releases long enough to stay pending for the whole run.
    injector.releaseSeconds.store (1.0e5f);
    for (int i = 0; i < 16; ++i)
        injector.queueMidi (juce::MidiMessage::noteOff (1, 40 + 5 * i));
    bench::renderRigBlocks (state, rig, kBlock);
}
BENCHMARK (LiveMidiInjector_SixteenHeldReleasesOnOneChannelBlock512);
} // namespace
} // namespace pelun::sulvo
