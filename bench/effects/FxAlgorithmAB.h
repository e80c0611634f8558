// An effect algorithm's old and new forms timed one block of each in turn, each with line state of
// its own, on noise at the algorithm's default knobs.
#pragma once

#include "BenchAlternation.h"
#include "effects/shared/FxBlock.h"
#include "effects/shared/StereoDelayLines.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo::bench
{

/** 512 frames a block at 48 kHz; chord sets the block's chord before the first. Both forms are
    prepared (as their algorithm is) by the caller. */
template <typename Algorithm, typename Old, typename New>
void alternateFxAlgorithm (benchmark::State& state, Old& oldFx, New& newFx, const fx::FxChord& chord = {})
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    fx::FxBlock block;
    block.sampleRate = rate;
    block.chord = chord;
    for (std::size_t k = 0; k < block.p.size() && k < Algorithm::info.params.size(); ++k)
        block.p[k] = Algorithm::info.params[k].def;
    fx::FxShared sharedOld, sharedNew;
    sharedOld.prepare (rate);
    sharedNew.prepare (rate);
    alternateOnNoise (state, blockSize,
        [&] (float* l, float* r, int n) { newFx.process (sharedNew, block, l, r, n); },
        [&] (float* l, float* r, int n) { oldFx.process (sharedOld, block, l, r, n); });
}

} // namespace pelun::sulvo::bench
