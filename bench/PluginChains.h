// Shared by the benchmarks of the whole plug-in road: the built VST3 bundle loaded through JUCE's
// VST3 hosting with a patch, and blocks of noise rendered through any processor.
#pragma once

#include "BenchCounters.h"
#include "support/BuildOutputs.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace pelun::sulvo::bench
{

/** The built bundle (effect or instrument) prepared for rate and block with a VST3 host state, or
    null with the benchmark skipped when the plug-ins are not built or the bundle does not load. */
inline std::unique_ptr<juce::AudioPluginInstance> loadBuiltVst3 (benchmark::State& state, bool effect,
                                                                 const juce::MemoryBlock& hostState,
                                                                 double rate, int block)
{
    const auto bundle = test::builtVst3Bundle (effect);
    if (! bundle.isDirectory())
    {
        state.SkipWithError ("the plug-ins are not built");
        return nullptr;
    }
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    juce::String error;
    auto instance = types.isEmpty() ? nullptr : format.createInstanceFromDescription (*types.getFirst(), rate, block, error);
    if (instance == nullptr)
    {
        state.SkipWithError ("the bundle does not load");
        return nullptr;
    }
    instance->prepareToPlay (rate, block);
    instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
    return instance;
}

/** One block of the same stereo noise per iteration, copied in fresh as a host hands it over;
    reports the time per frame. */
inline void renderNoiseBlocks (benchmark::State& state, juce::AudioProcessor& processor, int block)
{
    juce::AudioBuffer<float> input (2, block), buffer (2, block);
    juce::Random noise (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            input.setSample (c, i, noise.nextFloat() - 0.5f);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input, c, 0, block);
        midi.clear();
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["frame"] = timePer (state, block);
}

} // namespace pelun::sulvo::bench
