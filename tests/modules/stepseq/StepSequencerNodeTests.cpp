// "stepseq" in the rig: steps on the samples of the beat grid, directions, gates, ratchets,
// slides, stopping and restarting, and well-formed notes over long random runs.
#include "modules/stepseq/StepSequencerNode.h"

#include "modules/shared/NoteStreamChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace pelun::sulvo
{
namespace
{
using namespace test;
using SeqStep = ModuleDesc::SeqStepDesc;

// The tests describe a pattern, run it in a NodeRig and compare the notes that come out with
// sample positions worked out by hand. seqDesc gives the common settings, and withIndexedSteps
// gives each step its own pitch, so that noteOfStep can tell from a note which step was played.
// The fixed seed makes the random orders repeat from run to run. Most figures assume 48 kHz and
// 120 BPM, where a beat is 24000 samples and a step 6000.
const auto kStepSequencerFactory = factoryFor<StepSequencerNode> (std::uint64_t (5));

DescBuilder seqDesc (int length = 4, const char* dir = "fwd", float swing = 0.0f)
{
    auto d = makeDesc ("stepseq");
    d.seqLength = length;
    d.seqDir = dir;
    d.seqQuantMode = "chrom";
    d.seqMinOct = 2;
    d.seqMaxOct = 4;                          // 36..71: offset -12 + 2k picks 36 + 3k (35 / 24 per unit)
    d.withParam ("swing", swing).withParam ("rate", 0.08f);
    return d;
}

// Offsets -12, -8, -4, 0, ... pick distinct notes, so the played index shows in the note.
DescBuilder withIndexedSteps (DescBuilder d)
{
    d.seqSteps.clear();
    // All 16 steps are filled whatever the length, so a sequencer running past its length plays a
    // pitch the tests can recognise. The fields are active, offset, velocity, gate, probability,
    // ratchet and slide.
    for (int k = 0; k < 16; ++k)
        d.seqSteps.push_back (SeqStep { true, -12 + k, 0.8f, 0.5f, 1.0f, 1, false });
    return d;
}

// Offsets -12 to 12 spread over the 35 semitones from 36 to 71. Step 1 gives 1.46, so 37, and step
// 5 gives 7.29, so 43. Each step adds more than one semitone, so no two indices share a note.
int noteOfStep (int k) { return 36 + notegen::roundHalfAway (35.0 * k / 24.0); }

struct TempoCase { double bpm; int block; };

class StepSequencerTiming : public ::testing::TestWithParam<TempoCase> {};

TEST_P (StepSequencerTiming, StepsLandOnTheSamplesOfTheBeatGrid)
{
    const auto [bpm, block] = GetParam();
    NodeRig rig (kStepSequencerFactory, seqDesc (16), 48000.0, block);
    rig.startTransport (bpm);
    const auto r = rig.render (2.0);
    const auto onsets = noteOnSamples (r);
    // A step is a quarter of a beat: 6000 samples at 120 BPM, but about 7422.68 at 97 BPM.
    const auto stepLength = 60.0 / bpm * 0.25 * 48000.0;
    // The slowest case, 60 BPM, has steps of 12000 samples and fits exactly eight into the 2
    // seconds.
    ASSERT_GE (onsets.size(), 8u);
    // A step sounds on the first whole sample at or after its boundary, so 7422.68 becomes 7423.
    // The small subtraction keeps a rounding error from pushing an exact boundary one sample
    // later.
    for (std::size_t k = 0; k < onsets.size(); ++k)
        EXPECT_EQ (onsets[k], (std::int64_t) std::ceil (k * stepLength - 1.0e-6)) << "step " << k;
    EXPECT_TRUE (isWellFormedNoteStream (r, false));
}

// The block sizes put step boundaries at many offsets: a block may hold one sample, or be so long
// that few boundaries meet its start.
INSTANTIATE_TEST_SUITE_P (TemposAndBlocks, StepSequencerTiming, ::testing::Values (
    TempoCase { 120.0, 512 }, TempoCase { 97.0, 37 }, TempoCase { 173.0, 1 }, TempoCase { 60.0, 2048 }));

TEST (StepSequencer, ChunkingDoesNotMoveAnEvent)
{
    auto d = withIndexedSteps (seqDesc (16, "drunk", 0.6f));
    d.seqSteps[3].ratchet = 3;
    d.seqSteps[5].slide = true;
    // A chance of one half adds a random decision to the comparison, next to the random walk, the
    // ratchet and the slide.
    d.seqSteps[7].prob = 0.5f;
    NodeRig rig (kStepSequencerFactory, d);
    rig.startTransport (131.0);
    EXPECT_TRUE (rig.chunkingMatches (3.0));
}

TEST (StepSequencer, SwingDelaysTheOddSteps)
{
    NodeRig rig (kStepSequencerFactory, seqDesc (4, "fwd", 0.5f));   // swing amount 0.5 * 0.42 = 0.21
    rig.startTransport (120.0);
    const auto onsets = noteOnSamples (rig.render (0.6));
    // The steps fall at 0, 7260, 12000, 19260 and 24000, all within the 28800 samples rendered.
    ASSERT_GE (onsets.size(), 5u);
    EXPECT_EQ (onsets[1], 7260);                       // 1.21 * 6000
    EXPECT_EQ (onsets[2], 12000);
    // (3 + 0.21) * 6000: the delay is counted from the step's own grid position and does not build
    // up.
    EXPECT_EQ (onsets[3], 19260);
}

TEST (StepSequencer, AStartMidwayAlignsToTheBeat)
{
    NodeRig rig (kStepSequencerFactory, withIndexedSteps (seqDesc (16)));
    rig.moveTransport (1.1);                           // 0.1 beat into step 4
    rig.startTransport (120.0);
    const auto r = rig.render (0.3);
    const auto ons = r.noteOns();
    ASSERT_GE (ons.size(), 2u);
    // From beat 1.1 to 1.25 is 0.15 * 24000 = 3600 samples. Step 4 has already begun and is not
    // played late.
    EXPECT_EQ (ons[0].sample, 3600);                  // beat 1.25
    EXPECT_EQ (ons[0].message.getNoteNumber(), noteOfStep (5));
    EXPECT_EQ (ons[1].sample, 9600);
}

struct DirectionCase { const char* dir; int length; std::vector<int> indices; };

class StepSequencerDirection : public ::testing::TestWithParam<DirectionCase> {};

TEST_P (StepSequencerDirection, PlaysTheStepsInItsOrder)
{
    const auto& c = GetParam();
    NodeRig rig (kStepSequencerFactory, withIndexedSteps (seqDesc (c.length, c.dir)));
    rig.startTransport (120.0);
    // A step lasts 0.125 s. Ending 10 ms before the next one gives exactly as many notes as there
    // are indices: six steps render 0.74 s, and the seventh would start at 0.75 s.
    const auto notes = noteOnNumbers (rig.render ((double) c.indices.size() * 0.125 - 0.01));
    std::vector<int> expected;
    for (const auto k : c.indices)
        expected.push_back (noteOfStep (k));
    EXPECT_EQ (notes, expected);
}

// The ping order turns without repeating its end steps, a length of 1 stays on step 0, and an
// unknown direction plays forwards. Direction and length together form the test name, so a new
// case needs a pair not yet used.
INSTANTIATE_TEST_SUITE_P (Directions, StepSequencerDirection, ::testing::Values (
    DirectionCase { "fwd", 4, { 0, 1, 2, 3, 0, 1 } },
    DirectionCase { "rev", 4, { 3, 2, 1, 0, 3, 2 } },
    DirectionCase { "ping", 4, { 0, 1, 2, 3, 2, 1, 0, 1, 2 } },
    DirectionCase { "ping", 1, { 0, 0, 0 } },
    DirectionCase { "drunk", 1, { 0, 0, 0 } },
    DirectionCase { "bogus", 3, { 0, 1, 2, 0 } }),
    [] (const auto& info) { return std::string (info.param.dir) + std::to_string (info.param.length); });

TEST (StepSequencer, RandomAndDrunkStayInsideTheLengthAndDrunkMovesOneStepAtATime)
{
    for (const auto* dir : { "rnd", "drunk" })
    {
        NodeRig rig (kStepSequencerFactory, withIndexedSteps (seqDesc (5, dir)));
        rig.startTransport (120.0);
        std::vector<int> indices;
        for (const auto note : noteOnNumbers (rig.render (8.0)))
        {
            int k = 0;
            // Finds the step from its pitch. A note that belongs to no step leaves k at 16, which
            // fails the length check below.
            while (k < 16 && noteOfStep (k) != note)
                ++k;
            indices.push_back (k);
        }
        ASSERT_GE (indices.size(), 60u);
        for (std::size_t i = 0; i < indices.size(); ++i)
        {
            EXPECT_LT (indices[i], 5) << dir;
            if (std::string (dir) == "drunk" && i > 0)
            {
                // Staying on the same step is allowed, but a jump from step 4 round to step 0 is
                // not.
                EXPECT_LE (std::abs (indices[i] - indices[i - 1]), 1);
            }
        }
    }
}

TEST (StepSequencer, GatesRatchetsAndSlides)
{
    auto d = seqDesc (4);
    d.seqSteps = { SeqStep { true, 0, 0.05f, 0.12f, 1.0f, 1, false },    // short and soft
                   SeqStep { true, 0, 1.0f, 0.5f, 1.0f, 3, false },      // three hits
                   SeqStep { true, 0, 0.8f, 0.5f, 1.0f, 1, true },       // slid
                   SeqStep { false, 0, 0.8f, 0.5f, 1.0f, 1, false } };
    d.withParam ("gate", 0.0f);                                      // gate fraction 0.1
    NodeRig rig (kStepSequencerFactory, d);
    rig.startTransport (120.0);
    const auto r = rig.render (0.49);                                // steps at 0, 6000, 12000, 18000
    const auto ons = r.noteOns();
    const auto offs = r.noteOffs();
    // One note from the first step, three from the ratchet and one from the slid step.
    ASSERT_EQ (ons.size(), 5u);
    // Plain scaling would give 0.05 * 127, about 6, so a very soft step is lifted to 15.
    EXPECT_EQ (ons[0].message.getVelocity(), 15);
    EXPECT_EQ (offs[0].sample, 218);                                 // 0.1 * 6000 * (0.12 * 0.95 + 0.25)

    // The ratchet: three hits a third of the interval apart, the later two at 90 % velocity.
    EXPECT_EQ (ons[1].sample, 6000);
    EXPECT_EQ (ons[2].sample, 8000);
    EXPECT_EQ (ons[3].sample, 10000);
    EXPECT_EQ (ons[1].message.getVelocity(), 127);
    // 0.9 * 127 = 114.3, which comes out as 114.
    EXPECT_EQ (ons[2].message.getVelocity(), 114);
    EXPECT_EQ (ons[3].message.getVelocity(), 114);

    // The slide holds for 112 % of the interval that just ended; the inactive step plays nothing.
    EXPECT_EQ (ons[4].sample, 12000);
    // The note ends at 18720, after the inactive step began at 18000, so a step that plays nothing
    // does not cut it short.
    EXPECT_EQ (offs.back().sample, 12000 + 6720);
    EXPECT_TRUE (isWellFormedNoteStream (r, true));
}

TEST (StepSequencer, AGateThatComputesBelow64SamplesSounds64)
{
    auto d = seqDesc (1);
    d.seqSteps = { SeqStep { true, 0, 0.8f, 0.12f, 1.0f, 1, false } };
    d.withParam ("gate", 0.0f);
    // 22050 * 60 / 240 / 4 = 1378 samples for a step, and 0.1 * 1378 * 0.364 = 50 for the gate,
    // below the minimum.
    NodeRig rig (kStepSequencerFactory, d, 22050.0);                              // steps of 1378 samples at 240 BPM: 50 computed
    rig.startTransport (240.0);
    const auto r = rig.render (0.1);
    ASSERT_FALSE (r.noteOffs().empty());
    EXPECT_EQ (r.noteOffs()[0].sample - r.noteOns()[0].sample, 64);
}

TEST (StepSequencer, StoppingEndsTheSoundingNotesAtTheNextBlockStartAndPublishesNoStep)
{
    auto d = seqDesc (4);
    // The slide keeps the note sounding well past the 1024 samples rendered first, so there is
    // something left to end when the transport stops.
    d.seqSteps = { SeqStep { true, 0, 0.8f, 1.0f, 1.0f, 1, true } };
    NodeRig rig (kStepSequencerFactory, d);
    rig.watch ("step", [&] { return (float) rig.node<StepSequencerNode>().getCurrentStep(); });
    rig.startTransport (120.0);
    const auto playing = rig.renderSamples (1024);
    EXPECT_EQ (playing.probes.at ("step").back(), 0.0f);
    rig.stopTransport();
    const auto stopped = rig.renderSamples (512);
    ASSERT_EQ (stopped.noteOffs().size(), 1u);
    // The position counts from the start of this render, so the note ends at once and not where
    // its gate would have closed.
    EXPECT_EQ (stopped.noteOffs()[0].sample, 0);
    EXPECT_EQ (stopped.probes.at ("step").back(), -1.0f);
    // A further second of silence shows that no step fires and that the note-off is not sent
    // again.
    EXPECT_TRUE (rig.renderSamples (48000).midi.empty());
}

TEST (StepSequencer, ARestartBeginsAgainAtStepZeroAndAHostLoopKeepsTheGrid)
{
    auto d = withIndexedSteps (seqDesc (16));
    d.seqSteps[2].slide = true;
    NodeRig rig (kStepSequencerFactory, d);
    rig.startTransport (120.0);
    // Step 2 starts at 12000 and its slide lasts until 18720, so its note is still held at 15360.
    rig.renderSamples (512 * 30);                                   // 15360: slid step 2 sounds
    // The second argument marks a new epoch, which makes the sequencer start over. The later move
    // leaves it out.
    rig.moveTransport (0.0, true);
    const auto restarted = rig.renderSamples (512 * 30);
    ASSERT_FALSE (restarted.noteOns().empty());
    EXPECT_EQ (restarted.noteOns()[0].sample, 0);
    EXPECT_EQ (restarted.noteOns()[0].message.getNoteNumber(), noteOfStep (0));
    EXPECT_EQ (restarted.noteOffs()[0].sample, 0);                  // the old note ends first

    // The host loops back without a new epoch: the clock runs on, one step every 6000 samples.
    rig.moveTransport (0.5);
    const auto looped = rig.renderSamples (512 * 40);
    const auto onsets = noteOnSamples (looped);
    ASSERT_GE (onsets.size(), 3u);
    // The clock stood at 15360, so its next step is due 2640 samples later. Beat 0.5 is itself a
    // step boundary, so a clock realigned to the host would have fired at sample 0.
    EXPECT_EQ (onsets[0], 18000 - 15360);
    for (std::size_t k = 1; k < onsets.size(); ++k)
        EXPECT_EQ (onsets[k] - onsets[k - 1], 6000);
}

TEST (StepSequencer, MutedItPlaysNothingAndIncomingNotesAreDropped)
{
    NodeRig rig (kStepSequencerFactory, seqDesc (4).withMuted());
    rig.startTransport (120.0);
    rig.noteOn (60, 0.8f, 10);
    // An empty stream covers both halves: the sequencer's own steps are silenced and the note sent
    // in is not passed on.
    EXPECT_TRUE (rig.render (1.0).midi.empty());
    EXPECT_FALSE (rig.node<StepSequencerNode>().acceptsMidi());
    EXPECT_TRUE (rig.node<StepSequencerNode>().producesMidi());
}

TEST (StepSequencer, LongRandomRunsSendWellFormedNotes)
{
    // The fixed seed gives the same twelve patterns on every run. Adding or moving a draw changes
    // all the settings drawn after it.
    juce::Random random (99);
    for (int trial = 0; trial < 12; ++trial)
    {
        auto d = makeDesc ("stepseq");
        for (const auto& p : stepseq::kParams)
            d.withParam (p.key, random.nextFloat());
        d.seqLength = 1 + random.nextInt (16);
        d.seqDir = std::array { "fwd", "rev", "ping", "rnd", "drunk" }[(std::size_t) random.nextInt (5)];
        d.seqQuantMode = std::array { "chord", "scale", "chrom" }[(std::size_t) random.nextInt (3)];
        d.seqMinOct = 1 + random.nextInt (6);
        d.seqMaxOct = d.seqMinOct + random.nextInt (3);
        // The braces evaluate their values from left to right, so the order of the draws is the
        // same with every compiler.
        for (int k = 0; k < 16; ++k)
            d.seqSteps.push_back (SeqStep { random.nextFloat() < 0.8f, random.nextInt (25) - 12, 0.1f + 0.9f * random.nextFloat(),
                                         0.12f + 0.88f * random.nextFloat(), 0.05f + 0.95f * random.nextFloat(),
                                         1 + random.nextInt (4), random.nextBool() });
        NodeRig rig (factoryFor<StepSequencerNode> ((std::uint64_t) trial + 1), d, 48000.0, 1 + random.nextInt (700));
        rig.startTransport (45.0 + 195.0 * random.nextDouble());
        // Stopping at the end lets notes that are still held receive their note-offs before the
        // stream is checked.
        const auto r = renderThenStop (rig, 6.0, rig.blockSize());
        EXPECT_TRUE (isWellFormedNoteStream (r, true)) << "trial " << trial;
        // Without this check a run that played nothing would count as well formed.
        EXPECT_FALSE (r.noteOns().empty()) << "trial " << trial;
        EXPECT_EQ (r.peak(), 0.0f);
    }
}

} // namespace
} // namespace pelun::sulvo
