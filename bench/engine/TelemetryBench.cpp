// The recording tap's cost per block while a take runs, and the telemetry object of a full patch.
#include "catalogue/ModuleCatalogue.h"
#include "BenchCounters.h"
#include "engine/MasterRecorder.h"
#include "engine/SulvoEngine.h"
#include "TelemetryPatch.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace pelun::sulvo
{
namespace
{
void Recorder_TapWhileRecordingBlock512 (benchmark::State& state)
{
    constexpr int kBlock = 512;
    MasterRecorder recorder;
    recorder.prepare (48000.0);
    recorder.start (0.0);
    std::vector<float> left (kBlock, 0.25f), right (kBlock, -0.25f);
    int blocks = 0;

    for (auto _ : state)
    {
        recorder.write (left.data(), right.data(), kBlock);
        // Starting over within the reserve reuses its storage, so no iteration waits on the heap.
        if (++blocks * kBlock > 55 * 48000)
        {
            state.PauseTiming();
            recorder.start (0.0);
            blocks = 0;
            state.ResumeTiming();
        }
    }
    if (recorder.isCutShort())
        state.SkipWithError ("the take stopped growing");
    state.counters["frame"] = bench::timePer (state, kBlock);
}
BENCHMARK (Recorder_TapWhileRecordingBlock512);

void Telemetry_Build32Modules (benchmark::State& state)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    bench::syncTelemetryPatch32 (engine);

    for (auto _ : state)
        benchmark::DoNotOptimize (engine.buildTelemetryVar());
}
BENCHMARK (Telemetry_Build32Modules)->Unit (benchmark::kMicrosecond);
} // namespace
} // namespace pelun::sulvo
