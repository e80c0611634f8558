// "orbit" with all 18 plucks sounding in each synthesis mode, 48 kHz, blocks of 512.
#include "modules/orbit/OrbitPulseNode.h"

#include "../shared/InstrumentBench.h"
#include "modules/shared/InstrumentRig.h"

namespace pelun::sulvo
{
namespace
{
void runEveryPluck (benchmark::State& state, const char* mode)
{
    constexpr int kBlock = 512;
    auto desc = test::makeDesc ("orbit");
    desc.synthMode = mode;
    desc.orbitRings = { false, false, false };   // notes sound at once
    desc.params["timbre"] = 1.0f;                 // the longest decays
    test::NodeRig rig (test::factoryFor<OrbitPulseNode>(), desc, 48000.0, kBlock);
    auto playRound = [&] {
        for (int n = 0; n < 18; ++n)
            rig.noteOn (40 + 2 * n, 1.0f);
    };
    playRound();
    int blocks = 0;
    for (auto _ : state)
    {
        // Stealing restarts every pluck well before the shortest decay (marimba, 0.35 s × 7.6) ends.
        if (++blocks % 32 == 0)
            playRound();
        rig.renderBlock();
    }
    if (test::countActive (rig.node<OrbitPulseNode>().plucks()) != 18)
        state.SkipWithError ("not every pluck was sounding");
    bench::failOnHeapUse (state, rig);
    bench::reportFrameCounters (state, kBlock, 18);
}

void OrbitPulse_18Plucks (benchmark::State& state) { runEveryPluck (state, "pluck"); }
void OrbitPulse_18Bells (benchmark::State& state) { runEveryPluck (state, "bell"); }
void OrbitPulse_18Marimbas (benchmark::State& state) { runEveryPluck (state, "marimba"); }
void OrbitPulse_18Synths (benchmark::State& state) { runEveryPluck (state, "synth"); }
BENCHMARK (OrbitPulse_18Plucks);
BENCHMARK (OrbitPulse_18Bells);
BENCHMARK (OrbitPulse_18Marimbas);
BENCHMARK (OrbitPulse_18Synths);
} // namespace
} // namespace pelun::sulvo
