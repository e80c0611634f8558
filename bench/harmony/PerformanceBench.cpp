// Cost of voicing a sixteen-bar progression and of rendering it to notes, which the harmony node
// redoes on every knob move.
#include "BenchCounters.h"
#include "HarmonyBenchLoads.h"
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
