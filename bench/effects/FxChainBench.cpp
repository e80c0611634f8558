// The effect build with "audioin" → "fx" → "master", as a host runs it: the processor in-process, and
// the same patch through JUCE's VST3 hosting and the built bundle. Noise comes in with every block.
// Compare with PlainGain_Stereo512 and with the chain without an effect ("none").
#include "BenchCounters.h"
#include "plugin/HostStateBlob.h"
#include "plugin/SulvoPluginProcessor.h"
#include "support/BuildOutputs.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <string>

namespace pelun::sulvo
{
namespace
{
constexpr int kBlock = 512;
constexpr double kRate = 48000.0;

// The effects measured against peer plug-ins; "none" is the chain without an effect.
constexpr std::array<const char*, 9> kChainEffects { "none", "filter", "echo", "chorus", "shimmer", "comb",
                                                     "degrade", "comp", "eq3" };

juce::String chainPatch (const juce::String& effect)
{
    const juce::String input = R"({"id":"in1","type":"audioin","params":{"gain":1.0}})";
    const juce::String master = R"({"id":"master1","type":"master","params":{"volume":0.8}})";
    const auto cable = [] (const char* id, const char* from, const char* to)
    {
        return juce::String (R"({"id":")") + id + R"(","kind":"audio","fromAct":")" + from
             + R"(","fromPort":"out","toAct":")" + to + R"(","toPort":"in"})";
    };
    if (effect == "none")
        return R"({"bpm":120,"seed":1,"modules":[)" + input + "," + master + R"(],"cables":[)"
             + cable ("c1", "in1", "master1") + "]}";
    const auto fx = R"({"id":"fx1","type":"fx","fxEngine":")" + effect + R"("})";
    return R"({"bpm":120,"seed":1,"modules":[)" + input + "," + fx + "," + master + R"(],"cables":[)"
         + cable ("c1", "in1", "fx1") + "," + cable ("c2", "fx1", "master1") + "]}";
}

/** Renders blocks of fresh noise through a prepared processor, one block per iteration. */
void runChain (benchmark::State& state, juce::AudioProcessor& processor)
{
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
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["frame"] = bench::timePer (state, kBlock);
}

void FxChain_Processor (benchmark::State& state, const juce::String& effect)
{
    SulvoPluginProcessor processor (true);
    processor.setPlayConfigDetails (2, 2, kRate, kBlock);
    processor.prepareToPlay (kRate, kBlock);
    const auto blob = hostStateForPatch (chainPatch (effect));
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    runChain (state, processor);
    processor.releaseResources();
}

void FxChain_Vst3 (benchmark::State& state, const juce::String& effect)
{
    const auto bundle = test::builtVst3Bundle (true);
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
    const auto blob = asVst3HostState (hostStateForPatch (chainPatch (effect)));
    instance->setStateInformation (blob.getData(), (int) blob.getSize());
    runChain (state, *instance);
    instance->releaseResources();
}

const bool chainsRegistered = []
{
    for (const auto* effect : kChainEffects)
    {
        const auto name = juce::String (effect);
        benchmark::RegisterBenchmark (("FxChain_Processor/" + std::string (effect)).c_str(),
                                      [name] (benchmark::State& state) { FxChain_Processor (state, name); });
        benchmark::RegisterBenchmark (("FxChain_Vst3/" + std::string (effect)).c_str(),
                                      [name] (benchmark::State& state) { FxChain_Vst3 (state, name); });
    }
    return true;
}();

} // namespace
} // namespace pelun::sulvo
