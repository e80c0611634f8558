// The deck's message-thread costs: a synchronisation of 32 and of 1000 tracks whose stems are
// cached (the track lock is held for most of it, and the audio thread renders no track meanwhile),
// the first synchronisation of a deck with eight new stems at 48 kHz (a host's restore waits for
// it), and the peak overview of a ten-minute stereo buffer.
#include "modules/deck/AudioDeckNode.h"

#include "deck/BuiltinAudioStemLibrary.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace pelun::sulvo
{
namespace
{
ModuleDesc deckOfStems (int count, const juce::String& idPrefix, const std::vector<const char*>& stems)
{
    ModuleDesc desc;
    desc.id = "deck";
    desc.type = "player";
    for (int i = 0; i < count; ++i)
    {
        AudioTrackDesc t;
        t.id = idPrefix + juce::String (i);
        t.sampleId = stems[(size_t) i % stems.size()];
        desc.tracks.push_back (t);
    }
    return desc;
}

void deckSyncOfCachedTracks (benchmark::State& state)
{
    SharedMusicalContext context;
    AudioDeckNode deck (context, 1);
    deck.prepareToPlay (48000.0, 512);
    const auto count = (int) state.range (0);
    // Two track lists of new ids in turn: every synchronisation builds every track afresh.
    const ModuleDesc lists[] { deckOfStems (count, "a", { "felt-tape" }), deckOfStems (count, "b", { "felt-tape" }) };
    deck.syncFromDesc (lists[0], false);
    int turn = 1;
    for (auto _ : state)
    {
        deck.syncFromDesc (lists[turn], false);
        turn ^= 1;
    }
}
BENCHMARK (deckSyncOfCachedTracks)->Name ("AudioDeck_SyncCachedStems")->Arg (32)->Arg (1000)->Unit (benchmark::kMicrosecond);

void deckFirstSyncOfEightNewStems (benchmark::State& state)
{
    // Each run asks at a rate of its own, one hertz apart, so that every stem is a cache miss.
    double rate = 48000.0;
    const auto desc = deckOfStems (8, "t", { "rain-field", "bowed-glass", "vinyl-perc", "cello-bow", "kalimba-dew",
                                             "tape-choir", "forest-wind", "glacier-harp" });
    for (auto _ : state)
    {
        state.PauseTiming();
        SharedMusicalContext context;
        auto deck = std::make_unique<AudioDeckNode> (context, 1);
        deck->prepareToPlay (rate, 512);
        rate += 1.0;
        state.ResumeTiming();
        deck->syncFromDesc (desc, false);
    }
}
BENCHMARK (deckFirstSyncOfEightNewStems)->Name ("AudioDeck_FirstSyncEightNewStems48k")->Unit (benchmark::kMillisecond)->Iterations (2);

void deckPeaksOfTenMinutes (benchmark::State& state)
{
    juce::AudioBuffer<float> audio (2, 28'800'000);
    audio.clear();
    AudioDeckNode::Peaks peaks;
    for (auto _ : state)
    {
        AudioDeckNode::computePeaks (audio, peaks);
        benchmark::DoNotOptimize (peaks);
    }
}
BENCHMARK (deckPeaksOfTenMinutes)->Name ("AudioDeck_PeaksTenMinutesStereo")->Unit (benchmark::kMicrosecond);
} // namespace
} // namespace pelun::sulvo
