// The effect build with "audioin" → "fx" → "master", as a host runs it: the processor in-process, and
// the same patch through JUCE's VST3 hosting and the built bundle. Noise comes in with every block.
// Compare with PlainGain_Stereo512 and with the chain without an effect ("none").
#include "PluginChains.h"
#include "plugin/HostStateBlob.h"
#include "plugin/SulvoPluginProcessor.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>

namespace pelun::sulvo
{
namespace
{
using bench::kBlock;
using bench::kRate;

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

void FxChain_Processor (benchmark::State& state, const juce::String& effect)
{
    SulvoPluginProcessor processor (true);
    processor.setPlayConfigDetails (2, 2, kRate, kBlock);
    processor.prepareToPlay (kRate, kBlock);
    const auto blob = hostStateForPatch (chainPatch (effect));
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    bench::renderNoiseBlocks (state, processor, kBlock);
    processor.releaseResources();
}

void FxChain_Vst3 (benchmark::State& state, const juce::String& effect)
{
    auto instance = bench::loadBuiltVst3 (state, true, asVst3HostState (hostStateForPatch (chainPatch (effect))), kRate, kBlock);
    if (instance == nullptr)
        return;
    bench::renderNoiseBlocks (state, *instance, kBlock);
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
