// Hosted plug-ins' parameter watchers: what they keep on the reporting thread, and what the control
// tick reports from them.
#include "HostedPluginFixture.h"
#include "engine/PluginParamWatcher.h"
#include "support/AllocationHook.h"
#include "support/SulvoEngineProbe.h"

#include <thread>

namespace pelun::sulvo::test
{
namespace
{
// Tests parameter reports first on a lone watcher and then through a whole engine. In the first
// part a fake plug-in or a direct notifyParamTouched call puts changes in, and drain takes them
// out, with time read from this variable, which moves only when a test sets it. In the second part
// the engine loads the plug-in, one module is chosen for learning, and control ticks pass the kept
// changes to a callback that collects them. Nothing is kept until learning is on, so both parts
// switch it on before they expect a report.
double fakeNowMs = 0.0;
double fakeClock() noexcept { return fakeNowMs; }

struct Kept
{
    int index;
    float value;
    bool operator== (const Kept& o) const { return index == o.index && value == o.value; }
};

// Draining empties the watcher as it reads, so a second call without new changes returns nothing.
std::vector<Kept> drained (PluginParamWatcher& watcher)
{
    std::vector<Kept> kept;
    watcher.drain ([&kept] (int i, float v) { kept.push_back ({ i, v }); });
    return kept;
}

class WatcherUnit : public ::testing::Test
{
protected:
    // Parameters 0 to 3 are ordinary knobs; 4 and 5 carry the names that the watcher must treat as
    // fillers.
    FakePluginInstance plugin { { .identifier = "x", .numParams = 6, .paramName = [] (int i) -> juce::String
    {
        if (i == 4) return "Bypass";
        if (i == 5) return "MIDI CC 7";
        return "Knob " + juce::String (i);
    } } };
    // Declared before the watcher, which refers to this flag and to the plug-in. Members are
    // destroyed in reverse order, so the watcher goes first while both still exist.
    std::atomic<bool> echo { false };
    PluginParamWatcher watcher { plugin, echo, &fakeClock };
};

// Parameter 1 passes the limit three times, with 0.2 at 1000, 0.5 at 1012 and 0.7 at 1037, yet
// drains as one entry: a newer value replaces the one still waiting.
TEST_F (WatcherUnit, OneParameterIsKeptAtMostEvery25MsAnotherAtOnce)
{
    watcher.setLearning (true);
    struct Step { double atMs; int index; float value; };
    for (const auto& s : { Step { 1000, 1, 0.2f }, Step { 1010, 1, 0.3f }, Step { 1011, 2, 0.4f },
                           Step { 1012, 1, 0.5f }, Step { 1030, 1, 0.6f }, Step { 1037, 1, 0.7f } })
    {
        fakeNowMs = s.atMs;
        watcher.notifyParamTouched (s.index, s.value);
    }
    // 1010 is 10 ms after 1000; 1012 follows another parameter; 1030 is 18 ms after 1012; 1037 is 25.
    EXPECT_EQ (drained (watcher), (std::vector<Kept> { { 1, 0.7f }, { 2, 0.4f } }));
    EXPECT_TRUE (drained (watcher).empty());
}

TEST_F (WatcherUnit, KeepsNothingWhileNotLearningWhileTheEngineWritesOrForFillers)
{
    fakeNowMs = 5000;
    plugin.moveParam (0, 0.9f);
    watcher.setLearning (true);
    // Raised to stand for the engine writing a parameter itself; a move made meanwhile must not
    // count as the user's.
    echo = true;
    plugin.moveParam (1, 0.9f);
    echo = false;
    plugin.moveParam (4, 0.9f);
    plugin.moveParam (5, 0.9f);
    // Both indices lie outside the six parameters and must be ignored without touching any
    // storage.
    watcher.notifyParamTouched (99, 0.9f);
    watcher.notifyParamTouched (-1, 0.9f);
    EXPECT_TRUE (drained (watcher).empty());

    // An ordinary move on the same watcher gets through, so the empty result above comes from the
    // filters and not from a watcher that keeps nothing.
    plugin.moveParam (3, 0.25f);
    EXPECT_EQ (drained (watcher), (std::vector<Kept> { { 3, 0.25f } }));
}

TEST_F (WatcherUnit, UnregistersFromEveryParameterItWatched)
{
    {
        // The flag dies with the inner scope too, so a late call would reach a dead watcher and a
        // dead flag.
        std::atomic<bool> flag { false };
        PluginParamWatcher other { plugin, flag, &fakeClock };
    }
    // A destroyed watcher still registered would be called here and crash under the sanitizers.
    plugin.moveParam (0, 0.1f);
    SUCCEED();
}

//==============================================================================================
struct Report
{
    juce::String moduleId;
    int index;
    juce::String name;
    float value;
    bool onMessageThread;
};

class WatcherEngine : public HostedPluginTest
{
protected:
    // The order matters: the instance exists only after the sync and the finished load. A fatal
    // failure here makes GoogleTest skip the test body, so tests can use the plugin pointer
    // unchecked.
    void SetUp() override
    {
        const auto id = known ({ .identifier = "/knobs.vst3", .name = "Knobs", .numParams = 8, .paramName = [] (int i) -> juce::String
                                 { return i == 6 ? "Bypass" : i == 7 ? "MIDI CC 1" : "Knob " + juce::String (i); } });
        patchEngine.sync (modules ({ pluginModule ("fx", id) }));
        finishLoads();
        plugin = instanceOf ("fx");
        ASSERT_NE (plugin, nullptr);
        engine().onPluginParamTouched() = [this] (const juce::String& m, int i, const juce::String& n, float v, const juce::String&)
        {
            reports.push_back ({ m, i, n, v, juce::MessageManager::getInstance()->isThisTheMessageThread() });
        };
        engine().setPluginParamLearnModule ("fx");
    }

