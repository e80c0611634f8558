// The whole road a VST3 host takes to the empty patch: JUCE's VST3 hosting, the plug-in's VST3
// wrapper and the engine, per block. Compare with PlainGain_Stereo512.
#include "BenchCounters.h"
#include "plugin/HostStateBlob.h"
#include "support/BuildOutputs.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace pelun::sulvo::test
{
namespace
{
constexpr int kBlock = 512;
constexpr double kRate = 48000.0;

void runVst3 (benchmark::State& state, bool effect)
{
    const auto bundle = builtVst3Bundle (effect);
    if (! bundle.isDirectory())
    {
        state.SkipWithError ("the plug-ins are not built");
        return;
    }
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    juce::String error;
    auto instance = types.isEmpty() ? nullptr : format.createInstanceFromDescription (*types.getFirst(), kRate, kBlock, error);
    if (instance == nullptr)
    {
        state.SkipWithError ("the bundle does not load");
        return;
    }
    instance->prepareToPlay (kRate, kBlock);
    const auto blob = asVst3HostState (hostStateForPatch ("{\"modules\":[],\"cables\":[]}"));
    instance->setStateInformation (blob.getData(), (int) blob.getSize());

    juce::AudioBuffer<float> input (2, kBlock), buffer (2, kBlock);
    juce::Random noise (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kBlock; ++i)
            input.setSample (c, i, noise.nextFloat() - 0.5f);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input, c, 0, kBlock);
        midi.clear();
        instance->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["frame"] = bench::timePer (state, kBlock);
    instance->releaseResources();
}

void Vst3_EmptyInstrumentStereo512 (benchmark::State& state) { runVst3 (state, false); }
void Vst3_EmptyEffectStereo512 (benchmark::State& state) { runVst3 (state, true); }

BENCHMARK (Vst3_EmptyInstrumentStereo512);
BENCHMARK (Vst3_EmptyEffectStereo512);

} // namespace
} // namespace pelun::sulvo::test
