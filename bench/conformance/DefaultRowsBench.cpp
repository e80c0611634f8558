// A benchmark row for every module type with a node and every effect algorithm, with the
// defaults of a new module: blocks of 512 at 48 kHz, noise in, three held notes for note takers, the
// transport running for the types that need it.
#include "BenchCounters.h"
#include "support/ConformanceCases.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo
{
namespace
{
using bench::kBlock;

void Default_Row (benchmark::State& state, std::size_t index)
{
    const auto& c = test::conformanceCases()[index];
    test::NodeRig rig (c.factory, c.desc, 48000.0, kBlock);
    rig.setInput (test::input::noise (0.5f));
    rig.reuseFirstInputBlock();
    test::startCaseTransport (rig, c);
    if (c.takesNotes)
        rig.holdNotes ({ 48, 60, 67 });
    bench::renderRigBlocks (state, rig, kBlock);
}

const bool rowsRegistered = []
{
    for (std::size_t i = 0; i < test::conformanceCases().size(); ++i)
        benchmark::RegisterBenchmark (("Default/" + test::conformanceCases()[i].name).c_str(),
                                      [i] (benchmark::State& state) { Default_Row (state, i); });
    return true;
}();
} // namespace
} // namespace pelun::sulvo
