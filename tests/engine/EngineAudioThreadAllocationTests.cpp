// The engine's host block takes and frees no heap memory on the audio thread.
#include "EngineFixtures.h"
#include "support/AllocationHook.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{

struct AllocationCase { bool effect; int channels; int numSamples; bool hostPlaying; };

void PrintTo (const AllocationCase& c, std::ostream* os)
{
    *os << (c.effect ? "effect, " : "instrument, ") << c.channels << " channels, " << c.numSamples << " samples"
        << (c.hostPlaying ? ", host playing" : "");
}

class EngineAudioThread : public ::testing::TestWithParam<AllocationCase> {};

TEST_P (EngineAudioThread, ProcessesBlocksWithoutTouchingTheHeap)
{
    if (! allocationHookActive())
        GTEST_SKIP() << "the sanitizer owns operator new in this build";

    const auto [effect, channels, numSamples, hostPlaying] = GetParam();
    SulvoEngine engine (true, effect);
    engine.prepareForHost (48000.0, 512);
    engine.setPlaying (true);

    StubHostPlayHead host;
    if (hostPlaying)
        host.play (2.0, 96000, 126.0);
    else
        host.stop();

    auto buffer = filledBuffer (channels, numSamples, 0.25f);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    const auto fillMidi = [&]
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (2, 74, 30), numSamples / 2);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), numSamples - 1);
    };

    // JUCE's graph resizes its output scratch whenever the block length changes (so also for the
    // pieces of a block longer than prepared): warm it up at this length.
    fillMidi();
    engine.processHostBlock (buffer, midi, &host);

    resetAudioThreadHeapEvents();
    {
        const ScopedAudioThread audioThread;
        for (int block = 0; block < 8; ++block)
        {
            fillMidi();
            engine.processHostBlock (buffer, midi, &host);
            engine.transportClock (numSamples, 48000.0);
        }
    }
    EXPECT_EQ (audioThreadHeapEvents(), 0u);
}

INSTANTIATE_TEST_SUITE_P (Shapes, EngineAudioThread, ::testing::Values (
    AllocationCase { false, 2, 512, false },
    AllocationCase { true, 2, 512, true },
    AllocationCase { true, 1, 256, false },
    AllocationCase { false, 4, 128, true },
    AllocationCase { true, 2, 64, false }));

} // namespace
} // namespace pelun::sulvo::test
