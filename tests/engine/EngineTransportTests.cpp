// The engine's transport: host tempo and position, the internal clock, epochs and the hand-over of
// restarts from the message thread to the audio thread.
#include "catalogue/ModuleCatalogue.h"
#include "EngineFixtures.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

namespace pelun::sulvo::test
{
namespace
{

// The tempo the host offers, and the one the context holds after the block has started.
struct TempoCase { double hostBpm; double expected; };

// GoogleTest finds this overload by argument-dependent lookup and uses it to name the case in a
// failure, so it must stay in the namespace of TempoCase.
void PrintTo (const TempoCase& c, std::ostream* os) { *os << c.hostBpm << " BPM"; }

class EngineHostTempo : public ::testing::TestWithParam<TempoCase> {};

TEST_P (EngineHostTempo, IsTakenBetween30And300AndStoredWithin45To240)
{
    const auto [hostBpm, expected] = GetParam();
    // A stopped host's tempo counts as much as a playing one's, so each case runs both ways on a
    // fresh engine.
    for (const bool playing : { false, true })
    {
        SulvoEngine engine (true, false, builtinModuleTypes());
        StubHostPlayHead host;
        host.position.setBpm (hostBpm);
        host.position.setIsPlaying (playing);
        SulvoEngineProbe (engine).startTransportBlock (&host);
        EXPECT_EQ (engine.getContext().bpm.load(), expected) << (playing ? "playing" : "stopped");
    }
}

// Two ranges apply in turn. A tempo outside 30 to 300, or one that is not a number, is refused and
// leaves the engine's starting 88. One inside is taken and then limited, so 35 becomes 45 and 280
// becomes 240. The pairs 29.99 and 30, and 300 and 300.5, sit on either side of the outer limits.
INSTANTIATE_TEST_SUITE_P (Tempi, EngineHostTempo, ::testing::Values (
    TempoCase { 20.0, 88.0 }, TempoCase { 29.99, 88.0 }, TempoCase { 30.0, 45.0 }, TempoCase { 35.0, 45.0 },
    TempoCase { 120.0, 120.0 }, TempoCase { 280.0, 240.0 }, TempoCase { 300.0, 240.0 },
    TempoCase { 300.5, 88.0 }, TempoCase { std::nan (""), 88.0 }));

TEST (EngineTransport, HostWithoutPositionChangesNothing)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    StubHostPlayHead host;
    // The values are ones the engine would take from a reporting host, 150 BPM included. They must
    // have no effect once the host stops reporting a position.
    host.play (7.5, 1000, 150.0);
    host.reportsPosition = false;
    SulvoEngineProbe (engine).startTransportBlock (&host);
    EXPECT_FALSE (engine.getContext().playing.load());
    EXPECT_EQ (engine.getContext().bpm.load(), 88.0);
    EXPECT_FALSE (SulvoEngineProbe (engine).isHostTransportPlaying());
}

TEST (EngineTransport, HostTakesOverAndHandsBackKeepingItsPosition)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    auto& context = engine.getContext();
    StubHostPlayHead host;
    host.play (7.5, 12345, 120.0);

    runTransportBlock (engine, 512, 48000.0, &host);
    EXPECT_TRUE (context.playing.load());
    EXPECT_EQ (context.blockStartBeat.load(), 7.5);
    EXPECT_EQ (SulvoEngineProbe (engine).getPlayHead().beatPosition.load(), 7.5);
    EXPECT_EQ (SulvoEngineProbe (engine).getPlayHead().samplePosition.load(), 12345);

    // The clock stands still while the host plays: the next block reads the host's position only.
    host.play (8.0, 36345, 120.0);
    runTransportBlock (engine, 512, 48000.0, &host);
    EXPECT_EQ (context.blockStartBeat.load(), 8.0);
    // The host repeats its position here. Had the internal clock run as well, the beat would have
    // moved by 512 / 48000 * 2 = 0.0213.
    runTransportBlock (engine, 512, 48000.0, &host);
    EXPECT_EQ (context.blockStartBeat.load(), 8.0);

    // On the host's stop the engine keeps the last beat and sample position, where a stop from the
    // page goes back to 0.
    host.stop();
    runTransportBlock (engine, 512, 48000.0, &host);
    EXPECT_FALSE (context.playing.load());
    EXPECT_EQ (context.blockStartBeat.load(), 8.0);
    EXPECT_EQ (SulvoEngineProbe (engine).getPlayHead().samplePosition.load(), 36345);
    EXPECT_EQ (context.transportEpoch.load(), 1);            // the host never changes the epoch

