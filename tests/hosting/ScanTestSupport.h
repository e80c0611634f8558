// Shared by the scan tests: a throw-away root folder, managers whose data folder, scanner and
// targets live there, progress recording, pumping the message queue until a condition holds, and
// whether a process has ended.
#pragma once

#include "hosting/PluginHostManager.h"
#include "plugin/MessageQueueDrain.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <signal.h>
#include <vector>

namespace pelun::sulvo::test
{

/** Dispatches messages until done() holds. The heartbeat only bounds the wait as a safety net
    (about safetySeconds); false when it ran out. */
inline bool pumpUntil (const std::function<bool()>& done, int safetySeconds = 60)
{
    struct Heartbeat : juce::Timer
    {
        int ticks = 0;
        void timerCallback() override { ++ticks; }
    } heartbeat;
    heartbeat.startTimer (20);

    while (! done())
    {
        if (heartbeat.ticks > safetySeconds * 50)
            return false;
        juce::dispatchNextMessageOnSystemQueue (false);
    }
    return true;
}

/** Waits until every scan thread of the process has ended, then delivers what they posted. */
inline bool waitForScanThreads()
{
    const bool ended = pumpUntil ([] { return PluginHostManager::runningScanCount() == 0; });
    drainMessageQueue();
    return ended;
}

inline bool processGone (pid_t pid)
{
    return ::kill (pid, 0) != 0 && errno == ESRCH;
}

/** Gone, or a zombie its new parent has not reaped yet. */
inline bool processDead (pid_t pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return processGone (pid) || stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWithChar ('Z');
}

struct ProgressReport
{
    juce::String message;
    int count = 0;
    bool finished = false;
};

/** A fresh folder per test, unique across the test processes CTest runs at once. */
class TempRootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("sulvo-hosting-test-" + juce::Uuid().toString());
        ASSERT_TRUE (root.createDirectory());
    }

    void TearDown() override { root.deleteRecursively(); }

    juce::File root;
};

class ScanTest : public TempRootTest
{
protected:
    void TearDown() override
    {
        EXPECT_TRUE (waitForScanThreads());
        TempRootTest::TearDown();
    }

    static juce::File sourceTree()
    {
        const auto dir = juce::SystemStats::getEnvironmentVariable ("SULVO_SOURCE_DIR", {});
        return dir.isNotEmpty() ? juce::File (dir) : juce::File::getCurrentWorkingDirectory();
    }

    static juce::File fakeScanner() { return sourceTree().getChildFile ("tests/hosting/fake-scanner.sh"); }

    juce::File dataDir() const { return root.getChildFile ("data"); }
    juce::File cacheFile() const { return dataDir().getChildFile ("KnownPlugins.xml"); }

    /** A VST3 target under the root, named so that the fake scanner acts as the name says. */
    ScanTarget target (const juce::String& name) const
    {
        return { "VST3", root.getChildFile (name + ".vst3").getFullPathName() };
    }

    std::unique_ptr<PluginHostManager> makeManager (std::vector<ScanTarget> targets, juce::File scanner = fakeScanner())
    {
        PluginHostManager::Setup setup;
        setup.dataDir = dataDir();
        setup.scanner = scanner;
        setup.findTargets = [targets] (bool) { return targets; };
        return std::make_unique<PluginHostManager> (std::move (setup));
    }

    PluginHostManager::ProgressCallback recorder()
    {
        return [this] (const juce::String& message, int count, bool finished)
        {
            reports.push_back ({ message, count, finished });
        };
    }

    bool finishedReported() const
    {
        return ! reports.empty() && reports.back().finished;
    }

    /** Scans with the recorder and waits for the final report. */
    void scanToEnd (PluginHostManager& manager)
    {
        manager.scanPluginsAsync (recorder(), false);
        ASSERT_TRUE (pumpUntil ([this] { return finishedReported(); }));
    }

    juce::StringArray scannedLog() const
    {
        juce::StringArray lines;
        lines.addLines (root.getChildFile ("scanned.log").loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    std::vector<ProgressReport> reports;
};

} // namespace pelun::sulvo::test
