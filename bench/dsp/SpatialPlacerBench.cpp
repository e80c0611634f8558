// The spatial placer alone, in each of its three forms: a settled block (the two-tap run), a moving
// block (the followers every frame) and the inline form in a bare loop. 48 kHz, runs of 512.
#include "BenchCounters.h"
#include "dsp/SpatialPlacer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace pelun::sulvo
{
namespace
{
constexpr dsp::SpatialPlacer::Input kPlacedOffCentre { .intensity = 1.0f, .x = 0.6f, .y = -0.3f, .sampleRate = bench::kRate };

/** A noise run, copied in afresh every iteration so that the placed output never decays into
    subnormals (the copy is part of every form's time alike). */
struct PlacerLoad
{
    std::array<float, bench::kBlock> sourceL {}, sourceR {}, left {}, right {};

    PlacerLoad()
    {
        std::uint32_t s = 12345u;
        for (std::size_t i = 0; i < sourceL.size(); ++i)
        {
            s = s * 1664525u + 1013904223u;
            sourceL[i] = (float) (s >> 8) / 16777216.0f - 0.5f;
            s = s * 1664525u + 1013904223u;
            sourceR[i] = (float) (s >> 8) / 16777216.0f - 0.5f;
        }
    }

    void refill() noexcept
    {
        std::copy (sourceL.begin(), sourceL.end(), left.begin());
        std::copy (sourceR.begin(), sourceR.end(), right.begin());
    }
};

/** A placer whose followers rest at the input. */
dsp::SpatialPlacer settledPlacer (const dsp::SpatialPlacer::Input& input)
{
    dsp::SpatialPlacer placer;
    std::array<float, bench::kBlock> l {}, r {};
    while (! placer.isSettled (input))
        placer.place (input, l.data(), r.data(), bench::kBlock);
    return placer;
}

/** The block form on a fresh run every iteration; moving, the source changes sides every run, so
    that the followers never rest. */
void placeBlocks (benchmark::State& state, bool moving)
{
    PlacerLoad load;
    auto placer = moving ? dsp::SpatialPlacer {} : settledPlacer (kPlacedOffCentre);
    auto input = kPlacedOffCentre;
    for (auto _ : state)
    {
        if (moving)
            input.x = -input.x;
        load.refill();
        placer.place (input, load.left.data(), load.right.data(), bench::kBlock);
        benchmark::DoNotOptimize (load.left.data());
        benchmark::DoNotOptimize (load.right.data());
    }
    state.counters["frame"] = bench::timePer (state, bench::kBlock);
}

void SpatialPlacer_SettledBlock (benchmark::State& state) { placeBlocks (state, false); }
void SpatialPlacer_MovingBlock (benchmark::State& state) { placeBlocks (state, true); }

void SpatialPlacer_InlineLoop (benchmark::State& state)
{
    PlacerLoad load;
    auto placer = settledPlacer (kPlacedOffCentre);
    for (auto _ : state)
    {
        load.refill();
        dsp::SpatialPlacer::Inline frames;
        if (! placer.beginInline (kPlacedOffCentre, frames))
        {
            state.SkipWithError ("the placement left its settled state");
            break;
        }
        auto local = frames;
        for (std::size_t i = 0; i < load.left.size(); ++i)
            local.place (load.left[i], load.right[i]);
        placer.endInline (local);
        benchmark::DoNotOptimize (load.left.data());
        benchmark::DoNotOptimize (load.right.data());
    }
    state.counters["frame"] = bench::timePer (state, bench::kBlock);
}

BENCHMARK (SpatialPlacer_SettledBlock);
BENCHMARK (SpatialPlacer_MovingBlock);
BENCHMARK (SpatialPlacer_InlineLoop);
} // namespace
} // namespace pelun::sulvo
