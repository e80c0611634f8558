// "mixer" summing noise on all four inputs, panned apart, 48 kHz, blocks of 512.
#include "BenchCounters.h"
#include "modules/mixer/StereoMixerNode.h"

#include "support/NodeRig.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo
{
namespace
{
void StereoMixer_FourNoiseInputs (benchmark::State& state)
{
    constexpr int kBlock = 512;
    auto desc = test::makeDesc ("mixer");
    const std::array<float, 4> pans { -0.8f, -0.25f, 0.3f, 0.9f };
    for (std::size_t k = 0; k < 4; ++k)
        desc.mixerChannels[k].pan = pans[k];
    test::NodeRig rig (test::factoryFor<StereoMixerNode>(), desc, 48000.0, kBlock);
    rig.setInput (test::input::noise (0.4f, 1));
    rig.reuseFirstInputBlock();
    bench::renderRigBlocks (state, rig, kBlock);
}
BENCHMARK (StereoMixer_FourNoiseInputs);
} // namespace
} // namespace pelun::sulvo
