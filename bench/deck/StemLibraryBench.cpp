// How long a deck waits for a built-in stem: each stem's synthesis at 48 and 96 kHz, all 32 in a
// row, and a cache hit.
#include "deck/BuiltinAudioStemLibrary.h"
#include "deck/StemRecipes.h"

#include <benchmark/benchmark.h>

#include <string>

namespace pelun::sulvo
{
namespace
{

// The name becomes a juce::String before the loop, so the conversion stays out of the measured
// time.
void synthesiseOne (benchmark::State& state, const std::string& name, int rate)
{
    const juce::String stemName (name);
    for (auto _ : state)
        benchmark::DoNotOptimize (BuiltinAudioStemLibrary::synthesizeStem (stemName, rate));
}

// One iteration is a pass over the whole recipe table, so the reported time is for the full set,
// name conversions included.
void StemLibrary_All32At48k (benchmark::State& state)
{
    for (auto _ : state)
        for (const auto& recipe : stems::stemRecipes())
            benchmark::DoNotOptimize (BuiltinAudioStemLibrary::synthesizeStem (juce::String (std::string (recipe.name)), 48000));
}
BENCHMARK (StemLibrary_All32At48k)->Unit (benchmark::kMillisecond)->Iterations (2);

void StemLibrary_CacheHit (benchmark::State& state)
{
    const juce::String name ("felt-tape");
    // Fills the cache before the clock starts; otherwise the first iteration would time a
    // synthesis.
    BuiltinAudioStemLibrary::getOrCreate (name, 48000.0);
    for (auto _ : state)
        benchmark::DoNotOptimize (BuiltinAudioStemLibrary::getOrCreate (name, 48000.0));
}
BENCHMARK (StemLibrary_CacheHit)->Unit (benchmark::kNanosecond);

// Runs during static initialisation, so the benchmarks are registered before main; the bool exists
// only to trigger the lambda.
[[maybe_unused]] const bool registered = [] {
    for (const int rate : { 48000, 96000 })
        for (const auto& recipe : stems::stemRecipes())
        {
            const std::string name (recipe.name);
            // Name and rate are captured by value because the body runs after this loop has ended.
            // Rate 96000 gives the suffix "/96k".
            benchmark::RegisterBenchmark (("StemLibrary_Synthesise/" + name + "/" + std::to_string (rate / 1000) + "k").c_str(),
                                          [name, rate] (benchmark::State& state) { synthesiseOne (state, name, rate); })
                ->Unit (benchmark::kMillisecond)
                ->Iterations (3);
        }
    return true;
}();

} // namespace
} // namespace pelun::sulvo
