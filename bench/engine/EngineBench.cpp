// The empty engine's cost per host block, against a plain copy of the same buffer.
#include "catalogue/ModuleCatalogue.h"
#include "BenchCounters.h"
#include "engine/EngineFixtures.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo::test
{
namespace
{
using bench::kBlock;
using bench::kRate;

// Shared by every benchmark here, so that their times are all reported per frame of a kBlock-sized
// block and can be compared directly.
void countFrames (benchmark::State& state)
{
    state.counters["frame"] = bench::timePer (state, kBlock);
}

// Instrument and effect runs differ only in the flag given to the engine.
void runEmptyEngine (benchmark::State& state, bool effect)
{
    SulvoEngine engine (true, effect, builtinModuleTypes());
    engine.prepareForHost (kRate, kBlock);
    StubHostPlayHead host;
    host.play (0.0);

    // Filled once and processed in place, so each block's output is the next block's input.
    auto buffer = filledBuffer (2, kBlock, 0.25f);
    juce::MidiBuffer midi;
    juce::int64 position = 0;
    for (auto _ : state)
    {
        // The play head moves on by one block per iteration, as in a running host. Two quarter
        // notes per second corresponds to 120 BPM.
        host.position.setTimeInSamples (position);
        host.position.setPpqPosition ((double) position / kRate * 2.0);
        engine.processHostBlock (buffer, midi, &host);
        position += kBlock;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    countFrames (state);
}

void Engine_EmptyInstrumentStereo512 (benchmark::State& state) { runEmptyEngine (state, false); }
void Engine_EmptyEffectStereo512 (benchmark::State& state) { runEmptyEngine (state, true); }

void BufferCopy_Stereo512 (benchmark::State& state)
{
    const auto source = filledBuffer (2, kBlock, 0.25f);
    juce::AudioBuffer<float> destination (2, kBlock);
    for (auto _ : state)
    {
        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::copy (destination.getWritePointer (channel), source.getReadPointer (channel), kBlock);
        // Without these two barriers the compiler could drop the copy, since nothing reads the
        // destination.
        benchmark::DoNotOptimize (destination.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    countFrames (state);
}

// The floor a host compares us with: a plain gain plug-in's work on the same block.
void PlainGain_Stereo512 (benchmark::State& state)
{
    auto buffer = filledBuffer (2, kBlock, 0.25f);
    for (auto _ : state)
    {
        // Works in place on one buffer, unlike the copy above, which reads one buffer and writes
        // another.
        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (channel), 0.999f, kBlock);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    countFrames (state);
}

BENCHMARK (Engine_EmptyInstrumentStereo512);
BENCHMARK (Engine_EmptyEffectStereo512);
BENCHMARK (BufferCopy_Stereo512);
BENCHMARK (PlainGain_Stereo512);

} // namespace
} // namespace pelun::sulvo::test
