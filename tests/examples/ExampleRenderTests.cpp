// The example patches rendered in process, their voices seeded from each patch's own seed: the same
// patch renders the same bits twice, and a refactoring of the nodes must not change a single sample
// of what they play.
#include "engine/JsonInput.h"
#include "engine/PatchDecoding.h"
#include "engine/SulvoEngine.h"
#include "modules/drums/AnalogDrumsNode.h"
#include "modules/poly/PolyAnalogNode.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace pelun::sulvo::test
{
namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kBlocks = 375;   // 4 seconds

juce::File examplesFolder()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("SULVO_SOURCE_DIR", ".")).getChildFile ("examples");
}

/** FNV-1a over the bits of every sample, left then right per block. */
struct RenderHash
{
    std::uint64_t value = 0xcbf29ce484222325ULL;
    void add (const float* samples, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, samples + i, sizeof bits);
            for (int b = 0; b < 4; ++b)
            {
                value ^= (bits >> (8 * b)) & 0xffu;
                value *= 0x100000001b3ULL;
            }
        }
    }
};

struct ExampleRender
{
    std::uint64_t hash = 0;
    float peak = 0.0f;
};

ExampleRender renderExample (const juce::String& name, const ModuleTypeTable& types = ModuleTypeTable::builtin())
{
    const auto folder = examplesFolder();
    const auto parsed = parseUntrustedJson (folder.getChildFile (name + ".json").loadFileAsString());
    if (! parsed.ok)
        throw std::runtime_error ("example does not parse");
    const auto& patch = parsed.value;

    SulvoEngine engine (true, name.startsWith ("fx-"), types);
    engine.prepareForHost (kRate, kBlock);
    const auto seed = parsePatchSeed (patch);
    if (seed == 0)
        throw std::runtime_error ("example has no seed: its voices would not repeat");
    engine.setPatchSeed (seed);
    if (patch.hasProperty ("bpm"))
        engine.setBpm ((double) patch["bpm"]);
    if (const auto& spatial = patch["spatial"]; spatial.getDynamicObject() != nullptr)
    {
        engine.getContext().spatialEnabled.store ((bool) spatial["enabled"]);
        engine.getContext().spatialIntensity.store ((float) (double) spatial["intensity"]);
    }
    engine.syncModulesAndCables (parseModules (patch["modules"]), parseCables (patch["cables"]), true);
    // As the host-state restore does: a patch's progression decides the chord its modules follow.
    if (patch.hasProperty ("harmonyState"))
        engine.harmonyRestoreState (patch["harmonyState"]);
    engine.setPlaying (true);

    juce::AudioBuffer<float> input (2, kBlock * kBlocks);
    input.clear();
    if (name.startsWith ("fx-"))
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (folder.getChildFile ("fx-input.wav").createInputStream().release(), true));
        if (reader == nullptr)
            throw std::runtime_error ("fx-input.wav does not read");
        reader->read (&input, 0, (int) std::min<juce::int64> (reader->lengthInSamples, input.getNumSamples()), 0, true, true);
    }

    juce::MidiMessageSequence notes;
    if (const auto midiFile = folder.getChildFile (name + ".mid"); midiFile.existsAsFile())
    {
        juce::MidiFile file;
        juce::FileInputStream stream (midiFile);
        if (! file.readFrom (stream))
            throw std::runtime_error ("MIDI file does not read");
        file.convertTimestampTicksToSeconds();
        for (int t = 0; t < file.getNumTracks(); ++t)
            notes.addSequence (*file.getTrack (t), 0.0);
        notes.updateMatchedPairs();
    }

    ExampleRender result;
    RenderHash hash;
    juce::AudioBuffer<float> buffer (2, kBlock);
    int nextNote = 0;
    for (int b = 0; b < kBlocks; ++b)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input, c, b * kBlock, kBlock);
        juce::MidiBuffer midi;
        const auto blockEnd = (double) (b + 1) * kBlock / kRate;
        for (; nextNote < notes.getNumEvents() && notes.getEventPointer (nextNote)->message.getTimeStamp() < blockEnd; ++nextNote)
        {
            const auto& m = notes.getEventPointer (nextNote)->message;
            if (m.isNoteOnOrOff())
                midi.addEvent (m, std::clamp ((int) (m.getTimeStamp() * kRate) - b * kBlock, 0, kBlock - 1));
        }
        engine.processHostBlock (buffer, midi, nullptr);
        hash.add (buffer.getReadPointer (0), kBlock);
        hash.add (buffer.getReadPointer (1), kBlock);
        result.peak = std::max (result.peak, buffer.getMagnitude (0, kBlock));
    }
    result.hash = hash.value;
    return result;
}

