// The shimmer's reverb per block of 512 at 48 kHz against the framework's reverb it matches.
#include "BenchCounters.h"
#include "effects/shimmer/ShimmerReverb.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace pelun::sulvo
{
namespace
{
using bench::kBlock;

// Times a reverb on fresh noise, made inside the timed loop because processStereo overwrites its
// buffers. Both instantiations use the same seed, room size and block length, so the cost of the
// noise is common to both and only the reverb differs.
template <class Reverb>
void runReverb (benchmark::State& state)
{
    Reverb reverb;
    reverb.setSampleRate (48000.0);
    juce::Reverb::Parameters params;
    params.roomSize = 0.8f;
    reverb.setParameters (params);
    std::vector<float> left (kBlock), right (kBlock);
    juce::Random noise (3);
    for (auto _ : state)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            left[(std::size_t) i] = noise.nextFloat() - 0.5f;
            right[(std::size_t) i] = noise.nextFloat() - 0.5f;
        }
        reverb.processStereo (left.data(), right.data(), kBlock);
        // Keeps the compiler from dropping the work, as nothing else reads the output.
        benchmark::DoNotOptimize (left.data());
    }
    state.counters["frame"] = bench::timePer (state, kBlock);
}

void Reverb_Shimmer (benchmark::State& state) { runReverb<fx::ShimmerReverb> (state); }
void Reverb_Framework (benchmark::State& state) { runReverb<juce::Reverb> (state); }

BENCHMARK (Reverb_Shimmer);
BENCHMARK (Reverb_Framework);
} // namespace
} // namespace pelun::sulvo