    // Back on the internal transport: the page starts it from beat 0 with a new epoch.
    engine.setPlaying (true);
    // 24000 samples at 48 kHz are half a second, which is one beat at the 120 BPM taken from the
    // host. This block still starts at 0; the beat shows at the start of the next.
    runTransportBlock (engine, 24000, 48000.0, &host);
    EXPECT_EQ (context.blockStartBeat.load(), 0.0);
    EXPECT_EQ (context.transportEpoch.load(), 2);
    runTransportBlock (engine, 512, 48000.0, &host);
    EXPECT_DOUBLE_EQ (context.blockStartBeat.load(), 1.0);   // half a second at 120 BPM
}

TEST (EngineTransport, HostStoppedLeavesThePagesPlayingFlagAlone)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    StubHostPlayHead host;
    host.stop();
    engine.setPlaying (true);
    runTransportBlock (engine, 512, 48000.0, &host);
    // The second block is the one that can show progress, because the first starts at beat 0.
    runTransportBlock (engine, 512, 48000.0, &host);
    EXPECT_TRUE (engine.getContext().playing.load());
    EXPECT_GT (engine.getContext().blockStartBeat.load(), 0.0);
}

// What the host reports, then what the play head must hold. With hasSamples false the host gives
// no sample time at all, and the samples value is not used.
struct HostPositionCase { double ppq; juce::int64 samples; bool hasSamples; double expectedBeat; juce::int64 expectedSamples; };

void PrintTo (const HostPositionCase& c, std::ostream* os)
{
    *os << "beat " << c.ppq << ", " << (c.hasSamples ? std::to_string (c.samples) : "no") << " samples";
}

class EngineHostPosition : public ::testing::TestWithParam<HostPositionCase> {};

TEST_P (EngineHostPosition, ReadsAsZeroWhenNegativeMissingOrNotFinite)
{
    const auto c = GetParam();
    SulvoEngine engine (true, false, builtinModuleTypes());
    StubHostPlayHead host;
    host.play (c.ppq);
    // Set after play so that it replaces the sample time left there, or removes it.
    host.position.setTimeInSamples (c.hasSamples ? juce::Optional<juce::int64> (c.samples) : juce::nullopt);
    SulvoEngineProbe (engine).startTransportBlock (&host);
    EXPECT_EQ (SulvoEngineProbe (engine).getPlayHead().beatPosition.load(), c.expectedBeat);
    // The context and the play head each hold the beat, and both must have the corrected value.
    EXPECT_EQ (engine.getContext().blockStartBeat.load(), c.expectedBeat);
    EXPECT_EQ (SulvoEngineProbe (engine).getPlayHead().samplePosition.load(), c.expectedSamples);
}

// Beat and sample time are corrected separately: a beat that is not a number, or is infinite,
// reads as 0 while the 5 samples beside it are kept.
INSTANTIATE_TEST_SUITE_P (Positions, EngineHostPosition, ::testing::Values (
    HostPositionCase { 3.25, 4800, true, 3.25, 4800 },
    HostPositionCase { -2.0, -100, true, 0.0, 0 },
    HostPositionCase { 1.0, 0, false, 1.0, 0 },
    HostPositionCase { std::nan (""), 5, true, 0.0, 5 },
    HostPositionCase { HUGE_VAL, 5, true, 0.0, 5 }));

//==============================================================================================
TEST (EngineTransport, PlayingStartsANewEpochOnlyFromStopped)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    auto& context = engine.getContext();

    // Both calls come before any block and count as one start. The epoch begins at 1, so it must
    // be 2 and not 3 after the next block.
    engine.setPlaying (true);
    engine.setPlaying (true);
    runTransportBlock (engine, 4800, 48000.0);
    EXPECT_EQ (context.transportEpoch.load(), 2);
    runTransportBlock (engine, 4800, 48000.0);
    EXPECT_GT (context.blockStartBeat.load(), 0.0);

    engine.setPlaying (true);                  // already playing: nothing changes
    runTransportBlock (engine, 4800, 48000.0);
    EXPECT_EQ (context.transportEpoch.load(), 2);
    EXPECT_GT (context.blockStartBeat.load(), 0.0);

    engine.setPlaying (false);
    // The stop takes effect with this block: beat and sample position return to 0, but the epoch
    // stays at 2, since it is starting that raises it.
    runTransportBlock (engine, 4800, 48000.0);
    EXPECT_FALSE (context.playing.load());
    EXPECT_EQ (context.blockStartBeat.load(), 0.0);
    EXPECT_EQ (SulvoEngineProbe (engine).getPlayHead().samplePosition.load(), 0);
    EXPECT_EQ (context.transportEpoch.load(), 2);

    engine.setPlaying (false);                 // stopping while stopped changes nothing
    engine.setPlaying (true);
    runTransportBlock (engine, 4800, 48000.0);
    EXPECT_EQ (context.transportEpoch.load(), 3);
    EXPECT_EQ (context.blockStartBeat.load(), 0.0);
}

