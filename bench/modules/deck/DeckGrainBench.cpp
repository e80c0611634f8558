// The deck's grain mode at 48 kHz in blocks of 512: eight grain tracks at density 1 with the longest
// grains, so that each keeps all 24 grains sounding, started by the free clock or by six held
// harmony voices per track. Besides time per frame and per track-frame: time per sounding grain and
// sample ("grain-sample", counted after each block) and the share of one core the deck takes in real
// time ("core%").
#include "BenchCounters.h"
#include "modules/deck/AudioDeckNode.h"
#include "support/DeckContent.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo
{
namespace
{
constexpr int kGrainBenchTracks = 8;

test::DeckContent denseGrainDeck()
{
    test::DeckContent deck;
    for (int i = 0; i < kGrainBenchTracks; ++i)
    {
        const auto id = "g" + juce::String (i);
        auto t = test::deckTrackOf (id.toRawUTF8(), "grain");
        t.grainSize = 1.0f;
        t.grainDensity = 1.0f;
        t.grainSpray = 0.4f;
        t.sx = -0.8f + 1.6f * (float) i / (kGrainBenchTracks - 1);
        deck.add (t, test::sineAudio ((int) bench::kRate, 0.003 + 0.0007 * i));
    }
    return deck;
}

int soundingGrains (AudioDeckNode& deck)
{
    int n = 0;
    for (const auto& t : deck.copyTracks())
        for (const auto& g : t.grains)
            n += g.active ? 1 : 0;
    return n;
}

void runGrainDeck (benchmark::State& state, bool voiced)
{
    const auto deck = denseGrainDeck();
    test::NodeRig rig (deck.factory(), deck.desc(), bench::kRate, bench::kBlock);
    rig.startTransport (120.0);
    auto& node = rig.node<AudioDeckNode>();
    if (voiced)
    {
        node.setHarmonyDriven (true);
        rig.holdNotes ({ 48, 55, 60, 64, 67, 71 });
    }
    rig.render (1.5);   // until every track holds its 24 grains
    const auto grains = soundingGrains (node);
    if (grains != 24 * kGrainBenchTracks)
        state.SkipWithError ("the tracks do not hold 24 grains each");

    for (auto _ : state)
        rig.renderBlock();

    bench::failOnHeapUse (state, rig);
    const auto blockSeconds = bench::kBlock / bench::kRate;
    state.counters["frame"] = bench::timePer (state, bench::kBlock);
    state.counters["track-frame"] = bench::timePer (state, double (bench::kBlock) * kGrainBenchTracks);
    state.counters["grain-sample"] = bench::timePer (state, double (bench::kBlock) * grains);
    state.counters["core%"] = bench::timePer (state, blockSeconds / 100.0);
}

void AudioDeck_8GrainTracksDenseLongFree (benchmark::State& state) { runGrainDeck (state, false); }
void AudioDeck_8GrainTracksDenseLong6Voices (benchmark::State& state) { runGrainDeck (state, true); }

BENCHMARK (AudioDeck_8GrainTracksDenseLongFree);
BENCHMARK (AudioDeck_8GrainTracksDenseLong6Voices);
} // namespace
} // namespace pelun::sulvo
