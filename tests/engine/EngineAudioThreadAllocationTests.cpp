// The engine's host block takes and frees no heap memory on the audio thread: at any block
// length, longer than prepared, across patch syncs made while it renders, and under dense MIDI.
#include "catalogue/ModuleCatalogue.h"
#include "EngineFixtures.h"
#include "support/PatchFixtures.h"
#include "support/AllocationHook.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace pelun::sulvo::test
{
namespace
{

// Renders host blocks inside a scope marked as the audio thread and expects the heap counter to
// stay at zero. The first suite varies layout, block length and host transport on an engine that
// gets no patch; the second renders random lengths while another thread keeps swapping patches.
// Both reserve their own buffers first, reset the counter, render inside the scope, and read the
// counter only after the scope has closed. Anything the test itself allocates inside the scope
// would count as well.
struct AllocationCase { bool effect; int channels; int numSamples; bool hostPlaying; };

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// its type. It makes a failing case read as "effect, 2 channels, 512 samples, host playing"
// instead of raw bytes.
void PrintTo (const AllocationCase& c, std::ostream* os)
{
    *os << (c.effect ? "effect, " : "instrument, ") << c.channels << " channels, " << c.numSamples << " samples"
        << (c.hostPlaying ? ", host playing" : "");
}

class EngineAudioThread : public ::testing::TestWithParam<AllocationCase> {};

TEST_P (EngineAudioThread, ProcessesBlocksWithoutTouchingTheHeap)
{
    // Without the hook nothing is counted and the final check would pass whatever the engine did,
    // so the test is skipped instead.
    if (! allocationHookActive())
        GTEST_SKIP() << "the sanitizer owns operator new in this build";

    const auto [effect, channels, numSamples, hostPlaying] = GetParam();
    SulvoEngine engine (true, effect, builtinModuleTypes());
    // The prepared length stays at 512 for each case. The 3000-sample one is 5 × 512 + 440, so it
    // takes at least six pieces.
    engine.prepareForHost (48000.0, 512);
    engine.setPlaying (true);

    StubHostPlayHead host;
    if (hostPlaying)
        host.play (2.0, 96000, 126.0);
    else
        host.stop();

    // Filled once and not again between blocks, so what the engine leaves in it is the input of
    // the next block.
    auto buffer = filledBuffer (channels, numSamples, 0.25f);
    juce::MidiBuffer midi;
    // Reserved ahead of the counted scope, since clear keeps the storage and the events added
    // there must not make the buffer grow.
    midi.ensureSize (1024);
    const auto fillMidi = [&]
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (2, 74, 30), numSamples / 2);
        // The last valid frame of the block. With 512 samples the three events sit at 0, 256 and
        // 511, so both edges and the middle are covered.
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), numSamples - 1);
    };

    resetAudioThreadHeapEvents();
    {
        const ScopedAudioThread audioThread;
        for (int block = 0; block < 8; ++block)
        {
            fillMidi();
            engine.processHostBlock (buffer, midi, &host);
            // Kept inside the scope so that the clock's own work is counted along with the
            // block's.
            SulvoEngineProbe (engine).transportClock (numSamples, 48000.0);
        }
    }
    EXPECT_EQ (audioThreadHeapEvents(), 0u);
}

INSTANTIATE_TEST_SUITE_P (Shapes, EngineAudioThread, ::testing::Values (
    AllocationCase { false, 2, 512, false },
    AllocationCase { true, 2, 512, true },
    AllocationCase { true, 1, 256, false },
    AllocationCase { false, 4, 128, true },
    AllocationCase { true, 2, 64, false },
    AllocationCase { false, 2, 3000, true },    // longer than prepared: in pieces
    AllocationCase { true, 1, 1500, false }));

//==============================================================================================
/** Patches the audio thread goes through while it renders: sources, effects and masters coming
    and going, so nodes are built, kept, replaced and dropped. */
