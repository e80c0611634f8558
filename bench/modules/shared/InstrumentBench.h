// The load counters every instrument benchmark reports.
#pragma once

#include "BenchCounters.h"
#include <benchmark/benchmark.h>

namespace pelun::sulvo::bench
{

/** Time per frame, and per frame of each sounding voice. */
inline void reportFrameCounters (benchmark::State& state, int blockSize, int voices)
{
    state.counters["frame"] = timePer (state, blockSize);
    state.counters["voice-frame"] = timePer (state, double (blockSize) * voices);
}

} // namespace pelun::sulvo::bench
