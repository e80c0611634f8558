// The reverb and the distortion through the effect node per block of 512 at 48 kHz: each mode, and
// the slowest block while a change of mode crossfades.
#include "BenchCounters.h"
#include "effects/slot/EffectSlotNode.h"
#include "support/NodeRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace pelun::sulvo
{
namespace
{
using bench::kBlock;

constexpr std::array<const char*, 8> kReverbModes { "hall", "blossom", "mist", "nebula", "plate", "room", "massive", "void" };
constexpr std::array<const char*, 8> kDistortionModes { "default", "tape", "overdrive", "diode", "fuzz", "fold", "rectify", "scream" };

test::DescBuilder modeDesc (bool reverb, const char* mode)
{
    auto d = test::makeDesc ("fx");
    d.fxEngine = reverb ? "space" : "distortion";
    (reverb ? d.reverbMode : d.fxSubMode) = mode;
    return d;
}

void ModeFx_Mode (benchmark::State& state, bool reverb, const char* mode)
{
    auto rig = test::NodeRig::make<EffectSlotNode> (modeDesc (reverb, mode), 48000.0, kBlock);
    rig.setInput (test::input::noise (0.5f));
    rig.reuseFirstInputBlock();
    bench::renderRigBlocks (state, rig, kBlock);
}

/** Back and forth between two modes every 2.7 s (a whole fade and the idle reverb's clearing),
    timing every block: "worst_block_us" is the slowest block position after a change, each
    position taken at its fastest repetition so that scheduler noise drops out. */
void ModeFx_Change (benchmark::State& state, bool reverb, const char* first, const char* second)
{
    auto rig = test::NodeRig::make<EffectSlotNode> (modeDesc (reverb, first), 48000.0, kBlock);
    rig.setInput (test::input::noise (0.5f));
    rig.reuseFirstInputBlock();
    constexpr std::size_t blocksPerChange = 256;
    std::vector<double> fastest (blocksPerChange, 1.0e9);
    std::size_t position = 0;
    bool towardsSecond = true;
    for (auto _ : state)
    {
        if (position == blocksPerChange)
        {
            rig.sync (modeDesc (reverb, towardsSecond ? second : first));
            towardsSecond = ! towardsSecond;
            position = 0;
        }
        const auto seconds = bench::timedRigBlock (state, rig);
        fastest[position] = std::min (fastest[position], seconds);
        ++position;
    }
    bench::failOnHeapUse (state, rig);
    state.counters["frame"] = bench::timePer (state, kBlock);
    state.counters["worst_block_us"] = *std::max_element (fastest.begin(), fastest.end()) * 1.0e6;
}

const bool modeFxRegistered = []
{
    for (const auto* mode : kReverbModes)
        benchmark::RegisterBenchmark ((std::string ("Reverb_Mode/") + mode).c_str(),
                                      [mode] (benchmark::State& s) { ModeFx_Mode (s, true, mode); });
    for (const auto* mode : kDistortionModes)
        benchmark::RegisterBenchmark ((std::string ("Distortion_Mode/") + mode).c_str(),
                                      [mode] (benchmark::State& s) { ModeFx_Mode (s, false, mode); });
    benchmark::RegisterBenchmark ("Reverb_ModeChange/hallAndMassive",
                                  [] (benchmark::State& s) { ModeFx_Change (s, true, "hall", "massive"); })
        ->UseManualTime()->Iterations (256 * 8);
    benchmark::RegisterBenchmark ("Distortion_ModeChange/fuzzAndFold",
                                  [] (benchmark::State& s) { ModeFx_Change (s, false, "fuzz", "fold"); })
        ->UseManualTime()->Iterations (256 * 8);
    return true;
}();
} // namespace
} // namespace pelun::sulvo
