// Both builds through the VST3 boundary, loaded as a host loads them, checked the way plug-in
// validators check: buses, parameters, state, rendering at many rates and block sizes, and calls
// from several threads at once. Every patch in examples/ is rendered, so modules are covered as
// they arrive; the examples that come with a MIDI file (NAME.json + NAME.mid) play it and must sound.
#include "PluginFixtures.h"
#include "plugin/HostStateBlob.h"
#include "plugin/MessageQueueDrain.h"
#include "support/BuildOutputs.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cmath>
#include <thread>

namespace pelun::sulvo::test
{
namespace
{

struct Build { bool effect; };

void PrintTo (const Build& b, std::ostream* os) { *os << (b.effect ? "effect" : "instrument"); }

/** Every sample finite and normal or zero; returns how many were not. */
int badSamples (const juce::AudioBuffer<float>& buffer)
{
    int bad = 0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto kind = std::fpclassify (buffer.getSample (c, i));
            bad += (kind == FP_NAN || kind == FP_INFINITE || kind == FP_SUBNORMAL) ? 1 : 0;
        }
    return bad;
}

juce::File examplesFolder()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("SULVO_SOURCE_DIR", ".")).getChildFile ("examples");
}

juce::StringArray examplePatches()
{
    juce::StringArray patches;
    for (const auto& file : examplesFolder().findChildFiles (juce::File::findFiles, false, "*.json"))
        patches.add (file.loadFileAsString());
    patches.sort (false);
    return patches;
}

/** An example patch with the notes it is played with, timed in seconds. */
struct PlayedExample
{
    juce::String name, patch;
    juce::MidiMessageSequence notes;
};

std::vector<PlayedExample> examplesWithNotes()
{
    std::vector<PlayedExample> played;
    for (const auto& midiFile : examplesFolder().findChildFiles (juce::File::findFiles, false, "*.mid"))
    {
        const auto patchFile = midiFile.withFileExtension ("json");
        juce::FileInputStream in (midiFile);
        juce::MidiFile midi;
        if (! patchFile.existsAsFile() || in.failedToOpen() || ! midi.readFrom (in))
            continue;
        midi.convertTimestampTicksToSeconds();
        PlayedExample example { midiFile.getFileNameWithoutExtension(), patchFile.loadFileAsString(), {} };
        for (int track = 0; track < midi.getNumTracks(); ++track)
            example.notes.addSequence (*midi.getTrack (track), 0.0);
        example.notes.updateMatchedPairs();
        played.push_back (std::move (example));
    }
    return played;
}

class Vst3Conformance : public ::testing::TestWithParam<Build>
{
protected:
    void SetUp() override
    {
        if (! builtVst3Bundle (GetParam().effect).isDirectory())
            GTEST_SKIP() << "the plug-ins are not built";
        const auto found = builtVst3Description (format, GetParam().effect);
        ASSERT_NE (found, nullptr) << "the bundle must hold exactly one plug-in";
        description = *found;
    }

    std::unique_ptr<juce::AudioPluginInstance> load (double rate = 48000.0, int block = 512)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (description, rate, block, error);
        EXPECT_NE (instance, nullptr) << error;
        if (instance != nullptr)
        {
            juce::AudioProcessor::BusesLayout stereo;
            stereo.inputBuses.add (juce::AudioChannelSet::stereo());
            stereo.outputBuses.add (juce::AudioChannelSet::stereo());
            instance->enableAllBuses();
            EXPECT_TRUE (instance->setBusesLayout (stereo));
        }
        return instance;
    }

    void restorePatch (juce::AudioPluginInstance& instance, const juce::String& patchJson)
    {
        const auto state = asVst3HostState (hostStateForPatch (patchJson));
        instance.setStateInformation (state.getData(), (int) state.getSize());
    }

    /** Renders blocks of one size with a test input and a few notes; returns the bad samples. */
    int render (juce::AudioPluginInstance& instance, int blockSize, int blocks)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        int bad = 0;
        for (int block = 0; block < blocks; ++block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, 0.5f * (float) std::sin (0.05 * (block * blockSize + i) + c));
            midi.clear();
            if (block % 8 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 48 + block % 24, (juce::uint8) 100), 0);
            if (block % 8 == 4)
                midi.addEvent (juce::MidiMessage::allNotesOff (1), blockSize - 1);
            instance.processBlock (buffer, midi);
            bad += badSamples (buffer);
        }
        return bad;
    }

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
};