TEST (EngineTransport, StopThenStartBeforeABlockRestartsOnce)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    engine.setPlaying (true);
    runTransportBlock (engine, 512, 48000.0);
    // Two blocks move the clock away from 0, so the beat of 0 checked below can come only from a
    // restart.
    runTransportBlock (engine, 512, 48000.0);
    // No block runs between these two calls, so the audio side never plays a stopped block. The
    // restart must still happen, and once: the epoch goes from 2 to 3.
    engine.setPlaying (false);
    engine.setPlaying (true);
    runTransportBlock (engine, 512, 48000.0);
    EXPECT_EQ (engine.getContext().transportEpoch.load(), 3);
    EXPECT_EQ (engine.getContext().blockStartBeat.load(), 0.0);
    EXPECT_TRUE (engine.getContext().playing.load());
}

struct ClockCase { double bpm; int blockSize; double sampleRate; };

void PrintTo (const ClockCase& c, std::ostream* os) { *os << c.bpm << " BPM, " << c.blockSize << " at " << c.sampleRate << " Hz"; }

class EngineClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P (EngineClock, AdvancesTheBlockStartBeatByEachBlocksLength)
{
    const auto [bpm, blockSize, sampleRate] = GetParam();
    SulvoEngine engine (true, false, builtinModuleTypes());
    // Stored directly, so the limits of 45 to 240 for a host's tempo do not apply and 30 BPM
    // reaches the clock as it is.
    engine.getContext().bpm.store (bpm);
    engine.setPlaying (true);

    // The clock does not run slower than 40 BPM. At 30 BPM a block of 512 at 48 kHz is therefore
    // 512 / 48000 * 40 / 60 = 0.00711 beats, not 0.00533.
    const auto beatsPerBlock = blockSize / sampleRate * std::max (bpm, 40.0) / 60.0;
    for (int block = 0; block < 10; ++block)
    {
        runTransportBlock (engine, blockSize, sampleRate);
        // Block 0 must start at beat 0 and block 9 after nine lengths. The beat is a sum of
        // rounded steps, hence the tolerance; the sample position is a whole number and must match
        // exactly.
        EXPECT_NEAR (engine.getContext().blockStartBeat.load(), block * beatsPerBlock, 1e-9) << "block " << block;
        EXPECT_EQ (SulvoEngineProbe (engine).getPlayHead().samplePosition.load(), (juce::int64) block * blockSize);
    }
    EXPECT_EQ (SulvoEngineProbe (engine).getPlayHead().sampleRate.load(), sampleRate);
}

// The sizes run from a single sample, 0.0000624 beats at 165 BPM and 44.1 kHz, to 4096 samples,
// 0.0626 beats at 88 BPM and 96 kHz.
INSTANTIATE_TEST_SUITE_P (Tempi, EngineClock, ::testing::Values (
    ClockCase { 120.0, 512, 48000.0 },         // 0.021333... beats per block
    ClockCase { 30.0, 512, 48000.0 },          // runs as if at 40
    ClockCase { 165.0, 1, 44100.0 },
    ClockCase { 88.0, 4096, 96000.0 }));

TEST (EngineTransport, ClockStandsStillWhenStoppedOrGivenNoRate)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    runTransportBlock (engine, 512, 48000.0);
    runTransportBlock (engine, 512, 48000.0);
    EXPECT_EQ (engine.getContext().blockStartBeat.load(), 0.0);

    engine.setPlaying (true);
    // Zero, negative and not-a-number rates give no usable block length, so none of these blocks
    // may move the clock although the transport is playing.
    for (const double rate : { 0.0, -48000.0, std::nan ("") })
        runTransportBlock (engine, 512, rate);
    // A block's own advance shows only at the start of the next, so a beat of 0 here proves that
    // the three blocks before it added nothing.
    runTransportBlock (engine, 512, 48000.0);
    EXPECT_EQ (engine.getContext().blockStartBeat.load(), 0.0);
    EXPECT_EQ (SulvoEngineProbe (engine).getPlayHead().sampleRate.load(), 48000.0);
}

TEST (EngineTransport, EveryNodeOfABlockSeesTheSameStartWhereverTheClockRuns)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    engine.getContext().bpm.store (120.0);
    engine.setPlaying (true);
    runTransportBlock (engine, 512, 48000.0);

    // The two halves of a block are called separately here, to read the position between them.
    // Starting the block publishes its start; the clock then counts its length.
    SulvoEngineProbe (engine).startTransportBlock (nullptr);
    const auto start = engine.getContext().blockStartBeat.load();
    const auto before = SulvoEngineProbe (engine).getPlayHead().getPosition();
    // This moves the clock on to sample 1024, but what the nodes read must not change before the
    // next block starts. Otherwise nodes rendered after the injector would see a later beat than
    // those before it.
    SulvoEngineProbe (engine).transportClock (512, 48000.0);     // the injector, somewhere in the render order
    const auto after = SulvoEngineProbe (engine).getPlayHead().getPosition();

    EXPECT_DOUBLE_EQ (start, 512.0 / 48000.0 * 2.0);
    EXPECT_EQ (engine.getContext().blockStartBeat.load(), start);
    EXPECT_EQ (*before->getPpqPosition(), start);
    EXPECT_EQ (*after->getPpqPosition(), start);
    // Still 512, the length of the first block, and not 1024.
    EXPECT_EQ (*after->getTimeInSamples(), 512);
}

