// The built VST3 and LV2 bundles, loaded through JUCE's hosting as a DAW loads them, on a processing
// thread whose every heap call is counted (the allocation hook sees the plug-in binary's calls too):
// held notes and dense MIDI, every effect algorithm, block lengths from 1 to the prepared maximum
// and then beyond it, and state restored from another thread while blocks run.
#include "plugin/HostStateBlob.h"
#include "plugin/MessageQueueDrain.h"
#include "effects/registry/FxRegistry.h"
#include "support/AllocationHook.h"
#include "support/BuildOutputs.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/SignalMetrics.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace pelun::sulvo::test
{
namespace
{

constexpr double kRate = 48000.0;
constexpr int kPrepared = 512;
constexpr int kLongest = 4096;        // the longest block past the prepared maximum
constexpr int kEventsPerBlock = 400;

enum class Format { vst3, lv2 };

struct WrapperCase
{
    const char* name;
    Format format;
    bool effect;
    juce::String patch;               // patch JSON restored before the blocks run
    bool restoresWhileRunning = false;
    bool mustSound = false;           // the held notes must be heard in the in-range blocks
    int eventsPerBlock = kEventsPerBlock;
};

void PrintTo (const WrapperCase& c, std::ostream* os) { *os << c.name; }

juce::String module (const juce::String& id, const juce::String& type, const juce::String& extra = {})
{
    return "{ \"id\": \"" + id + "\", \"type\": \"" + type + "\"" + (extra.isEmpty() ? "" : ", " + extra) + " }";
}

juce::String audioCable (int index, const juce::String& from, const juce::String& to)
{
    return "{ \"id\": \"c" + juce::String (index) + "\", \"kind\": \"audio\", \"fromAct\": \"" + from
           + "\", \"fromPort\": \"out\", \"toAct\": \"" + to + "\", \"toPort\": \"in\" }";
}

/** A source through the given effect algorithms in series into the master. */
juce::String chainPatch (const juce::String& source, const juce::StringArray& algorithms)
{
    juce::StringArray modules { module ("src", source) }, cables;
    juce::String previous = "src";
    for (int i = 0; i < algorithms.size(); ++i)
    {
        const auto id = "fx" + juce::String (i + 1);
        modules.add (module (id, "fx", "\"fxEngine\": \"" + algorithms[i] + "\""));
        cables.add (audioCable (i + 1, previous, id));
        previous = id;
    }
    modules.add (module ("master1", "master"));
    cables.add (audioCable (algorithms.size() + 1, previous, "master1"));
    return "{ \"bpm\": 120, \"seed\": 7, \"modules\": [ " + modules.joinIntoString (", ")
           + " ], \"cables\": [ " + cables.joinIntoString (", ") + " ] }";
}

/** Every effect algorithm, seven to a chain. */
std::vector<juce::StringArray> algorithmGroups()
{
    std::vector<juce::StringArray> groups;
    for (const auto& row : fx::kFxAlgorithms)
    {
        if (groups.empty() || groups.back().size() == 7)
            groups.emplace_back();
        groups.back().add (juce::String (std::string (row.name)));
    }
    return groups;
}

juce::String examplePatch (const char* name)
{
    const auto folder = juce::File (juce::SystemStats::getEnvironmentVariable ("SULVO_SOURCE_DIR", ".")).getChildFile ("examples");
    return folder.getChildFile (juce::String (name) + ".json").loadFileAsString();
}

std::vector<WrapperCase> wrapperCases()
{
    std::vector<WrapperCase> cases;
    for (const auto format : { Format::vst3, Format::lv2 })
    {
        const auto add = [&] (const char* name, bool effect, const juce::String& patch, bool restores, bool sounds,
                              int events = kEventsPerBlock)
        {
            cases.push_back ({ name, format, effect, patch, restores, sounds, events });
        };
        const auto groups = algorithmGroups();
        add ("polyHeld", false, chainPatch ("poly", {}), false, true);
        // Under the dense stream every cloud voice is taken by a newer note long before its slow
        // attack rises, so that run is nearly silent by design; its held notes alone must sound.
        add ("cloudDense", false, chainPatch ("cloud", {}), false, false);
        add ("cloudHeld", false, chainPatch ("cloud", {}), false, true, 0);
        add ("fxGroup1", false, chainPatch ("poly", groups[0]), false, false);
        add ("fxGroup2", false, chainPatch ("poly", groups[1]), false, false);
        add ("fxGroup3", false, chainPatch ("poly", groups[2]), false, false);
        add ("fxOnInput", true, examplePatch ("fx-filter-echo"), false, false);
        add ("harmonyPoly", false, examplePatch ("harmony-poly-progression"), false, false);
        add ("restoresWhileRunning", false, chainPatch ("poly", groups[0]), true, false);
    }
    return cases;
}

/** What one processing thread saw. */
struct RunResult
{
    std::size_t heapCalls = 0;        // after the first block
    std::size_t badSamples = 0;       // not finite, or subnormal
    float inRangePeak = 0.0f;         // loudest sample of the blocks within the prepared maximum
};

class WrapperHeap : public ::testing::TestWithParam<WrapperCase>
{
protected:
    void SetUp() override
    {
        if (! allocationHookActive())
            GTEST_SKIP() << "the sanitizer owns the heap here";
        const auto& c = GetParam();
        const auto bundle = builtBundle (c.effect, c.format == Format::vst3 ? "VST3" : "LV2");
        if (! bundle.isDirectory())
            GTEST_SKIP() << "the plug-ins are not built";

        if (c.format == Format::vst3)
        {
            format = std::make_unique<juce::VST3PluginFormat>();
            format->findAllTypesForFile (types, bundle.getFullPathName());
        }
        else
        {
            // JUCE's LV2 host loads the user's folders when it is made: an empty home keeps an
            // installed copy of the plug-in from answering for the built one.
            const ScopedEnvironmentVariable home ("HOME", emptyHome.getFullPathName());
            format = std::make_unique<juce::LV2PluginFormat>();
            format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false);
            format->findAllTypesForFile (types, c.effect ? "urn:pelun-audio:sulvo-fx" : "urn:pelun-audio:sulvo");
        }
        ASSERT_EQ (types.size(), 1) << "the bundle must hold exactly one plug-in";

        juce::String error;
        instance = format->createInstanceFromDescription (*types.getFirst(), kRate, kPrepared, error);
        ASSERT_NE (instance, nullptr) << error;
        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());
        instance->enableAllBuses();
        ASSERT_TRUE (instance->setBusesLayout (stereo));
        instance->prepareToPlay (kRate, kPrepared);

        if (c.format == Format::lv2)
        {
            juce::MemoryBlock saved;
            instance->getStateInformation (saved);
            lv2StateTemplate = saved.toString();
            ASSERT_TRUE (lv2StateTemplate.contains ("StateString>")) << lv2StateTemplate;
        }
    }

    void TearDown() override
    {
        if (instance != nullptr)
            instance->releaseResources();
        instance.reset();
        drainMessageQueue();
    }

    /** The state as this format's host keeps it: for VST3 JUCE's wrapping, for LV2 the host's
        Turtle text of the plug-in's state, taken from the plug-in and given this patch. */
    juce::MemoryBlock stateFor (const juce::String& patch) const
    {
        const auto state = hostStateForPatch (patch);
        if (GetParam().format == Format::vst3)
            return asVst3HostState (state);

        return asLv2HostState (lv2StateTemplate, state);
    }

    void restore (const juce::String& patch)
    {
        const auto state = stateFor (patch);
        instance->setStateInformation (state.getData(), (int) state.getSize());
    }

    /** Runs blocks on its own thread, counting its heap calls after the first block: the first at
        the prepared maximum with the most MIDI any block has, then `inRange` blocks of random
        length up to the prepared maximum, then `beyond` blocks longer than it. */
    RunResult run (int inRange, int beyond, std::atomic<bool>* running = nullptr)
    {
        RunResult result;
        juce::AudioBuffer<float> storage (2, kLongest);
        juce::MidiBuffer midi;
        midi.ensureSize (64 * 1024);
        juce::Random random (63);
        double phase = 0.0;

        const auto block = [&] (int length, bool inRangeBlock, bool first = false)
        {
            juce::AudioBuffer<float> audio (storage.getArrayOfWritePointers(), 2, length);
            for (int i = 0; i < length; ++i, phase += 0.031)
            {
                audio.setSample (0, i, 0.25f * (float) std::sin (phase));
                audio.setSample (1, i, 0.25f * (float) std::cos (phase));
            }
            fillDenseMidi (midi, random, length, first, GetParam().eventsPerBlock);
            instance->processBlock (audio, midi);
            for (int c = 0; c < 2; ++c)
                result.badSamples += metrics::badSamples (audio.getReadPointer (c), (std::size_t) length).total();
            if (inRangeBlock)
                result.inRangePeak = std::max (result.inRangePeak, audio.getMagnitude (0, length));
        };

        block (kPrepared, true, true);
        resetAudioThreadHeapEvents();
        {
            const ScopedAudioThread audioThread;
            for (int i = 0; i < inRange; ++i)
                block (1 + random.nextInt (kPrepared), true);
            for (int i = 0; i < beyond; ++i)
                block (kPrepared + 1 + random.nextInt (kLongest - kPrepared), false);
            result.heapCalls = audioThreadHeapEvents();
        }
        if (running != nullptr)
            running->store (false);
        return result;
    }

    /** Notes held from the start (48, 55, 60, 64, never released) under a stream of short notes,
        controllers and pitch bends above them, `events` a block. */
    static void fillDenseMidi (juce::MidiBuffer& midi, juce::Random& random, int length, bool first, int events)
    {
        midi.clear();
        if (first)
            for (const auto note : { 48, 55, 60, 64 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

        for (int e = 0; e < events; ++e)
        {
            const auto at = random.nextInt (length);
            const auto note = 72 + random.nextInt (24);
            switch (e % 4)
            {
                case 0:  midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (30 + random.nextInt (90))), at); break;
                case 1:  midi.addEvent (juce::MidiMessage::noteOff (1, note), at); break;
                case 2:  midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, random.nextInt (128)), at); break;
                default: midi.addEvent (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), at); break;
            }
        }
    }

    juce::TemporaryFile homeFolder;
    const juce::File emptyHome = homeFolder.getFile();
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::OwnedArray<juce::PluginDescription> types;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String lv2StateTemplate;
};

