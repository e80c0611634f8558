// The instrument patches a host compares with its peers: one instrument into "master", restored as
// the plug-in restores a host state, with 8 or 32 notes held from the first block. Like the
// comparison host, each run times seconds 1 to 6 after the notes; then a fresh engine starts over.
#include "catalogue/ModuleCatalogue.h"
#include "BenchCounters.h"
#include "io/JsonInput.h"
#include "patch/PatchDecoding.h"
#include "engine/SulvoEngine.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace pelun::sulvo::test
{
namespace
{
using bench::kBlock;
using bench::kRate;
constexpr int kWarmupBlocks = int (kRate / kBlock);        // 1 s
constexpr int kTimedBlocks = int (5 * kRate / kBlock);     // 5 s

const std::vector<int> kEightNotes { 60, 64, 67, 71, 72, 76, 79, 83 };

std::vector<int> thirtyTwoNotes()
{
    std::vector<int> notes;
    for (int n = 36; notes.size() < 32; n += 2)
        notes.push_back (n);
    return notes;
}

juce::String patchWith (const char* source)
{
    return juce::String (R"({"bpm": 120, "seed": 1, "modules": [)") + source
         + R"(, {"id": "master1", "type": "master", "params": {"volume": 0.8}}], "cables": [{"id": "c1", "kind": "audio", )"
           R"("fromAct": "src1", "fromPort": "out", "toAct": "master1", "toPort": "in"}]})";
}

/** An engine with the patch applied as a host-state restore applies it, the notes sent in its
    first block, and the warm-up rendered. */
std::unique_ptr<SulvoEngine> startedEngine (const juce::String& patchJson, const std::vector<int>& notes,
                                            juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    auto engine = std::make_unique<SulvoEngine> (true, false, builtinModuleTypes());
    engine->prepareForHost (kRate, kBlock);
    engine->getContext().spatialIntensity.store (0.72f);    // the host parameter's stored value
    const auto patch = parseUntrustedJson (patchJson).value;
    engine->setBpm ((double) patch["bpm"]);
    engine->syncModulesAndCables (parseModules (patch["modules"]), parseCables (patch["cables"]), false, parsePatchSeed (patch));

    for (int b = 0; b < kWarmupBlocks; ++b)
    {
        buffer.clear();
        midi.clear();
        if (b == 0)
            for (const auto note : notes)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        engine->processHostBlock (buffer, midi, nullptr);
    }
    return engine;
}

void runChain (benchmark::State& state, const char* source, const std::vector<int>& notes)
{
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    const auto patch = patchWith (source);
    auto engine = startedEngine (patch, notes, buffer, midi);
    int blocks = 0;
    for (auto _ : state)
    {
        if (blocks++ == kTimedBlocks)
        {
            state.PauseTiming();
            engine = startedEngine (patch, notes, buffer, midi);
            blocks = 1;
            state.ResumeTiming();
        }
        buffer.clear();
        midi.clear();
        engine->processHostBlock (buffer, midi, nullptr);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["frame"] = bench::timePer (state, kBlock);
}

constexpr auto kPoly = R"({"id": "src1", "type": "poly", "synthWave": "saw", "synthMode": "pad"})";
constexpr auto kFm = R"({"id": "src1", "type": "fmsynth"})";
constexpr auto kPluck = R"({"id": "src1", "type": "pluck"})";

void Chain_PolySawPad8Notes (benchmark::State& state)  { runChain (state, kPoly, kEightNotes); }
void Chain_PolySawPad32Notes (benchmark::State& state) { runChain (state, kPoly, thirtyTwoNotes()); }
void Chain_FmKeys8Notes (benchmark::State& state)      { runChain (state, kFm, kEightNotes); }
void Chain_FmKeys32Notes (benchmark::State& state)     { runChain (state, kFm, thirtyTwoNotes()); }
void Chain_Pluck8Notes (benchmark::State& state)       { runChain (state, kPluck, kEightNotes); }
void Chain_Pluck32Notes (benchmark::State& state)      { runChain (state, kPluck, thirtyTwoNotes()); }

BENCHMARK (Chain_PolySawPad8Notes);
BENCHMARK (Chain_PolySawPad32Notes);
BENCHMARK (Chain_FmKeys8Notes);
BENCHMARK (Chain_FmKeys32Notes);
BENCHMARK (Chain_Pluck8Notes);
BENCHMARK (Chain_Pluck32Notes);

} // namespace
} // namespace pelun::sulvo::test
