// "noise" playing in each mode with the transport running, 48 kHz, blocks of 512.
#include "modules/noise/NoiseLabNode.h"

#include "BenchCounters.h"

namespace pelun::sulvo
{
namespace
{
void runMode (benchmark::State& state, const char* mode)
{
    constexpr int kBlock = 512;
    auto desc = test::makeDesc ("noise");
    desc.noiseMode = mode;
    test::NodeRig rig (test::factoryFor<NoiseLabNode> (std::uint64_t (1)), desc, 48000.0, kBlock);
    rig.startTransport (120.0);
    bench::renderRigBlocks (state, rig, kBlock);
}

void NoiseLab_Pink (benchmark::State& state) { runMode (state, "pink"); }
void NoiseLab_Crackle (benchmark::State& state) { runMode (state, "crackle"); }
BENCHMARK (NoiseLab_Pink);
BENCHMARK (NoiseLab_Crackle);
} // namespace
} // namespace pelun::sulvo
