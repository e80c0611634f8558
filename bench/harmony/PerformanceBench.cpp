// Cost of voicing a progression and of rendering it to notes, which the harmony node
// redoes on every knob move.
#include "BenchCounters.h"
#include "HarmonyBenchLoads.h"
#include "harmony/HarmonyEngine.h"
#include "harmony/PerformanceEngine.h"
#include "harmony/PhraseEngine.h"
#include "harmony/VoiceLeader.h"

#include <benchmark/benchmark.h>

namespace
{
// Syncopated slots with a fixed round of chords, mostly sevenths and ninths (four upper voices).
std::vector<Qord::ChordEvent> sixteenBarsOfChords()
{
    auto events = Qord::PhraseEngine::buildRhythmTimeline ({}, harmonybench::sixteenBars());
    const int roots[] = { 2, 7, 0, 5, 10, 4, 9 };
    const Qord::ChordQuality qualities[] = { Qord::ChordQuality::min9, Qord::ChordQuality::dom7,
                                             Qord::ChordQuality::maj7, Qord::ChordQuality::add9,
                                             Qord::ChordQuality::major, Qord::ChordQuality::halfDim7,
                                             Qord::ChordQuality::dom9 };
    for (std::size_t i = 0; i < events.size(); ++i)
    {
        events[i].chord.rootPc = roots[i % 7];
        events[i].chord.bassPc = roots[i % 7];
        events[i].chord.quality = qualities[i % 7];
    }
    return events;
}

void Voicing_SixteenBars (benchmark::State& state)
{
    auto events = sixteenBarsOfChords();
    for (auto _ : state)
    {
        Qord::VoiceLeader::voiceSequence (events, 0.62f);
        benchmark::DoNotOptimize (events.data());
    }
    state.counters["slot"] = pelun::sulvo::bench::timePer (state, static_cast<double> (events.size()));
}
BENCHMARK (Voicing_SixteenBars)->Unit (benchmark::kMicrosecond);

void Performance_SixteenBars (benchmark::State& state)
{
    auto events = sixteenBarsOfChords();
    Qord::VoiceLeader::voiceSequence (events, 0.62f);
    Qord::PerformanceParams p;
    p.bassStyle = static_cast<Qord::BassStyle> (state.range (0));
    p.lengthBars = 16;
    p.motion = 0.8f;
    p.energyArc = Qord::EnergyArc::swell;
    for (auto _ : state)
        benchmark::DoNotOptimize (Qord::PerformanceEngine::renderPerformance (events, p));
    state.counters["slot"] = pelun::sulvo::bench::timePer (state, static_cast<double> (events.size()));
}
BENCHMARK (Performance_SixteenBars)->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);
} // namespace

namespace
{
// Knobs turned up everywhere the styles take more steps and draws: fast grids, lifts, neighbours,
// second notes, the densest top line and a four-hit bass.
Qord::PerformanceParams heaviest (Qord::PlayStyle style, int bars)
{
    Qord::PerformanceParams p;
    p.playStyle = style;
    p.arpPattern = Qord::ArpPattern::autoEvolve;
    p.bassStyle = Qord::BassStyle::pulse;
    p.topline = Qord::ToplineMode::spark;
    p.energyArc = Qord::EnergyArc::swell;
    p.motion = 1.0f;
    p.feel = 1.0f;
    p.lengthBars = bars;
    return p;
}

// Everything the harmony node runs for a new progression: timeline, chords, voicing, humanising and
// the render, in one of the play styles.
void Harmony_Pipeline (benchmark::State& state)
{
    auto gen = harmonybench::sixteenBars();
    gen.lengthBars = static_cast<int> (state.range (0));
    auto perf = heaviest (static_cast<Qord::PlayStyle> (state.range (1)), gen.lengthBars);
    perf.motion = 0.48f;
    perf.feel = 0.44f;
    perf.topline = Qord::ToplineMode::melodic;
    std::size_t notes = 0;
    for (auto _ : state)
    {
        auto events = Qord::PhraseEngine::buildRhythmTimeline ({}, gen);
        Qord::HarmonyEngine::populateHarmony (events, gen);
        Qord::VoiceLeader::voiceSequence (events, 0.62f);
        Qord::PhraseEngine::applyHumanization (events, gen);
        const auto rendered = Qord::PerformanceEngine::renderPerformance (events, perf);
        notes = rendered.size();
        benchmark::DoNotOptimize (rendered.data());
    }
    state.counters["notes"] = static_cast<double> (notes);
}
BENCHMARK (Harmony_Pipeline)->ArgNames ({ "bars", "style" })->ArgsProduct ({ { 4, 16 }, { 0, 1, 2, 3, 4, 5 } })
    ->Unit (benchmark::kMicrosecond);

// The render alone, as on every knob move, at its heaviest settings per play style.
void Performance_Heaviest (benchmark::State& state)
{
    auto events = sixteenBarsOfChords();
    Qord::VoiceLeader::voiceSequence (events, 0.62f);
    const auto p = heaviest (static_cast<Qord::PlayStyle> (state.range (0)), 16);
    std::size_t notes = 0;
    for (auto _ : state)
    {
        const auto rendered = Qord::PerformanceEngine::renderPerformance (events, p);
        notes = rendered.size();
        benchmark::DoNotOptimize (rendered.data());
    }
    state.counters["notes"] = static_cast<double> (notes);
}
BENCHMARK (Performance_Heaviest)->ArgName ("style")->DenseRange (0, 5)->Unit (benchmark::kMicrosecond);
} // namespace
