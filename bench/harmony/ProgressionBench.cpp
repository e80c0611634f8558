// Cost of giving a 4- and a 16-bar timeline its chords, at low and high spice.
#include "BenchCounters.h"
#include "harmony/HarmonyEngine.h"
#include "harmony/PhraseEngine.h"

#include <benchmark/benchmark.h>

namespace
{
// The timeline is built once before the loop, so the timing covers the harmony step alone. Each
// pass fills the same events vector again, so from the second pass on it starts from events that
// already went through the step. Spice arrives as a whole percentage because benchmark arguments
// are integers: 20 becomes 0.20.
void Progression_Populate (benchmark::State& state)
{
    Qord::GenerationParams p;
    p.mood = Qord::MoodType::jazzLounge;
    p.scale = Qord::ScaleType::fromMood;
    p.phrasing = Qord::PhrasingMode::syncopated;
    p.lengthBars = static_cast<int> (state.range (0));
    p.spice = static_cast<float> (state.range (1)) / 100.0f;
    p.seed = 1337u;
    const auto timeline = Qord::PhraseEngine::buildRhythmTimeline ({}, p);
    auto events = timeline;
    for (auto _ : state)
    {
        Qord::HarmonyEngine::populateHarmony (events, p);
        benchmark::DoNotOptimize (events.data());
    }
    state.counters["progression"] = pelun::sulvo::bench::timePer (state, 1.0);
    state.counters["slots"] = static_cast<double> (timeline.size());
}
BENCHMARK (Progression_Populate)->ArgNames ({ "bars", "spice%" })->Args ({ 4, 20 })->Args ({ 4, 90 })
    ->Args ({ 16, 20 })->Args ({ 16, 90 })->Unit (benchmark::kMicrosecond);
} // namespace
