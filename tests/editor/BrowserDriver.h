// Browser tests' helpers: a plug-in bundle that serves the repository's page, and a node script
// that drives headless chromium against it while the message thread serves the page.
#pragma once

#include "EditorFixtures.h"
#include "support/BuildOutputs.h"
#include "support/MessagePump.h"

#include <juce_core/juce_core.h>

#include "engine/SulvoEngine.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace pelun::sulvo::test
{

inline juce::File sourceTree()
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("SULVO_SOURCE_DIR", {});
    return dir.isNotEmpty() ? juce::File (dir) : juce::File::getCurrentWorkingDirectory();
}

/** A plug-in binary whose page files are the build's staged page (the repository's ui/ and the
    generated catalogue), found where the LV2 bundle keeps them: "UI" beside the binary. */
struct BundleWithRepositoryPage
{
    BundleWithRepositoryPage()
    {
        folder.file ("Sulvo.lv2/Sulvo.so", "binary");
        const auto staged = buildTree().getChildFile ("ui");
        linked = staged.isDirectory() && staged.createSymbolicLink (folder.root.getChildFile ("Sulvo.lv2/UI"), true);
    }

    juce::File binary() const { return folder.root.getChildFile ("Sulvo.lv2/Sulvo.so"); }

    TempFolder folder;
    bool linked = false;
};

/** Renders host blocks as a host's audio thread does, paced near real time, holding a chord the
    host plays so that a "poly" sounds once the page has sent one. */
class HostAudioThread
{
public:
    explicit HostAudioThread (SulvoEngine& e) : engine (e)
    {
        engine.prepareForHost (kRate, kBlock);
        thread = std::thread ([this] { run(); });
    }

    ~HostAudioThread()
    {
        stop = true;
        thread.join();
    }

private:
    static constexpr double kRate = 48000.0;
    static constexpr int kBlock = 512;

    void run()
    {
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        for (int block = 0; ! stop; ++block)
        {
            buffer.clear();
            midi.clear();
            // Played again every second: notes sent before the page's patch reached no "poly".
            if (block % 94 == 0)
                for (const auto note : { 48, 55, 64 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            engine.processHostBlock (buffer, midi, nullptr);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));   // the host's pace
        }
    }

    SulvoEngine& engine;
    std::atomic<bool> stop { false };
    std::thread thread;
};

/** The bridge's test page at a start address of the plug-in (the root and its query): the root
    itself serves the editor page, which these tests do not drive. */
inline juce::String bridgeTestPage (const juce::String& startAddress)
{
    return startAddress.replaceFirstOccurrenceOf ("?", "bridge-test.html?");
}

/** One driver script of tests/editor/browser run against a start address. Its output lines are
    read on their own thread while the message thread serves the page. */
class BrowserDriver
{
public:
    /** Runs `node <script> <start address> <more arguments...>`. */
    BrowserDriver (const char* script, const juce::String& startAddress, const juce::StringArray& moreArguments = {})
    {
        juce::StringArray command { "node", sourceTree().getChildFile ("tests/editor/browser").getChildFile (script).getFullPathName(),
                                    startAddress };
        command.addArray (moreArguments);
        started = process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
        if (started)
            reader = std::thread ([this] { readLines(); });
    }

    ~BrowserDriver()
    {
        if (reader.joinable())
        {
            process.kill();
            reader.join();
        }
    }

    bool hasStarted() const noexcept { return started; }

    /** Serves the page until the driver has printed a line starting with prefix, or has ended. */
    void serveUntil (const juce::String& prefix) { pumpMessagesUntil ([&] { return has (prefix) || finished(); }); }

    /** Serves the page until the driver ends; eachTurn runs after every message, for the test's
        side of what the page does (closing a dialog, rendering audio). */
    void serveToTheEnd (const std::function<void()>& eachTurn = {})
    {
        pumpMessagesUntil ([&]
        {
            if (eachTurn)
                eachTurn();
            return finished();
        });
        if (reader.joinable())
            reader.join();
    }

    bool has (const juce::String& prefix) { return line (prefix).isNotEmpty(); }

    juce::String line (const juce::String& prefix)
    {
        const std::lock_guard<std::mutex> l (lock);
        for (const auto& line : lines)
            if (line.startsWith (prefix))
                return line;
        return {};
    }

    juce::String allLines()
    {
        const std::lock_guard<std::mutex> l (lock);
        return lines.joinIntoString ("\n");
    }

    /** Why chromium could not start, empty when it did. */
    juce::String missingBrowser()
    {
        const auto noBrowser = line ("NO-BROWSER");
        return noBrowser.isEmpty() ? juce::String() : "chromium cannot start here: " + noBrowser;
    }

    juce::uint32 exitCode() { return process.getExitCode(); }

private:
    bool finished()
    {
        const std::lock_guard<std::mutex> l (lock);
        return ended;
    }

    void readLines()
    {
        std::string pending;
        char buffer[1];
        for (;;)
        {
            // One byte at a time: a larger read waits until the buffer is full or the driver ends.
            const int n = process.readProcessOutput (buffer, sizeof (buffer));
            if (n <= 0)
                break;
            if (buffer[0] != '\n')
            {
                pending += buffer[0];
                continue;
            }
            {
                const std::lock_guard<std::mutex> l (lock);
                lines.add (juce::String::fromUTF8 (pending.data(), (int) pending.size()));
            }
            pending.clear();
            wakeMessageLoop();
        }
        process.waitForProcessToFinish (60000);   // a safety net: the output has already ended
        {
            const std::lock_guard<std::mutex> l (lock);
            if (! pending.empty())
                lines.add (juce::String::fromUTF8 (pending.data(), (int) pending.size()));
            ended = true;
        }
        wakeMessageLoop();
    }

    juce::ChildProcess process;
    bool started = false;
    std::thread reader;
    std::mutex lock;
    juce::StringArray lines;
    bool ended = false;
};

} // namespace pelun::sulvo::test
