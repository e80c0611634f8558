// "pluck" with all 8 strings ringing, 48 kHz, blocks of 512.
#include "modules/pluck/KarplusStringNode.h"

#include "../shared/InstrumentBench.h"
#include "modules/shared/InstrumentRig.h"

namespace pelun::sulvo
{
namespace
{
void runRingingStrings (benchmark::State& state, const char* mode)
{
    constexpr int kBlock = 512;
    constexpr int kBlocksPerPluck = 64;      // 0.68 s: every string rings on until plucked again
    auto desc = test::makeDesc ("pluck").withParam ("decay", 1.0f);
    desc.synthMode = mode;
    test::NodeRig rig (test::seededFactory<KarplusStringNode> (1), desc, 48000.0, kBlock);
    const auto pluckAll = [&rig] {
        for (const int note : { 40, 45, 50, 55, 59, 64, 69, 74 })
            rig.noteOn (note);
    };
    pluckAll();
    rig.renderBlock();
    int blocks = 0;
    for (auto _ : state)
    {
        if (++blocks % kBlocksPerPluck == 0)
        {
            state.PauseTiming();             // scheduling the notes is the rig's work, not the node's
            pluckAll();
            state.ResumeTiming();
        }
        rig.renderBlock();
    }
    if (test::countActive (rig.node<KarplusStringNode>().strings().getVoices()) != 8)
        state.SkipWithError ("not every string was ringing");
    bench::reportFrameCounters (state, kBlock, 8);
}

void KarplusString_8StringsPluck (benchmark::State& state) { runRingingStrings (state, "pluck"); }
void KarplusString_8StringsSitar (benchmark::State& state) { runRingingStrings (state, "sitar"); }
BENCHMARK (KarplusString_8StringsPluck);
BENCHMARK (KarplusString_8StringsSitar);
} // namespace
} // namespace pelun::sulvo