TEST_P (Vst3Conformance, ReportsItsNameBusesAndParameters)
{
    const auto effect = GetParam().effect;
    EXPECT_EQ (description.name, effect ? "Sulvo FX" : "Sulvo");
    EXPECT_EQ (description.isInstrument, ! effect);
    EXPECT_EQ (description.manufacturerName, "Pelun Audio");

    const auto instance = load();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), effect ? "Sulvo FX" : "Sulvo");
    ASSERT_EQ (instance->getBusCount (true), 1);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Audio In");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Main Out");
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_NEAR (instance->getTailLengthSeconds(), 4.0, 1e-9);

    // Ours come first, in order; after them come the VST3 wrapper's own bypass and MIDI controllers.
    const std::array<std::pair<const char*, float>, 4> expected {{
        { "Scene Morph X", 0.5f }, { "Scene Morph Y", 0.5f }, { "Spatial Intensity", 0.72f }, { "Master Volume", 0.8f } }};
    const auto& parameters = instance->getParameters();
    ASSERT_GE (parameters.size(), 4);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (parameters[i]->getName (64), expected[(std::size_t) i].first);
        EXPECT_NEAR (parameters[i]->getDefaultValue(), expected[(std::size_t) i].second, 1e-6);
        EXPECT_NEAR (parameters[i]->getValue(), expected[(std::size_t) i].second, 1e-6);
    }
    for (int i = 4; i < parameters.size(); ++i)
    {
        const auto name = parameters[i]->getName (64);
        EXPECT_TRUE (name.containsIgnoreCase ("bypass") || name.startsWith ("MIDI CC ")) << name;
    }
}

/** A four-character code as one word, first character highest. */
constexpr juce::uint32 fourCharCode (const char (&code)[5])
{
    return ((juce::uint32) (unsigned char) code[0] << 24) | ((juce::uint32) (unsigned char) code[1] << 16)
         | ((juce::uint32) (unsigned char) code[2] << 8) | (juce::uint32) (unsigned char) code[3];
}

TEST_P (Vst3Conformance, ItsClassIdCarriesTheProductsManufacturerAndPluginCodes)
{
    // JUCE's VST3 wrapper names the component class by two fixed words and the two codes; its
    // hosting hashes those four words, in order, into the description's unique id.
    const std::array<juce::uint32, 4> classId { 0xABCDEF01u, 0x9182FAEBu, fourCharCode ("Plnq"),
                                                fourCharCode (GetParam().effect ? "SlvF" : "Slvi") };
    juce::uint32 hash = 0;
    for (const auto word : classId)
        hash = hash * 31u + word;
    EXPECT_EQ (description.uniqueId, (int) hash);
}

TEST_P (Vst3Conformance, StateRoundTripsByteForByte)
{
    for (const auto& patch : examplePatches())
    {
        auto first = load();
        ASSERT_NE (first, nullptr);
        restorePatch (*first, patch);
        first->getParameters()[1]->setValue (0.25f);

        juce::MemoryBlock saved;
        first->getStateInformation (saved);

        auto second = load();
        ASSERT_NE (second, nullptr);
        second->setStateInformation (saved.getData(), (int) saved.getSize());
        juce::MemoryBlock again;
        second->getStateInformation (again);

        EXPECT_TRUE (again == saved);
        EXPECT_NEAR (second->getParameters()[1]->getValue(), 0.25f, 1e-6);
    }
}

TEST_P (Vst3Conformance, RendersFiniteAudioAtEveryRateAndBlockSize)
{
    const auto patches = examplePatches();
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // VST3 forbids blocks longer than prepared (JUCE's wrapper would overrun its scratch buffers),
        // so the longest block is announced; the processor's own tests cover longer ones.
        auto instance = load (rate, 4096);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (rate, 4096);

        for (int p = 0; p <= patches.size(); ++p)
        {
            restorePatch (*instance, p < patches.size() ? patches[p] : juce::String ("{\"modules\":[],\"cables\":[]}"));
            for (const int blockSize : { 1, 2, 7, 64, 441, 512, 1000, 4096 })
                EXPECT_EQ (render (*instance, blockSize, std::max (3, 2048 / blockSize)), 0) << rate << " Hz, " << blockSize;
        }
        instance->releaseResources();
    }
}

