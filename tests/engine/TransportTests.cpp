// The transport on its own: requests from the message thread applied at the next block, the
// internal clock, and the host's position while it plays.
#include "EngineFixtures.h"
#include "engine/Transport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pelun::sulvo::test
{
namespace
{

// Drives a Transport without an engine, one block at a time, and lets the tests read the outcome
// from the shared context. Requests take effect in startBlock, which also publishes the block's
// start beat; clock then advances the position for the next block. After a block, blockStartBeat
// therefore tells where that block began, not where it ended.
struct TransportRig
{
    explicit TransportRig (bool hosted = true) : transport (context, hosted) {}

    void block (int numSamples, juce::AudioPlayHead* host = nullptr)
    {
        transport.startBlock (host, 48000.0);
        transport.clock (numSamples, 48000.0);
    }

    // Declared before the transport, which is constructed with it and must be destroyed first.
    SharedMusicalContext context;
    Transport transport;
};

TEST (Transport, PlayStartsANewEpochFromBeatZeroAtTheNextBlockOnly)
{
    TransportRig rig;
    rig.context.bpm.store (120.0);
    const auto epoch = rig.context.transportEpoch.load();
    rig.transport.setPlaying (true);
    EXPECT_EQ (rig.context.transportEpoch.load(), epoch) << "the message thread only asks";

    rig.block (24000);                 // half a second: one beat at 120 BPM
    rig.block (24000);
    EXPECT_EQ (rig.context.transportEpoch.load(), epoch + 1);
    EXPECT_DOUBLE_EQ (rig.context.blockStartBeat.load(), 1.0);
    EXPECT_EQ (rig.transport.getPlayHead().samplePosition.load(), 24000);

    rig.transport.setPlaying (true);   // already playing: no restart
    // A block of no samples still publishes the position: the two earlier blocks of one beat each
    // put its start at 2.
    rig.block (0);
    EXPECT_EQ (rig.context.transportEpoch.load(), epoch + 1);
    EXPECT_DOUBLE_EQ (rig.context.blockStartBeat.load(), 2.0);
}

TEST (Transport, EveryRestartBeforeABlockCountsAnEpochAndAStopRewinds)
{
    TransportRig rig;
    const auto epoch = rig.context.transportEpoch.load();
    rig.transport.setPlaying (true);
    rig.transport.requestRestart();
    rig.transport.requestRestart();
    rig.block (4800);
    // Starting to play counts one epoch and each of the two restarts another, though all three are
    // applied in a single block.
    EXPECT_EQ (rig.context.transportEpoch.load(), epoch + 3);

    rig.transport.setPlaying (false);
    rig.block (4800);
    EXPECT_FALSE (rig.context.playing.load());
    EXPECT_EQ (rig.context.transportEpoch.load(), epoch + 3) << "a stop rewinds without a new epoch";
    EXPECT_EQ (rig.context.blockStartBeat.load(), 0.0);
}

TEST (Transport, TempoFromThePageIsClampedAndNotANumberIsIgnored)
{
    TransportRig rig;
    // NaN comes last and reads back 45, the value the case before it left.
    for (const auto [given, expected] : { std::pair { 200.0, 165.0 }, std::pair { 10.0, 45.0 }, std::pair { std::nan (""), 45.0 } })
    {
        rig.transport.setBpm (given);
        EXPECT_EQ (rig.context.bpm.load(), expected) << given;
    }
}

TEST (Transport, APlayingHostRulesThePositionAndStopsTheClock)
{
    TransportRig rig;
    StubHostPlayHead host;
    host.play (7.5, 12345, 150.0);
    rig.block (48000, &host);
    EXPECT_TRUE (rig.transport.isHostPlaying());
    EXPECT_TRUE (rig.context.playing.load());
    EXPECT_EQ (rig.context.bpm.load(), 150.0);
    EXPECT_EQ (rig.context.blockStartBeat.load(), 7.5);

    host.position.setPpqPosition (-3.0);   // an untrusted position reads as 0
    rig.block (48000, &host);
    // The beat is taken from the host again in each block. An internal clock running at 150 BPM
    // would have added 2.5 beats to 7.5 and given 10.
    EXPECT_EQ (rig.context.blockStartBeat.load(), 0.0);

    host.stop();
    rig.block (48000, &host);
    EXPECT_FALSE (rig.transport.isHostPlaying());
    EXPECT_FALSE (rig.context.playing.load());
}

TEST (Transport, UnhostedTheClockRunsWhateverTheHostSays)
{
    TransportRig rig (false);
    StubHostPlayHead host;
    host.play (0.0, 0, 120.0);
    rig.block (24000, &host);           // the host turns playing on
    // Only startBlock is called, to publish what the previous clock call reached. Playing goes on
    // without a host, and 24000 samples make one beat only at 120 BPM, so the host's tempo was
    // taken too.
    rig.transport.startBlock (nullptr, 48000.0);
    EXPECT_DOUBLE_EQ (rig.context.blockStartBeat.load(), 1.0);
}

} // namespace
} // namespace pelun::sulvo::test
