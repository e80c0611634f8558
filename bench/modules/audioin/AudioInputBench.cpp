// "audioin" passing a noise input, 48 kHz, blocks of 512.
#include "modules/audioin/AudioInputNode.h"

#include "support/NodeRig.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo
{
namespace
{
// Sets up one rig before the loop and times nothing but its renderBlock calls.
void AudioInput_NoiseIn (benchmark::State& state)
{
    constexpr int kBlock = 512;
    test::NodeRig rig (test::factoryFor<AudioInputNode>(), test::makeDesc ("audioin"), 48000.0, kBlock);
    rig.setInput (test::input::noise (0.5f, 1));
    rig.reuseFirstInputBlock();
    for (auto _ : state)
        rig.renderBlock();
    // An inverted rate gives seconds per frame: 1000 iterations are 512,000 frames, so 0.0512 s of
    // work reads as 100 ns.
    state.counters["frame"] = benchmark::Counter (double (state.iterations()) * kBlock,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (AudioInput_NoiseIn);
} // namespace
} // namespace pelun::sulvo
