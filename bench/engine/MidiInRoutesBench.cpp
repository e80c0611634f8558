// Host notes through "midiin" routes against the same notes reaching the synth directly: the
// routes' share of a host block.
#include "catalogue/ModuleCatalogue.h"
#include "BenchCounters.h"
#include "engine/EngineFixtures.h"
#include "support/PatchFixtures.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo::test
{
namespace
{
using bench::kBlock;
using bench::kRate;

/** Eight notes start and eight end in every block, on two channels. */
void fillNotes (juce::MidiBuffer& midi, int block)
{
    // Block 0 plays notes 48 to 55, block 1 plays 56 to 63, and block 3 is back at 48. Even notes
    // go out on channel 1 and odd ones on channel 2, so a note-off matches its note-on's channel.
    // The last note-off sits at sample 7 * 60 + 30 = 450, so a block has to be longer than that.
    midi.clear();
    for (int i = 0; i < 8; ++i)
    {
        const auto note = 48 + (block * 8 + i) % 24;
        midi.addEvent (juce::MidiMessage::noteOn (1 + i % 2, note, (juce::uint8) 96), i * 60);
        midi.addEvent (juce::MidiMessage::noteOff (1 + i % 2, note), i * 60 + 30);
    }
}

void runHostNotes (benchmark::State& state, int midiInModules)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    engine.prepareForHost (kRate, kBlock);
    std::vector<ModuleDesc> patch { mod ("p", "poly") };
    std::vector<CableDesc> cables;
    // With 0 modules this loop is skipped and the patch is the synth alone, without cables. With
    // 2, in0 is set to channel 1 and in1 to channel 2, the two channels fillNotes writes to.
    for (int i = 0; i < midiInModules; ++i)
    {
        const auto id = "in" + std::to_string (i);
        auto in = mod (id.c_str(), "midiin").knob ("transpose", 0.75f).knob ("release", 0.3f);
        in.desc.midiChannel = 1 + i % 2;
        patch.push_back (in);
        cables.push_back (notes (id.c_str(), "p"));
    }
    engine.syncModulesAndCables (patch, cables, false);

    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    // Storage is reserved before timing starts, so that filling the sixteen events need not
    // allocate inside the loop.
    midi.ensureSize (4096);
    int block = 0;
    for (auto _ : state)
    {
        buffer.clear();
        // Clearing and filling are timed too, but equally in both benchmarks, so their difference
        // still shows the routes.
        fillNotes (midi, block++);
        engine.processHostBlock (buffer, midi, nullptr);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["frame"] = bench::timePer (state, kBlock);
}

void Engine_PolyHostNotesDirect512 (benchmark::State& state) { runHostNotes (state, 0); }
void Engine_PolyHostNotesThroughTwoMidiIn512 (benchmark::State& state) { runHostNotes (state, 2); }

BENCHMARK (Engine_PolyHostNotesDirect512);
BENCHMARK (Engine_PolyHostNotesThroughTwoMidiIn512);

} // namespace
} // namespace pelun::sulvo::test
