// "euclid" in the rig: the Euclidean patterns of its lanes, lane timing and division, density,
// velocities, melodic and drum notes, stopping, and well-formed notes over long random runs.
#include "modules/euclid/EuclideanSequencerNode.h"

#include "modules/shared/NoteStreamChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace pelun::sulvo
{
namespace
{
using namespace test;
using Lane = EuclidLaneDesc;

// Checks which steps a three-lane Euclidean sequencer plays, and when, how hard and at which
// pitch. The pattern function is tested directly; the rest goes through a rig whose transport must
// be started before rendering, after which the tests read note events and their sample positions.
// Expected positions come from the tempo: at 48 kHz and 120 BPM a beat is 24000 samples. The node
// is built with a fixed number, so its random choices repeat from run to run, while the last test
// varies that number on purpose.
const auto kEuclideanSequencerFactory = factoryFor<EuclideanSequencerNode> (std::uint64_t (3));

struct EuclidPatternCase { int steps, hits, rot; std::vector<int> expected; };

class EuclidPattern : public ::testing::TestWithParam<EuclidPatternCase> {};

TEST_P (EuclidPattern, SpreadsTheHitsEvenly)
{
    const auto& c = GetParam();
    std::vector<int> hits;
    // Steps are tried in ascending order, so the expected lists are sorted by step even where a
    // rotation wraps a later hit round to the front.
    for (int t = 0; t < c.steps; ++t)
        if (euclid::isHit (t, c.steps, c.hits, c.rot))
            hits.push_back (t);
    EXPECT_EQ (hits, c.expected);
}

// Without rotation, hit k lands on k × steps / hits rounded up: for 16 and 5 that is 0, 3.2, 6.4,
// 9.6, 12.8, giving 0, 4, 7, 10, 13. Rotation adds to each step modulo the length, so 5 steps with
// hits on 0 and 3 turned by 2 give 2 and 0. More hits than steps fill each step, and zero or fewer
// give none.
INSTANTIATE_TEST_SUITE_P (Lanes, EuclidPattern, ::testing::Values (
    EuclidPatternCase { 16, 5, 0, { 0, 4, 7, 10, 13 } },
    EuclidPatternCase { 16, 5, 2, { 2, 6, 9, 12, 15 } },
    EuclidPatternCase { 8, 3, 0, { 0, 3, 6 } },
    EuclidPatternCase { 12, 4, 2, { 2, 5, 8, 11 } },
    EuclidPatternCase { 8, 3, 1, { 1, 4, 7 } },
    EuclidPatternCase { 4, 4, 0, { 0, 1, 2, 3 } },
    EuclidPatternCase { 4, 9, 0, { 0, 1, 2, 3 } },
    EuclidPatternCase { 4, 0, 0, {} },
    EuclidPatternCase { 4, -2, 0, {} },
    EuclidPatternCase { 5, 2, 7, { 0, 2 } },         // a rotation past the length wraps: 7 acts as 2
    EuclidPatternCase { 5, 2, -2147483647 - 1, { 0, 2 } }));   // -2^31 is 2 modulo 5

/** Lane 0 alone (the others muted), density 1, no swing, human 0. */
DescBuilder oneLane (Lane lane, bool drums = false)
{
    auto d = makeDesc ("euclid");
    d.euclidDrumMode = drums;
    // A lane lists steps, hits, rotation, division, note and mute. The two spare lanes have no
    // hits as well as being muted, so each note heard comes from lane 0.
    d.euclidLanes = { lane, Lane { 16, 0, 0, 0, 0, true }, Lane { 16, 0, 0, 0, 0, true } };
    // The settings are changed in place and the builder is returned, so a caller can still
    // override one of them, as the density test does.
    d.withParam ("density", 1.0f).withParam ("swing", 0.0f).withParam ("human", 0.0f);
    return d;
}

TEST (Euclid, HitsLandOnTheirStepsAtTheLanesDivision)
{
    // Steps 8, hits 3 at half-beat steps: 12000 samples at 120 BPM; hits on 0, 3, 6.
    NodeRig rig (kEuclideanSequencerFactory, oneLane (Lane { 8, 3, 0, 1, 0, false }), 48000.0, 37);
    rig.startTransport (120.0);
    // The lane repeats every 8 × 12000 = 96000 samples. 4.1 s is 196800 samples, enough for two
    // full rounds and the first hit of the third at 192000. Blocks of 37 do not divide the step
    // length, so onsets have to be placed inside blocks.
    const auto onsets = noteOnSamples (rig.render (4.1));
    EXPECT_EQ (onsets, (std::vector<std::int64_t> { 0, 36000, 72000, 96000, 132000, 168000, 192000 }));
}

TEST (Euclid, ThreeLanesRunTheirOwnGridsAndChunkingMovesNothing)
{
    auto d = makeDesc ("euclid");
    // Swing, thinning and velocity spread are all active, so their random choices must follow the
    // steps and not the number of blocks. At 113 BPM a beat is not a whole number of samples
    // either, which would expose rounding that builds up per block.
    d.withParam ("swing", 0.7f).withParam ("density", 0.6f).withParam ("human", 1.0f);
    NodeRig rig (kEuclideanSequencerFactory, d);
    rig.startTransport (113.0);
    EXPECT_TRUE (rig.chunkingMatches (4.0));
}

TEST (Euclid, DensityThinsTheHitsAndNeverDropsThemAll)
{
    const auto countHits = [] (float density)
    {
        NodeRig rig (kEuclideanSequencerFactory, oneLane (Lane { 4, 4, 0, 0, 0, false }).withParam ("density", density));
        rig.startTransport (240.0);          // 3000-sample steps: 320 steps in 20 s
        return rig.render (20.0).noteOns().size();
    };
    // 0.98 already keeps all the hits: a plain 98% chance would be expected to lose about six of
    // 320.
    EXPECT_EQ (countHits (0.98f), 320u);
    EXPECT_EQ (countHits (1.0f), 320u);
    const auto half = countHits (0.5f);
    // Half of 320 is 160, and the bounds leave 40 on either side for chance.
    EXPECT_GT (half, 120u);
    EXPECT_LT (half, 200u);
    const auto least = countHits (0.0f);   // read as 0.05
    // A density of 0.05 keeps about 16 of 320 hits. The lower bound shows that zero on the knob
    // does not silence the lane.
    EXPECT_GT (least, 4u);
    EXPECT_LT (least, 40u);
}

TEST (Euclid, HumanZeroAccentsStepZero)
{
    NodeRig rig (kEuclideanSequencerFactory, oneLane (Lane { 4, 4, 0, 0, 0, false }));
    rig.startTransport (120.0);
    std::vector<int> velocities;
    for (const auto& e : rig.render (0.6).noteOns())
        velocities.push_back (e.message.getVelocity());
    // Steps are 6000 samples here, so 0.6 s holds five of them, and the fifth is step 0 of the
    // next round, accented again. 121 is about 0.95 × 127 and 99 about 0.78 × 127.
    EXPECT_EQ (velocities, (std::vector<int> { 121, 99, 99, 99, 121 }));
}

TEST (Euclid, HumanSpreadsVelocitiesAroundTheAccents)
{
    NodeRig rig (kEuclideanSequencerFactory, oneLane (Lane { 4, 4, 0, 0, 0, false }).withParam ("human", 1.0f));
    rig.startTransport (240.0);
    std::set<int> velocities;
    for (const auto& e : rig.render (4.0).noteOns())
    {
        velocities.insert (e.message.getVelocity());
        EXPECT_GE (e.message.getVelocity(), 77);   // (0.78 - 0.17) * 127
        // An accent near 0.95 plus a spread of 0.17 would pass full scale, so the top has to be
        // held at 127.
        EXPECT_LE (e.message.getVelocity(), 127);
    }
    EXPECT_GT (velocities.size(), 10u);
}

struct EuclidNoteCase { const char* name; bool drums; int lane, note, expected; };
void PrintTo (const EuclidNoteCase& c, std::ostream* os) { *os << c.name; }

class EuclidNotes : public ::testing::TestWithParam<EuclidNoteCase> {};

TEST_P (EuclidNotes, PlaysTheLanesNote)
{
    const auto c = GetParam();
    auto d = makeDesc ("euclid");
    d.euclidDrumMode = c.drums;
    d.withParam ("density", 1.0f);
    // All three lanes carry the case's note but only the lane under test has hits, so the first
    // note can only be that lane's.
    for (int j = 0; j < 3; ++j)
        d.euclidLanes[(std::size_t) j] = Lane { 4, j == c.lane ? 4 : 0, 0, 0, c.note, false };
    NodeRig rig (kEuclideanSequencerFactory, d);
    ChordState chord;
    chord.rootNote = 48;
    chord.intervals = { 0, 4, 7 };
    // The chord is set before the transport starts, because the very first note is the one
    // compared.
    rig.context().setChord (chord);
    rig.startTransport (120.0);
    const auto notes = noteOnNumbers (rig.render (0.2));
    ASSERT_FALSE (notes.empty());
    EXPECT_EQ (notes[0], c.expected);
}

// Melodic notes count chord tones, and lane j plays j octaves higher. Lane 1 with note 2 is 48 + 7
// + 12 = 67; lane 0 with note -1 is the fifth an octave down, 48 + 7 - 12 = 43. Results are held
// within 24 to 108, and the extreme integers check that the arithmetic does not overflow on the
// way. In drum mode 0 and 23 fall back to the lane's default, while 50 is used as it is.
INSTANTIATE_TEST_SUITE_P (Modes, EuclidNotes, ::testing::Values (
    EuclidNoteCase { "drum lane 0 default", true, 0, 0, 36 },
    EuclidNoteCase { "drum lane 1 default", true, 1, 0, 38 },
    EuclidNoteCase { "drum lane 2 default", true, 2, 23, 42 },
    EuclidNoteCase { "drum own note", true, 1, 50, 50 },
    EuclidNoteCase { "drum note clamps to 96", true, 0, 100, 96 },
    EuclidNoteCase { "melodic lane 1 fifth", false, 1, 2, 67 },
    EuclidNoteCase { "melodic lane 0 below", false, 0, -1, 43 },
    EuclidNoteCase { "melodic lane 2 next octave", false, 2, 3, 48 + 12 * (1 + 1) + 12 },
    EuclidNoteCase { "melodic clamps to 108", false, 2, 30, 108 },
    EuclidNoteCase { "melodic huge note", false, 1, 2147483647, 108 },
    EuclidNoteCase { "melodic huge negative note", false, 1, -2147483647 - 1, 24 }),
    [] (const auto& info) { std::string s = info.param.name; std::replace (s.begin(), s.end(), ' ', '_'); return s; });

TEST (Euclid, StoppingEndsNotesAndPublishesNoStep)
{
    NodeRig rig (kEuclideanSequencerFactory, oneLane (Lane { 4, 4, 0, 2, 0, false }).withParam ("gate", 1.0f));
    rig.watch ("lane0", [&] { return (float) rig.node<EuclideanSequencerNode>().getLaneStep (0); });
    rig.startTransport (120.0);
    const auto playing = rig.renderSamples (30000);
    // After 30000 samples the lane is in its second step, and with the gate at 1 that step's note
    // is still held when the transport stops.
    EXPECT_EQ (playing.probes.at ("lane0").back(), 1.0f);
    rig.stopTransport();
    const auto stopped = rig.renderSamples (512);
    ASSERT_EQ (stopped.noteOffs().size(), 1u);
    // The held note must end at the very start of the first block after the stop, and just once.
    EXPECT_EQ (stopped.noteOffs()[0].sample, 0);
    EXPECT_EQ (stopped.probes.at ("lane0").back(), -1.0f);
    // There are lanes 0 to 2, so index 3 is out of range and answers -1 like a stopped lane.
    EXPECT_EQ (rig.node<EuclideanSequencerNode>().getLaneStep (3), -1);
}

TEST (Euclid, LongRandomRunsSendWellFormedNotes)
{
    // A fixed seed makes each trial repeatable, so the trial number in a failure message is enough
    // to reproduce it.
    juce::Random random (17);
    for (int trial = 0; trial < 12; ++trial)
    {
        auto d = makeDesc ("euclid");
        for (const auto& p : euclid::kParams)
            d.withParam (p.key, random.nextFloat());
        d.euclidDrumMode = random.nextBool();
        // The ranges deliberately overshoot: steps -1 to 18, hits -2 to 17, rotation and note -10
        // to 29, division -1 to 3. Values inside braces are evaluated left to right, so the random
        // draws keep their order.
        for (auto& lane : d.euclidLanes)
            lane = Lane { random.nextInt (20) - 1, random.nextInt (20) - 2, random.nextInt (40) - 10, random.nextInt (5) - 1,
                          random.nextInt (40) - 10, random.nextFloat() < 0.2f };
        NodeRig rig (factoryFor<EuclideanSequencerNode> ((std::uint64_t) trial + 1), d, 48000.0, 1 + random.nextInt (700));
        rig.startTransport (45.0 + 195.0 * random.nextDouble());
        // The transport is stopped at the end so that held notes get their note-offs; without
        // that, a note cut by the end of the render would look unfinished.
        const auto r = renderThenStop (rig, 6.0, rig.blockSize());
        EXPECT_TRUE (isWellFormedNoteStream (r, true)) << "trial " << trial;
        EXPECT_EQ (r.peak(), 0.0f);
    }
}

} // namespace
} // namespace pelun::sulvo
