// "cloud" with all 32 voices sounding, 48 kHz, blocks of 512.
#include "modules/cloud/HarmonicCloudNode.h"

#include "../shared/InstrumentBench.h"
#include "modules/shared/InstrumentRig.h"

namespace pelun::sulvo
{
namespace
{
// Strikes a round of notes, lets the voices develop, then times single blocks while repeating the
// round at intervals. The voice count is checked once the loop has ended, so a run that finishes
// with fewer than 32 voices is reported as an error.
void runEveryVoice (benchmark::State& state, const char* mode, int notesPerRound)
{
    constexpr int kBlock = 512;
    auto desc = test::makeDesc ("cloud");
    desc.cloudMode = mode;
    desc.params["bloom"] = 1.0f;             // the longest envelopes
    test::NodeRig rig (test::factoryFor<HarmonicCloudNode> (std::uint64_t (1)), desc, 48000.0, kBlock);
    auto playRound = [&] {
        for (int n = 0; n < notesPerRound; ++n)
            rig.noteOn (48 + 3 * n);
    };
    playRound();
    // 64 blocks are 32,768 frames, about 0.68 s at 48 kHz.
    for (int i = 0; i < 64; ++i)             // past every pre-delay
        rig.renderBlock();
    // Counts blocks for the replay, which comes every 256 blocks, about 2.7 s of audio.
    int blocks = 0;
    for (auto _ : state)
    {
        // New notes take over the oldest voices before any envelope ends.
        if (++blocks % 256 == 0)
            playRound();
        rig.renderBlock();
    }
    if (test::countActive (rig.node<HarmonicCloudNode>().voices()) != 32)
        state.SkipWithError ("not every voice was sounding");
    bench::failOnHeapUse (state, rig);
    bench::reportFrameCounters (state, kBlock, 32);
}

void HarmonicCloud_32VoicesSwell (benchmark::State& state) { runEveryVoice (state, "swell", 16); }
// Eleven notes fill 32 voices only at three voices each (33, one over); two each would give 22.
void HarmonicCloud_32VoicesShimmer (benchmark::State& state) { runEveryVoice (state, "shimmer", 11); }
void HarmonicCloud_32VoicesCloud (benchmark::State& state) { runEveryVoice (state, "cloud", 8); }
BENCHMARK (HarmonicCloud_32VoicesSwell);
BENCHMARK (HarmonicCloud_32VoicesShimmer);
BENCHMARK (HarmonicCloud_32VoicesCloud);
} // namespace
} // namespace pelun::sulvo
