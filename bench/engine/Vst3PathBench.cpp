// The whole road a VST3 host takes to the empty patch: JUCE's VST3 hosting, the plug-in's VST3
// wrapper and the engine, per block. Compare with PlainGain_Stereo512.
#include "PluginChains.h"
#include "plugin/HostStateBlob.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace pelun::sulvo::test
{
namespace
{
using bench::kBlock;
using bench::kRate;

void runVst3 (benchmark::State& state, bool effect)
{
    const auto blob = asVst3HostState (hostStateForPatch ("{\"modules\":[],\"cables\":[]}"));
    auto instance = bench::loadBuiltVst3 (state, effect, blob, kRate, kBlock);
    if (instance == nullptr)
        return;
    bench::renderNoiseBlocks (state, *instance, kBlock);
    instance->releaseResources();
}

void Vst3_EmptyInstrumentStereo512 (benchmark::State& state) { runVst3 (state, false); }
void Vst3_EmptyEffectStereo512 (benchmark::State& state) { runVst3 (state, true); }

BENCHMARK (Vst3_EmptyInstrumentStereo512);
BENCHMARK (Vst3_EmptyEffectStereo512);

} // namespace
} // namespace pelun::sulvo::test
