// The processor's 60 Hz tick: its elapsed time and the host parameter moves it reports.
#include "PluginFixtures.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{

void setParam (SulvoPluginProcessor& p, HostParamSlot slot, float value)
{
    static_cast<juce::AudioProcessorParameter&> (p.getHostParameter (slot)).setValue (value);
}

struct DtCase { double previousMs; double nowMs; float expected; };

void PrintTo (const DtCase& c, std::ostream* os) { *os << (c.nowMs - c.previousMs) << " ms"; }

class ControlTickSeconds : public ::testing::TestWithParam<DtCase> {};

TEST_P (ControlTickSeconds, AreClampedTo1To50Ms)
{
    const auto [previousMs, nowMs, expected] = GetParam();
    EXPECT_FLOAT_EQ (SulvoPluginProcessor::controlTickSeconds (previousMs, nowMs), expected);
}

INSTANTIATE_TEST_SUITE_P (Gaps, ControlTickSeconds, ::testing::Values (
    DtCase { 1000.0, 1016.7, 0.0167f },
    DtCase { 1000.0, 1200.0, 0.05f },        // a tick delayed by 200 ms
    DtCase { 1000.0, 1000.2, 0.001f },       // two ticks 0.2 ms apart
    DtCase { 1000.0, 1050.0, 0.05f },
    DtCase { 1000.0, 1001.0, 0.001f },
    DtCase { 1000.0, 900.0, 0.001f }));      // a counter that went back

struct MoveCase { HostParamSlot slot; float value; bool reported; };

void PrintTo (const MoveCase& c, std::ostream* os) { *os << kHostParams[c.slot].id << " to " << c.value; }

class ControlTickMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P (ControlTickMoves, AreReportedOnlyBeyondTheThreshold)
{
    const auto [slot, value, reported] = GetParam();
    SulvoPluginProcessor p (false);
    RecordingPage page (p);

    setParam (p, slot, value);
    p.runControlTick (100.0);

    if (! reported)
    {
        EXPECT_TRUE (page.paramEvents.empty());
        return;
    }

    ASSERT_EQ (page.paramEvents.size(), 1u);
    EXPECT_EQ (page.paramEvents[0].id, kHostParams[slot].id);
    EXPECT_EQ (page.paramEvents[0].value, p.getHostParameter (slot).get());

    // Reported once: the next tick stays quiet.
    p.runControlTick (116.0);
    EXPECT_EQ (page.paramEvents.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P (Moves, ControlTickMoves, ::testing::Values (
    MoveCase { morphXSlot, 0.501f, false },
    MoveCase { morphXSlot, 0.502f, true },
    MoveCase { morphYSlot, 0.499f, false },
    MoveCase { morphYSlot, 0.0f, true },
    MoveCase { spatialIntensitySlot, 0.721f, false },
    MoveCase { masterVolumeSlot, 1.0f, true }));

TEST (ControlTick, SpatialIntensityReachesTheContextOnlyWhenReported)
{
    SulvoPluginProcessor p (false);
    auto& context = p.getEngine().getContext();

    setParam (p, spatialIntensitySlot, 0.721f);
    p.runControlTick (10.0);
    EXPECT_EQ (context.spatialIntensity.load(), 0.72f);

    setParam (p, spatialIntensitySlot, 0.3f);
    p.runControlTick (20.0);
    EXPECT_EQ (context.spatialIntensity.load(), p.getHostParameter (spatialIntensitySlot).get());

    // Morph and volume act through the page only.
    setParam (p, masterVolumeSlot, 0.1f);
    setParam (p, morphXSlot, 0.9f);
    p.runControlTick (30.0);
    EXPECT_EQ (context.spatialIntensity.load(), p.getHostParameter (spatialIntensitySlot).get());
}

TEST (ControlTick, ReportsNothingWithoutAnEditor)
{
    SulvoPluginProcessor p (false);
    {
        RecordingPage page (p);
    }
    setParam (p, morphXSlot, 0.9f);
    p.runControlTick (10.0);

    // The move counts as reported; an editor opened later is not told.
    RecordingPage later (p);
    p.runControlTick (20.0);
    EXPECT_TRUE (later.paramEvents.empty());
}

struct OfflineTickCase { double rate; int blockSize; int blocks; int expectedTicks; };

void PrintTo (const OfflineTickCase& c, std::ostream* os) { *os << c.blocks << " blocks of " << c.blockSize << " at " << c.rate; }

class OfflineControlTicks : public ::testing::TestWithParam<OfflineTickCase> {};

TEST_P (OfflineControlTicks, FollowTheAudioRenderedNotTheClock)
{
    const auto [rate, blockSize, blocks, expectedTicks] = GetParam();
    SulvoPluginProcessor p (false);
    p.setNonRealtime (true);
    p.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto before = SulvoEngineProbe (p.getEngine()).getControlTickCount();
    for (int block = 0; block < blocks; ++block)
        p.processBlock (buffer, midi);
    EXPECT_EQ (SulvoEngineProbe (p.getEngine()).getControlTickCount() - before, expectedTicks);

    // The clock's tick leaves the engine to the audio meanwhile; only the page hears of moves.
    p.runControlTick (100.0);
    EXPECT_EQ (SulvoEngineProbe (p.getEngine()).getControlTickCount() - before, expectedTicks);

    // In real time the blocks tick nothing: the 60 Hz timer does.
    p.setNonRealtime (false);
    for (int block = 0; block < blocks; ++block)
        p.processBlock (buffer, midi);
    EXPECT_EQ (SulvoEngineProbe (p.getEngine()).getControlTickCount() - before, expectedTicks);
    p.runControlTick (200.0);
    EXPECT_EQ (SulvoEngineProbe (p.getEngine()).getControlTickCount() - before, expectedTicks + 1);
}

INSTANTIATE_TEST_SUITE_P (Renders, OfflineControlTicks, ::testing::Values (
    OfflineTickCase { 48000.0, 100, 480, 60 },      // one second: exactly 60
    OfflineTickCase { 44100.0, 512, 173, 120 },     // 88576 frames: 120 periods of 735
    OfflineTickCase { 48000.0, 4096, 1, 5 },        // one long block: every tick it holds
    OfflineTickCase { 96000.0, 1, 1599, 0 }));      // one frame short of the first tick

} // namespace
} // namespace pelun::sulvo::test
