// The plucked strings two at a time against one after the other (the reference build), one block
// of each in turn: six strings at the default knobs, plucked again every 100 blocks.
#include "BenchAlternation.h"
#include "dsp/simd/Dispatch.h"
#include "modules/pluck/KarplusStringDsp.h"
#include "modules/shared/SynthDspFixture.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo
{
namespace
{
void PluckPairsAB (benchmark::State& state)
{
    constexpr int blockSize = 512;
    const auto block = pluck::makePluckBlock (test::defaultsOf<pluck::PluckParams> (pluck::kPluckParams), pluck::Mode::pluck);
    struct Side
    {
        pluck::KarplusStrings strings { 7 };
        int blocks = 0;

        void render (const pluck::PluckBlock& b, float* left, float* right)
        {
            if (blocks++ % 100 == 0)
            {
                strings.beginBlock (pluck::Mode::pluck, 0, 0.52f);
                for (const auto note : { 40, 47, 52, 55, 59, 64 })
                    strings.noteOn (note, 100);
            }
            strings.render (b, left, right, blockSize);
        }
    };
    Side before, paired;
    before.strings.prepare (48000.0);
    paired.strings.prepare (48000.0);
    auto renderOld = [&] (float* l, float* r)
    {
        const simd::ScopedBuild reference (simd::Build::reference);
        before.render (block, l, r);
    };
    auto renderNew = [&] (float* l, float* r) { paired.render (block, l, r); };
    bench::alternate (state, blockSize, renderOld, renderNew);
}
BENCHMARK (PluckPairsAB)->Iterations (20000);
} // namespace
} // namespace pelun::sulvo
