// The fixed live MIDI injector in the engine's graph: its blocks run the internal transport.
#include "catalogue/ModuleCatalogue.h"
#include "EngineFixtures.h"
#include "engine/LiveMidiInjectorNode.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{

TEST (EngineLiveInjector, IsAFixedNodeOfTheGraph)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    // An assertion rather than an expectation, because the next line goes through this pointer;
    // the same holds for the cast below.
    ASSERT_NE (SulvoEngineProbe (engine).liveInjectorNode(), nullptr);
    auto* injector = dynamic_cast<LiveMidiInjectorNode*> (SulvoEngineProbe (engine).liveInjectorNode()->getProcessor());
    ASSERT_NE (injector, nullptr);
    EXPECT_EQ (injector->releaseSeconds.load(), 0.0f);
    EXPECT_EQ (injector->spread.load(), 0.0f);
}

TEST (EngineLiveInjector, WithTheHostStoppedThePagesPlayAdvancesTheBlockStartBeatByEachBlock)
{
    // The host is stopped in both modes, so the internal clock has to behave the same whether or
    // not the engine was built as hosted.
    for (const bool hosted : { true, false })
    {
        SCOPED_TRACE (hosted ? "hosted" : "stand-alone");
        SulvoEngine engine (hosted, false, builtinModuleTypes());
        engine.prepareForHost (48000.0, 512);
        engine.setBpm (120.0);
        StubHostPlayHead host;
        host.stop();
        auto& context = engine.getContext();

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        const auto runBlock = [&] (int n)
        {
            // This buffer refers to the channels of the outer one and copies nothing. It allows a
            // different length for each block, as long as n stays within the 512 samples
            // allocated.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
            block.clear();
            midi.clear();
            engine.processHostBlock (block, midi, &host);
        };

        runBlock (512);
        EXPECT_EQ (context.blockStartBeat.load(), 0.0);   // not playing: the clock stands
        runBlock (512);
        EXPECT_EQ (context.blockStartBeat.load(), 0.0);

        engine.setPlaying (true);
        // Uneven sizes show that the clock counts the samples of each block and not a fixed block
        // length. None exceeds the 512 given to prepareForHost.
        const int sizes[] { 512, 256, 100, 512, 37 };
        double expected = 0.0;                            // the play starts from beat 0
        for (const auto n : sizes)
        {
            runBlock (n);
            EXPECT_DOUBLE_EQ (context.blockStartBeat.load(), expected) << "block of " << n;
            // Added after the check, because a block reports the beat at its start. At 120 BPM the
            // first 512 samples are worth 512 / 48000 * 2 = 0.02133 beats, which the second block
            // then reports.
            expected += n / 48000.0 * 120.0 / 60.0;       // the block just run, in beats
        }
        // One more block is needed to see the advance made by the last one, of 37 samples.
        runBlock (512);
        EXPECT_DOUBLE_EQ (context.blockStartBeat.load(), expected);
        EXPECT_TRUE (context.playing.load());
    }
}

} // namespace
} // namespace pelun::sulvo::test
