// Cost of a sixteen-bar rhythm timeline (free and around locked slots) and of humanising it.
#include "BenchCounters.h"
#include "harmony/PhraseEngine.h"

#include <benchmark/benchmark.h>

namespace
{
// These are the same values as harmonybench::sixteenBars; change both together, or the phrase
// timings no longer describe the load the other harmony benchmarks run.
Qord::GenerationParams sixteenBars()
{
    Qord::GenerationParams p;
    p.phrasing = Qord::PhrasingMode::syncopated;
    p.spice = 0.7f;
    p.lengthBars = 16;
    p.bpm = 120.0;
    p.seed = 1337u;
    return p;
}

void Phrase_Timeline16Bars (benchmark::State& state)
{
    const auto p = sixteenBars();
    for (auto _ : state)
        benchmark::DoNotOptimize (Qord::PhraseEngine::buildRhythmTimeline ({}, p));
    state.counters["timeline"] = pelun::sulvo::bench::timePer (state, 1.0);
}
BENCHMARK (Phrase_Timeline16Bars);

void Phrase_Timeline16BarsAroundFourLocks (benchmark::State& state)
{
    const auto p = sixteenBars();
    std::vector<Qord::ChordEvent> existing;
    // The locks ascend without overlapping (2 to 5, 19.5 to 22.5, 33 to 36, 50.25 to 53.25), and
    // two of them start off the whole beat.
    for (double at : { 2.0, 19.5, 33.0, 50.25 })
    {
        Qord::ChordEvent e;
        e.startBeat = at;
        e.durationBeats = 3.0;
        e.locked = true;
        existing.push_back (e);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize (Qord::PhraseEngine::buildRhythmTimeline (existing, p));
    state.counters["timeline"] = pelun::sulvo::bench::timePer (state, 1.0);
}
BENCHMARK (Phrase_Timeline16BarsAroundFourLocks);

void Phrase_Humanise16BarsOfFiveNoteSlots (benchmark::State& state)
{
    const auto p = sixteenBars();
    // Timeline and voicings are built once, outside the timing; each slot gets five default notes.
    auto events = Qord::PhraseEngine::buildRhythmTimeline ({}, p);
    for (auto& e : events)
        e.voicing.assign (5, Qord::VoicedNote {});
    for (auto _ : state)
    {
        // Works in place on the same events, so each pass after the first starts from slots
        // already humanised.
        Qord::PhraseEngine::applyHumanization (events, p);
        benchmark::DoNotOptimize (events.data());
    }
    state.counters["slot"] = pelun::sulvo::bench::timePer (state, static_cast<double> (events.size()));
}
BENCHMARK (Phrase_Humanise16BarsOfFiveNoteSlots);
} // namespace
