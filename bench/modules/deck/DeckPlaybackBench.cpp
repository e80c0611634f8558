// The deck's block at 48 kHz in blocks of 512, over generated buffers of a quarter second: loop
// tracks with the filter and per-track placement, one-shot tracks kept sounding by a note now and
// then, warp tracks that stretch through their read heads, and many loop tracks (32, and 1024, about
// where a block takes its whole time). Besides time per frame and per track-frame: the share of one
// core the deck takes in real time ("core%"), and the track count whose block would take the whole
// block's time ("overrun-tracks"); the library prints its rate units after both.
#include "BenchCounters.h"
#include "modules/deck/AudioDeckNode.h"
#include "support/DeckContent.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace pelun::sulvo
{
namespace
{
using bench::kBlock;
using bench::kRate;

test::DeckContent deckOf (int numTracks, const char* mode, bool filtered)
{
    test::DeckContent deck;
    for (int i = 0; i < numTracks; ++i)
    {
        const auto id = "t" + juce::String (i);
        auto t = test::deckTrackOf (id.toRawUTF8(), mode);
        // Low-pass and high-pass in turn; spread across the field, so that every track is placed.
        t.filter = filtered ? (i % 2 == 0 ? 0.2f : 0.8f) : 0.5f;
        t.sx = -0.8f + 1.6f * (float) i / (float) std::max (numTracks - 1, 1);
        t.sy = 0.3f;
        t.pitchSt = i % 5 - 2;
        deck.add (t, test::sineAudio ((int) kRate / 4, 0.003 + 0.0007 * i));
    }
    return deck;
}

void reportDeckCounters (benchmark::State& state, const test::NodeRig& rig, int numTracks)
{
    bench::failOnHeapUse (state, rig);
    const auto blockSeconds = kBlock / kRate;
    state.counters["frame"] = bench::timePer (state, kBlock);
    state.counters["track-frame"] = bench::timePer (state, double (kBlock) * numTracks);
    // Seconds of work per second of audio, in percent of one core.
    state.counters["core%"] = bench::timePer (state, blockSeconds / 100.0);
    // Tracks whose work would fill a whole block's time at this cost per track.
    state.counters["overrun-tracks"] = benchmark::Counter (double (state.iterations()) * blockSeconds * numTracks,
                                                           benchmark::Counter::kIsRate);
}

void runDeck (benchmark::State& state, const test::DeckContent& deck, int numTracks, int noteEveryBlocks)
{
    test::NodeRig rig (deck.factory(), deck.desc(), kRate, kBlock);
    rig.startTransport (120.0);
    rig.noteOn (60);
    rig.renderBlock();
    int block = 0;
    for (auto _ : state)
    {
        if (noteEveryBlocks > 0 && ++block % noteEveryBlocks == 0)
            rig.noteOn (60);   // the one-shots start again before their quarter second ends
        rig.renderBlock();
    }
    reportDeckCounters (state, rig, numTracks);
}

void AudioDeck_8LoopTracksFilteredPlaced (benchmark::State& state)
{
    runDeck (state, deckOf (8, "loop", true), 8, 0);
}

void AudioDeck_8OneShotTracks (benchmark::State& state)
{
    runDeck (state, deckOf (8, "oneshot", false), 8, 20);
}

/** Eight warp tracks whose read heads all run: pitches -2..2 and stretches 0.75 to 1.45. */
void AudioDeck_8WarpTracksStretching (benchmark::State& state)
{
    auto deck = deckOf (8, "warp", false);
    for (std::size_t i = 0; i < deck.tracks.size(); ++i)
        deck.tracks[i].desc.stretch = 0.75f + 0.1f * (float) i;
    runDeck (state, deck, 8, 0);
}

void AudioDeck_LoopTracks (benchmark::State& state)
{
    const auto numTracks = (int) state.range (0);
    runDeck (state, deckOf (numTracks, "loop", false), numTracks, 0);
}

BENCHMARK (AudioDeck_8LoopTracksFilteredPlaced);
BENCHMARK (AudioDeck_8OneShotTracks);
BENCHMARK (AudioDeck_8WarpTracksStretching);
BENCHMARK (AudioDeck_LoopTracks)->Arg (32)->Arg (1024);
} // namespace
} // namespace pelun::sulvo
