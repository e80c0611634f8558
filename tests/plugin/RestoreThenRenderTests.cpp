// A restored patch plays from the very next block: fresh instances of both builds, in-process and
// through the VST3 bundle, offline and in real time, restored on the message thread or on a host
// thread with or without a message loop running meanwhile.
#include "PluginFixtures.h"
#include "plugin/HostStateBlob.h"
#include "plugin/MessageQueueDrain.h"
#include "support/BuildOutputs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace pelun::sulvo::test
{
namespace
{

enum class Path { inProcess, vst3 };
enum class Threads { messageThread, hostThreadWithLoop, hostThreadWithoutLoop };

struct Arrangement
{
    bool effect;
    Path path;
    bool offline;
    Threads threads;
};

void PrintTo (const Arrangement& a, std::ostream* os)
{
    *os << (a.effect ? "effect" : "instrument") << (a.path == Path::vst3 ? " through VST3" : " in-process")
        << (a.offline ? ", offline" : ", real time")
        << (a.threads == Threads::messageThread        ? ", on the message thread"
            : a.threads == Threads::hostThreadWithLoop ? ", host thread with a message loop"
                                                       : ", host thread, no message loop");
}

constexpr int instances = 200;
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// The instrument plays a note from frame 0; the effect's patch changes its input, which an
// unrestored effect would pass through unchanged.
const char* const instrumentPatch = R"({"bpm":120,"modules":[
    {"id":"p","type":"poly","synthWave":"saw","synthMode":"poly","params":{"decay":0.8}},
    {"id":"m","type":"master","params":{"volume":0.8}}],
    "cables":[{"id":"c","kind":"audio","fromAct":"p","fromPort":"out","toAct":"m","toPort":"in"}]})";
const char* const effectPatch = R"({"bpm":120,"modules":[
    {"id":"a","type":"audioin","params":{"gate":0.0,"gain":0.9}},
    {"id":"m","type":"master","params":{"volume":0.5}}],
    "cables":[{"id":"c","kind":"audio","fromAct":"a","fromPort":"out","toAct":"m","toPort":"in"}]})";

class RestoreThenRender : public ::testing::TestWithParam<Arrangement>
{
protected:
    /** JUCE's host makes VST3 instances on the message thread; the in-process processor is made
        wherever the work runs, as a host may build a plug-in on any thread. */
    std::unique_ptr<juce::AudioProcessor> createVst3()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (description, rate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    /** Prepare, restore, then the first block. Empty when it played the restored patch. */
    juce::String restoreAndRenderOnce (std::unique_ptr<juce::AudioProcessor>& instance)
    {
        const auto& a = GetParam();
        if (instance == nullptr)
            instance = std::make_unique<SulvoPluginProcessor> (a.effect);

        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());
        instance->enableAllBuses();
        if (! instance->setBusesLayout (stereo))
            return "stereo refused";
        instance->setNonRealtime (a.offline);
        instance->prepareToPlay (rate, blockSize);
        instance->setStateInformation (state.getData(), (int) state.getSize());

        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int i = 0; i < blockSize; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, input (i));
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
        instance->processBlock (buffer, midi);

        float peak = 0.0f, changed = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto sample = buffer.getSample (c, i);
                if (! std::isfinite (sample))
                    return "non-finite output";
                peak = std::max (peak, std::abs (sample));
                changed = std::max (changed, std::abs (sample - input (i)));
            }
        instance->releaseResources();

        if (peak < 1.0e-3f)
            return "silent first block (peak " + juce::String (peak) + ")";
        if (a.effect && changed < 1.0e-3f)
            return "input passed through unchanged: the patch was not restored";
        return {};
    }

    static float input (int frame) { return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * frame / rate); }

    void SetUp() override
    {
        const auto& a = GetParam();
        const auto processorState = hostStateForPatch (a.effect ? effectPatch : instrumentPatch);
        state = a.path == Path::vst3 ? asVst3HostState (processorState) : processorState;
        if (a.path == Path::inProcess)
            return;

        const auto found = builtVst3Description (format, a.effect);
        if (found == nullptr)
            GTEST_SKIP() << "the plug-ins are not built";
        description = *found;
        // Keeps the module loaded, so each fresh instance does not load the library again.
        juce::String error;
        keeper = format.createInstanceFromDescription (description, rate, blockSize, error);
    }

    juce::MemoryBlock state;
    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> keeper;
};

TEST_P (RestoreThenRender, PlaysTheRestoredPatchFromTheFirstBlock)
{
    const auto& a = GetParam();
    std::vector<juce::String> failures;
    for (int i = 0; i < instances; ++i)
    {
        auto instance = a.path == Path::vst3 ? createVst3() : nullptr;
        if (a.path == Path::vst3 && instance == nullptr)
            return;

        juce::String failure;
        const auto work = [&] { failure = restoreAndRenderOnce (instance); if (a.path == Path::inProcess) instance.reset(); };
        switch (a.threads)
        {
            case Threads::messageThread:
                work();
                break;

            case Threads::hostThreadWithLoop:
            {
                std::atomic<bool> done { false };
                std::thread host ([&] { work(); done = true; });
                while (! done.load())
                    drainMessageQueue();
                host.join();
                break;
            }

            case Threads::hostThreadWithoutLoop:
            {
                std::thread host (work);
                host.join();
                break;
            }
        }
        instance.reset();
        if (failure.isNotEmpty())
            failures.push_back ("instance " + juce::String (i) + ": " + failure);
    }
    drainMessageQueue();

    EXPECT_TRUE (failures.empty()) << failures.size() << " of " << instances << " failed, first: " << failures.front();
}

std::vector<Arrangement> arrangements()
{
    std::vector<Arrangement> all;
    for (const bool effect : { false, true })
        for (const auto path : { Path::inProcess, Path::vst3 })
            for (const bool offline : { true, false })
                for (const auto threads : { Threads::messageThread, Threads::hostThreadWithLoop, Threads::hostThreadWithoutLoop })
                    // JUCE's VST3 host takes the message manager lock for state calls, so it cannot
                    // restore from another thread without a loop; its message-thread case is the
                    // host that never runs its loop between restore and render.
                    if (path == Path::inProcess || threads != Threads::hostThreadWithoutLoop)
                        all.push_back ({ effect, path, offline, threads });
    return all;
}

INSTANTIATE_TEST_SUITE_P (Arrangements, RestoreThenRender, ::testing::ValuesIn (arrangements()));

} // namespace
} // namespace pelun::sulvo::test
