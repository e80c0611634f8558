// The example patches rendered in process, their voices seeded from each patch's own seed: the same
// patch renders the same bits twice, and a refactoring of the nodes must not change a single sample
// of what they play.
#include "catalogue/ModuleCatalogue.h"
#include "io/JsonInput.h"
#include "patch/PatchDecoding.h"
#include "engine/SulvoEngine.h"
#include "modules/drums/AnalogDrumsNode.h"
#include "modules/poly/PolyAnalogNode.h"
#include "support/NoteBalance.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>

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
    std::vector<float> left;        // the whole render, for measurements
    std::vector<NoteEvent> midiOut; // the plug-in's MIDI output
};

ExampleRender renderExample (const juce::String& name, const ModuleTypeTable& types = builtinModuleTypes())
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
    if (patch.hasProperty ("bpm"))
        engine.setBpm ((double) patch["bpm"]);
    if (const auto& spatial = patch["spatial"]; spatial.getDynamicObject() != nullptr)
    {
        engine.getContext().spatialEnabled.store ((bool) spatial["enabled"]);
        engine.getContext().spatialIntensity.store ((float) (double) spatial["intensity"]);
    }
    engine.syncModulesAndCables (parseModules (patch["modules"]), parseCables (patch["cables"]), true, seed);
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
        appendNoteEvents (result.midiOut, midi, (std::int64_t) b * kBlock);
        result.left.insert (result.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + kBlock);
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
    ExampleCase { "deck-stems-mixer", true, 0x97b2b00f5f71e645ULL },
    ExampleCase { "deck-grain-harmony", true, 0xd47cd1a4629ef439ULL },
    ExampleCase { "drums-pattern", true, 0xa7c715d95bd01369ULL },
    // The filter's drive runs through the series tanh: at most 2.1e-7 from the former render
    // (0xb7ad41ded7c43a89), its difference 133 dB below the render's level. The echo's wobble
    // runs through the series sine: at most 8.4e-7 from the render after that (0xf10e488798b4ad89),
    // its difference 127 dB below the render's level.
    ExampleCase { "fx-filter-echo", true, 0x8aa09b69f51cd307ULL },
    ExampleCase { "harmony-poly-progression", true, 0x8a267d4e617bb7eaULL },
    ExampleCase { "instrument-sequenced-poly", true, 0x4a75467dc4ff5c50ULL },
    ExampleCase { "poly-keys", true, 0xe04b12d12f295353ULL },
    ExampleCase { "script-fx-on-poly", true, 0x8244c2e301045464ULL },
    ExampleCase { "script-synth-sequenced", true, 0xb371a43e3ed75a01ULL }),
    [] (const auto& info) { return juce::String (info.param.name).removeCharacters ("-").toStdString(); });

// The harmony example: its slots as the state document gives them.
struct ExampleSlot
{
    std::int64_t start, end;      // samples
    std::set<int> pitchClasses;   // of the voiced notes
};

std::vector<ExampleSlot> harmonySlots (const juce::var& patch)
{
    const double samplesPerBeat = kRate * 60.0 / (double) patch["bpm"];
    std::vector<ExampleSlot> slots;
    for (const auto& chord : *patch["harmonyState"]["chords"].getArray())
    {
        ExampleSlot slot { (std::int64_t) std::llround ((double) chord["startBeat"] * samplesPerBeat),
                           (std::int64_t) std::llround (((double) chord["startBeat"] + (double) chord["durationBeats"]) * samplesPerBeat), {} };
        for (const auto& voiced : *chord["voiced"].getArray())
            slot.pitchClasses.insert ((int) voiced["n"] % 12);
        slots.push_back (slot);
    }
    return slots;
}

// Energy of the samples at one frequency (Goertzel).
double energyAt (const float* samples, int n, double hz)
{
    const double k = 2.0 * std::cos (2.0 * juce::MathConstants<double>::pi * hz / kRate);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double s0 = samples[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The pitch classes that hold the most energy over MIDI notes 36..95, strongest first.
std::vector<int> strongestPitchClasses (const float* samples, int n, int count)
{
    std::array<double, 12> chroma {};
    for (int note = 36; note < 96; ++note)
        chroma[(std::size_t) (note % 12)] += energyAt (samples, n, 440.0 * std::pow (2.0, (note - 69) / 12.0));
    std::vector<int> order (12);
    for (int pc = 0; pc < 12; ++pc)
        order[(std::size_t) pc] = pc;
    std::sort (order.begin(), order.end(), [&] (int a, int b) { return chroma[(std::size_t) a] > chroma[(std::size_t) b]; });
    order.resize ((std::size_t) count);
    return order;
}

TEST (ExampleRender, TheHarmonyExamplesChordsChangeAtItsSlotsAndItsMidiOutputCarriesThem)
{
    const auto patch = parseUntrustedJson (examplesFolder().getChildFile ("harmony-poly-progression.json").loadFileAsString());
    ASSERT_TRUE (patch.ok);
    const auto slots = harmonySlots (patch.value);
    ASSERT_EQ (slots.size(), 4u);
    ASSERT_EQ (slots.back().end, (std::int64_t) kBlock * kBlocks);   // the render is one loop
    const auto render = renderExample ("harmony-poly-progression");

    for (std::size_t i = 0; i < slots.size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto& slot = slots[i];
        // The MIDI output strikes the slot's chord at its start (a beat position summed block by
        // block may land a sample early) and nothing outside the chord while it lasts.
        constexpr std::int64_t early = 2;
        std::set<int> struck;
        std::int64_t first = -1;
        for (const auto& e : render.midiOut)
            if (e.on && e.sample >= slot.start - early && e.sample < slot.end - early)
            {
                EXPECT_EQ (e.channel, 1);
                struck.insert (e.note % 12);
                first = first < 0 ? e.sample : first;
            }
        EXPECT_EQ (struck, slot.pitchClasses);
        EXPECT_GE (first, slot.start - early);
        EXPECT_LE (first, slot.start);

        // What the poly plays there: its three strongest pitch classes are the slot's chord tones.
        const auto from = slot.start + (std::int64_t) (0.2 * kRate);
        const auto strongest = strongestPitchClasses (render.left.data() + from, (int) (slot.end - from), 3);
        for (const int pc : strongest)
            EXPECT_TRUE (slot.pitchClasses.count (pc) != 0) << "pitch class " << pc;
    }
}

// Factories are plain function pointers, so each fixed seed is a template argument.
template <typename Node, std::uint64_t seed>
std::unique_ptr<juce::AudioProcessor> makeWithFixedSeed (const NodeBuildContext& b)
{
    return std::make_unique<Node> (b.context, seed);
}

TEST (ExampleRender, WithTheirFormerFixedVoiceSeedsRenderAsBefore)
{
    const auto poly11 = builtinModuleTypes().withFactory ("poly", &makeWithFixedSeed<PolyAnalogNode, 11>);
    const auto drums13 = builtinModuleTypes().withFactory ("drums", &makeWithFixedSeed<AnalogDrumsNode, 13>);
    EXPECT_EQ (renderExample ("poly-keys", poly11).hash, 0x5e4b7dd5038fe902ULL);
    EXPECT_EQ (renderExample ("instrument-sequenced-poly", poly11).hash, 0x3da6ed988cba466cULL);
    EXPECT_EQ (renderExample ("drums-pattern", drums13).hash, 0xb087e1e3f27b329fULL);
}

} // namespace
} // namespace pelun::sulvo::test
