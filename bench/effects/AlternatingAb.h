// Two versions of one kernel timed block by block in one process, on the same input: the machine's
// load falls on both alike, so their ratio holds where absolute times do not.
#pragma once

#include "BenchCounters.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pelun::sulvo::bench
{

/** Renders blocks of kBlock through `current` and `before` in turn, alternating which goes first,
    each on its own copy of one input; reports the time per frame of each and current / before,
    and fails when their outputs differ in any bit. Each callable is (left, right, n). */
template <class Current, class Before>
void alternateBlocks (benchmark::State& state, Current&& current, Before&& before)
{
    std::vector<float> inL (kBlock), inR (kBlock), aL (kBlock), aR (kBlock), bL (kBlock), bR (kBlock);
    std::uint32_t noise = 12345u;
    const auto next = [&noise] {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<float> (noise >> 8) / 16777216.0f - 0.5f;
    };
    double currentSeconds = 0.0, beforeSeconds = 0.0;
    bool same = true, currentFirst = true;
    const auto timed = [] (auto& render, std::vector<float>& l, std::vector<float>& r) {
        const auto start = std::chrono::steady_clock::now();
        render (l.data(), r.data(), kBlock);
        benchmark::DoNotOptimize (l.data());
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            inL[(std::size_t) i] = next();
            inR[(std::size_t) i] = next();
        }
        aL = inL;
        aR = inR;
        bL = inL;
        bR = inR;
        if (currentFirst)
        {
            currentSeconds += timed (current, aL, aR);
            beforeSeconds += timed (before, bL, bR);
        }
        else
        {
            beforeSeconds += timed (before, bL, bR);
            currentSeconds += timed (current, aL, aR);
        }
        currentFirst = ! currentFirst;
        same = same && std::memcmp (aL.data(), bL.data(), sizeof (float) * kBlock) == 0
                    && std::memcmp (aR.data(), bR.data(), sizeof (float) * kBlock) == 0;
    }
    if (! same)
        state.SkipWithError ("the two versions' outputs differ");
    const auto frames = std::max (1.0, static_cast<double> (state.iterations()) * kBlock);
    state.counters["current_ns"] = 1.0e9 * currentSeconds / frames;
    state.counters["before_ns"] = 1.0e9 * beforeSeconds / frames;
    state.counters["ratio"] = beforeSeconds > 0.0 ? currentSeconds / beforeSeconds : 0.0;
}

} // namespace pelun::sulvo::bench