TEST_P (Vst3Conformance, PreparesTwiceWithoutRelease)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (44100.0, 256);
    EXPECT_EQ (render (*instance, 256, 8), 0);
    instance->prepareToPlay (96000.0, 1024);
    EXPECT_EQ (render (*instance, 1024, 8), 0);
    instance->releaseResources();
}

TEST_P (Vst3Conformance, RestoresStateFromAnotherThreadWhileRendering)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 256);
    const auto patches = examplePatches();

    std::atomic<int> running { 2 };
    std::atomic<int> bad { 0 };
    std::thread audio ([&]
    {
        bad += render (*instance, 256, 400);
        --running;
    });
    std::thread restorer ([&]
    {
        for (int i = 0; i < 40; ++i)
            restorePatch (*instance, patches.isEmpty() ? juce::String ("{}") : patches[i % patches.size()]);
        --running;
    });

    // JUCE's host takes the message manager lock for state calls: keep the message thread serving.
    while (running.load() > 0)
        drainMessageQueue();
    audio.join();
    restorer.join();
    EXPECT_EQ (bad.load(), 0);
}

TEST_P (Vst3Conformance, TakesParameterChangesFromTwoThreadsAtOnce)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 128);
    const auto& parameters = instance->getParameters();

    std::atomic<int> bad { 0 };
    std::thread audio ([&] { bad += render (*instance, 128, 300); });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back ([&, w]
        {
            for (int i = 0; i < 2000; ++i)
                parameters[(w * 2 + i) % 4]->setValueNotifyingHost ((float) ((i * 37 + w * 11) % 1000) / 999.0f);
        });
    for (auto& writer : writers)
        writer.join();
    audio.join();

    EXPECT_EQ (bad.load(), 0);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_GE (parameters[i]->getValue(), 0.0f);
        EXPECT_LE (parameters[i]->getValue(), 1.0f);
    }
}

TEST_P (Vst3Conformance, ExamplesWithMidiFilesSoundWhileTheirNotesPlay)
{
    const auto examples = examplesWithNotes();
    ASSERT_FALSE (examples.empty()) << "no NAME.json + NAME.mid pair in examples/";

    for (const double rate : { 44100.0, 96000.0 })
        for (const auto& example : examples)
            for (const int blockSize : { 7, 512, 4096 })
            {
                // A fresh instance each time, so no voice rings on from the previous render; offline,
                // as a bounce, so the restored patch's graph is built before the first block.
                auto instance = load (rate, 4096);
                ASSERT_NE (instance, nullptr);
                instance->setNonRealtime (true);
                instance->prepareToPlay (rate, 4096);
                restorePatch (*instance, example.patch);
                drainMessageQueue();   // as a host's message loop would, before the bounce starts

                // The first 1.5 s of the notes, each at its own sample within its block.
                const auto frames = (int) (1.5 * rate);
                juce::AudioBuffer<float> buffer (2, blockSize);
                juce::MidiBuffer midi;
                int bad = 0, next = 0;
                std::array<float, 2> peak {};
                for (int start = 0; start < frames; start += blockSize)
                {
                    buffer.clear();
                    midi.clear();
                    for (; next < example.notes.getNumEvents(); ++next)
                    {
                        const auto& message = example.notes.getEventPointer (next)->message;
                        const auto at = (int) std::llround (message.getTimeStamp() * rate);
                        if (at >= start + blockSize)
                            break;
                        if (! message.isMetaEvent())
                            midi.addEvent (message, std::max (0, at - start));
                    }
                    instance->processBlock (buffer, midi);
                    bad += badSamples (buffer);
                    for (int c = 0; c < 2; ++c)
                        peak[(std::size_t) c] = std::max (peak[(std::size_t) c], buffer.getMagnitude (c, 0, blockSize));
                }

                const auto where = example.name + " at " + juce::String (rate) + " Hz, block " + juce::String (blockSize);
                EXPECT_EQ (bad, 0) << where;
                // A chord at mid velocity through a unity-ish chain: far above -40 dBFS on both sides.
                EXPECT_GT (peak[0], 0.01f) << where;
                EXPECT_GT (peak[1], 0.01f) << where;
                instance->releaseResources();
            }
}

INSTANTIATE_TEST_SUITE_P (Builds, Vst3Conformance, ::testing::Values (Build { false }, Build { true }));

} // namespace
} // namespace pelun::sulvo::test
