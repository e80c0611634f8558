// In-process A/B of the effect chain without an effect, "audioin" into "master" as the render
// sequence runs them: the input's envelope steps left to the master and run beside its limiter in
// the lanes of one vector, against each node running its own follower. One block of each in turn
// on fresh noise at the chain benchmarks' drive; the outputs must match bit for bit.
#include "BenchAlternation.h"
#include "modules/master/MasterOutputNode.h"
#include "modules/audioin/AudioInputNode.h"
#include "support/NodeRig.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo
{
namespace
{
/** An input and a master of their own, rendered one after the other on the same buffer. */
struct ChainSide
{
    explicit ChainSide (bool paired, int block) : paired (paired)
    {
        input.prepareToPlay (48000.0, block);
        master.prepareToPlay (48000.0, block);
        input.syncFromDesc (test::makeDesc ("audioin").withParam ("gain", 1.0f), false);
        master.syncFromDesc (test::makeDesc ("master").withParam ("volume", 0.8f), false);
    }

    void render (float* l, float* r, int n) noexcept
    {
        float* channels[2] = { l, r };
        juce::AudioBuffer<float> buffer (channels, 2, n);
        auto* left = input.deferrableFollower();
        left->laterNodeTakes = paired;
        input.processBlock (buffer, midi);
        master.takeDeferredFollower (paired ? left : nullptr);
        master.processBlock (buffer, midi);
    }

    bool paired;
    SharedMusicalContext context;
    AudioInputNode input { context };
    MasterOutputNode master { context };
    juce::MidiBuffer midi;
};

void FxChain_FollowerPairAB (benchmark::State& state)
{
    constexpr int kBlock = 512;
    ChainSide alone (false, kBlock), paired (true, kBlock);
    bench::alternateOnNoise (state, kBlock,
                             [&] (float* l, float* r, int n) { paired.render (l, r, n); },
                             [&] (float* l, float* r, int n) { alone.render (l, r, n); });
}
BENCHMARK (FxChain_FollowerPairAB);

} // namespace
} // namespace pelun::sulvo
