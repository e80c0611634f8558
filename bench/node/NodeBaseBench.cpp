// The node base's block-end pass (glide, spatial placement, output gain, waveform and energy).
#include "node/SulvoNodeBase.h"
#include "BenchCounters.h"
#include "support/NodeRig.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo
{
namespace
{
/** Only the block-end pass, on whatever input it is given. */
class PassNode final : public SulvoNodeBase
{
public:
    explicit PassNode (SharedMusicalContext& ctx) : SulvoNodeBase ("Pass", ctx, true, {}, BlockEnd::full) {}

private:
    void prepareDsp (double, int) override {}
    void renderBlock (BlockIO&) noexcept override {}   // only the base's steps
};

void runPass (benchmark::State& state, bool spatial)
{
    constexpr int kBlock = 512;
    // Off centre and not at unity gain, so that every stage of the pass runs.
    auto rig = test::NodeRig::make<PassNode> (test::makeDesc ("pass").withPosition (0.6f, -0.3f).withOutputGain (0.8f),
                                              48000.0, kBlock);
    rig.context().spatialEnabled.store (spatial);
    rig.setInput (test::input::noise (0.5f));
    rig.reuseFirstInputBlock();
    bench::renderRigBlocks (state, rig, kBlock);
}

void NodeBase_BlockEndPassSpatial (benchmark::State& state) { runPass (state, true); }
void NodeBase_BlockEndPassNoSpatial (benchmark::State& state) { runPass (state, false); }
BENCHMARK (NodeBase_BlockEndPassSpatial);
BENCHMARK (NodeBase_BlockEndPassNoSpatial);
} // namespace
} // namespace pelun::sulvo
