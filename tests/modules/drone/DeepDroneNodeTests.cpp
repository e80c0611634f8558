// The "drone" node in the rig: it sounds only while the transport runs, drones on the chord root an
// octave down or on the last note folded into 28..50, puts its triangle at the chosen interval,
// glides, and renders cleanly, reproducibly and alike however the blocks are cut.
#include "modules/drone/DeepDroneNode.h"

#include "modules/shared/InstrumentRig.h"
#include "modules/shared/ToneProbe.h"

#include <gtest/gtest.h>

namespace pelun::sulvo
{
namespace
{
using namespace test;

const auto kDeepDroneFactory = factoryFor<DeepDroneNode> (std::uint64_t (23));

DescBuilder droneDesc (const char* interval = "fifth")
{
    auto d = makeDesc ("drone");
    d.droneInterval = interval;
    return d;
}

DeepDroneNode& droneOf (NodeRig& rig) { return rig.node<DeepDroneNode>(); }

struct RootCase { int root; int shift; double expectedHz; };

class DroneRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P (DroneRoot, GlidesToTheChordRootAnOctaveDownMovedByTheOctaveShift)
{
    const auto& c = GetParam();
    NodeRig rig (kDeepDroneFactory, droneDesc().withOctaveShift (c.shift));
    rig.context().chordRootNote.store (c.root);
    rig.startTransport (120.0);
    rig.render (1.0);                          // a 38 ms glide from 65.4 Hz
    // A single-precision glide stops once its step is below half an ulp: about 1e-4 short of the target.
    EXPECT_NEAR (droneOf (rig).glidedFrequency(), c.expectedHz, c.expectedHz * 2.0e-4);
}

INSTANTIATE_TEST_SUITE_P (Roots, DroneRoot, ::testing::Values (
    RootCase { 57, 0, 110.0 }, RootCase { 57, 1, 220.0 }, RootCase { 57, -2, 27.5 },
    RootCase { 24, 0, 16.3516 },               // low roots are not floored
    RootCase { 48, 0, 65.4064 }));

TEST (DroneNode, StartsFrom65HzAndGlidesWithA38MillisecondTimeConstant)
{
    NodeRig rig (kDeepDroneFactory, droneDesc());
    rig.context().chordRootNote.store (57);
    EXPECT_FLOAT_EQ (droneOf (rig).glidedFrequency(), 65.4f);
    rig.startTransport (120.0);
    rig.renderSamples (1818);                  // 1 / 0.00055 samples: one time constant
    EXPECT_NEAR (droneOf (rig).glidedFrequency(), 110.0 - (110.0 - 65.4) / M_E, 0.1);
}

struct FoldCase { int note; int folded; };

class DroneNotes : public ::testing::TestWithParam<FoldCase> {};

TEST_P (DroneNotes, FoldIntoNotes28To50)
{
    const auto& c = GetParam();
    EXPECT_EQ (drone::foldIntoDroneRange (c.note), c.folded);
    NodeRig rig (kDeepDroneFactory, droneDesc());
    rig.noteOn (c.note);
    rig.renderBlocks ({ 64 });
    EXPECT_FLOAT_EQ (droneOf (rig).midiFrequency(), (float) noteHz (c.folded));
}

INSTANTIATE_TEST_SUITE_P (Notes, DroneNotes, ::testing::Values (
    FoldCase { 64, 40 }, FoldCase { 20, 32 }, FoldCase { 28, 28 }, FoldCase { 50, 50 }, FoldCase { 51, 39 },
    FoldCase { 0, 36 }, FoldCase { 127, 43 }));

TEST (DroneNode, ANoteTakenWhileStoppedLeadsTheNextPlayingBlocksForSixSeconds)
{
    NodeRig rig (kDeepDroneFactory, droneDesc());
    rig.context().chordRootNote.store (57);
    rig.noteOn (64);                           // drones on note 40
    rig.render (1.0);
    rig.startTransport (120.0);
    rig.render (1.0);
    EXPECT_NEAR (droneOf (rig).glidedFrequency(), noteHz (40), 0.02);
    rig.render (4.5);                          // the hold ran out at 6 s: back to the root
    EXPECT_NEAR (droneOf (rig).glidedFrequency(), 110.0, 0.02);
}

TEST (DroneNode, AVelocityZeroNoteOnIsNoNote)
{
    NodeRig rig (kDeepDroneFactory, droneDesc());
    rig.addMidi (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 0));
    rig.renderBlocks ({ 64 });
    EXPECT_EQ (droneOf (rig).midiFrequency(), 0.0f);
}

TEST (DroneNode, EachIntervalPutsTheTriangleAtItsRatio)
{
    const std::array<const char*, 4> names { "octave", "fifth", "sus4", "sub" };
    std::array<std::array<double, 4>, 4> level {};   // [render][probed ratio]
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        NodeRig rig (kDeepDroneFactory, droneDesc (names[i]).withParam ("drift", 0.0f).withParam ("texture", 0.0f));
        rig.context().chordRootNote.store (57);
        rig.context().spatialEnabled.store (false);   // the placement would mix in the other channel
        rig.startTransport (120.0);
        const auto r = rig.render (3.0).window (0.5, 3.0);
        for (std::size_t j = 0; j < names.size(); ++j)
            level[i][j] = toneLevel (r.left(), r.sampleRate, 110.0 * drone::kIntervalRatios[j]);
    }
    // The triangle adds to what the sawtooth (at 2 f) and the sub sine (at f / 2) already put there;
    // on the sine it adds in quadrature: √(0.36² + (0.34 × 8 / π²)²) / 0.36 = 1.26.
    for (std::size_t j = 0; j < names.size(); ++j)
    {
        for (std::size_t i = 0; i < names.size(); ++i)
        {
            if (i != j)
            {
                EXPECT_GT (level[j][j], 1.2 * level[i][j]) << names[j] << " against " << names[i];
            }
        }
    }
    EXPECT_EQ (drone::intervalIndex ("seventh"), 1);
    EXPECT_EQ (drone::intervalIndex (""), 1);
}

TEST (DroneNode, RendersAlikeHoweverTheBlocksAreCut)
{
    NodeRig rig (kDeepDroneFactory, droneDesc ("sus4"));
    rig.startTransport (120.0);
    rig.noteOn (45);
    EXPECT_TRUE (rig.chunkingMatches (1.0, 1.0e-5f));
}

TEST (DroneNode, StaysCleanAcrossItsKnobsAndIntervals)
{
    SweepOptions options;
    options.transport = true;
    options.maxPeak = 1.0f;
    for (const auto* interval : { "octave", "fifth", "sus4", "sub" })
        EXPECT_TRUE (parameterSweep (kDeepDroneFactory, droneDesc (interval), drone::kParams, options)) << interval;
}

} // namespace
} // namespace pelun::sulvo
