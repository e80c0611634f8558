// What every benchmark reports: time per frame (or per voice-frame), and no heap use on the audio path.
#pragma once

#include "support/NodeRig.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace pelun::sulvo::bench
{

/** The block size and rate benchmarks render at unless they say otherwise. */
inline constexpr int kBlock = 512;
inline constexpr double kRate = 48000.0;

/** A counter that prints the time per unit, given how many units one iteration renders. */
inline benchmark::Counter timePer (const benchmark::State& state, double unitsPerIteration)
{
    return benchmark::Counter (double (state.iterations()) * unitsPerIteration,
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** Fails the benchmark when the rig saw processBlock take or free heap memory. */
inline void failOnHeapUse (benchmark::State& state, const test::NodeRig& rig)
{
    if (rig.heapEventsSoFar() > 0)
        state.SkipWithError ("processBlock used the heap");
}

/** One rig block per iteration, reported per frame. */
inline void renderRigBlocks (benchmark::State& state, test::NodeRig& rig, int blockSize)
{
    for (auto _ : state)
        rig.renderBlock();
    failOnHeapUse (state, rig);
    state.counters["frame"] = timePer (state, blockSize);
}

/** One rig block timed by the wall clock, reported as the iteration's manual time; returns seconds. */
inline double timedRigBlock (benchmark::State& state, test::NodeRig& rig)
{
    const auto start = std::chrono::steady_clock::now();
    rig.renderBlock();
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime (seconds);
    return seconds;
}

} // namespace pelun::sulvo::bench
