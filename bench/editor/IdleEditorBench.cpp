// What an open editor costs while nothing happens, summed over every process it brings: the built
// instrument loaded through JUCE's VST3 hosting with an empty patch, its audio run at a host's pace
// with the transport stopped, measured first without its editor and then with the editor open on
// the real page, under the process's own X server.
//   SULVO_BINARY_DIR=build build/bench/sulvo_bench --benchmark_filter=IdleEditor
// The counters are shares of one core, in percent: "base" is the host without an editor; "host",
// "webview" (sulvo-webview), "network" (WebKit's network process) and "web" (WebKit's page
// process) are the parts with the editor open, "tree" their sum and "extra" what the editor adds
// ("tree" minus "base"). "xserver" is the
// virtual X server's share while the editor is open, shown apart: a desktop's server is no process
// of the plug-in's.
#include "PluginChains.h"
#include "plugin/HostStateBlob.h"
#include "support/MessagePump.h"
#include "support/AudioFixtures.h"
#include "support/EditorPageOnScreen.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/VirtualDisplay.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>
#include <unistd.h>

namespace pelun::sulvo::test
{
namespace
{
using bench::kBlock;
using bench::kRate;

/** Processor seconds (user and system) so far of every process in a tree, by process id. */
struct TreeSample
{
    std::map<int, double> seconds;
    std::map<int, juce::String> names;
};

/** One pass over /proc: a pass per process of the tree would itself cost the host a share. */
TreeSample sampleThisTree()
{
    struct Entry { int parent; juce::String name; double seconds; };
    std::map<int, Entry> all;
    const auto tick = (double) ::sysconf (_SC_CLK_TCK);
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = entry.getFileName().getIntValue();
        if (pid <= 0)
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and brackets; utime and stime are
        // the 14th and 15th fields of the line.
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", {});
        if (fields.size() < 14)
            continue;
        all[pid] = { fields[2].getIntValue(),
                     stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false),
                     (fields[12].getDoubleValue() + fields[13].getDoubleValue()) / tick };
    }
    TreeSample sample;
    std::vector<int> pending { (int) ::getpid() };
    while (! pending.empty())
    {
        const auto pid = pending.back();
        pending.pop_back();
        if (const auto found = all.find (pid); found != all.end())
        {
            sample.seconds[pid] = found->second.seconds;
            sample.names[pid] = found->second.name;
        }
        for (const auto& [child, e] : all)
            if (e.parent == pid)
                pending.push_back (child);
    }
    return sample;
}

/** Share of a core, in percent, per part of the tree between two samples. */
std::map<juce::String, double> sharesBetween (const TreeSample& before, const TreeSample& after, double wallSeconds)
{
    std::map<juce::String, double> shares { { "host", 0.0 }, { "webview", 0.0 }, { "network", 0.0 }, { "web", 0.0 }, { "xserver", 0.0 } };
    for (const auto& [pid, seconds] : after.seconds)
    {
        const auto from = before.seconds.count (pid) > 0 ? before.seconds.at (pid) : 0.0;
        const auto& name = after.names.at (pid);
        const auto part = pid == (int) ::getpid() ? "host"
                        : name == "sulvo-webview" ? "webview"
                        : name.startsWith ("Xvfb") ? "xserver"
                        : name.startsWith ("WebKitNetwork") ? "network"
                        : "web";
        shares[part] += 100.0 * (seconds - from) / wallSeconds;
    }
    return shares;
}

/** Serves the message thread for a while, sleeping until messages come as a host's loop does. */
void serveMessagesFor (double seconds)
{
    bool over = false;
    juce::Timer::callAfterDelay ((int) (seconds * 1000.0), [&over] { over = true; });
    pumpMessagesUntil ([&over] { return over; });
}

/** Shares of a core over a stretch of served messages. */
std::map<juce::String, double> measureFor (double seconds)
{
    const auto before = sampleThisTree();
    const auto start = std::chrono::steady_clock::now();
    serveMessagesFor (seconds);
    const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    return sharesBetween (before, sampleThisTree(), wall);
}

/** The host's audio thread: silent blocks with no play head (transport stopped), at real-time pace. */
class PacedAudio
{
public:
    explicit PacedAudio (juce::AudioProcessor& processor)
        : thread ([this, &processor]
        {
            juce::AudioBuffer<float> buffer (2, kBlock);
            juce::MidiBuffer midi;
            const auto begin = std::chrono::steady_clock::now();
            for (std::int64_t b = 1; ! stop; ++b)
            {
                buffer.clear();
                midi.clear();
                processor.processBlock (buffer, midi);
                std::this_thread::sleep_until (begin + std::chrono::duration<double> ((double) (b * kBlock) / kRate));
            }
        })
    {
    }
    ~PacedAudio()
    {
        stop = true;
        thread.join();
    }

private:
    std::atomic<bool> stop { false };
    std::thread thread;
};

void IdleEditor_ProcessTreeShare (benchmark::State& state)
{
    if (const auto why = startVirtualDisplay(); why.isNotEmpty())
    {
        state.SkipWithError (why.toRawUTF8());
        return;
    }
    TemporaryFolder data;
    const ScopedEnvironmentVariable library ("SULVO_DATA_DIR", data.root.getFullPathName());   // no session of a real home

    const auto blob = asVst3HostState (hostStateForPatch ("{\"modules\":[],\"cables\":[]}"));
    auto instance = bench::loadBuiltVst3 (state, false, blob, kRate, kBlock);
    if (instance == nullptr)
        return;
    const auto seconds = (double) state.range (0);

    for (auto _ : state)
    {
        PacedAudio audio (*instance);
        serveMessagesFor (1.0);
        const auto base = measureFor (seconds);

        juce::Component window;
        window.setBounds (0, 0, 1400, 900);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        if (editor == nullptr)
        {
            state.SkipWithError ("the plug-in made no editor");
            return;
        }
        window.addAndMakeVisible (editor.get());
        // Counted from the page's panels on the screen, which a busy machine may take seconds to
        // bring: a page still loading would be counted as idle.
        const auto snapshotter = makeX11Snapshotter();
        if (! pumpMessagesUntilOrAfter ([&] { return showsThePagesPanels (window, *snapshotter); }, 60000))
        {
            state.SkipWithError ("the editor page never showed");
            return;
        }
        serveMessagesFor (3.0);   // its first telemetry and anything the page does once
        const auto open = measureFor (seconds);
        editor.reset();

        const auto tree = open.at ("host") + open.at ("webview") + open.at ("network") + open.at ("web");
        state.SetIterationTime (2.0 * seconds);
        state.counters["base"] = base.at ("host");
        for (const auto* part : { "host", "webview", "network", "web", "xserver" })
            state.counters[part] = open.at (part);
        state.counters["tree"] = tree;
        state.counters["extra"] = tree - base.at ("host");
    }
    instance->releaseResources();
}
BENCHMARK (IdleEditor_ProcessTreeShare)->Arg (8)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

} // namespace
} // namespace pelun::sulvo::test
