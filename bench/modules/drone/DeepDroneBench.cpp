// "drone" playing with the transport running, 48 kHz, blocks of 512.
#include "modules/drone/DeepDroneNode.h"

#include "BenchCounters.h"

namespace pelun::sulvo
{
namespace
{
void DeepDrone_Playing (benchmark::State& state)
{
    constexpr int kBlock = 512;
    auto desc = test::makeDesc ("drone");
    desc.params["texture"] = 1.0f;
    desc.params["drift"] = 1.0f;
    test::NodeRig rig (test::factoryFor<DeepDroneNode> (std::uint64_t (1)), desc, 48000.0, kBlock);
    rig.startTransport (120.0);
    bench::renderRigBlocks (state, rig, kBlock);
}
BENCHMARK (DeepDrone_Playing);
} // namespace
} // namespace pelun::sulvo