struct ExampleCase
{
    const char* name;
    bool sounds;               // false while the patch's note source has no node yet
    std::uint64_t hash;        // of the render as the nodes made it when these hashes were taken
};

void PrintTo (const ExampleCase& c, std::ostream* os) { *os << c.name; }

class ExampleRenders : public ::testing::TestWithParam<ExampleCase> {};

TEST_P (ExampleRenders, RenderTheSameBitsTwiceAndAsBefore)
{
    const auto& [name, sounds, expected] = GetParam();
    const auto first = renderExample (name);
    const auto second = renderExample (name);
    EXPECT_EQ (first.peak > 0.0f, sounds) << name;
    EXPECT_EQ (first.hash, second.hash) << name;
    EXPECT_EQ (first.hash, expected) << name << " renders 0x" << std::hex << first.hash;
}

// These hashes were taken when each voice type was seeded with a fixed number whatever the patch
// said; the patches now give their own seeds, and the table below keeps those former renders pinned.
INSTANTIATE_TEST_SUITE_P (Examples, ExampleRenders, ::testing::Values (
    ExampleCase { "drums-pattern", true, 0xa7c715d95bd01369ULL },
    // The filter's drive runs through the series tanh: at most 2.1e-7 from the former render
    // (0xb7ad41ded7c43a89), its difference 133 dB below the render's level.
    ExampleCase { "fx-filter-echo", true, 0xf10e488798b4ad89ULL },
    ExampleCase { "instrument-sequenced-poly", true, 0x506d4e25e8c1ef2eULL },
    ExampleCase { "poly-keys", true, 0xa0f7d8891b14f949ULL },
    ExampleCase { "script-fx-on-poly", true, 0xe5168ab53f08317bULL },
    ExampleCase { "script-synth-sequenced", true, 0xb371a43e3ed75a01ULL }),
    [] (const auto& info) { return juce::String (info.param.name).removeCharacters ("-").toStdString(); });

// Factories are plain function pointers, so each fixed seed is a template argument.
template <typename Node, std::uint64_t seed>
std::unique_ptr<juce::AudioProcessor> makeWithFixedSeed (const NodeBuildContext& b)
{
    return std::make_unique<Node> (b.context, seed);
}

TEST (ExampleRender, WithTheirFormerFixedVoiceSeedsRenderAsBefore)
{
    const auto poly11 = ModuleTypeTable::builtin().withFactory ("poly", &makeWithFixedSeed<PolyAnalogNode, 11>);
    const auto drums13 = ModuleTypeTable::builtin().withFactory ("drums", &makeWithFixedSeed<AnalogDrumsNode, 13>);
    EXPECT_EQ (renderExample ("poly-keys", poly11).hash, 0x092474a4b9e2d97bULL);
    EXPECT_EQ (renderExample ("instrument-sequenced-poly", poly11).hash, 0x49b3ac21e26101f0ULL);
    EXPECT_EQ (renderExample ("drums-pattern", drums13).hash, 0xb087e1e3f27b329fULL);
}

} // namespace
} // namespace pelun::sulvo::test