    void ticks (int n = 1)
    {
        for (int i = 0; i < n; ++i)
            engine().tickControlRate (1.0f / 60.0f);
    }

    FakePluginInstance* plugin = nullptr;
    std::vector<Report> reports;
};

TEST_F (WatcherEngine, AMoveInThePluginsWindowIsReportedOnce)
{
    plugin->moveParam (2, 0.9f);
    // One tick would be enough to deliver the move; the other two would expose a repeated report.
    ticks (3);
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0].moduleId, "fx");
    EXPECT_EQ (reports[0].index, 2);
    EXPECT_EQ (reports[0].name, "Knob 2");
    EXPECT_FLOAT_EQ (reports[0].value, 0.9f);
}

TEST_F (WatcherEngine, TwoParametersMovedInOneTickAreBothReported)
{
    plugin->moveParam (1, 0.1f);
    plugin->moveParam (3, 0.8f);
    ticks();
    ASSERT_EQ (reports.size(), 2u);
    EXPECT_EQ (reports[0].index, 1);
    EXPECT_EQ (reports[1].index, 3);
}

TEST_F (WatcherEngine, TheEnginesOwnWritesAreNotReportedEvenWhenThePluginReportsThemLate)
{
    EXPECT_TRUE (engine().setPluginParam ("fx", 2, 0.7f));
    ticks();
    auto* watcher = const_cast<PluginParamWatcher*> (engine().getHostedPlugins().getWatcher ("fx"));
    // Carries the same 0.7 that the engine has just written, so it has to be recognised without
    // the help of the flag.
    watcher->notifyParamTouched (2, 0.7f);   // the plug-in's own thread, after the echo flag dropped
    ticks();
    EXPECT_TRUE (reports.empty());
}

TEST_F (WatcherEngine, BypassAndMidiCcParametersAreNeverReported)
{
    plugin->moveParam (6, 0.0f);
    plugin->moveParam (7, 0.9f);
    ticks (2);
    EXPECT_TRUE (reports.empty());
}

TEST_F (WatcherEngine, NoOtherModuleIsReported)
{
    engine().setPluginParamLearnModule ("");
    plugin->moveParam (1, 0.9f);
    ticks();
    EXPECT_TRUE (reports.empty());
}

TEST_F (WatcherEngine, ReportsFromAnAudioThreadNeverAllocateAndReachTheMessageThreadOnce)
{
    auto* watcher = const_cast<PluginParamWatcher*> (engine().getHostedPlugins().getWatcher ("fx"));
    std::atomic<bool> stop { false };
    std::atomic<int> sent { 0 };
    resetAudioThreadHeapEvents();
    std::thread audio ([&]
    {
        const ScopedAudioThread flagged;
        // Runs at least 2000 times even if the ticks finish first, so the heap check always covers
        // a real load.
        for (int i = 0; ! stop.load() || i < 2000; ++i)
        {
            // Alternating parameters are never throttled; every value is new.
            watcher->notifyParamTouched (i % 2, (float) (i % 1000) / 1000.0f);
            sent.fetch_add (1);
        }
    });
    for (int round = 0; round < 200; ++round)
    {
        // Every third round turns learning off, so the switch happens while the other thread is
        // reporting. The last round, 199, leaves it on, and the tick after the join can still
        // deliver what remains.
        engine().setPluginParamLearnModule (round % 3 == 2 ? "" : "fx");
        ticks();
    }
    stop = true;
    audio.join();
    ticks();

    // Without a working hook the count would say nothing, so it is checked only where the hook is
    // active.
    if (allocationHookActive())
    {
        EXPECT_EQ (audioThreadHeapEvents(), 0u);
    }
    EXPECT_GT (sent.load(), 0);
    for (const auto& r : reports)
        EXPECT_TRUE (r.onMessageThread);
    // Two neighbours with the same index and value would mean that one kept change was delivered
    // twice.
    for (std::size_t i = 1; i < reports.size(); ++i)
        EXPECT_FALSE (reports[i].index == reports[i - 1].index && reports[i].value == reports[i - 1].value)
            << "a kept change is reported once";
}

// Loads more parameters than the snapshot takes, to show that its size stops at 4096 instead of
// growing to 5000.
TEST_F (HostedPluginTest, ALearnModuleWith5000ParametersSnapshots4096)
{
    const auto id = known ({ .identifier = "/huge.vst3", .name = "Huge", .numParams = 5000 });
    patchEngine.sync (modules ({ pluginModule ("fx", id) }));
    finishLoads();
    engine().setPluginParamLearnModule ("fx");
    EXPECT_EQ (SulvoEngineProbe (engine()).getControlTick().getPluginLearnSnapshotSize(), 4096);
}

} // namespace
} // namespace pelun::sulvo::test
