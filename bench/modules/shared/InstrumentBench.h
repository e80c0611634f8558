// The load counters every instrument benchmark reports.
#pragma once

#include <benchmark/benchmark.h>

namespace pelun::sulvo::bench
{

/** Time per frame, and per frame of each sounding voice. */
inline void reportFrameCounters (benchmark::State& state, int blockSize, int voices)
{
    const double frames = double (state.iterations()) * blockSize;
    state.counters["frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["voice-frame"] = benchmark::Counter (frames * voices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace pelun::sulvo::bench
