// The "orbit" node in the rig: the rings' cycles and notes, the held set, notes played directly,
// the clock (free, synced, faster than a block), stealing, muting, and clean output in every mode.
#include "modules/orbit/OrbitPulseNode.h"

#include "modules/shared/InstrumentRig.h"
#include "modules/shared/ToneProbe.h"

#include <gtest/gtest.h>

#include <set>

namespace pelun::sulvo
{
namespace
{
using namespace test;

const auto kOrbitPulseFactory = factoryFor<OrbitPulseNode>();

// All three rings are on unless a test narrows them down, which it does to tie each pluck to one
// ring.
DescBuilder orbitDesc (std::array<bool, 3> rings = { true, true, true }, const char* mode = "pluck")
{
    auto d = makeDesc ("orbit");
    d.orbitRings = rings;
    d.synthMode = mode;
    return d;
}

OrbitPulseNode& orbitOf (NodeRig& rig) { return rig.node<OrbitPulseNode>(); }

// step counts from 0 and names the clock step that started the pluck; hz is the frequency the
// pluck was given, not one measured from the audio.
struct Firing { int step; int ring; double hz; float pan; };

/** Renders block by block and records the plucks each clock step started (fresh envelopes). */
std::vector<Firing> recordFirings (NodeRig& rig, double seconds)
{
    std::vector<Firing> firings;
    // Starting from the present count lets a test call this again on the same rig and get only the
    // later firings.
    int lastStep = orbitOf (rig).stepCount();
    for (std::int64_t done = 0; done < (std::int64_t) (seconds * rig.sampleRate()); done += rig.blockSize())
    {
        // One block at a time, because the clock steps at most once a block: each change of the
        // count then stands for a single step.
        rig.renderBlocks ({ rig.blockSize() });
        const int step = orbitOf (rig).stepCount();
        // A block without a step is passed over, so a pluck whose envelope is still near its top
        // is not recorded twice.
        if (step == lastStep)
            continue;
        lastStep = step;
        // The envelope is what tells new plucks from old ones still ringing, so the steps must be
        // far enough apart for the earlier ones to fall below 0.95. The count has already moved
        // past the step just played, hence step - 1.
        for (const auto& p : orbitOf (rig).plucks())
            if (p.active && p.ampEnv > 0.95f)
                firings.push_back ({ step - 1, p.ring, p.frequency, p.pan });
    }
    return firings;
}

/** The note a ring plays on a step from a chord (root r, intervals iv). */
int chordNote (int ring, int k, int r, const std::vector<int>& iv)
{
    const int m = std::max ((int) iv.size(), 1);
    switch (ring)
    {
        // Ring 0 alternates by whole cycles of five steps: root on steps 0 to 4, the third chord
        // entry on 5 to 9, or a plain fifth if the chord has fewer than three. Step 8 on a triad
        // at 48 gives 55.
        case 0:  return (k / 5) % 2 == 0 ? r : r + (m >= 3 ? iv[2] : 7);
        // Ring 1 moves on one chord entry a step, an octave up: step 3 of a triad at 48 takes
        // entry 4 % 3 = 1, so 48 + 4 + 12 = 64.
        case 1:  return r + iv[(std::size_t) ((k + 1) % m)] + 12;
        // Ring 2 starts from another entry, two octaves up: step 2 takes entry 5 % 3 = 2, so 48 +
        // 7 + 24 = 79.
        default: return r + iv[(std::size_t) ((k + 3) % m)] + 24;
    }
}

// residues are the positions within the cycle on which the ring fires; higher density adds
// positions and keeps the earlier ones.
struct RingCase { int ring; float density; int cycle; std::set<int> residues; std::vector<int> chord; };

class OrbitRings : public ::testing::TestWithParam<RingCase> {};

TEST_P (OrbitRings, FireOnTheirCycleMoreOftenWithDensityOnTheChordsNotes)
{
    const auto& c = GetParam();
    std::array<bool, 3> rings {};
    rings[(std::size_t) c.ring] = true;
    NodeRig rig (kOrbitPulseFactory, orbitDesc (rings).withParam ("rate", 1.0f).withParam ("density", c.density));
    rig.context().chordRootNote.store (48);
    rig.context().chordSize.store ((int) c.chord.size());
    for (std::size_t i = 0; i < c.chord.size(); ++i)
        rig.context().chordIntervals[i].store (c.chord[i]);
    rig.startTransport (120.0);

    const auto firings = recordFirings (rig, 4.0);   // 0.08 s a step: about 50 steps
    // More than 44 steps means at least four full turns of the longest cycle, 11, so each position
    // is tried several times.
    ASSERT_GT (orbitOf (rig).stepCount(), 44);
    std::set<int> fired;
    for (const auto& f : firings)
    {
        EXPECT_EQ (f.ring, c.ring);
        EXPECT_EQ (c.residues.count (f.step % c.cycle), 1u) << "step " << f.step;
        EXPECT_NEAR (f.hz, noteHz (chordNote (c.ring, f.step, 48, c.chord)), 0.01) << "step " << f.step;
        fired.insert (f.step);
    }
    // The loop above only judges plucks that happened. This one walks over every step, so a missed
    // firing fails as well as an extra one.
    for (int k = 0; k < orbitOf (rig).stepCount(); ++k)
        EXPECT_EQ (fired.count (k), c.residues.count (k % c.cycle)) << "step " << k;
}

INSTANTIATE_TEST_SUITE_P (RingsAndDensities, OrbitRings, ::testing::Values (
    RingCase { 0, 0.0f, 5, { 0 }, { 0, 4, 7 } },
    RingCase { 0, 0.5f, 5, { 0, 3 }, { 0, 4, 7 } },
    RingCase { 0, 1.0f, 5, { 0, 1, 3 }, { 0 } },         // one entry: the root and the fifth above it
    RingCase { 1, 0.0f, 7, { 0 }, { 0, 4, 7 } },
    RingCase { 1, 0.5f, 7, { 0, 3 }, { 0, 3, 7, 10 } },
    RingCase { 1, 1.0f, 7, { 0, 3, 5 }, { 0, 4, 7 } },
    RingCase { 2, 0.0f, 11, { 2 }, { 0, 4, 7 } },
    RingCase { 2, 0.5f, 11, { 2, 6 }, { 0, 4, 7 } },
    RingCase { 2, 1.0f, 11, { 2, 6, 9 }, { 0, 5 } }));

TEST (OrbitNode, ItsSpectrumPeaksAtTheChordPitches)
{
    // Ring 1 alone plays an octave above the root, which limits the expected pitches to 60, 64 and
    // 67.
    NodeRig rig (kOrbitPulseFactory, orbitDesc ({ false, true, false }).withParam ("rate", 0.8f).withParam ("density", 1.0f));
    setChord (rig.context(), 48, { 0, 4, 7 });
    rig.startTransport (120.0);
    const auto r = rig.render (6.0);
    EXPECT_TRUE (r.isClean (1.0f));
    EXPECT_GT (chordContrast (r, { 60, 64, 67 }, 59, 68), 4.0);
}

// The two pitch sets share no note, so each frequency shows whether the held notes or the chord
// supplied it. A single held note leaves the chord in charge.
TEST (OrbitNode, TwoHeldNotesReplaceTheChordAndOneDoesNot)
{
    for (const bool twoNotes : { true, false })
    {
        NodeRig rig (kOrbitPulseFactory, orbitDesc ({ false, true, false }).withParam ("rate", 1.0f).withParam ("density", 1.0f));
        setChord (rig.context(), 48, { 0, 4, 7 });
        rig.startTransport (120.0);
        rig.noteOn (62);
        if (twoNotes)
            rig.noteOn (86);                   // folded down into 55..76: 74
        const auto firings = recordFirings (rig, 2.0);
        // With no firings the loop below would pass without checking anything.
        ASSERT_FALSE (firings.empty());
        for (const auto& f : firings)
        {
            const std::set<int> allowed = twoNotes ? std::set<int> { 62, 74 } : std::set<int> { 60, 64, 67 };
            bool matches = false;
            // Neighbouring semitones here are more than 15 Hz apart, so 0.01 Hz accepts only the
            // exact note.
            for (const int n : allowed)
                matches = matches || std::abs (f.hz - noteHz (n)) < 0.01;
            EXPECT_TRUE (matches) << f.hz << " Hz at step " << f.step;
        }
    }
}

TEST (OrbitNode, TheHeldSetLastsFiveSecondsAfterTheLastNote)
{
    NodeRig rig (kOrbitPulseFactory, orbitDesc ({ false, true, false }).withParam ("rate", 1.0f).withParam ("density", 1.0f));
    setChord (rig.context(), 48, { 0, 4, 7 });
    rig.startTransport (120.0);
    rig.holdNotes ({ 62, 74 });
    // These firings are thrown away: they only carry the rig past the five seconds, with 0.1 s to
    // spare. Those of the next call must be back on the chord.
    recordFirings (rig, 5.1);
    for (const auto& f : recordFirings (rig, 1.0))
        EXPECT_TRUE (std::abs (f.hz - noteHz (60)) < 0.01 || std::abs (f.hz - noteHz (64)) < 0.01
                     || std::abs (f.hz - noteHz (67)) < 0.01) << f.hz;
}

struct DirectCase { std::array<bool, 3> rings; bool playing; bool direct; };

class OrbitDirectNotes : public ::testing::TestWithParam<DirectCase> {};

// A played note joins the held set in every case; only whether it also starts a pluck of its own
// depends on the rings and the transport.
TEST_P (OrbitDirectNotes, SoundAtOnceOnlyWhileTheRingsAreSilent)
{
    const auto& c = GetParam();
    NodeRig rig (kOrbitPulseFactory, orbitDesc (c.rings));
    if (c.playing)
        rig.startTransport (120.0);
    rig.noteOn (69, 1.0f);
    rig.renderBlocks ({ 512 });
    const auto& plucks = orbitOf (rig).plucks();
    EXPECT_EQ (countActive (plucks), c.direct ? 1 : 0);
    EXPECT_EQ (orbitOf (rig).heldCount(), 1);
    if (c.direct)
    {
        // A direct pluck is filed under ring 1, sits in the centre and at full velocity has a gain
        // of 0.76 * 0.34 = 0.2584.
        EXPECT_EQ (plucks[0].ring, 1);
        EXPECT_EQ (plucks[0].pan, 0.5f);
        EXPECT_NEAR (plucks[0].frequency, 440.0, 1.0e-6);
        EXPECT_NEAR (plucks[0].gain, 0.76f * 0.34f, 1.0e-6f);
    }
}

// The rings are silent either because all are off or because the transport stands still. In the
// last case the single block of 512 samples is under 11 ms, shorter than any clock period, so no
// ring pluck disturbs the count of zero.
INSTANTIATE_TEST_SUITE_P (Cases, OrbitDirectNotes, ::testing::Values (
    DirectCase { { false, false, false }, true, true },
    DirectCase { { true, true, true }, false, true },
    DirectCase { { false, false, true }, true, false }));

TEST (OrbitNode, NotesGatherIntoOneSetFor280MillisecondsAndTwelveNotesAtMost)
{
    NodeRig rig (kOrbitPulseFactory, orbitDesc());
    rig.startTransport (120.0);
    for (int n = 0; n < 13; ++n)
        rig.noteOn (50 + n, 0.8f, n * 100);    // thirteen notes inside 27 ms
    rig.noteOn (55, 0.8f, 1400);               // already held
    rig.render (0.05);
    EXPECT_EQ (orbitOf (rig).heldCount(), 12);

    // 0.35 s have now passed, and the last note came at 1400 samples, about 29 ms. That is over
    // 280 ms ago whichever note the window is counted from.
    rig.render (0.3);                          // the window has run out: a new set begins
    rig.noteOn (70);
    rig.render (0.02);
    EXPECT_EQ (orbitOf (rig).heldCount(), 1);
}

TEST (OrbitNode, WithEveryPluckSoundingStealingCyclesThroughThemInOrder)
{
    // With the rings off each note starts a pluck directly, so the test alone decides how many
    // sound.
    NodeRig rig (kOrbitPulseFactory, orbitDesc ({ false, false, false }));
    for (int n = 0; n < 18; ++n)
        rig.noteOn (40 + n, 1.0f);
    rig.renderBlocks ({ 64 });
    // All 18 must be busy, since with a free pluck the next note would have no need to steal.
    ASSERT_EQ (countActive (orbitOf (rig).plucks()), 18);
    for (int n = 0; n < 3; ++n)
    {
        // Notes from 90 up lie outside the 40 to 57 already sounding, so the frequency proves
        // which pluck was taken over: 0, then 1, then 2.
        rig.noteOn (90 + n, 1.0f);
        rig.renderBlocks ({ 64 });
        EXPECT_NEAR (orbitOf (rig).plucks()[(std::size_t) n].frequency, noteHz (90 + n), 1.0e-6);
    }
}

// The two bounds differ by one where the last step falls right at the end of the render and may
// just miss it.
struct ClockCase { bool synced; double bpm; float rate; int blockSize; double seconds; int minSteps, maxSteps; };

class OrbitClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P (OrbitClock, StepsAtItsPeriodAndAtMostOnceABlock)
{
    const auto& c = GetParam();
    NodeRig rig (kOrbitPulseFactory, orbitDesc().withSynced (c.synced).withParam ("rate", c.rate), 48000.0, c.blockSize);
    rig.startTransport (c.bpm);
    rig.render (c.seconds);
    EXPECT_GE (orbitOf (rig).stepCount(), c.minSteps);
    EXPECT_LE (orbitOf (rig).stepCount(), c.maxSteps);
}

// The first step comes after a full period, not at the start: 2 s steps in 5 s give two. At 20 BPM
// the quarter note is taken at 40 BPM, 1.5 s, hence three. In the last case ten blocks last about
// 1.7 s, room for 21 periods, yet only ten steps are made.
INSTANTIATE_TEST_SUITE_P (Periods, OrbitClock, ::testing::Values (
    ClockCase { false, 120.0, 0.0f, 512, 6.0, 9, 10 },        // 0.6 s
    ClockCase { false, 120.0, 1.0f, 512, 0.8, 9, 10 },        // 0.08 s
    ClockCase { true, 120.0, 0.4f, 512, 5.0, 9, 10 },         // a quarter note: 0.5 s
    ClockCase { true, 120.0, 0.0f, 512, 5.0, 39, 40 },        // a sixteenth: 0.125 s
    ClockCase { true, 120.0, 1.0f, 512, 5.0, 2, 2 },          // four bars, clamped to 2 s
    ClockCase { true, 20.0, 0.4f, 512, 5.0, 3, 3 },           // the tempo counts as at least 40
    ClockCase { true, 300.0, 0.0f, 512, 1.0, 16, 16 },        // 0.05 s clamps to 0.06 s
    ClockCase { false, 120.0, 1.0f, 8192, 8192.0 * 10 / 48000.0, 10, 10 }));   // 0.08 s < a block

TEST (OrbitNode, MutedItNeitherStepsNorTakesNotes)
{
    NodeRig rig (kOrbitPulseFactory, orbitDesc().withMuted());
    rig.startTransport (120.0);
    rig.noteOn (60);
    const auto r = rig.render (2.0);
    // Both ways of making sound are covered, the clock's steps and the played note, and the note
    // must not even enter the held set.
    EXPECT_EQ (orbitOf (rig).stepCount(), 0);
    EXPECT_EQ (orbitOf (rig).heldCount(), 0);
    EXPECT_EQ (countActive (orbitOf (rig).plucks()), 0);
    EXPECT_LT (r.peak(), 1.0e-6f);
}

TEST (OrbitNode, TheClockPausesWithTheTransportAndContinuesWhereItStopped)
{
    NodeRig rig (kOrbitPulseFactory, orbitDesc().withParam ("rate", 1.0f));
    rig.startTransport (120.0);
    rig.render (1.0);
    const int steps = orbitOf (rig).stepCount();
    rig.stopTransport();
    rig.render (1.0);
    EXPECT_EQ (orbitOf (rig).stepCount(), steps);
    rig.startTransport (120.0);
    rig.render (0.1);
    // 0.1 s is longer than one 0.08 s step and shorter than two, so exactly one is added, and to
    // the old count rather than to zero.
    EXPECT_EQ (orbitOf (rig).stepCount(), steps + 1);
}

class OrbitModes : public ::testing::TestWithParam<const char*> {};

TEST_P (OrbitModes, SoundTheirOwnWayAndStayCleanAcrossTheKnobs)
{
    // Each render gets a new rig with the same chord, rate and tempo, so the mode is the only
    // setting that differs between two results.
    auto renderMode = [] (const char* mode) {
        NodeRig rig (kOrbitPulseFactory, orbitDesc ({ true, true, true }, mode).withParam ("rate", 0.9f));
        setChord (rig.context(), 50, { 0, 4, 7, 11 });
        rig.startTransport (120.0);
        return rig.render (2.0);
    };
    const auto r = renderMode (GetParam());
    EXPECT_TRUE (r.isClean (1.0f));
    EXPECT_GT (r.rms(), 0.01f);
    for (const auto* other : { "pluck", "bell", "marimba", "synth" })
        if (std::string (other) != GetParam())
        {
            const auto o = renderMode (other);
            double difference = 0.0;
            // Both renders last 2 s at the same rate, so one index serves both. The largest gap is
            // kept, which means a single clearly different sample is enough.
            for (std::size_t i = 0; i < r.left().size(); ++i)
                difference = std::max (difference, (double) std::abs (r.left()[i] - o.left()[i]));
            EXPECT_GT (difference, 0.02) << other;
        }

    SweepOptions options;
    // The rings only step while the transport runs; without it the sweep would leave them silent.
    options.transport = true;
    options.seconds = 1.0;
    options.trials = 8;
    options.maxPeak = 1.0f;
    EXPECT_TRUE (parameterSweep (kOrbitPulseFactory, orbitDesc ({ true, true, true }, GetParam()), orbit::kParams, options));
}

INSTANTIATE_TEST_SUITE_P (Modes, OrbitModes, ::testing::Values ("pluck", "bell", "marimba", "synth"));

} // namespace
} // namespace pelun::sulvo
