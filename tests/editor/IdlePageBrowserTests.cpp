// The editor page in a real browser while nothing moves: telemetry that repeats the values on show
// changes nothing on the page (no DOM write, no canvas drawn), and a value that moves is shown.
#include "BrowserDriver.h"
#include "MainComponentRig.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{
/** A telemetry object of the engine's shape for the patch below: the master's meters and the
    LFO's value and trail. */
juce::var telemetryWith (double meter, double lfoValue)
{
    juce::String wave, trail;
    for (int i = 0; i < 64; ++i)
    {
        wave << (i == 0 ? "" : ",") << 0.0;
        trail << (i == 0 ? "" : ",") << lfoValue;
    }
    return juce::JSON::parse (R"({"beatPhase":0,"isPlaying":false,"isRecording":false,"recElapsed":0,"bpm":120,"cpu":1.5,)"
                              R"("audioDevice":"DAW Host","sampleRate":48000,"bufferSize":512,)"
                              R"("waves":{"master-1":[)" + wave + R"(]},"energies":{},)"
                              R"("masters":{"master-1":{"l":)" + juce::String (meter) + R"(,"r":)" + juce::String (meter) + "}},"
                              R"("ducks":{},"pans":{},"seqs":{},"mixers":{},"drums":{},"decks":{},)"
                              R"("mods":{"lfo-1":{"value":)" + juce::String (lfoValue) + R"(,"phase":0,"trail":[)" + trail
                              + R"(],"chaosTrail":[]}},"modOffsets":{},"pluginValues":{}})");
}

struct Stretch
{
    const char* name;
    double meter, lfoValue;
    int events;
    bool changes;   // whether the page must write to the DOM
    bool draws;     // whether it must draw a canvas
};

TEST (IdlePageBrowser, RepeatedTelemetryChangesNothingOnThePageAndAMovedValueIsShown)
{
    BundleWithRepositoryPage bundle;
    ASSERT_TRUE (bundle.linked) << "the page is not staged in the build tree";
    MainComponentRig rig (false, true, bundle.binary());
    rig.component->stopTimer();   // the test sends every telemetry event itself
    rig.engine.setHostPatchStateJson (R"({"modules":[{"id":"master-1","type":"master","x":600,"y":200},)"
                                      R"({"id":"lfo-1","type":"lfo","x":200,"y":200}],"cables":[]})");
    ASSERT_EQ (rig.view->navigations.size(), 1u);

    BrowserDriver driver ("drive-idle.mjs", rig.view->navigations[0]);
    ASSERT_TRUE (driver.hasStarted()) << "node is missing: scripts/setup.sh installs it";
    driver.serveUntil ("WATCHING");
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (driver.missingBrowser());
    ASSERT_TRUE (driver.has ("WATCHING")) << driver.allLines();

    // The engine's own telemetry of the idle patch first, on the component's ticks: after the
    // first, every object is the one before.
    auto& view = *rig.view;
    auto tickTelemetry = [&rig] (int events)
    {
        for (int tick = 0; tick < 3 * events; ++tick)
            rig.tickAt (rig.nowMs + 1000.0 / 60.0);
    };
    tickTelemetry (1);
    view.emitEventIfBrowserIsVisible ("idleProbe", "engine-first");
    tickTelemetry (12);
    view.emitEventIfBrowserIsVisible ("idleProbe", "engine-idle");

    // Then stretches that each repeat one object: the first event of a stretch may move what the
    // one before showed. The master's history graph moves while it fills (120 events) and holds
    // once it is full of one level.
    const Stretch stretches[] {
        { "start",       0.0, 0.1,    1, true,  true  },
        { "steady",      0.0, 0.1,   12, false, false },
        { "meter-moves", 0.5, 0.1,    1, true,  true  },
        { "meter-fills", 0.5, 0.1,  130, false, true  },
        { "meter-holds", 0.5, 0.1,   12, false, false },
        { "lfo-moves",   0.5, 0.25,   1, true,  true  },
        { "lfo-holds",   0.5, 0.25,  12, false, false },
    };
    for (const auto& s : stretches)
    {
        for (int i = 0; i < s.events; ++i)
            view.emitEventIfBrowserIsVisible ("telemetry", telemetryWith (s.meter, s.lfoValue));
        view.emitEventIfBrowserIsVisible ("idleProbe", s.name);
    }
    view.emitEventIfBrowserIsVisible ("idleProbe", "done");
    driver.serveToTheEnd();

    EXPECT_EQ (driver.exitCode(), 0u) << driver.allLines();
    EXPECT_FALSE (driver.has ("PAGE-ERROR")) << driver.allLines();
    for (const auto& s : stretches)
    {
        const auto line = driver.line (juce::String ("STRETCH ") + s.name + " ");
        ASSERT_TRUE (line.isNotEmpty()) << s.name << "\n" << driver.allLines();
        const auto count = [&line] (const char* key) { return line.fromFirstOccurrenceOf (juce::String (" ") + key + "=", false, false).getIntValue(); };
        EXPECT_EQ (count ("events"), s.events) << line;
        EXPECT_EQ (count ("mutations") > 0, s.changes) << line;
        EXPECT_EQ (count ("draws") > 0, s.draws) << line;
    }
    EXPECT_TRUE (driver.line ("STRETCH engine-first ").startsWith ("STRETCH engine-first events=1 ")) << driver.allLines();
    EXPECT_EQ (driver.line ("STRETCH engine-idle "), "STRETCH engine-idle events=12 mutations=0 draws=0") << driver.allLines();
}

} // namespace
} // namespace pelun::sulvo::test
