// The editor's telemetry tick: the engine's object for a 32-module patch, its JSON text and the
// event sent through the loopback transport to an open event stream.
#include "editor/MainComponentRig.h"
#include "engine/TelemetryPatch.h"
#include "support/BridgeTestClient.h"

#include <benchmark/benchmark.h>

namespace pelun::sulvo
{
namespace
{
void MainComponent_TelemetryTick32Modules (benchmark::State& state)
{
    test::MainComponentRig rig;
    bench::syncTelemetryPatch32 (rig.engine);
    rig.showing = false;    // no watchdog reloads while the clock runs on
    rig.call ("uiReady");   // no splash repaints
    test::BridgeTestClient page (rig.view->getResourceProviderRoot());
    page.openEvents();

    double ms = 10000.0;
    for (auto _ : state)
    {
        // The tick that sends is every third; the two before it only check their clocks.
        for (int tick = 0; tick < 3; ++tick)
            rig.tickAt (ms += 1000.0 / 60.0);
        state.PauseTiming();
        if (page.nextEvent().name != "telemetry")
            state.SkipWithError ("the stream carried something else");
        state.ResumeTiming();
    }
    page.closeEvents();
}
BENCHMARK (MainComponent_TelemetryTick32Modules)->Unit (benchmark::kMicrosecond);
} // namespace
} // namespace pelun::sulvo
