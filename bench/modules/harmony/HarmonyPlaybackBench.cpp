// The harmony node's playback block and a stem router's block with a dense 16-bar progression
// (arpeggiated chords, walking bass, top line, full spice), 48 kHz, blocks of 512.
#include "BenchCounters.h"
#include "modules/harmony/HarmonyStemFilterNode.h"
#include "modules/harmony/QordHarmonyNode.h"

#include "support/NodeRig.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo
{
namespace
{
using bench::kBlock;

juce::var denseProgression()
{
    auto* config = new juce::DynamicObject();
    for (const auto& [key, value] : { std::pair<const char*, juce::var> { "lengthBars", 16 }, { "playStyleIdx", 3 },
                                      { "arpPatternIdx", 2 }, { "bassStyleIdx", 2 }, { "toplineIdx", 2 },
                                      { "spice", 0.95 }, { "motion", 0.9 } })
        config->setProperty (key, value);
    return juce::var (config);
}

void HarmonyNode_PlaybackBlock (benchmark::State& state)
{
    test::NodeRig rig (test::factoryFor<QordHarmonyNode> (std::uint64_t (1337)), test::makeDesc ("harmony"), 48000.0, kBlock);
    auto& node = rig.node<QordHarmonyNode>();
    node.updateConfig (denseProgression(), true);
    rig.startTransport (120.0);
    bench::renderRigBlocks (state, rig, kBlock);
    state.SetLabel (std::to_string (node.getSnapshot()->notes.size()) + " notes");
}
BENCHMARK (HarmonyNode_PlaybackBlock);

// Each router filters the node's MIDI of the same block: the four together are what the graph runs.
void HarmonyStemRouters_FourBlocks (benchmark::State& state)
{
    SharedMusicalContext context;
    QordHarmonyNode node (context, std::uint64_t (1337));
    node.updateConfig (denseProgression(), true);
    node.prepareToPlay (48000.0, kBlock);
    std::vector<std::unique_ptr<HarmonyStemFilterNode>> routers;
    for (int stem = 0; stem < 4; ++stem)
    {
        routers.push_back (std::make_unique<HarmonyStemFilterNode> (node, stem));
        routers.back()->prepareToPlay (48000.0, kBlock);
    }
    context.playing.store (true);
    context.bpm.store (120.0);

    // A loop's worth of the node's blocks, replayed through the routers.
    juce::AudioBuffer<float> audio (2, kBlock);
    const int blocksPerLoop = (int) (64.0 * 60.0 / 120.0 * 48000.0 / kBlock);
    std::vector<juce::MidiBuffer> loop ((std::size_t) blocksPerLoop);
    std::size_t events = 0;
    for (auto& block : loop)
    {
        block.ensureSize (8192);
        node.processBlock (audio, block);
        events += (std::size_t) block.getNumEvents();
    }
    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    std::size_t next = 0;
    for (auto _ : state)
    {
        const auto& source = loop[next];
        next = (next + 1) % loop.size();
        for (auto& router : routers)
        {
            midi.clear();
            midi.addEvents (source, 0, -1, 0);
            router->processBlock (audio, midi);
            benchmark::DoNotOptimize (midi.data.getRawDataPointer());
        }
    }
    state.counters["frame"] = bench::timePer (state, kBlock);
    state.SetLabel (std::to_string (events) + " events per loop");
}
BENCHMARK (HarmonyStemRouters_FourBlocks);
} // namespace
} // namespace pelun::sulvo
