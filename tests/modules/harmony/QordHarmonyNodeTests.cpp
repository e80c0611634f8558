// The harmony node's message-thread half: its first progression, the editing commands, the
// configuration, the state document and what the node publishes to the shared context.
#include "HarmonyNodeFixtures.h"
#include "dsp/FreshSeeds.h"
#include "support/NodeRig.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <set>
#include <thread>

namespace pelun::sulvo::test
{
namespace
{
using Qord::ChordEvent;

// Checks the generated progression from three sides: the settings in the state document, the slots
// from getEvents and the key, scale and chord in the shared context. The random seed is not fixed
// here, so the chords themselves cannot be named. Only facts that hold for any generated
// progression are tested.
TEST (QordHarmonyNode, NewNodeHoldsFourBarsOfDLydianAndPublishesThem)
{
    SharedMusicalContext context;
    QordHarmonyNode node (context);   // seeded from the system, as the engine builds it

    const auto doc = node.getStateAsVar();
    EXPECT_EQ ((int) doc["keyPc"], 2);
    EXPECT_EQ ((int) doc["scaleIdx"], 5);
    EXPECT_EQ ((int) doc["moodIdx"], 5);
    EXPECT_EQ ((int) doc["phrasingIdx"], 2);
    EXPECT_EQ ((int) doc["lengthBars"], 4);
    EXPECT_EQ ((juce::int64) doc["perfSeed"], 1337);
    // The document carries doubles, and 0.56f widened to a double is not the double 0.56.
    // Narrowing back to float before comparing makes exact equality possible.
    EXPECT_EQ ((float) (double) doc["spice"], 0.56f);
    EXPECT_EQ ((float) (double) doc["spread"], 0.62f);
    EXPECT_EQ ((double) doc["totalBeats"], 16.0);
    // The pitch classes run in scale order from the root and wrap past 11, so the 1 stands last.
    // They are not sorted by number.
    EXPECT_EQ (jsonOf (doc["scalePcs"]), "[2, 4, 6, 8, 9, 11, 1]");
    EXPECT_TRUE ((bool) doc["autoCycle"]);
    EXPECT_FALSE ((bool) doc["muted"]);
    EXPECT_EQ ((int) doc["activeSlot"], 0);

    // The slots tile the four bars, each voiced.
    const auto events = node.getEvents();
    ASSERT_FALSE (events.empty());
    // The cursor carries the end of the previous slot. A gap or an overlap shows up at the next
    // slot's start, and a progression that is too short or too long shows up in the final
    // comparison with 16 beats.
    double cursor = 0.0;
    for (const auto& e : events)
    {
        EXPECT_NEAR (e.startBeat, cursor, 1e-9);
        EXPECT_FALSE (e.voicing.empty());
        cursor = e.startBeat + e.durationBeats;
    }
    EXPECT_NEAR (cursor, 16.0, 1e-9);
    EXPECT_FALSE (doc["performedNotes"].getArray()->isEmpty());

    EXPECT_EQ (context.keyRootPc.load(), 2);
    EXPECT_EQ (sharedScale (context), (std::vector<int> { 2, 4, 6, 8, 9, 11, 1 }));
    // The chord is not known in advance, so the expected values come from the same conversion
    // applied to slot 0, the active slot of a new node.
    const auto first = QordHarmonyNode::toSharedChord (events[0], false);
    EXPECT_EQ (context.chordRootNote.load(), first.rootNote);
    EXPECT_EQ (sharedChordIntervals (context), first.intervals);
    EXPECT_TRUE (holdsItsInvariants (node));
}

TEST (QordHarmonyNode, SharedChordRecordNamesTheSlotsChord)
{
    // A slash chord: the root is 2 and the bass is 6. The root note is 48 + 2 = 50, so it follows
    // the root and not the bass. The intervals are counted from the root as well and do not
    // include the bass. The second argument only changes how the name is spelled, F# for false and
    // Gb for true.
    ChordEvent e;
    e.chord.rootPc = 2;
    e.chord.bassPc = 6;
    e.chord.quality = Qord::ChordQuality::min7;
    e.locked = true;
    const auto chord = QordHarmonyNode::toSharedChord (e, false);
    EXPECT_EQ (chord.rootPc, 2);
    EXPECT_EQ (chord.rootNote, 50);
    EXPECT_EQ (chord.quality, "Minor 7th (m7)");
    EXPECT_EQ (chord.name, "Dm7/F#");
    EXPECT_EQ (chord.intervals, (std::vector<int> { 0, 3, 7, 10 }));
    EXPECT_TRUE (chord.locked);
    EXPECT_EQ (QordHarmonyNode::toSharedChord (e, true).name, "Dm7/Gb");
}

TEST (QordHarmonyNode, SeededNodesRepeatAndDifferentSeedsDiffer)
{
    // Nodes a and b share a seed, so their documents must agree as complete text. They must agree
    // again after one mutate each, which shows that mutate draws from the seeded generator as
    // well. A draw from another source would separate them here.
    SeededHarmony a (3), b (3), c (4);
    EXPECT_EQ (jsonOf (a.node.getStateAsVar()), jsonOf (b.node.getStateAsVar()));
    a.node.mutate();
    b.node.mutate();
    EXPECT_EQ (jsonOf (a.node.getStateAsVar()), jsonOf (b.node.getStateAsVar()));
    // Humanised velocities alone make two seeds' documents differ.
    EXPECT_NE (jsonOf (b.node.getStateAsVar()), jsonOf (c.node.getStateAsVar()));
}

//==================================================================================================
// The commands, each from a known state to what it must leave.

struct Before
{
    // The node's state after arrange and before act, so a check sees only what the command itself
    // changed.
    std::vector<ChordEvent> events;
    // Holding the pointer keeps the old snapshot alive. Its address cannot be reused, so comparing
    // pointers is a sound test for whether a new snapshot was published.
    std::shared_ptr<const QordHarmonyNode::Snapshot> snapshot;
    juce::String document;
};

// One row of the command table. The test runs arrange, records Before, runs act and then calls
// check with the recorded state, the node and its context.
struct CommandCase
{
    const char* name;
    // May be null, in which case the command runs on the progression the seed generated. The test
    // looks for null here only, so act and check must be set in each row.
    std::function<void (QordHarmonyNode&)> arrange;
    std::function<void (QordHarmonyNode&)> act;
    std::function<void (const Before&, QordHarmonyNode&, SharedMusicalContext&)> check;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case name in its
// output. Without it the parameter would be printed as raw bytes.
void PrintTo (const CommandCase& c, std::ostream* os) { *os << c.name; }

// The engine's lock toggle: flip under the node lock, then render.
void toggleLock (QordHarmonyNode& node, int slot)
{
    // Both calls below expect the caller to hold the node lock. Holding it across the pair keeps
    // another thread that takes the lock from seeing the flipped slot with the old render.
    const juce::ScopedLock lock (node.getLock());
    node.flipSlotLockLocked (slot);
    node.rerenderPerformanceLocked();
}

// Two slots of eight beats that fill the four-bar loop: root 0 with quality 0, then root 9 with
// quality 1. They carry no voicings, so the node voices them while restoring.
const auto twoSlots = [] (QordHarmonyNode& node)
{
    node.restoreFromStateVar (chordsDocument ({ chordAt (0, 8, 0, 0), chordAt (8, 8, 9, 1) }));
};

// Slots of 4, 4 and 8 beats on roots 0, 5 and 7. The unequal lengths and distinct roots let a
// check tell which slot was removed or published.
const auto threeSlots = [] (QordHarmonyNode& node)
{
    node.restoreFromStateVar (chordsDocument ({ chordAt (0, 4, 0, 0), chordAt (4, 4, 5, 7), chordAt (8, 8, 7, 9) }));
};

// Compares what the chord is and leaves out timing, lock and voicing, which belong to the slot.
// Callers that care about those compare them separately.
bool sameChord (const Qord::ChordSpec& a, const Qord::ChordSpec& b)
{
    return a.rootPc == b.rootPc && a.bassPc == b.bassPc && a.quality == b.quality && a.scaleDegree == b.scaleDegree
        && a.borrowed == b.borrowed;
}

// A failed ASSERT returns from this helper only, and the calling check goes on. The size checks
// come first because the loops index both lists with the same counters. Velocities are compared
// exactly: re-voicing draws new humanised values, so equal ones show that the voicing was left
// alone.
void expectSameVoicings (const std::vector<ChordEvent>& a, const std::vector<ChordEvent>& b)
{
    ASSERT_EQ (a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        ASSERT_EQ (a[i].voicing.size(), b[i].voicing.size()) << "slot " << i;
        for (std::size_t j = 0; j < a[i].voicing.size(); ++j)
        {
            EXPECT_EQ (a[i].voicing[j].midiNote, b[i].voicing[j].midiNote);
            EXPECT_EQ (a[i].voicing[j].velocity, b[i].voicing[j].velocity);
            EXPECT_EQ (a[i].voicing[j].offsetBeats, b[i].voicing[j].offsetBeats);
        }
    }
}

// The lambdas index slots directly, so each starting progression must have enough of them. Rows
// with a null arrange use what seed 11 generates, and another seed may give a different number of
// slots.
const CommandCase kCommandCases[] {
    { "generate keeping locks keeps each locked slot with its chord, place and voicing",
      [] (QordHarmonyNode& n) { toggleLock (n, 1); }, [] (QordHarmonyNode& n) { n.generate (true); },
      [] (const Before& before, QordHarmonyNode& n, SharedMusicalContext&) {
          // Slot 1 was locked in arrange, before the state was recorded. After generating, the
          // kept slot is found by its lock and not by index, because the number of new slots
          // before it may differ. The final count makes sure that no other slot came out locked.
          const auto& kept = before.events[1];
          const auto after = n.getEvents();
          const auto found = std::find_if (after.begin(), after.end(), [&] (const ChordEvent& e) { return e.locked; });
          ASSERT_NE (found, after.end());
          EXPECT_NEAR (found->startBeat, kept.startBeat, 1e-9);
          EXPECT_NEAR (found->durationBeats, kept.durationBeats, 1e-9);
          EXPECT_TRUE (sameChord (found->chord, kept.chord));
          EXPECT_EQ (voicingNotes (*found), voicingNotes (kept));
          EXPECT_EQ (std::count_if (after.begin(), after.end(), [] (const ChordEvent& e) { return e.locked; }), 1);
      } },
    { "generate without keeping locks unlocks every slot first",
      [] (QordHarmonyNode& n) { toggleLock (n, 0); }, [] (QordHarmonyNode& n) { n.generate (false); },
      [] (const Before&, QordHarmonyNode& n, SharedMusicalContext&) {
          for (const auto& e : n.getEvents())
              EXPECT_FALSE (e.locked);
      } },
    { "deleting slot 0 of two leaves one slot where slot 0 started, lasting both",
      twoSlots, [] (QordHarmonyNode& n) { n.deleteSlot (0); },
      [] (const Before&, QordHarmonyNode& n, SharedMusicalContext& c) {
          // The survivor is the old slot 1 with root 9. It moves to beat 0, lasts 8 + 8 = 16 beats
          // and is renumbered to 0. The shared root note follows as 48 + 9 = 57, so deleting also
          // publishes the chord that becomes active.
          const auto after = n.getEvents();
          ASSERT_EQ (after.size(), 1u);
          EXPECT_EQ (after[0].startBeat, 0.0);
          EXPECT_EQ (after[0].durationBeats, 16.0);
          EXPECT_EQ (after[0].chord.rootPc, 9);
          EXPECT_EQ (after[0].slotIndex, 0);
          EXPECT_EQ (n.getActiveSlot(), 0);
          EXPECT_EQ (c.chordRootNote.load(), 57);
      } },
    { "deleting a later slot lengthens the one before and makes it active",
      threeSlots, [] (QordHarmonyNode& n) { n.deleteSlot (2); },
      [] (const Before&, QordHarmonyNode& n, SharedMusicalContext& c) {
          // The slot before the deleted one grows from 4 to 4 + 8 = 12 beats, so it ends at beat
          // 16, where the deleted slot ended. It becomes active and its root is published as 48 +
          // 5 = 53.
          const auto after = n.getEvents();
          ASSERT_EQ (after.size(), 2u);
          EXPECT_EQ (after[1].startBeat, 4.0);
          EXPECT_EQ (after[1].durationBeats, 12.0);
          EXPECT_EQ (n.getActiveSlot(), 1);
          EXPECT_EQ (c.chordRootNote.load(), 53);
          EXPECT_EQ (sharedChordIntervals (c), (std::vector<int> { 0, 4, 7, 11 }));
      } },
    { "deleting the only slot or a slot outside the list is ignored",
      [] (QordHarmonyNode& n) { n.restoreFromStateVar (chordsDocument ({ chordAt (0, 16, 4, 1) })); },
      [] (QordHarmonyNode& n) { n.deleteSlot (0); n.deleteSlot (-1); n.deleteSlot (1); },
      [] (const Before& before, QordHarmonyNode& n, SharedMusicalContext&) {
          // The last remaining slot cannot be deleted, so the command never empties a progression.
          // Comparing the complete document text also shows that the ignored calls moved neither
          // the active slot nor the rendered notes.
          EXPECT_EQ (jsonOf (n.getStateAsVar()), before.document);
      } },
    { "editing with a negative bass gives root position; quality 25 becomes 19",
      twoSlots, [] (QordHarmonyNode& n) { n.editSlot (1, 14, 25, -1); },
      [] (const Before&, QordHarmonyNode& n, SharedMusicalContext& c) {
          // The root folds from 14 to 14 - 12 = 2 and the quality is clamped from 25 to 19, the
          // last one. A bass of -1 means no separate bass, so the bass becomes the root.
          const auto e = n.getEvents()[1];
          EXPECT_EQ (e.chord.rootPc, 2);
          EXPECT_EQ (e.chord.bassPc, 2);
          EXPECT_EQ (e.chord.quality, Qord::ChordQuality::maj7Sharp11);
          EXPECT_EQ (n.getStateAsVar()["chords"][1]["name"].toString(), "Dmaj7#11");
          // Auditioned: published and queued as a strum of its voicing.
          EXPECT_EQ (c.chordRootNote.load(), 50);
          EXPECT_EQ (n.getQueuedAudition().size(), e.voicing.size());
      } },
    { "editing folds a negative root and a bass above 11",
      twoSlots, [] (QordHarmonyNode& n) { n.editSlot (0, -1, -3, 16); },
      [] (const Before&, QordHarmonyNode& n, SharedMusicalContext&) {
          // The root -1 folds up to 11 and the bass 16 folds down to 4, while the quality -3 is
          // clamped to 0. A negative number is therefore read differently by argument: the root
          // wraps, but the bass takes the root.
          const auto e = n.getEvents()[0];
          EXPECT_EQ (e.chord.rootPc, 11);
          EXPECT_EQ (e.chord.bassPc, 4);
          EXPECT_EQ (e.chord.quality, Qord::ChordQuality::major);
      } },
    { "editing a locked slot changes its chord and shared chord but keeps its voicing",
      [] (QordHarmonyNode& n) { twoSlots (n); toggleLock (n, 0); },
      [] (QordHarmonyNode& n) { n.editSlot (0, 5, 8, -1); },
      [] (const Before& before, QordHarmonyNode& n, SharedMusicalContext& c) {
          // The lock protects the notes and not the chord. After the edit the document and the
          // shared context name the new chord on root 5, while the slot still holds the voicing
          // made for the old one.
          const auto after = n.getEvents();
          EXPECT_EQ (after[0].chord.rootPc, 5);
          EXPECT_TRUE (after[0].locked);
          EXPECT_EQ (voicingNotes (after[0]), voicingNotes (before.events[0]));
          EXPECT_EQ (n.getStateAsVar()["chords"][0]["name"].toString(), "Fm7");
          EXPECT_EQ (c.chordRootNote.load(), 53);
          EXPECT_EQ (sharedChordIntervals (c), (std::vector<int> { 0, 3, 7, 10 }));
      } },
    { "editing or rerolling outside the list changes nothing",
      nullptr, [] (QordHarmonyNode& n) { n.editSlot (-1, 0, 0, -1); n.editSlot (99, 0, 0, -1); n.rerollSlot (-1); n.rerollSlot (99); },
      [] (const Before& before, QordHarmonyNode& n, SharedMusicalContext&) {
          // Covers both sides of the list, -1 and 99. The empty audition queue matters on its own,
          // since a queued strum is not compared through the document text.
          EXPECT_EQ (jsonOf (n.getStateAsVar()), before.document);
          EXPECT_TRUE (n.getQueuedAudition().empty());
      } },
    { "rerolling a locked slot unlocks it and auditions it, strummed 12 ms apart an octave shift up",
      [] (QordHarmonyNode& n) { toggleLock (n, 0); n.updateConfig (object ({ { "octaveShift", 1 } }), false); },
      [] (QordHarmonyNode& n) { n.rerollSlot (0); },
      [] (const Before&, QordHarmonyNode& n, SharedMusicalContext& c) {
          // The stored voicing stays unshifted and the octave is added only when the strum is
          // queued, hence the 12 here. Note i starts 0.012 * i seconds late, so the third note
          // comes at 0.024. The published root note is 48 plus the root and ignores the octave
          // shift.
          const auto e = n.getEvents()[0];
          EXPECT_FALSE (e.locked);
          const auto strum = n.getQueuedAudition();
          ASSERT_EQ (strum.size(), e.voicing.size());
          for (std::size_t i = 0; i < strum.size(); ++i)
          {
              EXPECT_EQ (strum[i].note, e.voicing[i].midiNote + 12);
              EXPECT_EQ (strum[i].velocity, e.voicing[i].velocity);
              EXPECT_DOUBLE_EQ (strum[i].offsetSeconds, 0.012 * (double) i);
          }
          EXPECT_EQ (c.chordRootNote.load(), e.chord.rootPc + 48);
      } },
    { "toggling a lock re-renders without re-voicing",
      nullptr, [] (QordHarmonyNode& n) { toggleLock (n, 0); },
      [] (const Before& before, QordHarmonyNode& n, SharedMusicalContext&) {
          // A lock change must reach the snapshot, so a new one is published although no note of
          // the voicings moves. The snapshot holds the flag in two lists, chords and chordStates,
          // and both have to agree with the slot.
          const auto after = n.getEvents();
          expectSameVoicings (after, before.events);
          EXPECT_TRUE (after[0].locked);
          const auto snapshot = n.getSnapshot();
          EXPECT_NE (snapshot, before.snapshot);
          EXPECT_TRUE (snapshot->chords[0].locked);
          EXPECT_TRUE (snapshot->chordStates[0].locked);
      } },
    { "a new key without regenerating keeps every chord and moves the published key",
      nullptr, [] (QordHarmonyNode& n) { n.updateConfig (object ({ { "keyPc", 7 } }), false); },
      [] (const Before& before, QordHarmonyNode& n, SharedMusicalContext& c) {
          // The scale is still Lydian, now built from 7: each of the old pitch classes moves up
          // five and folds, so 8 becomes 13 and then 1. The chords stay as they were because
          // regenerating was not asked for.
          const auto after = n.getEvents();
          ASSERT_EQ (after.size(), before.events.size());
          for (std::size_t i = 0; i < after.size(); ++i)
              EXPECT_TRUE (sameChord (after[i].chord, before.events[i].chord));
          expectSameVoicings (after, before.events);
          EXPECT_EQ (n.getPerformanceParams().keyPc, 7);
          EXPECT_EQ (c.keyRootPc.load(), 7);
          EXPECT_EQ (sharedScale (c), (std::vector<int> { 7, 9, 11, 1, 2, 4, 6 }));
      } },
    { "a new length with regenerating cuts a new timeline of that length",
      nullptr, [] (QordHarmonyNode& n) { n.updateConfig (object ({ { "lengthBars", 2 } }), true); },
      [] (const Before&, QordHarmonyNode& n, SharedMusicalContext&) {
          // Two bars give 2 * 4 = 8 beats. The end of the last slot is taken from the events and
          // the total from the snapshot, so the timeline and the render are checked separately.
          const auto after = n.getEvents();
          ASSERT_FALSE (after.empty());
          EXPECT_NEAR (after.back().startBeat + after.back().durationBeats, 8.0, 1e-9);
          EXPECT_EQ (n.getSnapshot()->totalBeats, 8.0);
          EXPECT_LT (n.getActiveSlot(), (int) after.size());
      } },
    { "clamped settings: 40 bars store 16, an octave shift of -5 stores -2",
      nullptr, [] (QordHarmonyNode& n) { n.updateConfig (object ({ { "lengthBars", 40 }, { "octaveShift", -5 } }), false); },
      [] (const Before& before, QordHarmonyNode& n, SharedMusicalContext&) {
          // The total follows the clamped length, 16 * 4 = 64 beats, and not the 40 bars that were
          // asked for. The number of slots stays the same because this update does not regenerate.
          const auto doc = n.getStateAsVar();
          EXPECT_EQ ((int) doc["lengthBars"], 16);
          EXPECT_EQ ((int) doc["octaveShift"], -2);
          EXPECT_EQ ((double) doc["totalBeats"], 64.0);
          EXPECT_EQ (n.getEvents().size(), before.events.size());
      } },
    { "the audition command's slot becomes the active one",
      threeSlots,
      [] (QordHarmonyNode& n) {
          // The queueing call expects the lock to be held. Setting the active slot under the same
          // lock keeps the two steps together for other threads that take it.
          const juce::ScopedLock lock (n.getLock());
          n.setActiveSlot (2);
          n.queueAuditionForSlotLocked (2);
      },
      [] (const Before&, QordHarmonyNode& n, SharedMusicalContext& c) {
          EXPECT_EQ ((int) n.getStateAsVar()["activeSlot"], 2);
          EXPECT_EQ (c.chordRootNote.load(), 55);
          EXPECT_EQ (n.getQueuedAudition().size(), n.getEvents()[2].voicing.size());
      } },
};

class HarmonyNodeCommands : public ::testing::TestWithParam<CommandCase> {};

// The context lives in the same fixture as the node, so each case starts from its own node and
// context and the order of cases does not matter.
TEST_P (HarmonyNodeCommands, LeaveTheExpectedState)
{
    const auto& c = GetParam();
    SeededHarmony h (11);
    if (c.arrange)
        c.arrange (h.node);
    // Recorded after arrange, otherwise the changes made by arrange would be taken for effects of
    // the command.
    const Before before { h.node.getEvents(), h.node.getSnapshot(), jsonOf (h.node.getStateAsVar()) };
    c.act (h.node);
    c.check (before, h.node, h.context);
    EXPECT_TRUE (holdsItsInvariants (h.node));
}

INSTANTIATE_TEST_SUITE_P (Node, HarmonyNodeCommands, ::testing::ValuesIn (kCommandCases));

//==================================================================================================
// Spice thins the chords below 0.34 and adds a shimmer above 0.62.

std::vector<Qord::PerformedNote> renderedBeforeSpice (const QordHarmonyNode& node)
{
    // Runs the renderer on the node's current slots and parameters, without the thinning or
    // shimmer that the node applies afterwards. The tests below apply that step themselves and
    // compare the result with the snapshot. This works only while the renderer gives the same
    // notes for the same input.
    return Qord::PerformanceEngine::renderPerformance (node.getEvents(), node.getPerformanceParams());
}

// The dropped numbers are semitones above the chord root, folded into one octave.
struct ThinningCase { float spice; std::vector<int> dropped; };

class SpiceThinning : public ::testing::TestWithParam<ThinningCase> {};

TEST_P (SpiceThinning, DropsTheChordStemsColourTonesOnly)
{
    const auto& [spice, dropped] = GetParam();
    SeededHarmony h (5);
    h.node.updateConfig (object ({ { "spice", spice }, { "playStyleIdx", 3 }, { "toplineIdx", 2 } }), false);

    const auto events = h.node.getEvents();
    std::vector<Qord::PerformedNote> expected;
    for (const auto& n : renderedBeforeSpice (h.node))
    {
        // Folding makes the interval independent of the octave and keeps it from going negative.
        // With root 2, note 57 gives 55 and folds to 7, a fifth, which stays at each tested
        // amount.
        const int interval = Qord::foldPitchClass (n.midiNote - events[(std::size_t) n.slotIndex].chord.rootPc);
        // Only notes of the chords stem may be dropped. Bass and other notes with the same
        // interval must remain, so the stem is part of the condition.
        const bool drop = n.stem == Qord::StemType::chords && std::count (dropped.begin(), dropped.end(), interval) != 0;
        if (! drop)
            expected.push_back (n);
    }
    // The reference points into the snapshot that the node itself holds, because the returned
    // pointer is gone at the end of the statement. A render before the loop ends could leave it
    // dangling.
    const auto& notes = h.node.getSnapshot()->notes;
    ASSERT_EQ (notes.size(), expected.size());
    for (std::size_t i = 0; i < notes.size(); ++i)
    {
        EXPECT_EQ (notes[i].midiNote, expected[i].midiNote);
        EXPECT_EQ (notes[i].startBeat, expected[i].startBeat);
        EXPECT_EQ (notes[i].stem, expected[i].stem);
    }
}

// At 0.1 the sevenths, 10 and 11, go with the other colour tones, while at 0.25 they stay. The
// last two rows fix the untouched middle range, including 0.62 itself, where no shimmer is added
// yet.
INSTANTIATE_TEST_SUITE_P (Node, SpiceThinning, ::testing::Values (
    ThinningCase { 0.1f, { 2, 5, 6, 9, 10, 11 } }, ThinningCase { 0.25f, { 2, 5, 6, 9 } },
    ThinningCase { 0.5f, {} }, ThinningCase { 0.62f, {} }));

struct ShimmerCase { float spice; int ninthVelocity; int fifthVelocity; };   // 0: no fifth

class SpiceShimmer : public ::testing::TestWithParam<ShimmerCase> {};

TEST_P (SpiceShimmer, AddsANinthAboveEachVoicedSlotAndAFifthAboveThatAtTheTop)
{
    const auto& [spice, ninthVelocity, fifthVelocity] = GetParam();
    SeededHarmony h (9);
    // The octave shift is moved off zero so that the test also shows the added notes following it.
    h.node.updateConfig (object ({ { "spice", spice }, { "octaveShift", 1 } }), false);

    const auto events = h.node.getEvents();
    const auto plain = renderedBeforeSpice (h.node);
    const auto& notes = h.node.getSnapshot()->notes;
    std::size_t added = 0;
    // Counts each note it expects, found or not. The total then lets the size comparison at the
    // end catch added notes that the loop did not ask for.
    const auto expectNote = [&] (int slot, int pitch, int velocity, double start, double duration)
    {
        ++added;
        const auto found = std::find_if (notes.begin(), notes.end(), [&] (const Qord::PerformedNote& n) {
            // Start and duration are compared exactly, so the expected values must be computed
            // with the same arithmetic as the node uses. Rewriting a sum in another form could
            // change the last bit and fail the search.
            return n.slotIndex == slot && n.midiNote == pitch && n.velocity == velocity && n.startBeat == start
                && n.durationBeats == duration && n.stem == Qord::StemType::chords;
        });
        EXPECT_NE (found, notes.end()) << "slot " << slot << " note " << pitch;
    };
    for (int i = 0; i < (int) events.size(); ++i)
    {
        const auto& e = events[(std::size_t) i];
        // The voicing is stored without the octave shift of 1, so 12 is added to get the sounding
        // top note.
        const int top = e.voicing.back().midiNote + 12;
        // Integer division rounds down to the C at or below the top note. For a top of 76 the base
        // is 72.
        const int base = top / 12 * 12;
        int ninth = base + (e.chord.rootPc + 2) % 12;
        // The ninth must lie strictly above the top note. With root 2 and top 76 it first lands on
        // 72 + 4 = 76, which is not above 76, so it moves up to 88.
        ninth += ninth > top ? 0 : 12;
        // A ninth of 93 or more comes down an octave, so 96 becomes 84. After this step it may no
        // longer be above the top note.
        ninth -= ninth >= 93 ? 12 : 0;
        // Short slots get a floor: 8 beats give 7.04, but half a beat would give 0.44 and is
        // raised to 0.5.
        const double duration = std::max (e.durationBeats * 0.88, 0.5);
        expectNote (i, std::clamp (ninth, 48, 96), ninthVelocity, e.startBeat + 0.04, duration);
        int fifth = base + (e.chord.rootPc + 7) % 12;
        // The fifth must lie above the ninth. With base 72, root 2 and ninth 88 it starts at 81
        // and moves to 93.
        fifth += ninth >= fifth ? 12 : 0;
        // A fifth above 96 is left out and not moved down. Base 84 with root 6 gives a ninth of 92
        // and a fifth of 85, which is raised to 97 and therefore not expected.
        if (fifthVelocity > 0 && fifth <= 96)
            expectNote (i, fifth, fifthVelocity, e.startBeat + 0.1, duration);
    }
    EXPECT_EQ (notes.size(), plain.size() + added);
    // Starts are compared after rounding to a millionth of a beat. Notes closer together than that
    // count as simultaneous, so tiny floating-point differences do not break the order.
    EXPECT_TRUE (std::is_sorted (notes.begin(), notes.end(), [] (const auto& a, const auto& b) {
        return std::llround (a.startBeat * 1e6) < std::llround (b.startBeat * 1e6);
    }));
}

// Velocities: int (42a + 46) and int (38a + 36) with a = (spice - 0.62) / 0.38, away from integer edges.
INSTANTIATE_TEST_SUITE_P (Node, SpiceShimmer, ::testing::Values (
    ShimmerCase { 0.7f, 54, 0 }, ShimmerCase { 0.905f, 77, 64 }, ShimmerCase { 1.0f, 88, 74 }));

TEST (QordHarmonyNode, ShimmerOrderIsTheSameEveryRender)
{
    SeededHarmony h (9);
    h.node.updateConfig (object ({ { "spice", 0.9 } }), false);
    const auto first = jsonOf (h.node.getStateAsVar()["performedNotes"]);
    // Motion goes from 0.48 to 0.6 and back. Both moves are 0.12, well past the 0.01 threshold, so
    // the last render is a fresh one with the original settings. Spread stays at 0.62 because
    // moving it would re-voice the slots and change the velocities.
    h.node.syncLiveKnobs (0.9f, 0.62f, 0.6f, 0.44f, false);   // motion moves: a new render
    h.node.syncLiveKnobs (0.9f, 0.62f, 0.48f, 0.44f, false);
    EXPECT_EQ (jsonOf (h.node.getStateAsVar()["performedNotes"]), first);
}

//==================================================================================================
// The state document.

TEST (QordHarmonyNode, StateDocumentHoldsItsKeysInOrder)
{
    SeededHarmony h;
    const auto doc = h.node.getStateAsVar();
    // A dynamic object keeps its properties in the order they were set, so the joined names check
    // the order as well as the set of keys. A key that is added, renamed or moved in the document
    // has to be changed here too.
    const auto namesOf = [] (const juce::var& o)
    {
        juce::StringArray keys;
        for (const auto& p : o.getDynamicObject()->getProperties())
            keys.add (p.name.toString());
        return keys.joinIntoString (",");
    };
    EXPECT_EQ (namesOf (doc), "keyPc,scaleIdx,moodIdx,phrasingIdx,lengthBars,spice,spread,playStyleIdx,"
                                          "arpPatternIdx,bassStyleIdx,toplineIdx,energyArcIdx,stemIdx,motion,feel,"
                                          "octaveShift,perfSeed,autoCycle,muted,activeSlot,playhead,scalePcs,chords,"
                                          "totalBeats,performedNotes");

    EXPECT_EQ (namesOf (doc["chords"][0]), "slotIndex,rootPc,bassPc,qualityIdx,scaleDegree,borrowed,name,startBeat,"
                                               "durationBeats,locked,passing,anticipated,notes,voiced");
    EXPECT_EQ (namesOf (doc["chords"][0]["voiced"][0]), "n,v,o,b");
    EXPECT_EQ (namesOf (doc["performedNotes"][0]), "s,st,du,n,v,k");

    const auto notes = *doc["performedNotes"].getArray();
    std::set<int> stems;
    for (const auto& n : notes)
        stems.insert ((int) n["k"]);
    EXPECT_TRUE (stems.count (0) == 1 && stems.count (1) == 1);   // chords and bass; no top line by default
    EXPECT_EQ (stems.count (2), 0u);
}

struct RoundTripCase { const char* name; std::function<void (QordHarmonyNode&)> shape; };

void PrintTo (const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class StateRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P (StateRoundTrip, RestoringTheDocumentGivesTheSameDocument)
{
    // The two nodes have different seeds, so the restored node starts with a progression of its
    // own. Anything the document fails to carry would remain from that one and show in the
    // comparison.
    SeededHarmony source (21);
    GetParam().shape (source.node);
    const auto doc = source.node.getStateAsVar();

    // Through the text the page and the host state keep, into a node that generated its own.
    SeededHarmony restored (22);
    // Going through text loses the number types and shared objects of the live document. What is
    // compared is therefore what survives saving, including the digits of the floating-point
    // values.
    restored.node.restoreFromStateVar (juce::JSON::parse (juce::JSON::toString (doc)));
    EXPECT_EQ (jsonOf (restored.node.getStateAsVar()), jsonOf (doc));
    EXPECT_TRUE (holdsItsInvariants (restored.node));

    // And what it publishes.
    EXPECT_EQ (restored.context.keyRootPc.load(), source.context.keyRootPc.load());
    EXPECT_EQ (sharedScale (restored.context), sharedScale (source.context));
    // The chord on the context must be the one of the restored active slot. The case with slot 2
    // active would fail if restoring published slot 0 instead.
    EXPECT_EQ (restored.context.chordRootNote.load(), source.context.chordRootNote.load());
    EXPECT_EQ (sharedChordIntervals (restored.context), sharedChordIntervals (source.context));
}

INSTANTIATE_TEST_SUITE_P (Node, StateRoundTrip, ::testing::Values (
    RoundTripCase { "as generated", [] (QordHarmonyNode&) {} },
    RoundTripCase { "every setting moved, a slot locked, slot 2 active",
                    [] (QordHarmonyNode& n) {
                        n.updateConfig (object ({ { "keyPc", 9 }, { "scaleIdx", 3 }, { "moodIdx", 7 }, { "phrasingIdx", 3 },
                                                  { "lengthBars", 8 }, { "spice", 0.93 }, { "spread", 0.2 }, { "playStyleIdx", 4 },
                                                  { "arpPatternIdx", 5 }, { "bassStyleIdx", 2 }, { "toplineIdx", 3 },
                                                  { "energyArcIdx", 1 }, { "stemIdx", 2 }, { "motion", 0.81 }, { "feel", 0.13 },
                                                  { "octaveShift", -1 }, { "autoCycle", false }, { "muted", true } }), true);
                        // The helper takes the node lock itself and lets it go before the lock
                        // below is taken. The progression needs at least three slots for the
                        // indices 1 and 2 used here.
                        toggleLock (n, 1);
                        const juce::ScopedLock lock (n.getLock());
                        n.setActiveSlot (2);
                        n.queueAuditionForSlotLocked (2);
                    } },
    RoundTripCase { "another performance seed and low spice",
                    [] (QordHarmonyNode& n) {
                        // The seed is above 2147483647, the largest signed 32-bit value, so a
                        // signed conversion on the way out or back would turn it negative. Only
                        // three keys are given; the other settings stay as they were.
                        n.restoreFromStateVar (object ({ { "perfSeed", (juce::int64) 4000000000LL }, { "spice", 0.1 },
                                                         { "playStyleIdx", 1 } }));
                    } }));

TEST (QordHarmonyNode, PerformanceSeedIsStoredAsThirtyTwoBitsUnsigned)
{
    SeededHarmony h;
    // Only the low 32 bits are kept, so 0x100000005 becomes 5. Below, -1 wraps to 4294967295 and
    // must also come out of the document as a positive number.
    h.node.restoreFromStateVar (object ({ { "perfSeed", (juce::int64) 0x1'0000'0005LL } }));
    EXPECT_EQ (h.node.getPerformanceParams().seed, 5u);
    h.node.restoreFromStateVar (object ({ { "perfSeed", -1 } }));
    EXPECT_EQ ((juce::int64) h.node.getStateAsVar()["perfSeed"], 4294967295LL);
}

TEST (QordHarmonyNode, RestoreWithoutVoicingsVoicesAndHumanisesAgain)
{
    SeededHarmony source (31);
    // Parsing the text gives a separate document whose chord objects can be edited in place
    // without touching the source node's data.
    auto doc = juce::JSON::parse (jsonOf (source.node.getStateAsVar()));
    const auto original = source.node.getEvents();
    for (auto& chord : *doc["chords"].getArray())
        chord.getDynamicObject()->removeProperty ("voiced");

    SeededHarmony restored (32);
    restored.node.restoreFromStateVar (doc);
    const auto events = restored.node.getEvents();
    ASSERT_EQ (events.size(), original.size());
    // One difference anywhere is enough, because two independent draws may give the same velocity
    // for some notes. The different seeds, 31 and 32, provide the separate draws.
    bool anyVelocityDiffers = false;
    for (std::size_t i = 0; i < events.size(); ++i)
    {
        // The voice leader gives the same chords the same notes; the humaniser draws afresh.
        EXPECT_EQ (voicingNotes (events[i]), voicingNotes (original[i]));
        for (std::size_t j = 0; j < events[i].voicing.size(); ++j)
            anyVelocityDiffers = anyVelocityDiffers || events[i].voicing[j].velocity != original[i].voicing[j].velocity;
    }
    EXPECT_TRUE (anyVelocityDiffers);
}

TEST (QordHarmonyNode, OneUnvoicedSlotRevoicesAllButTheLockedVoicedOnes)
{
    SeededHarmony h;
    // A locked slot with a voicing of its own keeps it; the others are voiced by the voice leader.
    auto locked = chordAt (0, 8, 0, 0, { voiced (40, 100, 0.0, true), voiced (64, 101), voiced (67, 102) });
    // The lock is what protects the first voicing. The second slot has a voicing too but no lock,
    // and the third has none, which makes the node voice the progression again. Notes 30 and 31
    // must therefore be replaced while 40, 64 and 67 stay.
    locked.getDynamicObject()->setProperty ("locked", true);
    auto unlocked = chordAt (8, 8, 7, 0, { voiced (30, 20), voiced (31, 20) });
    h.node.restoreFromStateVar (chordsDocument ({ locked, unlocked, chordAt (16, 8, 9, 1) }));

    const auto events = h.node.getEvents();
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (voicingNotes (events[0]), (std::vector<int> { 40, 64, 67 }));
    EXPECT_NE (voicingNotes (events[1]), (std::vector<int> { 30, 31 }));
    EXPECT_FALSE (events[2].voicing.empty());
}

//==================================================================================================
// Bad input: clamps, documented defaults, and nothing beyond what the document may change.

struct ConfigCase { const char* name; juce::var config; std::function<void (const juce::var& before, const juce::var& after)> check; };

void PrintTo (const ConfigCase& c, std::ostream* os) { *os << c.name; }

class HarmonyConfigInput : public ::testing::TestWithParam<ConfigCase> {};

TEST_P (HarmonyConfigInput, ClampsOrIgnoresAndKeepsTheRest)
{
    const auto& c = GetParam();
    SeededHarmony h;
    const auto before = h.node.getStateAsVar();
    // Regeneration is asked for in each case. A case that expects no change therefore also shows
    // that a refused or negligible value does not set off a new progression.
    h.node.updateConfig (c.config, true);
    c.check (before, h.node.getStateAsVar());
    EXPECT_TRUE (holdsItsInvariants (h.node));
}

const auto unchanged = [] (const juce::var& before, const juce::var& after) { EXPECT_EQ (jsonOf (after), jsonOf (before)); };

juce::var objectWith (const char* key, const juce::var& value) { return object ({ { key, value } }); }

juce::var nested (int depth)
{
    // Wraps the number 1 in the given number of arrays, each inside the next. The values test that
    // reading a setting does not search or convert nested data.
    juce::var v (1);
    for (int i = 0; i < depth; ++i)
        v = juce::Array<juce::var> { v };
    return v;
}

// Numbers are clamped and cut, so 1e300 bars become 16, a key of -1e300 becomes 0 and 7.9 becomes
// 7. Texts, booleans, arrays and non-finite values are ignored instead. A key is clamped here,
// unlike the root in editSlot, which folds. The spread of 0.623 is only 0.003 from the default
// 0.62, so it counts as no move.
INSTANTIATE_TEST_SUITE_P (Node, HarmonyConfigInput, ::testing::Values (
    ConfigCase { "an array", juce::Array<juce::var> { 1, 2 }, unchanged },
    ConfigCase { "a text", "keyPc", unchanged },
    ConfigCase { "a number", 7, unchanged },
    ConfigCase { "nothing", juce::var(), unchanged },
    ConfigCase { "a key as text", objectWith ("keyPc", "7"), unchanged },
    ConfigCase { "a key as bool", objectWith ("keyPc", true), unchanged },
    ConfigCase { "a key nested deep", objectWith ("keyPc", nested (1000)), unchanged },
    ConfigCase { "spice not a number", objectWith ("spice", std::numeric_limits<double>::quiet_NaN()), unchanged },
    ConfigCase { "spread infinite", objectWith ("spread", std::numeric_limits<double>::infinity()), unchanged },
    ConfigCase { "a spread move within 0.004", objectWith ("spread", 0.623), unchanged },
    ConfigCase { "a huge length", objectWith ("lengthBars", 1e300),
                 [] (const juce::var&, const juce::var& a) { EXPECT_EQ ((int) a["lengthBars"], 16); } },
    ConfigCase { "a huge negative key", objectWith ("keyPc", -1e300),
                 [] (const juce::var&, const juce::var& a) { EXPECT_EQ ((int) a["keyPc"], 0); } },
    ConfigCase { "a fractional key", objectWith ("keyPc", 7.9),
                 [] (const juce::var&, const juce::var& a) { EXPECT_EQ ((int) a["keyPc"], 7); } },
    ConfigCase { "every enumeration above its range",
                 object ({ { "scaleIdx", 9 }, { "moodIdx", 99 }, { "phrasingIdx", 4 }, { "playStyleIdx", 6 }, { "arpPatternIdx", 7 },
                           { "bassStyleIdx", 4 }, { "toplineIdx", 4 }, { "energyArcIdx", 5 }, { "stemIdx", 4 }, { "octaveShift", 3 } }),
                 [] (const juce::var&, const juce::var& a) {
                     // Collects the ten settings under short keys so that one text comparison
                     // covers them and a failure shows them side by side. Each expected number is
                     // the top of its range, for example 99 moods become 11 and an octave shift of
                     // 3 becomes 2.
                     EXPECT_EQ (jsonOf (object ({ { "s", a["scaleIdx"] }, { "m", a["moodIdx"] }, { "p", a["phrasingIdx"] },
                                                  { "ps", a["playStyleIdx"] }, { "ap", a["arpPatternIdx"] }, { "b", a["bassStyleIdx"] },
                                                  { "t", a["toplineIdx"] }, { "e", a["energyArcIdx"] }, { "st", a["stemIdx"] },
                                                  { "o", a["octaveShift"] } })),
                                jsonOf (object ({ { "s", 5 }, { "m", 11 }, { "p", 3 }, { "ps", 5 }, { "ap", 6 }, { "b", 3 },
                                                  { "t", 3 }, { "e", 4 }, { "st", 3 }, { "o", 2 } })));
                 } },
    ConfigCase { "amounts outside 0..1", object ({ { "spice", 4.0 }, { "spread", -3.0 }, { "motion", -1.0 }, { "feel", 2.0 } }),
                 [] (const juce::var&, const juce::var& a) {
                     EXPECT_EQ ((double) a["spice"], 1.0);
                     EXPECT_EQ ((double) a["spread"], 0.0);
                     EXPECT_EQ ((double) a["motion"], 0.0);
                     EXPECT_EQ ((double) a["feel"], 1.0);
                 } }));

TEST (QordHarmonyNode, RestoredSlotsAreHeldInsideTheLoopAndTheScale)
{
    SeededHarmony h;
    const auto inf = std::numeric_limits<double>::infinity();
    // Too large in each respect: the root 40 folds to 4, the quality 99 is clamped to 19 and the
    // start is pulled back to half a beat before the end, 8 - 0.5 = 7.5. The degree 9 is outside
    // the scale and becomes -1.
    auto far = chordAt (1e12, 1e12, 40, 99);
    far.getDynamicObject()->setProperty ("scaleDegree", 9);
    // Too small in each respect: the start -5 becomes 0, the root -13 folds to 11 and the quality
    // -4 becomes 0.
    auto odd = chordAt (-5, -inf, -13, -4);
    odd.getDynamicObject()->setProperty ("scaleDegree", -5);
    odd.getDynamicObject()->setProperty ("bassPc", "C");
    // A start that is not a number counts as absent, a duration of 0.1 is raised to the minimum of
    // half a beat and the degree 6.5 is cut to 6, which is still inside the scale.
    auto fractional = chordAt (std::numeric_limits<double>::quiet_NaN(), 0.1, 3, 2);
    fractional.getDynamicObject()->setProperty ("scaleDegree", 6.5);
    h.node.restoreFromStateVar (object ({ { "lengthBars", 2 },
                                          { "chords", juce::Array<juce::var> { far, odd, "x", fractional } } }));

    const auto events = h.node.getEvents();
    // The text among the four elements is skipped. The remaining slots keep the order of the array
    // and are not sorted by start, so the slot at 7.5 comes before the one at 0.
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[0].startBeat, 7.5);       // the loop is 8 beats
    EXPECT_EQ (events[0].durationBeats, 0.5);
    EXPECT_EQ (events[0].chord.rootPc, 4);
    EXPECT_EQ (events[0].chord.quality, Qord::ChordQuality::maj7Sharp11);
    EXPECT_EQ (events[0].chord.scaleDegree, -1);
    EXPECT_EQ (events[1].startBeat, 0.0);
    EXPECT_EQ (events[1].durationBeats, 4.0);   // not finite: absent
    EXPECT_EQ (events[1].chord.rootPc, 11);
    EXPECT_EQ (events[1].chord.bassPc, 11);     // a text: absent, the root
    EXPECT_EQ (events[1].chord.quality, Qord::ChordQuality::major);
    EXPECT_EQ (events[1].chord.scaleDegree, -1);
    EXPECT_EQ (events[2].slotIndex, 3);         // the element's place in the array
    EXPECT_EQ (events[2].startBeat, 7.5);       // absent: 4 x 3, held inside
    EXPECT_EQ (events[2].durationBeats, 0.5);
    EXPECT_EQ (events[2].chord.scaleDegree, 6);
    EXPECT_TRUE (holdsItsInvariants (h.node));
}

TEST (QordHarmonyNode, DeletingAnOverlappingRestoredSlotLeavesItsNeighbourInsideTheLoop)
{
    // Two-bar loop (8 beats); the restored slots overlap, so their durations add up past its end.
    struct Case { int deleted; double survivorStart, survivorDuration; };
    // Deleting slot 1 would give the first slot 6 + 6 = 12 beats from 0, which is cut to 8.
    // Deleting slot 0 moves the other to beat 6 with 2 + 8 = 10 beats, which is cut to the 2 that
    // remain.
    for (const auto c : { Case { 1, 0.0, 8.0 }, Case { 0, 6.0, 2.0 } })
    {
        SeededHarmony h;
        const auto first = c.deleted == 1 ? chordAt (0, 6, 0, 0) : chordAt (6, 2, 0, 0);
        const auto second = c.deleted == 1 ? chordAt (2, 6, 7, 0) : chordAt (0, 8, 7, 0);
        h.node.restoreFromStateVar (object ({ { "lengthBars", 2 }, { "chords", juce::Array<juce::var> { first, second } } }));
        h.node.deleteSlot (c.deleted);

        const auto events = h.node.getEvents();
        ASSERT_EQ (events.size(), 1u) << c.deleted;
        EXPECT_EQ (events[0].startBeat, c.survivorStart) << c.deleted;
        EXPECT_EQ (events[0].durationBeats, c.survivorDuration) << c.deleted;
        EXPECT_TRUE (holdsItsInvariants (h.node));
    }
}

TEST (QordHarmonyNode, RestoredVoicingsAreClampedAndBounded)
{
    // The list holds 42 objects and one text, more than the node accepts. The first two objects
    // test the defaults and the upper limits, and the repeated ones only fill the list to its
    // bound. The text is skipped, so it does not become a note with default values.
    SeededHarmony h;
    juce::Array<juce::var> many;
    many.add (object ({}));                               // every key absent
    many.add (voiced (200, 900, 1e9, true));
    many.add ("not an object");
    for (int i = 0; i < 40; ++i)
        many.add (voiced (60 + i % 12, 80));
    h.node.restoreFromStateVar (chordsDocument ({ chordAt (0, 16, 0, 0, many) }));

    const auto e = h.node.getEvents().at (0);
    ASSERT_EQ ((int) e.voicing.size(), QordHarmonyNode::maxRestoredVoicedNotes);
    EXPECT_EQ (e.voicing[0].midiNote, 21);
    EXPECT_EQ (e.voicing[0].velocity, 90);
    EXPECT_EQ (e.voicing[0].offsetBeats, 0.0);
    EXPECT_FALSE (e.voicing[0].isBass);
    EXPECT_EQ (e.voicing[1].midiNote, 108);
    EXPECT_EQ (e.voicing[1].velocity, 127);
    EXPECT_EQ (e.voicing[1].offsetBeats, 16.0);   // held inside the loop
    EXPECT_TRUE (e.voicing[1].isBass);
}

TEST (QordHarmonyNode, ThousandsOfChordsRestoreTheFirst256)
{
    SeededHarmony h;
    juce::Array<juce::var> chords;
    for (int i = 0; i < 5000; ++i)
        chords.add (chordAt (i * 0.25, 0.25, i % 12, i % 20, { voiced (48), voiced (60), voiced (64) }));
    // The active slot 4000 is valid for the 5000 chords sent but not for the slots kept. It must
    // be clamped against the shortened list, otherwise it would point past the end.
    h.node.restoreFromStateVar (object ({ { "lengthBars", 16 }, { "chords", chords }, { "activeSlot", 4000 } }));
    EXPECT_EQ ((int) h.node.getEvents().size(), QordHarmonyNode::maxRestoredSlots);
    EXPECT_EQ (h.node.getActiveSlot(), QordHarmonyNode::maxRestoredSlots - 1);
    EXPECT_TRUE (holdsItsInvariants (h.node));
}

TEST (QordHarmonyNode, ChordsWithoutAnyObjectEmptyTheProgressionAndTheOldSnapshotPlaysOn)
{
    SeededHarmony h;
    const auto old = h.node.getEvents();
    // A number, a text and an array of a number: the list is present but holds no chord objects.
    // That empties the progression, which is different from leaving the chords key out and keeping
    // the old one.
    h.node.restoreFromStateVar (chordsDocument ({ 1, "two", juce::Array<juce::var> { 3 } }));
    EXPECT_TRUE (h.node.getEvents().empty());
    // With no slots there is nothing to render, so the last snapshot stays published and still
    // holds the old chords. The document, by contrast, already reports an empty list.
    const auto playing = h.node.getSnapshot();
    EXPECT_EQ (playing->chords.size(), old.size());
    EXPECT_TRUE (h.node.getStateAsVar()["chords"].getArray()->isEmpty());

    // The next edit regenerates.
    h.node.updateConfig (object ({}), false);
    EXPECT_FALSE (h.node.getEvents().empty());
    EXPECT_NE (h.node.getSnapshot(), playing);
    EXPECT_TRUE (holdsItsInvariants (h.node));
}

TEST (QordHarmonyNode, RestoreOfAnythingButAnObjectChangesNothing)
{
    SeededHarmony h;
    const auto before = jsonOf (h.node.getStateAsVar());
    // The text "{}" would parse as an object but is not parsed here, and an object inside an array
    // is not unpacked either. Only a value that is itself an object is accepted.
    for (const auto& bad : { juce::var(), juce::var (3), juce::var ("{}"), juce::var (juce::Array<juce::var> { object ({}) }) })
        h.node.restoreFromStateVar (bad);
    EXPECT_EQ (jsonOf (h.node.getStateAsVar()), before);
}

TEST (QordHarmonyNode, AShorterRegenerationClampsTheActiveSlot)
{
    SeededHarmony h;
    h.node.updateConfig (object ({ { "lengthBars", 16 } }), true);
    // The last slot of a sixteen-bar progression is chosen so that the index is likely to lie far
    // beyond what one bar can hold. Both the getter and the document must give the clamped index
    // afterwards.
    const int last = (int) h.node.getEvents().size() - 1;
    {
        const juce::ScopedLock lock (h.node.getLock());
        h.node.setActiveSlot (last);
    }
    h.node.updateConfig (object ({ { "lengthBars", 1 } }), true);
    EXPECT_LT (h.node.getActiveSlot(), (int) h.node.getEvents().size());
    EXPECT_LT ((int) h.node.getStateAsVar()["activeSlot"], (int) h.node.getEvents().size());
}

//==================================================================================================
// Live knobs.

struct KnobCase { const char* name; float spice, spread, motion, feel; bool muted; bool renders, revoices; };

void PrintTo (const KnobCase& c, std::ostream* os) { *os << c.name; }

class HarmonyKnobs : public ::testing::TestWithParam<KnobCase> {};

TEST_P (HarmonyKnobs, TakeOnlyMovesBeyondTheirThresholds)
{
    const auto& c = GetParam();
    SeededHarmony h;   // spice 0.56, spread 0.62, motion 0.48, feel 0.44, not muted
    const auto events = h.node.getEvents();
    // Kept for the whole test, so the pointer comparison below cannot be misled by a new snapshot
    // at a reused address.
    const auto snapshot = h.node.getSnapshot();
    h.node.syncLiveKnobs (c.spice, c.spread, c.motion, c.feel, c.muted);

    EXPECT_EQ (h.node.getSnapshot() != snapshot, c.renders);
    bool revoiced = false;
    const auto after = h.node.getEvents();
    // The index check comes first in the condition, so a voicing that grew counts as re-voiced
    // before the old list is read past its end. Velocities and offsets are compared because
    // re-voicing may choose the same pitches again.
    for (std::size_t i = 0; i < after.size(); ++i)
        for (std::size_t j = 0; j < after[i].voicing.size(); ++j)
            revoiced = revoiced || j >= events[i].voicing.size() || after[i].voicing[j].velocity != events[i].voicing[j].velocity
                    || after[i].voicing[j].offsetBeats != events[i].voicing[j].offsetBeats;
    EXPECT_EQ (revoiced, c.revoices);
    // Read from the snapshot and not from the document, since this is the copy the audio side
    // plays from.
    EXPECT_EQ (h.node.getSnapshot()->muted, c.muted);
}

// The second row stays just inside the limits: spice, motion and feel move by 0.0095 and spread by
// 0.014. The rows that should react move by at least 0.015, so rounding in float cannot decide the
// result.
INSTANTIATE_TEST_SUITE_P (Node, HarmonyKnobs, ::testing::Values (
    KnobCase { "nothing moved", 0.56f, 0.62f, 0.48f, 0.44f, false, false, false },
    KnobCase { "every move within its threshold", 0.5695f, 0.634f, 0.4895f, 0.4305f, false, false, false },
    KnobCase { "spice beyond 0.01", 0.575f, 0.62f, 0.48f, 0.44f, false, true, false },
    KnobCase { "motion beyond 0.01", 0.56f, 0.62f, 0.465f, 0.44f, false, true, false },
    KnobCase { "feel beyond 0.01", 0.56f, 0.62f, 0.48f, 0.455f, false, true, false },
    KnobCase { "spread beyond 0.015 re-voices", 0.56f, 0.64f, 0.48f, 0.44f, false, true, true },
    KnobCase { "not a number", std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), 0.48f, 0.44f, false, false, false },
    KnobCase { "mute", 0.56f, 0.62f, 0.48f, 0.44f, true, true, false }));

TEST (QordHarmonyNode, TheHarmonyModulesKnobsAreItsStoredValuesPlusOffsetsWithTheTablesDefaults)
{
    SeededHarmony h;
    ModuleDesc module;
    module.type = "harmony";
    // Spice is stored as 0.7 and its offset brings it to 1.2, which is clamped to 1. Spread has
    // only an offset, so it starts from the default: 0.62 - 0.32 = 0.30, compared with a tolerance
    // because of float rounding.
    module.params["spice"] = 0.7f;
    module.modOffsets["spice"] = 0.5f;    // clamped to 1
    module.modOffsets["spread"] = -0.32f; // from the default 0.62
    module.muted = true;
    h.node.syncFromDesc (module, false);

    const auto doc = h.node.getStateAsVar();
    EXPECT_EQ ((float) (double) doc["spice"], 1.0f);
    EXPECT_NEAR ((float) (double) doc["spread"], 0.30f, 1.0e-6f);
    EXPECT_TRUE ((bool) doc["muted"]);
}

TEST (QordHarmonyNode, KnobsFindingTheLockBusyChangeNothingAndTheNextCallDelivers)
{
    SeededHarmony h;
    const auto before = jsonOf (h.node.getStateAsVar());
    juce::WaitableEvent held, release;
    // The lock must be held by another thread. A JUCE critical section can be entered again by the
    // thread that owns it, so holding it here would not make it busy for the call below.
    std::thread editor ([&] {
        const juce::ScopedLock lock (h.node.getLock());
        held.signal();
        release.wait();
    });
    // Waits until the editor thread really has the lock, otherwise the knob call could get there
    // first and succeed.
    held.wait();
    // This call has to return without waiting for the lock. The editor lets go only after the
    // signal that follows, so a blocking call would hang the test.
    h.node.syncLiveKnobs (0.9f, 0.1f, 0.9f, 0.9f, true);
    release.signal();
    editor.join();

    EXPECT_EQ (jsonOf (h.node.getStateAsVar()), before);
    // The same values are sent again and now arrive. The missed call must not have recorded them
    // as already applied, or this one would see no move and do nothing.
    h.node.syncLiveKnobs (0.9f, 0.1f, 0.9f, 0.9f, true);
    const auto doc = h.node.getStateAsVar();
    EXPECT_EQ ((float) (double) doc["spice"], 0.9f);
    EXPECT_EQ ((float) (double) doc["spread"], 0.1f);
    EXPECT_TRUE ((bool) doc["muted"]);
}

//==================================================================================================
// Snapshots are freed on the message thread only.

TEST (QordHarmonyNode, ASnapshotTheAudioSideStillHoldsIsFreedByTheNextRender)
{
    SeededHarmony h;
    // A weak pointer observes the snapshot without keeping it alive, so expired tells exactly when
    // the last owner let go.
    std::weak_ptr<const QordHarmonyNode::Snapshot> watched;
    {
        auto held = h.node.getSnapshot();   // as the audio thread holds one during a block
        watched = held;
        h.node.syncLiveKnobs (0.9f, 0.62f, 0.48f, 0.44f, false);
        // The render replaced the snapshot while it was still held outside, so the node moved it
        // to its retired list instead of freeing it.
        EXPECT_EQ (h.node.getRetiredSnapshotCount(), 1);
    }
    // Dropping the last outside reference did not free it: the node's list still holds it.
    EXPECT_FALSE (watched.expired());
    // The next render frees retired snapshots that no one else holds. The one it replaces has no
    // outside holder either, so the list is empty afterwards.
    h.node.syncLiveKnobs (0.1f, 0.62f, 0.48f, 0.44f, false);
    EXPECT_TRUE (watched.expired());
    EXPECT_EQ (h.node.getRetiredSnapshotCount(), 0);
}

TEST (QordHarmonyNode, RendersSilenceAndItsOwnNotesOnlyWithoutTouchingTheHeap)
{
    NodeRig rig (factoryFor<QordHarmonyNode> (std::uint64_t (3)), makeDesc ("harmony"));
    // The node sends notes only with its progression running, so the transport has to start before
    // rendering. The fixed seed makes the notes the same on each run.
    rig.startTransport (120.0);
    rig.holdNote (60, 0.5f);   // input notes are dropped
    const auto render = rig.render (1.0);
    EXPECT_EQ (render.peak(), 0.0f);
    EXPECT_FALSE (render.noteOns().empty());
    for (const auto& on : render.noteOns())
        EXPECT_TRUE (on.message.getChannel() >= 1 && on.message.getChannel() <= 3 && on.message.getVelocity() >= 16);
    // Counts heap activity during the render. Zero means that the audio path neither allocated nor
    // freed memory, which also fits the rule that snapshots are freed on the message thread.
    EXPECT_EQ (render.heapEvents, 0u);
    EXPECT_EQ (rig.processor().getName(), "Qord Harmony Engine");
    EXPECT_TRUE (rig.processor().producesMidi());
    EXPECT_FALSE (rig.processor().acceptsMidi());
}

//==================================================================================================
// Fuzz: mutated and random documents and configurations. Every call ends with the invariants held.

juce::var randomValue (juce::Random& r, int depth)
{
    // Arrays and objects are cases 9 and 10 and can be drawn only while depth is left. Each of
    // them passes on depth - 1, so the recursion ends.
    switch (r.nextInt (depth > 0 ? 11 : 9))
    {
        case 0: return juce::var();
        case 1: return r.nextBool();
        case 2: return r.nextInt (40) - 20;
        // The exponent runs from 0 to 309. A double cannot hold ten to the 309th, so the largest
        // exponent overflows to infinity and adds another source of non-finite input.
        case 3: return (r.nextDouble() - 0.5) * std::pow (10.0, r.nextInt (310));
        case 4: return std::numeric_limits<double>::quiet_NaN();
        case 5: return (r.nextBool() ? 1.0 : -1.0) * std::numeric_limits<double>::infinity();
        case 6: return juce::String::repeatedString ("x", r.nextInt (8));
        case 7: return (juce::int64) r.nextInt64();
        case 8: return r.nextDouble() * 3.0 - 1.0;
        case 9:
        {
            juce::Array<juce::var> a;
            for (int i = r.nextInt (4); --i >= 0;)
                a.add (randomValue (r, depth - 1));
            return a;
        }
        default:
        {
            auto* o = new juce::DynamicObject();
            // The keys are those of chords and voiced notes, so a random object can be taken for
            // either one with some of its keys missing or of the wrong type.
            for (const char* key : { "n", "v", "o", "b", "rootPc", "startBeat", "durationBeats", "voiced" })
                if (r.nextInt (3) == 0)
                    o->setProperty (key, randomValue (r, depth - 1));
            return juce::var (o);
        }
    }
}

// Replaces values anywhere in a copy of the document.
void mutateDocument (juce::var& v, juce::Random& r)
{
    // Replacement happens at object properties, each with a chance of one in six; otherwise the
    // value is searched further. Array elements are only entered, so plain numbers directly in an
    // array stay as they are. Names and counts never change, which keeps the loop over the
    // properties valid.
    if (auto* o = v.getDynamicObject())
    {
        auto& properties = o->getProperties();
        for (int i = 0; i < properties.size(); ++i)
        {
            auto& value = *properties.getVarPointerAt (i);
            if (r.nextInt (6) == 0)
                value = randomValue (r, 3);
            else
                mutateDocument (value, r);
        }
    }
    else if (auto* a = v.getArray())
    {
        for (auto& element : *a)
            mutateDocument (element, r);
    }
}

TEST (QordHarmonyNodeFuzz, MutatedAndRandomDocumentsKeepTheInvariants)
{
    // The seed differs from run to run, so it is printed with each failed invariant check. Putting
    // that number in place of the fresh seed repeats the failing sequence.
    const auto seed = (juce::int64) dsp::freshSeed();
    juce::Random r (seed);
    SeededHarmony h (41);
    const auto good = juce::JSON::parse (jsonOf (h.node.getStateAsVar()));
    for (int round = 0; round < 60; ++round)
    {
        // Parsed anew from text in each round, because copies of a document share their objects.
        // Mutating a plain copy would damage the good document for later rounds.
        auto doc = juce::JSON::parse (jsonOf (good));
        mutateDocument (doc, r);
        // Now and then thousands of chords (shared copies: nothing mutates them any more).
        if (auto* chords = doc["chords"].getArray(); chords != nullptr && ! chords->isEmpty() && r.nextInt (8) == 0)
            for (int i = 0, n = r.nextInt (4000); i < n; ++i)
            {
                // The element is copied before it is added, since growing the array may move its
                // storage. The copies share one object, which is acceptable only because the
                // mutation is already finished.
                const auto copy = (*chords)[r.nextInt (chords->size())];
                chords->add (copy);
            }
        // The node is not reset between rounds, so each document meets the state that the previous
        // round left behind, including an emptied progression.
        h.node.restoreFromStateVar (doc);
        ASSERT_TRUE (holdsItsInvariants (h.node)) << "round " << round << " of seed " << seed;
        h.node.updateConfig (randomValue (r, 2), r.nextBool());
        h.node.restoreFromStateVar (randomValue (r, 3));
        ASSERT_TRUE (holdsItsInvariants (h.node)) << "round " << round << " of seed " << seed;

        // Bounded work: never more slots or notes than a full sixteen-bar document gives.
        ASSERT_LE (h.node.getSnapshot()->notes.size(), 64u * 1024u);
        h.node.mutate();
        // The index goes up to 7 and may lie outside the current list, in which case the call must
        // be ignored. Rerolling and deleting therefore meet both valid and invalid slots.
        h.node.rerollSlot (r.nextInt (8));
        h.node.deleteSlot (r.nextInt (8));
        ASSERT_TRUE (holdsItsInvariants (h.node)) << "round " << round << " of seed " << seed;
    }
}

TEST (QordHarmonyNodeFuzz, DeeplyNestedDocumentsAreIgnoredWhereTheyDoNotFit)
{
    SeededHarmony h;
    const auto deep = nested (1000);
    h.node.restoreFromStateVar (object ({ { "chords", deep }, { "keyPc", deep }, { "perfSeed", deep } }));
    // The one chord is an object, so a slot is made even though its values do not fit. The nested
    // root counts as absent and gives 0. The nested voicing holds no note objects, so the slot is
    // voiced again.
    h.node.restoreFromStateVar (chordsDocument ({ object ({ { "voiced", deep }, { "rootPc", deep } }) }));
    const auto events = h.node.getEvents();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].chord.rootPc, 0);
    EXPECT_FALSE (events[0].voicing.empty());   // re-voiced
    EXPECT_TRUE (holdsItsInvariants (h.node));
}

} // namespace
} // namespace pelun::sulvo::test