TEST (EngineTransport, PatchSyncRestartKeepsPlayingAndStartsANewEpoch)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    engine.setPlaying (true);
    for (int block = 0; block < 4; ++block)
        runTransportBlock (engine, 512, 48000.0);

    // The last argument asks for the restart. With false the sync lets the transport run on in the
    // same epoch; with true the next block begins at beat 0 in epoch 3, and the playing flag stays
    // set.
    engine.syncModulesAndCables ({}, {}, false);
    runTransportBlock (engine, 512, 48000.0);
    EXPECT_GT (engine.getContext().blockStartBeat.load(), 0.0);
    EXPECT_EQ (engine.getContext().transportEpoch.load(), 2);

    engine.syncModulesAndCables ({}, {}, true);
    runTransportBlock (engine, 512, 48000.0);
    EXPECT_EQ (engine.getContext().blockStartBeat.load(), 0.0);
    EXPECT_EQ (engine.getContext().transportEpoch.load(), 3);
    EXPECT_TRUE (engine.getContext().playing.load());
}

TEST (EngineTransport, RestartsFromAnotherThreadAreNeverLostToTheClock)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    engine.setPlaying (true);
    runTransportBlock (engine, 64, 48000.0);
    // Read before the audio thread exists, so no restart of the loop below is in the number yet.
    const auto epochBefore = engine.getContext().transportEpoch.load();

    constexpr int restarts = 2000;
    std::atomic<bool> done { false };
    // Blocks of 64 run without pause beside the requests, to make the clock's writes and the
    // restarts meet as often as possible.
    std::thread audio ([&]
    {
        while (! done.load())
            runTransportBlock (engine, 64, 48000.0);
    });
    // Each request must raise the epoch by one, even when several fall between two blocks. If the
    // clock wrote over a pending one, the final sum would come out below epochBefore + 2000.
    for (int i = 0; i < restarts; ++i)
        SulvoEngineProbe (engine).requestTransportRestart();
    // The flag is set after the last request, and the join comes before the test runs a block
    // itself, so two threads never run blocks at the same time.
    done.store (true);
    audio.join();

    // The last restart may be waiting for a block: the next one applies it.
    runTransportBlock (engine, 64, 48000.0);
    EXPECT_EQ (engine.getContext().transportEpoch.load(), epochBefore + restarts);
}

//==============================================================================================
TEST (SulvoPlayHead, ReportsBarsTempoAndTimeOfTheBlockStart)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    StubHostPlayHead host;
    // In bars of four beats, beat 9.5 lies in bar 2, counted from 0, which starts at beat 8. At
    // the prepared 48 kHz, 96000 samples are 2 seconds. The host's 30 BPM is accepted but stored
    // as 45, which is the tempo reported.
    host.play (9.5, 96000, 30.0);
    engine.prepareForHost (48000.0, 512);
    SulvoEngineProbe (engine).startTransportBlock (&host);

    const auto position = SulvoEngineProbe (engine).getPlayHead().getPosition();
    ASSERT_TRUE (position.hasValue());
    EXPECT_EQ (*position->getBarCount(), 2);
    EXPECT_EQ (*position->getPpqPositionOfLastBarStart(), 8.0);
    EXPECT_EQ (*position->getPpqPosition(), 9.5);
    EXPECT_EQ (*position->getTimeInSamples(), 96000);
    EXPECT_EQ (*position->getTimeInSeconds(), 2.0);
    EXPECT_EQ (*position->getBpm(), 45.0);
    EXPECT_EQ (position->getTimeSignature()->numerator, 4);
    EXPECT_EQ (position->getTimeSignature()->denominator, 4);
    EXPECT_TRUE (position->getIsPlaying());
    // Loop points, frame rate and host time stay unset, so a plug-in can tell that they are
    // unknown rather than zero.
    EXPECT_FALSE (position->getLoopPoints().hasValue());
    EXPECT_FALSE (position->getFrameRate().hasValue());
    EXPECT_FALSE (position->getHostTimeNs().hasValue());

    // Written past the host's limits, the tempo is reported as 40, the same lower bound the clock
    // runs with.
    engine.getContext().bpm.store (30.0);
    EXPECT_EQ (*SulvoEngineProbe (engine).getPlayHead().getPosition()->getBpm(), 40.0);
}

} // namespace
} // namespace pelun::sulvo::test
