// Two versions of a kernel timed in one process, one block of each in turn: the verdict of a speed
// change that must not change the output, on a machine too noisy for runs apart.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace pelun::sulvo::bench
{

/** renderOld (left, right) and renderNew (left, right) of blockSize samples each in turn (the order
    swapped every iteration), each on zeroed buffers and timed alone; the counters give each side's
    time per block in microseconds and new / old. Fails when the outputs differ. */
template <typename Old, typename New>
void alternate (benchmark::State& state, int blockSize, Old& renderOld, New& renderNew)
{
    using Clock = std::chrono::steady_clock;
    const auto size = static_cast<std::size_t> (blockSize);
    std::vector<float> oldL (size), oldR (size), newL (size), newR (size);
    double oldNs = 0.0, newNs = 0.0;
    bool same = true, oldFirst = true;
    const auto timed = [] (auto& render, std::vector<float>& l, std::vector<float>& r)
    {
        std::fill (l.begin(), l.end(), 0.0f);
        std::fill (r.begin(), r.end(), 0.0f);
        const auto start = Clock::now();
        render (l.data(), r.data());
        return std::chrono::duration<double, std::nano> (Clock::now() - start).count();
    };
    for (auto _ : state)
    {
        if (oldFirst)
        {
            oldNs += timed (renderOld, oldL, oldR);
            newNs += timed (renderNew, newL, newR);
        }
        else
        {
            newNs += timed (renderNew, newL, newR);
            oldNs += timed (renderOld, oldL, oldR);
        }
        oldFirst = ! oldFirst;
        same = same && oldL == newL && oldR == newR;
    }
    const auto blocks = double (state.iterations());
    state.counters["old_us"] = oldNs / blocks / 1000.0;
    state.counters["new_us"] = newNs / blocks / 1000.0;
    state.counters["new_over_old"] = newNs / oldNs;
    if (! same)
        state.SkipWithError ("the two kernels' outputs differ");
}

} // namespace pelun::sulvo::bench