TEST_P (WrapperHeap, MakesNoHeapCallAfterTheFirstBlockAtAnyLength)
{
    const auto& c = GetParam();
    restore (c.patch);
    drainMessageQueue();

    RunResult result;
    if (! c.restoresWhileRunning)
    {
        std::thread audio ([&] { result = run (300, 40); });
        audio.join();
    }
    else
    {
        // JUCE's VST3 host takes the message manager lock for state calls, and the patch is applied
        // on the message thread: this thread serves it while the other two run.
        const auto groups = algorithmGroups();
        const juce::StringArray patches { chainPatch ("poly", groups[1]), chainPatch ("cloud", groups[2]),
                                          chainPatch ("poly", groups[0]) };
        std::atomic<bool> running { true };
        std::thread audio ([&] { result = run (600, 60, &running); });
        if (c.format == Format::vst3)
        {
            std::thread restorer ([&]
            {
                for (int i = 0; i < 30 && running.load(); ++i)
                    restore (patches[i % patches.size()]);
            });
            while (running.load())
                drainMessageQueue();
            restorer.join();
        }
        else
        {
            // JUCE's LV2 host restores on the message thread only, concurrently with the blocks.
            for (int i = 0; i < 30 && running.load(); ++i)
            {
                restore (patches[i % patches.size()]);
                drainMessageQueue();
            }
            while (running.load())
                drainMessageQueue();
        }
        audio.join();
        drainMessageQueue();
    }

    EXPECT_EQ (result.heapCalls, 0u);
    EXPECT_EQ (result.badSamples, 0u);
    if (c.mustSound)
        EXPECT_GT (result.inRangePeak, 1.0e-3f);
}

INSTANTIATE_TEST_SUITE_P (Bundles, WrapperHeap, ::testing::ValuesIn (wrapperCases()),
                          [] (const auto& info)
                          {
                              return std::string (info.param.format == Format::vst3 ? "Vst3_" : "Lv2_") + info.param.name;
                          });

} // namespace
} // namespace pelun::sulvo::test
