// Two versions of a kernel timed in one process, one block of each in turn: the verdict of a speed
// change that must not change the output, on a machine too noisy for runs apart.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace pelun::sulvo::bench
{

/** renderOld (left, right) and renderNew (left, right) of blockSize samples each in turn (the order
    swapped every iteration), each timed alone on its own copy of one input that prepare (left,
    right) writes afresh every iteration; the counters give each side's time per frame in
    nanoseconds and new / old. Fails when the outputs differ in any bit, or, where a change may move
    the output within a bound, by more than maxDifference (the largest seen is a counter too). */
template <typename Old, typename New, typename Prepare>
void alternate (benchmark::State& state, int blockSize, Old& renderOld, New& renderNew, Prepare&& prepare,
                float maxDifference = 0.0f)
{
    using Clock = std::chrono::steady_clock;
    const auto size = static_cast<std::size_t> (blockSize);
    std::vector<float> inL (size), inR (size), oldL (size), oldR (size), newL (size), newR (size);
    double oldNs = 0.0, newNs = 0.0;
    bool same = true, oldFirst = true;
    float largest = 0.0f;
    const auto timed = [&] (auto& render, std::vector<float>& l, std::vector<float>& r)
    {
        l = inL;
        r = inR;
        const auto start = Clock::now();
        render (l.data(), r.data());
        benchmark::DoNotOptimize (l.data());
        return std::chrono::duration<double, std::nano> (Clock::now() - start).count();
    };
    for (auto _ : state)
    {
        prepare (inL.data(), inR.data());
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
        if (maxDifference > 0.0f)
            for (std::size_t i = 0; i < size; ++i)
                largest = std::max ({ largest, std::abs (oldL[i] - newL[i]), std::abs (oldR[i] - newR[i]) });
        else
            same = same && oldL == newL && oldR == newR;
    }
    const auto frames = std::max (1.0, double (state.iterations()) * blockSize);
    state.counters["old_ns"] = oldNs / frames;
    state.counters["new_ns"] = newNs / frames;
    state.counters["new_over_old"] = oldNs > 0.0 ? newNs / oldNs : 0.0;
    if (maxDifference > 0.0f)
    {
        state.counters["largest_difference"] = largest;
        same = largest <= maxDifference;
    }
    if (! same)
        state.SkipWithError ("the two kernels' outputs differ");
}

/** The same on silent input, for generators. */
template <typename Old, typename New>
void alternate (benchmark::State& state, int blockSize, Old& renderOld, New& renderNew)
{
    alternate (state, blockSize, renderOld, renderNew, [blockSize] (float* l, float* r)
    {
        std::fill (l, l + blockSize, 0.0f);
        std::fill (r, r + blockSize, 0.0f);
    });
}

/** The same on a fresh block of noise each iteration, for effects: renderNew and renderOld take
    (left, right, numSamples). */
template <typename New, typename Old>
void alternateOnNoise (benchmark::State& state, int blockSize, New&& renderNew, Old&& renderOld,
                       float maxDifference = 0.0f)
{
    std::uint32_t noise = 12345u;
    auto next = [&noise] {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<float> (noise >> 8) / 16777216.0f - 0.5f;
    };
    auto oldBlock = [&] (float* l, float* r) { renderOld (l, r, blockSize); };
    auto newBlock = [&] (float* l, float* r) { renderNew (l, r, blockSize); };
    alternate (state, blockSize, oldBlock, newBlock, [&] (float* l, float* r)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            l[i] = next();
            r[i] = next();
        }
    }, maxDifference);
}

} // namespace pelun::sulvo::bench