std::vector<std::pair<std::vector<ModuleDesc>, std::vector<CableDesc>>> patchesInTurn()
{
    // Ids recur on purpose: "p" and "m" carry over from the first patch to the second while "f"
    // joins them, the third shares no id with either, and the fourth brings "f" and "m" back. The
    // empty last patch drops all modules before the next round starts again from the first.
    return {
        { modules ({ mod ("p", "poly"), mod ("m", "master") }), { audio ("p", "m") } },
        { modules ({ mod ("p", "poly"), mod ("f", "fx"), mod ("m", "master") }), { audio ("p", "f"), audio ("f", "m") } },
        { modules ({ mod ("k", "fmsynth"), mod ("s", "pluck") }), {} },
        { modules ({ mod ("a", "audioin"), mod ("f", "fx"), mod ("m", "master") }), { audio ("a", "f"), audio ("f", "m") } },
        { modules ({ mod ("i", "midiin").knob ("release", 0.5f), mod ("j", "midiin").knob ("spread", 1.0f), mod ("p", "poly") }),
          { notes ("i", "p"), notes ("j", "p") } },
        { {}, {} },
    };
}

struct RandomBlocksCase { int prepared; bool effect; };

void PrintTo (const RandomBlocksCase& c, std::ostream* os)
{
    *os << (c.effect ? "effect" : "instrument") << ", prepared " << c.prepared;
}

class EngineRandomBlocks : public ::testing::TestWithParam<RandomBlocksCase> {};

TEST_P (EngineRandomBlocks, TouchNoHeapWhilePatchesChangeAndMidiIsDense)
{
    if (! allocationHookActive())
        GTEST_SKIP() << "the sanitizer owns operator new in this build";

    const auto [prepared, effect] = GetParam();
    SulvoEngine engine (true, effect, builtinModuleTypes());
    engine.prepareForHost (48000.0, prepared);
    engine.setPlaying (true);
    const auto patches = patchesInTurn();
    engine.syncModulesAndCables (patches[0].first, patches[0].second, false);

    constexpr int longest = 4096;
    juce::AudioBuffer<float> buffer (2, longest);
    juce::MidiBuffer midi;
    // The longest block, 4096 frames, gets 820 events of three bytes each, well within this
    // reserve, so filling the buffer does not allocate on the counted thread.
    midi.ensureSize (64 * 1024);
    // A fixed seed per prepared length keeps a failing run's block lengths repeatable; the two
    // cases prepared at 512 share one sequence.
    std::mt19937 random (1234u + (unsigned) prepared);
    std::uniform_int_distribution<int> length (1, longest);

    // Syncs run on their own thread, as the page's do, while the audio thread renders; each waits
    // for a block in between so that every patch is rendered.
    std::atomic<int> blocksRendered { 0 };
    std::atomic<bool> syncing { true };
    // This thread is not marked as the audio thread, so the heap use of building patches stays out
    // of the count. It captures locals by reference and therefore has to be joined before they go
    // out of scope.
    std::thread page ([&]
    {
        for (int round = 0; round < 3; ++round)
            for (const auto& [patchModules, patchCables] : patches)
            {
                const auto seen = blocksRendered.load();
                // Six patches over three rounds make eighteen syncs, with the last argument true
                // in the middle round only.
                engine.syncModulesAndCables (patchModules, patchCables, round == 1);
                while (blocksRendered.load() < seen + 2)
                    std::this_thread::yield();
            }
        syncing = false;
    });

    resetAudioThreadHeapEvents();
    {
        const ScopedAudioThread audioThread;
        // Rendering must go on for as long as syncs run: the page thread waits for the block count
        // to rise, and leaving at 200 blocks regardless would keep it spinning and the join would
        // never return. The minimum of 200 adds blocks when the syncs finish early.
        while (syncing.load() || blocksRendered.load() < 200)
        {
            const auto frames = length (random);
            // Wraps the storage allocated above instead of owning any, so a new length for each
            // block costs no heap.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, frames);
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.1f, frames);

            // A note or controller at every fifth frame: chords, releases and sweeps at once.
            midi.clear();
            for (int at = 0; at < frames; at += 5)
            {
                const auto note = 36 + (at / 5) % 48;
                midi.addEvent ((at / 5) % 3 == 2 ? juce::MidiMessage::noteOff (1, note)
                                                 : juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), at);
            }
            engine.processHostBlock (block, midi, nullptr);
            ++blocksRendered;
        }
    }
    page.join();
    EXPECT_EQ (audioThreadHeapEvents(), 0u);
}

INSTANTIATE_TEST_SUITE_P (Prepared, EngineRandomBlocks, ::testing::Values (
    RandomBlocksCase { 512, false }, RandomBlocksCase { 4096, false }, RandomBlocksCase { 512, true }));

} // namespace
} // namespace pelun::sulvo::test
