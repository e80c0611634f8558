// The harmony node's playback: its notes as MIDI on three channels in a loop that follows the
// transport, auditions, the countdowns that end every note, its telemetry and the stem routers.
// At 32768 Hz and tempos of 60, 120 or 240 a sample is a power-of-two fraction of a beat, so the
// expected sample of every event is exact arithmetic.
#include "HarmonyNodeFixtures.h"
#include "dsp/FreshSeeds.h"
#include "modules/harmony/HarmonyStemFilterNode.h"
#include "support/NodeRig.h"
#include "support/NoteBalance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace pelun::sulvo::test
{
namespace
{
using Qord::PerformedNote;
using Qord::StemType;
using Snapshot = QordHarmonyNode::Snapshot;

// At 120 bpm this makes a beat 16384 samples, so beat 1/16 is sample 1024 and a block of 512 is
// 1/32 beat. At 60 bpm a beat is 32768 samples, at 240 bpm 8192.
constexpr double kExactRate = 32768.0;

// The arguments are ordered by time first, while the aggregate below takes note and velocity
// before start and length.
PerformedNote performed (double start, double beats, int note, StemType stem = StemType::chords, int velocity = 100)
{
    return { note, velocity, start, beats, stem, 0 };
}

/** Notes over a loop; slots of equal length, each with its own chord root (48 + slot). */
std::shared_ptr<Snapshot> snapshotOf (std::vector<PerformedNote> notes, double totalBeats = 16.0, int numSlots = 1)
{
    // The chords and their chord states are filled together, one of each per slot, because the
    // snapshot pairs them by index.
    auto s = std::make_shared<Snapshot>();
    s->notes = std::move (notes);
    s->totalBeats = totalBeats;
    for (int i = 0; i < numSlots; ++i)
    {
        Qord::ChordEvent e;
        e.slotIndex = i;
        // Four slots over 16 beats start at 0, 4, 8 and 12 with roots 48 to 51.
        e.startBeat = totalBeats / numSlots * i;
        e.durationBeats = totalBeats / numSlots;
        s->chords.push_back (e);
        ChordState chord;
        chord.rootNote = 48 + i;
        // The third alternates between 3 and 4 semitones, so neighbouring slots differ in more
        // than their root.
        chord.intervals = { 0, 3 + (i % 2), 7 };
        s->chordStates.push_back (chord);
    }
    return s;
}

// Samples count from the start of this render. A note-off gets velocity 0 whatever the message
// carried, so expected lists need not know its release velocity.
std::vector<NoteEvent> notesOf (const Render& r)
{
    std::vector<NoteEvent> out;
    for (const auto& m : r.midi)
        if (m.message.isNoteOnOrOff())
            out.push_back ({ m.sample, m.message.getChannel(), m.message.getNoteNumber(),
                             m.message.isNoteOn() ? (int) m.message.getVelocity() : 0, m.message.isNoteOn() });
    return out;
}

/** A seeded harmony node in the rig. */
struct Playback
{
    explicit Playback (double rate = kExactRate, int block = 512)
        : rig (factoryFor<QordHarmonyNode> (std::uint64_t (5)), makeDesc ("harmony"), rate, block)
    {
        rig.setAllocationCheck (true);
    }

    QordHarmonyNode& node() { return rig.node<QordHarmonyNode>(); }

    // Keeps a read-only reference to what the node plays, so that a test can work out the expected
    // events from the same notes.
    void play (std::shared_ptr<Snapshot> s)
    {
        // Copied before the move below, which leaves s empty.
        snapshot = s;
        node().replaceSnapshot (std::move (s));
    }

    // The queueing method expects its caller to hold the node's lock. The lock is gone again
    // before the next block is rendered.
    void audition (int slot)
    {
        const juce::ScopedLock l (node().getLock());
        node().queueAuditionForSlotLocked (slot);
    }

    /** Note events of blocks of these sizes, at their samples since the rig's first block. */
    std::vector<NoteEvent> blocks (const std::vector<int>& sizes)
    {
        // Read before rendering, which moves the rig's clock on to the end of the blocks.
        const auto start = rig.now();
        return since (start, rig.renderBlocks (sizes));
    }
    std::vector<NoteEvent> samples (std::int64_t n)
    {
        const auto start = rig.now();
        return since (start, rig.renderSamples (n));
    }

    // A render numbers its events from its own first sample. Adding the start puts the events of
    // successive renders on one time line, so they can be joined and checked for balance.
    static std::vector<NoteEvent> since (std::int64_t start, const Render& r)
    {
        auto events = notesOf (r);
        for (auto& e : events)
            e.sample += start;
        return events;
    }

    /** A block of no samples, as a host may send. */
    std::vector<NoteEvent> emptyBlock()
    {
        // Goes to the node directly and not through the rig, so the rig's clock does not move and
        // the next rendered block carries on at the same sample.
        juce::AudioBuffer<float> none (2, 0);
        juce::MidiBuffer midi;
        node().processBlock (none, midi);
        std::vector<NoteEvent> out;
        appendNoteEvents (out, midi, 0);
        return out;
    }

    NodeRig rig;
    std::shared_ptr<const Snapshot> snapshot;
};

/** What the playback's arithmetic gives for a run from loop position p0: every note-on at
    floor((beat - p0) / beatsPerSample), and its note-off at its length (at least 64 samples) or
    where the same note starts again on its channel, whichever is first. */
std::vector<NoteEvent> expectedEvents (const Snapshot& s, double p0, double beatsPerSample, std::int64_t numSamples)
{
    // The length is kept beside the event because the note-off can be placed just when the later
    // notes are known.
    struct On { NoteEvent e; std::int64_t length; };
    std::vector<On> ons;
    // Goes on while a pass of the loop begins inside the run. From p0 = 5 over 16 beats, the
    // second pass begins 11 beats in and counts; a third would begin at 27 and does not.
    for (int loop = 0; loop * s.totalBeats - p0 < numSamples * beatsPerSample; ++loop)
        for (const auto& n : s.notes)
        {
            // A note before the loop is moved to its start, and one at or past its end is folded
            // in: beat 16.5 of a 16-beat loop plays at 0.5.
            double t = std::max (n.startBeat, 0.0);
            if (t >= s.totalBeats)
                t = std::fmod (t, s.totalBeats);
            const double beat = t + loop * s.totalBeats;
            // A note that began before the starting place is not picked up halfway; it waits for
            // the next pass.
            if (beat < p0)
                continue;
            const auto sample = (std::int64_t) std::floor ((beat - p0) / beatsPerSample);
            if (sample >= numSamples)
                continue;
            const int channel = n.stem == StemType::bass ? 2 : n.stem == StemType::topline ? 3 : 1;
            // Notes are limited to 21 to 108 and velocities to 16 to 127. A length of 0.001 beats
            // at 120 bpm is 16 samples and is raised to 64.
            ons.push_back ({ { sample, channel, std::clamp (n.midiNote, 21, 108), std::clamp (n.velocity, 16, 127), true },
                             std::max<std::int64_t> ((std::int64_t) (n.durationBeats / beatsPerSample), 64) });
        }
    // Stable, so notes on one sample stay in list order, which the search for the next same note
    // relies on.
    std::stable_sort (ons.begin(), ons.end(), [] (const On& a, const On& b) { return a.e.sample < b.e.sample; });

    std::vector<NoteEvent> events;
    for (std::size_t i = 0; i < ons.size(); ++i)
    {
        // In threeStems, note 62 at beat 2 is 4 beats long but starts again at beat 3, so it ends
        // after one beat: 16384 samples at 120 bpm instead of 65536.
        auto end = ons[i].e.sample + ons[i].length;
        for (std::size_t j = i + 1; j < ons.size(); ++j)
            if (ons[j].e.channel == ons[i].e.channel && ons[j].e.note == ons[i].e.note)
            {
                // The first match is enough: the list is sorted, so no later one can start sooner.
                end = std::min (end, ons[j].e.sample);
                break;
            }
        events.push_back (ons[i].e);
        // A note still sounding when the run ends has a note-on but no note-off here. An end equal
        // to numSamples belongs to the block after the run.
        if (end < numSamples)
            events.push_back ({ end, ons[i].e.channel, ons[i].e.note, 0, false });
    }
    // Same-sample events: a note-off before the note-on it makes room for.
    std::stable_sort (events.begin(), events.end(), [] (const NoteEvent& a, const NoteEvent& b)
    {
        return a.sample < b.sample || (a.sample == b.sample && ! a.on && b.on);
    });
    return events;
}

/** Sorted the same way, so that the comparison does not depend on the order of same-sample events
    of different notes. */
std::vector<NoteEvent> canonical (std::vector<NoteEvent> events)
{
    // Note-offs are put ahead of note-ons on the same sample, so a comparison through this does
    // not show in which order the node sent them. Tests where that order matters compare the raw
    // lists.
    std::stable_sort (events.begin(), events.end(), [] (const NoteEvent& a, const NoteEvent& b)
    {
        if (a.sample != b.sample) return a.sample < b.sample;
        if (a.on != b.on) return ! a.on;
        if (a.channel != b.channel) return a.channel < b.channel;
        return a.note < b.note;
    });
    return events;
}

// A progression of the three stems that crosses block and loop ends: chords at loop start and near
// its end, a bass under them, a top line, a same-note restart and a note shorter than 64 samples.
std::vector<PerformedNote> threeStems()
{
    // The note of 0.001 beats stays under 64 samples at each tempo used: 32 samples at 60 bpm, 16
    // at 120 and 8 at 240. The one at 15.96875 starts 512 samples before the loop's end at 120
    // bpm, and the bass at 15.5 rings 1.5 beats into the next pass.
    return {
        performed (0.0, 3.5, 60), performed (0.0, 3.5, 64), performed (0.0, 4.0, 43, StemType::bass),
        performed (0.5, 0.25, 79, StemType::topline), performed (1.0, 0.001, 81, StemType::topline),
        performed (2.0, 4.0, 62), performed (3.0, 1.0, 62),   // restarted while it sounds
        performed (12.0, 4.0, 57), performed (15.96875, 0.5, 72), performed (15.5, 2.0, 38, StemType::bass),
    };
}

//==================================================================================================
// Loop playback against the arithmetic, at several block sizes, tempos and start beats.

struct LoopCase
{
    const char* name;
    double bpm;
    double startBeat;     // the transport's beat when it starts
    int block;
    double seconds;
};

// GoogleTest finds this through the argument's namespace and prints the name instead of the raw
// bytes of the struct.
void PrintTo (const LoopCase& c, std::ostream* os) { *os << c.name; }

class HarmonyLoop : public ::testing::TestWithParam<LoopCase> {};

// Renders a run, works out the same run with expectedEvents and compares the two. The audio has to
// stay at zero, as the node speaks through MIDI alone.
TEST_P (HarmonyLoop, PlaysEveryNoteAtItsSampleAndEndsItAtItsLength)
{
    const auto& c = GetParam();
    Playback p (kExactRate, c.block);
    p.play (snapshotOf (threeStems()));
    // The place is set before the start, so the first playing block already begins at that beat.
    p.rig.moveTransport (c.startBeat);
    p.rig.startTransport (c.bpm);
    // Ten seconds at 120 bpm are 20 beats, one full loop and a quarter of the next.
    const auto render = p.rig.renderSamples ((std::int64_t) (c.seconds * kExactRate));

    const double beatsPerSample = c.bpm / 60.0 / kExactRate;
    // The loop place follows from the transport's beat: 37 modulo 16 is 5.
    const double p0 = std::fmod (c.startBeat, 16.0);
    const auto expected = expectedEvents (*p.snapshot, p0, beatsPerSample, render.numSamples());
    EXPECT_EQ (canonical (notesOf (render)), canonical (expected));
    EXPECT_EQ (render.peak(), 0.0f);
}

// Every row runs past the loop's end at least once: the 9 seconds at 240 bpm are 36 beats and pass
// it twice, and the 3 seconds from 15.5 reach beat 21.5. The block sizes put that end at different
// offsets within a block.
INSTANTIATE_TEST_SUITE_P (Node, HarmonyLoop, ::testing::Values (
    LoopCase { "from0_120bpm_blocks512", 120.0, 0.0, 512, 10.0 },
    LoopCase { "from0_60bpm_blocks37", 60.0, 0.0, 37, 18.0 },
    LoopCase { "from0_240bpm_blocks1", 240.0, 0.0, 1, 5.0 },
    LoopCase { "from0_240bpm_blocks2048", 240.0, 0.0, 2048, 9.0 },
    // Starting at beat 37 of a 16-beat loop plays from loop beat 5.
    LoopCase { "from37_120bpm_blocks512", 120.0, 37.0, 512, 8.0 },
    // Blocks that cross the loop's end play the notes before it and those after beat 0.
    LoopCase { "from15_5_120bpm_blocks2048", 120.0, 15.5, 2048, 3.0 },
    LoopCase { "from15_9_240bpm_blocks512", 240.0, 15.9, 512, 4.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (HarmonyPlayback, AStartAtBeat37OfASixteenBeatLoopPlaysFromBeatFive)
{
    Playback p;
    p.play (snapshotOf ({ performed (5.0, 1.0, 60), performed (5.25, 1.0, 67) }));
    p.rig.moveTransport (37.0);
    p.rig.startTransport (120.0);
    // Nine blocks are 4608 samples, just enough to take in the second note at 4096.
    const auto render = p.rig.renderBlocks ({ 512, 512, 512, 512, 512, 512, 512, 512, 512 });
    const auto ons = noteOnsOf (notesOf (render));
    ASSERT_EQ (ons.size(), 2u);
    EXPECT_EQ (ons[0], (NoteEvent { 0, 1, 60, 100, true }));
    EXPECT_EQ (ons[1], (NoteEvent { 4096, 1, 67, 100, true }));   // a quarter beat at 2^-14 beats per sample
    // The place is reported within the loop, so it counts on from 5 and not from the transport's
    // 37.
    EXPECT_DOUBLE_EQ (p.node().getBeat(), 5.0 + 9 * 512 / 16384.0);
}

TEST (HarmonyPlayback, ANoteShorterThan64SamplesLasts64)
{
    Playback p;
    // A millionth of a beat is less than one sample here, so without the minimum the note would
    // end on the sample it starts.
    p.play (snapshotOf ({ performed (0.0, 1.0e-6, 70) }));
    p.rig.startTransport (120.0);
    // The note-off falls in the second block, at its offset 27, so the countdown has to carry over
    // from one block to the next.
    const auto notes = p.blocks ({ 37, 37, 37 });
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_EQ (notes[0], (NoteEvent { 0, 1, 70, 100, true }));
    EXPECT_EQ (notes[1], (NoteEvent { 64, 1, 70, 0, false }));
}

TEST (HarmonyPlayback, ASameNoteStartingWhileItSoundsIsCutAndStruckAtTheSameSample)
{
    for (const int block : { 16, 512 })   // the restart in a later block and in the same block
    {
        SCOPED_TRACE (block);
        Playback p (kExactRate, block);
        p.play (snapshotOf ({ performed (0.0, 2.0, 62), performed (0.0625, 0.5, 62) }));
        p.rig.startTransport (120.0);
        const auto notes = p.samples ((20000));
        // Beat 0.0625 is sample 1024. The first note would have lasted to 32768, past the end of
        // the run, so its note-off can come from nothing but the restart. The list is compared as
        // it stands, which requires the note-off ahead of the note-on.
        const std::vector<NoteEvent> expected { { 0, 1, 62, 100, true }, { 1024, 1, 62, 0, false },
                                                { 1024, 1, 62, 100, true }, { 1024 + 8192, 1, 62, 0, false } };
        EXPECT_EQ (notes, expected);
    }
}

TEST (HarmonyPlayback, ANoteFoldedIntoTheLoopBeforeTheSameNoteEndsJustBeforeIt)
{
    // Beat 16.25 folds to 0.25, ahead of the note at 0.5 that comes first in the list; one block
    // holds both.
    Playback p (kExactRate, 16384);
    p.play (snapshotOf ({ performed (0.5, 1.0, 60), performed (16.25, 1.0, 60) }));
    p.rig.startTransport (120.0);
    const auto notes = p.samples (30000);
    // Uncut, the folded note would last from 4096 to 20480. It ends at 8191, one sample before the
    // other note starts, where expectedEvents would say 8192, so that function cannot replace this
    // list.
    const std::vector<NoteEvent> expected { { 4096, 1, 60, 100, true }, { 8191, 1, 60, 0, false },
                                            { 8192, 1, 60, 100, true }, { 8192 + 16384, 1, 60, 0, false } };
    EXPECT_EQ (notes, expected);
}

TEST (HarmonyPlayback, OutOfRangeNotesAreClampedAndUnusableOnesSkipped)
{
    Playback p;
    // The first note shows three limits at once: beat -3 becomes sample 0, note 10 becomes 21 and
    // velocity 3 becomes 16. The one with a NaN start is dropped, as it has no place in the loop.
    p.play (snapshotOf ({ performed (-3.0, 0.5, 10, StemType::bass, 3), performed (std::nan (""), 1.0, 60),
                          performed (0.5, std::numeric_limits<double>::infinity(), 120, StemType::topline, 400),
                          performed (16.5, 0.5, 64) }));
    p.rig.startTransport (120.0);
    const auto notes = p.samples ((20000));
    // Two notes share sample 8192, beat 0.5, and come in list order: the top line first, then the
    // note folded from 16.5.
    const std::vector<NoteEvent> ons { { 0, 2, 21, 16, true }, { 8192, 3, 108, 127, true }, { 8192, 1, 64, 100, true } };
    EXPECT_EQ (noteOnsOf (notes), ons);
    // The endless one still counts down to a note-off, a billion samples on.
    EXPECT_EQ (notes.size(), 5u);
}

//==================================================================================================
// Chunking and no heap in the block, with a dense generated progression.

juce::var denseSettings()
{
    // Sixteen bars are a loop of 64 beats.
    return object ({ { "lengthBars", 16 }, { "playStyleIdx", 3 }, { "arpPatternIdx", 2 }, { "bassStyleIdx", 2 },
                     { "toplineIdx", 2 }, { "spice", 0.95 }, { "motion", 0.9 } });
}

TEST (HarmonyPlayback, ADenseSixteenBarProgressionPlaysTheSameMidiInAnyBlocksWithoutTheHeap)
{
    NodeRig rig (factoryFor<QordHarmonyNode> (std::uint64_t (11)), makeDesc ("harmony"), kExactRate, 512);
    // The second argument asks for a new progression, so the length and style set here shape the
    // notes that follow.
    rig.node<QordHarmonyNode>().updateConfig (denseSettings(), true);
    rig.startTransport (120.0);
    // The fresh nodes of the check generate the same progression, but not the settings above.
    EXPECT_TRUE (rig.chunkingMatches (4.0));

    Playback p;
    p.node().updateConfig (denseSettings(), true);
    // Makes sure the progression really is dense; with few notes the checks below would prove
    // little.
    ASSERT_GT (p.node().getSnapshot()->notes.size(), 200u);
    p.rig.startTransport (120.0);
    // 36 seconds at 120 bpm are 72 beats, so the run passes the end of the 64-beat loop and plays
    // 8 beats of it again.
    const auto render = p.rig.renderRandomBlocks ((std::int64_t) (36.0 * kExactRate), 3);
    EXPECT_EQ (render.heapEvents, 0u);
    EXPECT_GT (noteOnsOf (notesOf (render)).size(), 200u);
    p.rig.stopTransport();
    auto all = notesOf (render);
    // The node takes a stop at its next block. One sample is enough to collect the note-offs of
    // all that still sounds, and without them the balance check would fail.
    const auto tail = p.blocks ({ 1 });
    all.insert (all.end(), tail.begin(), tail.end());
    EXPECT_TRUE (everyNoteEnds (all));
}

//==================================================================================================
// Auditions.

struct AuditionCase
{
    const char* name;
    double rate, bpm;
    int block;
    int octaveShift;
    // At 48000 Hz and 120 bpm: 1.25 × 0.5 s × 48000 = 30000.
    std::int64_t length;   // one and a quarter beats, at least 2048 samples
};

void PrintTo (const AuditionCase& c, std::ostream* os) { *os << c.name; }

class HarmonyAudition : public ::testing::TestWithParam<AuditionCase> {};

TEST_P (HarmonyAudition, StrumsTheSlotOnChannelOneWhileStoppedAndEndsIt)
{
    const auto& c = GetParam();
    Playback p (c.rate, c.block);
    // The tempo is written straight into the shared context, as the transport stays stopped
    // throughout.
    p.rig.context().bpm.store (c.bpm);
    // The voicing goes through the node's own state loading. Its velocities of 1 and 200 lie
    // outside what is played, to show both limits.
    p.node().restoreFromStateVar (object ({ { "octaveShift", c.octaveShift }, { "chords", juce::Array<juce::var> {
        chordAt (0, 16, 2, 0, { voiced (21, 1, 0, true), voiced (62, 90), voiced (66, 200), voiced (108, 70) }) } } }));
    p.audition (0);
    // The last strummed note starts at most 0.036 s in, 1728 samples at 48000 Hz, so the 4096
    // extra samples leave room for its note-off.
    const auto notes = p.samples ((c.length + 4096));

    std::vector<NoteEvent> expected;
    const int voicing[] { 21, 62, 66, 108 }, velocities[] { 20, 90, 127, 70 };
    for (int i = 0; i < 4; ++i)
    {
        // Notes are 12 ms apart but all start within the first block, later ones being held at its
        // last sample. At 48000 Hz a block of 2048 gives 0, 576, 1152 and 1728; a block of 512
        // gives 0, 511, 511 and 511.
        const auto sample = std::min<std::int64_t> ((std::int64_t) (0.012 * i * c.rate), c.block - 1);
        // The lower limit is 24 here, not the 21 of loop playback, so note 21 sounds as 24 without
        // a shift. Two octaves up, 108 would be 132 and stays at 108.
        const int note = std::clamp (voicing[i] + 12 * c.octaveShift, 24, 108);
        expected.push_back ({ sample, 1, note, velocities[i], true });
    }
    // Clamping may fold two notes onto one: the earlier is cut where the later starts.
    std::vector<NoteEvent> offs;
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        auto end = expected[i].sample + c.length;
        for (std::size_t j = i + 1; j < expected.size(); ++j)
            if (expected[j].note == expected[i].note)
            {
                end = expected[j].sample;
                break;
            }
        // Each length counts from the note's own start, so the chord ends staggered the way it was
        // strummed.
        offs.push_back ({ end, 1, expected[i].note, 0, false });
    }
    expected.insert (expected.end(), offs.begin(), offs.end());
    EXPECT_EQ (canonical (notes), canonical (expected));
}

// At 1000 bpm, 1.25 beats are just 1653 samples at 22050 Hz, so the minimum of 2048 applies. A
// tempo of 10 is taken as 40: 1.875 s × 48000 = 90000.
INSTANTIATE_TEST_SUITE_P (Node, HarmonyAudition, ::testing::Values (
    AuditionCase { "rate48k_120bpm_blocks512", 48000.0, 120.0, 512, 0, 30000 },
    AuditionCase { "rate48k_120bpm_blocks2048", 48000.0, 120.0, 2048, 0, 30000 },
    AuditionCase { "rate44k_88bpm_blocks37_strumFolded", 44100.0, 88.0, 37, 0, 37585 },
    AuditionCase { "rate22k_165bpm_octaveUp", 22050.0, 165.0, 2048, 2, 10022 },
    AuditionCase { "rate22k_1000bpm_minimumLength", 22050.0, 1000.0, 512, -2, 2048 },
    AuditionCase { "tempoBelow40CountsAs40", 48000.0, 10.0, 512, 0, 90000 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (HarmonyPlayback, AnAuditionCutsEveryHeldNoteOnAllThreeChannels)
{
    Playback p;
    // The audition takes its notes from this restored chord, 50 and 57. The snapshot set next
    // supplies just the notes that are sounding when it comes.
    p.node().restoreFromStateVar (object ({ { "chords", juce::Array<juce::var> { chordAt (0, 16, 2, 0, { voiced (50), voiced (57) }) } } }));
    p.play (snapshotOf ({ performed (0.0, 8.0, 60), performed (0.0, 8.0, 40, StemType::bass),
                          performed (0.0, 8.0, 84, StemType::topline) }));
    p.rig.startTransport (120.0);
    p.rig.renderBlocks ({ 512, 512 });
    p.audition (0);
    const auto notes = p.blocks ({ 512 });
    // The held notes would last 8 beats, so their note-offs at 1024 come from the audition. They
    // must precede its first note on the same sample.
    const std::vector<NoteEvent> expected { { 1024, 1, 60, 0, false }, { 1024, 2, 40, 0, false }, { 1024, 3, 84, 0, false },
                                            { 1024, 1, 50, 90, true }, { 1024 + 393, 1, 57, 90, true } };
    EXPECT_EQ (notes, expected);   // 12 ms at 32768 Hz is sample 393
}

TEST (HarmonyPlayback, AnAuditionInTheBlockOfAStopOrARestartStillEnds)
{
    for (const bool restart : { false, true })
    {
        SCOPED_TRACE (restart ? "restart" : "stop");
        Playback p;
        p.node().restoreFromStateVar (object ({ { "chords", juce::Array<juce::var> { chordAt (0, 16, 2, 0, { voiced (50), voiced (57) }) } } }));
        p.play (snapshotOf ({ performed (0.0, 8.0, 60) }));
        p.rig.startTransport (120.0);
        auto all = p.blocks ({ 512 });
        // Queued ahead of the transport change with no block in between, so a single block has to
        // deal with both.
        p.audition (0);
        if (restart)
            p.rig.moveTransport (0.0, true);
        else
            p.rig.stopTransport();
        // At 120 bpm the audition lasts 20480 samples, so it ends well within this run.
        const auto next = p.samples ((40000));
        // After a restart the 8-beat note is still sounding at this point; the stop makes the
        // following one-sample block end it.
        p.rig.stopTransport();
        const auto last = p.blocks ({ 1 });
        all.insert (all.end(), next.begin(), next.end());
        all.insert (all.end(), last.begin(), last.end());
        EXPECT_TRUE (everyNoteEnds (all));
        // Two notes are the audition's; the third is the loop's note at beat 0.
        EXPECT_EQ (noteOnsOf (next).size(), restart ? 3u : 2u);   // a restart plays beat 0 again
    }
}

TEST (HarmonyPlayback, ABusyAuditionLockKeepsTheAuditionForTheNextBlock)
{
    Playback p;
    p.node().restoreFromStateVar (object ({ { "chords", juce::Array<juce::var> { chordAt (0, 16, 2, 0, { voiced (50) }) } } }));
    p.audition (0);
    {
        // The test's own thread holds this lock while the block runs. A spin lock cannot be taken
        // twice by one thread, so a block that waited for it would never return.
        const juce::SpinLock::ScopedLockType busy (p.node().getAuditionLock());
        EXPECT_TRUE (p.blocks ({ 512 }).empty());
    }
    // The note starts at 512, the first sample of the first block that finds the lock free, so the
    // audition is late but not lost.
    EXPECT_EQ (noteOnsOf (p.blocks ({ 512 })), (std::vector<NoteEvent> { { 512, 1, 50, 90, true } }));
}

//==================================================================================================
// Transport edges, busy snapshots, empty blocks.

TEST (HarmonyPlayback, StopAndRestartEndEveryNoteAtTheFirstSampleAndRewind)
{
    for (const bool restart : { false, true })
    {
        SCOPED_TRACE (restart ? "restart" : "stop");
        Playback p;
        p.play (snapshotOf ({ performed (0.0, 8.0, 60), performed (0.0, 8.0, 40, StemType::bass) }));
        p.rig.startTransport (120.0);
        p.rig.renderBlocks ({ 512, 512, 512 });
        if (restart)
            p.rig.moveTransport (0.0, true);
        else
            p.rig.stopTransport();
        const auto notes = p.blocks ({ 512 });
        // Three blocks of 512 have passed, so the command takes effect at 1536, the first sample
        // of the next one. The notes would otherwise have lasted to 131072.
        std::vector<NoteEvent> expected { { 1536, 1, 60, 0, false }, { 1536, 2, 40, 0, false } };
        if (restart)
            expected.insert (expected.end(), { { 1536, 1, 60, 100, true }, { 1536, 2, 40, 100, true } });
        EXPECT_EQ (notes, expected);
        EXPECT_DOUBLE_EQ (p.node().getBeat(), restart ? 512 / 16384.0 : 0.0);
        // The playhead is the place as a fraction of the 16-beat loop: 1/32 beat gives 1/512.
        EXPECT_EQ (p.node().getPlayhead(), restart ? (float) (512 / 16384.0 / 16.0) : 0.0f);
    }
}

TEST (HarmonyPlayback, ABusySnapshotLockPlaysNothingAndKeepsThePlace)
{
    Playback p;
    // The notes lie at samples 0 and 256, both inside the first of the two blocks that find the
    // lock taken.
    p.play (snapshotOf ({ performed (0.0, 1.0, 60), performed (0.015625, 1.0, 64) }));
    p.rig.startTransport (120.0);
    {
        const juce::SpinLock::ScopedLockType busy (p.node().getSnapshotLock());
        EXPECT_TRUE (p.blocks ({ 512, 512 }).empty());
    }
    EXPECT_EQ (p.node().getBeat(), 0.0);
    // The running state stayed as it was: the first free block takes the transport's beat.
    const auto ons = noteOnsOf (p.blocks ({ 512 }));
    // Both notes are already behind the place where playback begins, and they are not sent late in
    // a burst.
    EXPECT_TRUE (ons.empty());
    // The node had not begun to run, so it joins the transport at sample 1024 and then plays one
    // block more.
    EXPECT_DOUBLE_EQ (p.node().getBeat(), 3 * 512 / 16384.0);
}

TEST (HarmonyPlayback, ABusyLockAfterTheStartKeepsThePlaceAndPlaysOnLater)
{
    Playback p;
    p.play (snapshotOf ({ performed (0.0625, 1.0, 64) }));
    p.rig.startTransport (120.0);
    p.rig.renderBlocks ({ 512 });
    {
        const juce::SpinLock::ScopedLockType busy (p.node().getSnapshotLock());
        p.rig.renderBlocks ({ 512 });
    }
    // Unlike a lock that is busy at the start, this one meets a running node: its place stands
    // still and it goes on from there, without catching up with the transport.
    EXPECT_DOUBLE_EQ (p.node().getBeat(), 512 / 16384.0);
    const auto ons = noteOnsOf (p.blocks ({ 512, 512 }));
    // Beat 1/16 is sample 1024 of the loop; one block later than without the busy block.
    EXPECT_EQ (ons, (std::vector<NoteEvent> { { 1024 + 512, 1, 64, 100, true } }));
}

TEST (HarmonyPlayback, MutedOrNotCyclingKeepsItsPlaceAndResumesFromIt)
{
    for (const bool muted : { true, false })
    {
        SCOPED_TRACE (muted ? "muted" : "not cycling");
        Playback p;
        auto s = snapshotOf ({ performed (0.0625, 1.0, 64) });
        p.play (s);
        p.rig.startTransport (120.0);
        p.rig.renderBlocks ({ 512 });
        // A changed copy, because the node still shares the snapshot it was given and that one is
        // played again later.
        auto still = std::make_shared<Snapshot> (*s);
        if (muted)
            still->muted = true;
        else
            still->autoCycle = false;
        p.play (still);
        EXPECT_TRUE (p.blocks ({ 512, 512, 512 }).empty());
        p.play (s);
        const auto ons = noteOnsOf (p.blocks ({ 512, 512 }));
        // Four blocks, 2048 samples, have passed but the loop stands at 512. The note at loop
        // sample 1024 is therefore 512 samples further on, at 2560.
        EXPECT_EQ (ons, (std::vector<NoteEvent> { { 4 * 512 + 512, 1, 64, 100, true } }));
    }
}

TEST (HarmonyPlayback, AShorterLoopWrapsTheKeptPlace)
{
    Playback p;
    p.play (snapshotOf ({}, 64.0));
    p.rig.moveTransport (40.0);
    p.rig.startTransport (120.0);
    p.rig.renderBlocks ({ 512 });
    // The first note lies at 8 + 1/16, one block after the kept place, and so at sample 1024 of
    // the run. The one at 0.5 is behind that place and must not sound.
    p.play (snapshotOf ({ performed (8.0 + 2.0 * 512 / 16384.0, 1.0, 64), performed (0.5, 1.0, 67) }, 16.0));
    const auto ons = noteOnsOf (p.blocks ({ 512, 512 }));
    // Beat 40 + 1/32 is beat 8 + 1/32 of a 16-beat loop: its notes play on from there, no burst.
    EXPECT_EQ (ons, (std::vector<NoteEvent> { { 1024, 1, 64, 100, true } }));
}

TEST (HarmonyPlayback, AnEmptyBlockChangesNothingAndEmitsNothing)
{
    Playback p;
    p.node().restoreFromStateVar (object ({ { "chords", juce::Array<juce::var> { chordAt (0, 16, 2, 0, { voiced (50) }) } } }));
    p.play (snapshotOf ({ performed (0.0, 1.0, 60) }));
    p.rig.startTransport (120.0);
    p.rig.renderBlocks ({ 100 });
    p.audition (0);
    p.rig.stopTransport();
    // A changed epoch is how the context announces a restart. Together with the stop and the
    // queued audition, three commands are now waiting when the empty block comes.
    p.rig.context().transportEpoch.fetch_add (1);
    EXPECT_TRUE (p.emptyBlock().empty());
    EXPECT_DOUBLE_EQ (p.node().getBeat(), 100 / 16384.0);
    // The audition is still in the queue: a block without samples has no place to put its notes.
    EXPECT_EQ (p.node().getQueuedAudition().size(), 1u);
    // The next block takes the stop, the restart and the audition.
    const auto notes = p.blocks ({ 1 });
    // The held note ends and the audition starts on the same sample. Note 60 is not struck again,
    // as the transport is stopped.
    EXPECT_EQ (notes, (std::vector<NoteEvent> { { 100, 1, 60, 0, false }, { 100, 1, 50, 90, true } }));
}

//==================================================================================================
// The active slot and the shared chord.

TEST (HarmonyPlayback, TheSlotUnderThePlayheadIsActiveAndItsChordIsShared)
{
    Playback p;
    p.play (snapshotOf ({}, 16.0, 4));
    // No slot has root 0, since they use 48 to 51, so a 0 read back means that no chord has been
    // shared yet.
    p.rig.context().chordRootNote.store (0);
    // Read once for each block, after the node has processed it; the expected slot is therefore
    // the one at the block's end.
    p.rig.watch ("slot", [&p] { return (float) p.node().getActiveSlot(); });
    p.rig.watch ("root", [&p] { return (float) p.rig.context().chordRootNote.load(); });
    p.rig.startTransport (120.0);
    const auto render = p.rig.renderSamples (16384 * 18);   // 18 beats: slots 0..3, then 0 again
    const auto& slots = render.probes.at ("slot");
    const auto& roots = render.probes.at ("root");
    for (std::size_t b = 0; b < slots.size(); ++b)
    {
        // Block 127 ends exactly on beat 4 and so already reports slot 1. After 512 blocks the
        // beat wraps to 0, and slot 0 comes round again.
        const double beatAtEnd = std::fmod ((b + 1) * 512 / 16384.0, 16.0);
        const int slot = (int) (beatAtEnd / 4.0);
        ASSERT_EQ (slots[b], (float) slot) << "block " << b;
        // Slot 0 is the one the node starts with: it is shared from the first change on.
        if (b >= 128)
            ASSERT_EQ (roots[b], (float) (48 + slot)) << "block " << b;
    }
    EXPECT_EQ (roots[0], 0.0f);
}

//==================================================================================================
// Telemetry.

TEST (HarmonyPlayback, TelemetryListsEachSoundingNoteOnceWithItsHighestStem)
{
    Playback p;
    // Note 60 sounds as a chord note and as the top line, which gives one entry with the higher
    // number. Note 110 is listed as 108, the pitch actually sent.
    p.play (snapshotOf ({ performed (0.0, 8.0, 60), performed (0.0, 8.0, 60, StemType::topline),
                          performed (0.0, 8.0, 40, StemType::bass), performed (0.0, 8.0, 72),
                          performed (0.0, 8.0, 110, StemType::topline) }));
    p.rig.startTransport (120.0);
    p.rig.renderBlocks ({ 512 });
    const auto t = p.node().getLiveTelemetryVar();
    // Entries are in rising pitch, with k 0 for chords, 1 for bass and 2 for the top line.
    // Comparing text also fixes the order of the keys.
    EXPECT_EQ (jsonOf (t["activeNotes"]), jsonOf (juce::JSON::parse (
        R"([{"n": 40, "k": 1}, {"n": 60, "k": 2}, {"n": 72, "k": 0}, {"n": 108, "k": 2}])")));
    EXPECT_EQ ((int) t["activeSlot"], 0);
    EXPECT_DOUBLE_EQ ((double) t["beat"], 512 / 16384.0);
    EXPECT_DOUBLE_EQ ((double) t["playhead"], (double) (float) (512 / 16384.0 / 16.0));
    const auto keys = t.getDynamicObject()->getProperties();
    ASSERT_EQ (keys.size(), 4);
    EXPECT_EQ (keys.getName (0).toString(), "activeSlot");
    EXPECT_EQ (keys.getName (3).toString(), "activeNotes");

    p.rig.stopTransport();
    p.rig.renderBlocks ({ 1 });
    EXPECT_EQ (p.node().getLiveTelemetryVar()["activeNotes"].size(), 0);
}

//==================================================================================================
// Stem routers.

juce::MidiBuffer threeChannels()
{
    // Each event has its own sample, so the expected lists show that a router leaves the times
    // alone. The note-off on channel 2 shows whether a note and its end are routed alike.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 3);
    midi.addEvent (juce::MidiMessage::noteOn (2, 40, (juce::uint8) 80), 5);
    midi.addEvent (juce::MidiMessage::noteOn (3, 84, (juce::uint8) 70), 7);
    midi.addEvent (juce::MidiMessage::noteOff (2, 40), 9);
    return midi;
}

struct RouterCase
{
    const char* name;
    // Stem 1 is the chords, 2 the bass and 3 the top line, the same numbers as their MIDI
    // channels. Router 0 follows the node's selected stem, where 0 lets all three through.
    int routerStem, selectedStem;
    std::vector<NoteEvent> expected;
};

void PrintTo (const RouterCase& c, std::ostream* os) { *os << c.name; }

class StemRouter : public ::testing::TestWithParam<RouterCase> {};

TEST_P (StemRouter, PassesItsStemOnChannelOne)
{
    const auto& c = GetParam();
    SeededHarmony h;
    h.node.replaceSnapshot (std::make_shared<Snapshot> (Snapshot { .stemIdx = c.selectedStem }));
    HarmonyStemFilterNode router (h.node, c.routerStem);
    router.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (2, 16);
    audio.clear();
    // A leftover sample in the buffer, so that the silence checked at the end has to be made by
    // the router.
    audio.setSample (0, 3, 1.0f);
    auto midi = threeChannels();
    // The router works in place: midi goes in with three channels and comes back holding just what
    // passed.
    router.processBlock (audio, midi);
    std::vector<NoteEvent> out;
    appendNoteEvents (out, midi, 0);
    EXPECT_EQ (out, c.expected);
    EXPECT_EQ (audio.getMagnitude (0, 16), 0.0f);
}

// Whatever passes is moved to channel 1 and keeps its sample, note and velocity. Routers 1 to 3
// have a fixed stem; the selection changes the result of router 0 alone.
INSTANTIATE_TEST_SUITE_P (Router, StemRouter, ::testing::Values (
    RouterCase { "router0_allStems", 0, 0, { { 3, 1, 60, 90, true }, { 5, 1, 40, 80, true }, { 7, 1, 84, 70, true }, { 9, 1, 40, 0, false } } },
    RouterCase { "router0_selectsTopLine", 0, 3, { { 7, 1, 84, 70, true } } },
    RouterCase { "router1_chords", 1, 0, { { 3, 1, 60, 90, true } } },
    RouterCase { "router2_bass", 2, 0, { { 5, 1, 40, 80, true }, { 9, 1, 40, 0, false } } },
    RouterCase { "router2_ignoresTheSelection", 2, 3, { { 5, 1, 40, 80, true }, { 9, 1, 40, 0, false } } },
    RouterCase { "router3_topLine", 3, 0, { { 7, 1, 84, 70, true } } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (StemRouter, ANoteItPassedEndsThereAfterTheSelectedStemChanged)
{
    SeededHarmony h;
    h.node.replaceSnapshot (std::make_shared<Snapshot> (Snapshot { .stemIdx = 2 }));
    // One router serves all the passes below, because it has to remember from block to block which
    // notes it let through.
    HarmonyStemFilterNode router (h.node, 0);
    router.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (2, 16);
    const auto pass = [&] (std::initializer_list<std::pair<juce::MidiMessage, int>> events)
    {
        juce::MidiBuffer midi;
        for (const auto& [message, sample] : events)
            midi.addEvent (message, sample);
        router.processBlock (audio, midi);
        std::vector<NoteEvent> out;
        appendNoteEvents (out, midi, 0);
        return out;
    };
    using M = juce::MidiMessage;
    EXPECT_EQ (pass ({ { M::noteOn (1, 60, (juce::uint8) 90), 3 }, { M::noteOn (2, 40, (juce::uint8) 80), 5 },
                       { M::noteOn (3, 84, (juce::uint8) 70), 7 } }),
               (std::vector<NoteEvent> { { 5, 1, 40, 80, true } }));

    h.node.replaceSnapshot (std::make_shared<Snapshot> (Snapshot { .stemIdx = 1 }));
    // The selection is now the chords. The note-off of 40 still passes since its note-on did,
    // while 43 stays out at both ends. The note-off of 60 passes as part of the selected stem,
    // although its note-on was held back.
    EXPECT_EQ (pass ({ { M::noteOn (2, 43, (juce::uint8) 80), 0 }, { M::noteOff (1, 60), 1 }, { M::noteOff (2, 40), 2 },
                       { M::noteOff (2, 43), 3 }, { M::noteOff (3, 84), 4 } }),
               (std::vector<NoteEvent> { { 1, 1, 60, 0, false }, { 2, 1, 40, 0, false } }));

    // Ended once, the bass note's stray note-off stays out.
    h.node.replaceSnapshot (std::make_shared<Snapshot> (Snapshot { .stemIdx = 3 }));
    EXPECT_TRUE (pass ({ { M::noteOff (2, 40), 0 } }).empty());
}

TEST (StemRouter, InTheRigPassesItsStemInAnyBlocksSilentlyWithoutTheHeap)
{
    SeededHarmony h;
    NodeRig rig (factoryFor<HarmonyStemFilterNode> (std::cref (h.node), 2), makeDesc ("harmony"));
    for (int i = 0; i < 40; ++i)
    {
        // Channels go round 1, 2, 3, and each note ends 100 samples before the next begins. Notes
        // 41, 44 and so on up to 77 are on channel 2.
        rig.noteOn (40 + i, 0.7f, 300 * i, 1 + i % 3);
        rig.noteOff (40 + i, 300 * i + 200, 1 + i % 3);
    }
    EXPECT_TRUE (rig.chunkingMatches (0.3));
    const auto render = rig.render (0.3);
    EXPECT_TRUE (render.isClean (0.0f));
    const auto notes = notesOf (render);
    ASSERT_EQ (notes.size(), 2u * 13u);   // the bass: every third note
    for (const auto& e : notes)
    {
        EXPECT_EQ (e.channel, 1);
        // The channel can no longer tell the stems apart after routing, so the pitch shows where a
        // note came from.
        EXPECT_EQ ((e.note - 40) % 3, 1);
    }
}

TEST (StemRouter, NamesItselfAndTakesAndMakesMidi)
{
    SeededHarmony h;
    HarmonyStemFilterNode router (h.node, 2);
    EXPECT_EQ (router.getName(), "Harmony Stem Router");
    EXPECT_TRUE (router.acceptsMidi());
    EXPECT_TRUE (router.producesMidi());
    EXPECT_EQ (router.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (router.getTotalNumInputChannels(), 0);
    EXPECT_EQ (router.getStem(), 2);
    // A stem number above the range is brought down to 3.
    EXPECT_EQ (HarmonyStemFilterNode (h.node, 9).getStem(), 3);
}

} // namespace
} // namespace pelun::sulvo::test

//==================================================================================================
// Long seeded runs of random commands at random block sizes, 0 and 1 included: the node and every
// router end each note they start.

namespace pelun::sulvo::test
{
namespace
{
TEST (HarmonyPlaybackBalance, RandomCommandsNeverLeaveANoteSoundingAtTheNodeOrAnyRouter)
{
    // A new seed on each run, driving both the commands and the node. The trace prints it with a
    // failure, so that the run can be repeated.
    const auto seed = dsp::freshSeed();
    SCOPED_TRACE (::testing::Message() << "seed " << seed);
    juce::Random random ((juce::int64) seed);
    SharedMusicalContext context;
    QordHarmonyNode node (context, seed);
    constexpr double rate = 44100.0;
    constexpr int maxBlock = 700;
    node.prepareToPlay (rate, maxBlock);
    std::vector<std::unique_ptr<HarmonyStemFilterNode>> routers;
    for (int stem = 0; stem < 4; ++stem)
    {
        routers.push_back (std::make_unique<HarmonyStemFilterNode> (node, stem));
        routers.back()->prepareToPlay (rate, maxBlock);
    }

    // Every event each of them sends is kept for the whole run, because a note may end many blocks
    // after it started.
    std::array<std::vector<NoteEvent>, 5> heard;   // the node, then routers 0..3
    juce::AudioBuffer<float> audio (2, maxBlock);
    juce::MidiBuffer midi, routed;
    midi.ensureSize (16384);
    routed.ensureSize (16384);
    std::int64_t now = 0;
    double beat = 0.0;
    // Does the host's part for one block: gives the beat, runs the node, hands its MIDI to each
    // router and then moves time on.
    const auto block = [&] (int n)
    {
        // A view of the first n samples of the same memory, so blocks of different sizes, 0
        // included, need no new buffer.
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, n);
        context.blockStartBeat.store (beat);
        node.processBlock (view, midi);
        appendNoteEvents (heard[0], midi, now);
        for (std::size_t r = 0; r < routers.size(); ++r)
        {
            routed.clear();
            // Each router needs its own copy, since it rewrites the buffer it is given. A count of
            // -1 takes all events from the start sample on.
            routed.addEvents (midi, 0, -1, 0);
            routers[r]->processBlock (view, routed);
            appendNoteEvents (heard[r + 1], routed, now);
        }
        now += n;
        // The beat moves on after the block and just while playing, at the tempo in force now.
        if (context.playing.load())
            beat += n * context.bpm.load() / 60.0 / rate;
    };
    const auto config = [&] (const char* key, int value, bool regenerate)
    {
        node.updateConfig (object ({ { key, value } }), regenerate);
    };

    for (int step = 0; step < 1500; ++step)
    {
        // Thirteen commands for fourteen numbers: the last one leaves a step without a command.
        switch (random.nextInt (14))
        {
            case 0: node.generate (random.nextBool()); break;
            case 1: node.mutate(); break;
            case 2:
            {
                const juce::ScopedLock l (node.getLock());
                // The index can be one past the last slot, so requests for a slot that does not
                // exist are part of the run. The lock covers both the count and the queueing,
                // which keeps the two in agreement.
                node.queueAuditionForSlotLocked (random.nextInt (node.getNumSlotsLocked() + 1));
                break;
            }
            case 3: config ("stemIdx", random.nextInt (4), false); break;
            case 4: config ("playStyleIdx", random.nextInt (6), false); break;
            case 5: config ("toplineIdx", random.nextInt (4), false); break;
            case 6: config ("lengthBars", 1 + random.nextInt (16), true); break;
            case 7: config ("autoCycle", random.nextInt (4) != 0, false); break;
            case 8: node.syncLiveKnobs (random.nextFloat(), random.nextFloat(), random.nextFloat(), random.nextFloat(), random.nextInt (5) == 0); break;
            // A stop takes the beat back to 0, in step with the node, which rewinds on a stop.
            case 9: context.playing.store (! context.playing.load()); if (! context.playing.load()) beat = 0.0; break;
            // A restart is the new epoch together with beat 0; the jump in case 12 changes the
            // beat and leaves the epoch alone.
            case 10: context.transportEpoch.fetch_add (1); beat = 0.0; break;
            case 11: context.bpm.store (45.0 + random.nextInt (121)); break;
            case 12: beat = random.nextDouble() * 200.0; break;   // a host jump
            default: break;
        }
        // Up to four blocks follow a command. With none, the next command arrives before the node
        // has seen this one, so several can meet in one block.
        for (int b = random.nextInt (5); --b >= 0;)
        {
            const int kind = random.nextInt (6);
            // One block in six is empty and one in six has a single sample; the others have 1 to
            // 700.
            block (kind == 0 ? 0 : kind == 1 ? 1 : 1 + random.nextInt (maxBlock));
        }
    }
    // A run that hardly played would pass the balance check without testing it.
    ASSERT_GT (noteOnsOf (heard[0]).size(), 100u);

    // Stopped, every counting note ends within the longest audition: 1.25 beats at 45 bpm.
    context.playing.store (false);
    // 1.25 beats at 45 bpm are 1.67 s, or 73500 samples; these 200 blocks are 102400.
    for (int b = 0; b < 200; ++b)
        block (512);
    // Entry 0 is the node itself, so entry i belongs to router i - 1.
    for (std::size_t i = 0; i < heard.size(); ++i)
        EXPECT_TRUE (everyNoteEnds (heard[i])) << (i == 0 ? "the node" : "router ") << (i == 0 ? "" : std::to_string (i - 1));
}
} // namespace
} // namespace pelun::sulvo::test
