// Rerolling one slot and mutating a progression: where the walk starts, the replacement degrees,
// passing slots, how many slots change, the third substitution and its draws.
#include "ProgressionTestSupport.h"

#include <set>

using namespace Qord;
using namespace harmonytest;

namespace
{
// A chord no generation makes, so the first attempt of a reroll always differs from it.
ChordSpec foreignChord (int degree) { return { 11, 11, ChordQuality::augmented, degree, false }; }

// Builds a progression whose changes are easy to spot. Every slot holds the same chord and a
// four-note voicing, so a voicing found empty later means that slot was picked by a mutation.
std::vector<ChordEvent> voicedSlots (int count)
{
    auto slots = evenSlots (count, 4.0);
    for (std::size_t i = 0; i < slots.size(); ++i)
    {
        slots[i].slotIndex = static_cast<int> (i);
        slots[i].chord = { 2, 2, ChordQuality::min7, 1, false };
        // The note number rises with the slot (50, 51, 52 and so on), while the count stays at
        // four, which is the size the tests look at.
        slots[i].voicing.assign (4, VoicedNote { 50 + static_cast<int> (i), 90, 0.0, false });
    }
    return slots;
}

// A seed whose first walk step from `from` draws `to`.
std::uint32_t seedWhoseWalkGoes (int from, int to, const GenerationParams& p)
{
    // The search has no upper limit, so the caller must ask for a step that has weight in this
    // mood. A closed transition would never return.
    for (std::uint32_t seed = 1;; ++seed)
    {
        // A fresh generator per seed makes the tested step its first draw. The result therefore
        // holds just for code that draws its walk step before anything else from a generator built
        // with the same seed.
        Rng probe { seed };
        if (HarmonyEngine::chooseNextDegree (from, p.mood, p.spice, probe) == to)
            return seed;
    }
}

// Compares what is heard and leaves out scaleDegree and the borrowed flag. Two chords with
// different degrees but equal root, bass and quality count as the same here.
bool soundsSame (const ChordSpec& a, const ChordSpec& b)
{
    return a.rootPc == b.rootPc && a.bassPc == b.bassPc && a.quality == b.quality;
}
} // namespace

TEST (SlotReroll, WalksFromThePreviousSlotsDegreeRaisedToZero)
{
    struct Case { int slot; int degreeBefore; int walkFrom; };
    // Slot 0 has no slot before it, so it walks from 0 and the 5 in its row is never stored. A
    // chromatic neighbour (-1) is raised to 0, while 4 and 2 are used as they stand.
    const std::vector<Case> cases { { 0, 5, 0 }, { 1, -1, 0 }, { 1, 4, 4 }, { 2, 2, 2 } };
    for (const auto& c : cases)
        for (std::uint32_t seed = 1; seed <= 40; ++seed)
        {
            // Major, mood 2: the only diminished degree (6) has no weight, so the drawn degree stays.
            const auto p = progressionParams (2, 1, 0.3f, 4, 77);
            auto events = evenSlots (3, 4.0);
            // The foreign chord guarantees that the first attempt is accepted. A second attempt
            // would draw more words and separate the two generators compared below.
            for (auto& e : events)
                e.chord = foreignChord (-1);
            if (c.slot > 0)
                events[static_cast<std::size_t> (c.slot - 1)].chord.scaleDegree = c.degreeBefore;

            Rng rng { seed }, reference { seed };
            HarmonyEngine::rerollSingleSlot (events, c.slot, p, rng);
            // The reference repeats the calls in the order the reroll must make them, first the
            // walk step and then the chord on the same generator. Swapping them would give each
            // call the other's words.
            const int v = HarmonyEngine::chooseNextDegree (c.walkFrom, p.mood, p.spice, reference);
            const auto pcs = HarmonyEngine::getScalePitchClasses (p.keyPc, p.scale, p.mood);
            const auto expected = HarmonyEngine::buildChordForDegree (v, pcs, ScaleType::major, p.mood, p.spice, false, false, reference);
            EXPECT_TRUE (sameChord (events[static_cast<std::size_t> (c.slot)].chord, expected)) << c.slot << " " << seed;
            // Equal word counts show that the reroll made one attempt and no extra draws, which
            // matching chords alone would not prove.
            EXPECT_EQ (rng.wordsDrawn(), reference.wordsDrawn());
        }
}

TEST (SlotReroll, RejectedDegreeIsReplacedByTheNextUsableAfterTheOldOne)
{
    // Phrygian in C: degree 4 (G Bb Db) is the diminished one.
    struct Case { int mood, scale, oldDegree, drawn, expected; };
    // The search for a replacement starts one above the old degree, not one above the drawn one.
    // With old 3 and drawn 3 it tries 4, finds it diminished and takes 5; with old 2 and drawn 2
    // it stops at 3 straight away.
    const std::vector<Case> cases {
        { 10, 4, -1, 4, 0 },   // a chromatic slot tries 0 to 5
        { 10, 4, 3, 4, 5 },    // 4 is diminished, so 5
        { 10, 4, 3, 3, 5 },    // the same degree again: 4 is diminished, so 5
        { 10, 4, 2, 2, 3 },
        { 10, 4, -1, 3, 3 },   // nothing to replace
        { 6, 4, -1, 4, 4 },    // extended moods keep a diminished degree
        { 6, 4, 4, 4, 5 },     // but never the old degree
    };
    for (const auto& c : cases)
    {
        const auto p = progressionParams (c.mood, c.scale, 0.3f, 4, 1);
        // Slot 0 is the one rerolled, so its walk starts from 0 and agrees with the start degree
        // given to the seed search.
        std::vector<ChordEvent> events { slotAt (0, 4), slotAt (4, 4) };
        // The old chord carries the old degree but an augmented sound. A rejection can then come
        // from the degree alone, never from an equal sound.
        events[0].chord = foreignChord (c.oldDegree);
        Rng rng { seedWhoseWalkGoes (0, c.drawn, p) };
        HarmonyEngine::rerollSingleSlot (events, 0, p, rng);
        EXPECT_EQ (events[0].chord.scaleDegree, c.expected) << "old " << c.oldDegree << " drawn " << c.drawn;
    }
}

TEST (SlotReroll, PassingSlotTakesAPassingChordIntoTheNextSlotButAloneWalksFromZero)
{
    for (std::uint32_t seed = 1; seed <= 60; ++seed)
    {
        const auto p = progressionParams (2, 1, 0.9f, 4, 1);
        // The passing slot is the last one, so the slot it leads into is found by wrapping round
        // to slot 0.
        std::vector<ChordEvent> pair { slotAt (0, 4), slotAt (4, 3, true) };
        pair[0].chord = { 7, 7, ChordQuality::dom7, 4, false };
        pair[1].chord = foreignChord (-1);
        Rng rng { seed };
        HarmonyEngine::rerollSingleSlot (pair, 1, p, rng);
        const auto& pass = pair[1].chord;
        EXPECT_EQ (pass.scaleDegree, -1);
        // Both roots are measured from the target's root 7. A fifth above is 7 + 7 = 14, pitch
        // class 2, and a semitone below is 7 + 11 = 18, pitch class 6.
        EXPECT_TRUE ((pass.rootPc == 2 && pass.quality == ChordQuality::dom7sus4)
                     || (pass.rootPc == 6 && pass.quality == ChordQuality::dim7)) << pass.rootPc;

        // A lone passing slot would wrap round to itself and has no other chord to lead into, so
        // it is treated as an ordinary slot and gets a degree from the walk.
        std::vector<ChordEvent> alone { slotAt (0, 4, true) };
        alone[0].chord = foreignChord (-1);
        Rng walk { seed }, reference { seed };
        HarmonyEngine::rerollSingleSlot (alone, 0, p, walk);
        EXPECT_EQ (alone[0].chord.scaleDegree, HarmonyEngine::chooseNextDegree (0, p.mood, p.spice, reference));
    }
}

TEST (SlotReroll, OutOfRangeSlotsChangeNothingAndDrawNothing)
{
    const auto p = progressionParams (6, 0, 0.8f, 4, 5);
    const auto slots = voicedSlots (3);
    // The values sit just below the range, just past its end, well past it and at the smallest
    // int, where arithmetic on the slot number before the range check could overflow.
    for (int slot : { -1, 3, 40, std::numeric_limits<int>::min() })
    {
        auto events = slots;
        Rng rng { 5u };
        HarmonyEngine::rerollSingleSlot (events, slot, p, rng);
        // This call takes no generator from the test, so its effect can be judged from the events
        // alone.
        HarmonyEngine::rerollSingleSlot (events, slot, p);
        EXPECT_EQ (rng.wordsDrawn(), 0u);
        for (std::size_t i = 0; i < events.size(); ++i)
            EXPECT_TRUE (sameChord (events[i].chord, slots[i].chord));
    }
    // With an empty list even slot 0 is out of range.
    std::vector<ChordEvent> none;
    HarmonyEngine::rerollSingleSlot (none, 0, p);
    EXPECT_TRUE (none.empty());
}

TEST (SlotReroll, ChangesRootBassOrQualityOfEveryNonPassingSlot)
{
    for (int mood = 0; mood < 12; ++mood)
        for (float spice : { 0.0f, 0.3f, 0.6f, 0.95f })
            for (std::uint32_t seed = 1; seed <= 8; ++seed)
            {
                // Seeds 1 to 8 run through all six scale values and eight different keys, so mood
                // and spice are not tied to one scale.
                auto p = progressionParams (mood, static_cast<int> (seed % 6), spice, 8, seed, static_cast<int> (seed % 12));
                p.phrasing = PhrasingMode::syncopated;
                auto base = PhraseEngine::buildRhythmTimeline ({}, p);
                HarmonyEngine::populateHarmony (base, p);
                for (std::size_t slot = 0; slot < base.size(); ++slot)
                {
                    // Every slot is rerolled on its own copy of the generated progression. Earlier
                    // rerolls would otherwise change the degree that the next slot walks from.
                    auto events = base;
                    Rng rng { seed * 31u + static_cast<std::uint32_t> (slot) };
                    HarmonyEngine::rerollSingleSlot (events, static_cast<int> (slot), p, rng);
                    for (std::size_t i = 0; i < events.size(); ++i)
                        ASSERT_TRUE (i == slot || sameChord (events[i].chord, base[i].chord)) << i;
                    // A reroll keeps the voicing's size and leaves clearing to mutateSequence,
                    // which empties the voicings of the slots it picks.
                    EXPECT_EQ (events[slot].voicing.size(), base[slot].voicing.size());
                    // Passing slots are exempt because their choice can shrink to a single chord,
                    // as the test on giving up after ten attempts shows.
                    if (! base[slot].passing)
                    {
                        EXPECT_FALSE (soundsSame (events[slot].chord, base[slot].chord))
                            << "mood " << mood << " spice " << spice << " seed " << seed << " slot " << slot;
                    }
                }
            }
}

TEST (SlotReroll, GivesUpAfterTenAttemptsWhenEveryCandidateSoundsTheSame)
{
    // A passing slot at spice 0 before a non-tonic slot always gets the same diatonic IV triad.
    const auto p = progressionParams (2, 1, 0.0f, 4, 1);
    // Slot 1 sits on degree 5, so the passing chord is the triad on 5 with degree 3, which slot 0
    // already holds. No attempt can differ, and the loop has to end by its limit with the chord
    // unchanged.
    std::vector<ChordEvent> events { slotAt (0, 3, true), slotAt (3, 1) };
    events[0].chord = { 5, 5, ChordQuality::major, 3, false };
    events[1].chord = { 9, 9, ChordQuality::minor, 5, false };
    Rng rng { 8u };
    HarmonyEngine::rerollSingleSlot (events, 0, p, rng);
    EXPECT_TRUE (sameChord (events[0].chord, ChordSpec { 5, 5, ChordQuality::major, 3, false }));
    // Neither the choice of this diatonic chord nor its building draws at spice 0, so even
    // repeated attempts leave the generator untouched.
    EXPECT_EQ (rng.wordsDrawn(), 0u);
}

TEST (Mutation, ChangesOneToThreeUnlockedSlotsAndEmptiesTheirVoicings)
{
    struct Case { int slots; std::vector<int> lockedSlots; int expected; };
    // The count follows the unlocked slots, not the length. Up to 3 unlocked give 1 change, 4 to 7
    // give 2, and 8 or more give 3. Nine slots with two locked leave 7, hence 2.
    const std::vector<Case> cases {
        { 1, {}, 1 }, { 3, {}, 1 }, { 5, { 0, 4 }, 1 }, { 4, {}, 2 }, { 9, { 1, 3 }, 2 },
        { 8, {}, 3 }, { 12, { 0, 11 }, 3 }, { 16, {}, 3 },
    };
    for (const auto& c : cases)
    {
        std::set<int> everChosen;
        for (std::uint32_t seed = 1; seed <= 60; ++seed)
        {
            auto slots = voicedSlots (c.slots);
            for (int i : c.lockedSlots)
                slots[static_cast<std::size_t> (i)].locked = true;
            auto events = slots;
            // Choosing slots and substitutions uses one generator, rerolling a slot uses the
            // other. Keeping them apart lets the later tests tell which route a slot took.
            Rng rng { seed }, rerolls { seed + 1000u };
            HarmonyEngine::mutateSequence (events, progressionParams (3, 0, 0.5f, 4, seed), rng, rerolls);

            int emptied = 0;
            for (std::size_t i = 0; i < events.size(); ++i)
            {
                if (events[i].voicing.empty())
                {
                    ++emptied;
                    everChosen.insert (static_cast<int> (i));
                    EXPECT_FALSE (events[i].locked);
                }
                else
                    EXPECT_TRUE (sameChord (events[i].chord, slots[i].chord));
            }
            EXPECT_EQ (emptied, c.expected) << c.slots << " slots, seed " << seed;
        }
        // Locked slots were ruled out above, so a set as large as the unlocked count means that
        // each unlocked slot was picked for at least one seed.
        EXPECT_EQ (static_cast<int> (everChosen.size()), c.slots - static_cast<int> (c.lockedSlots.size())) << c.slots;
    }
}

TEST (Mutation, AllLockedChangesNothingAndDrawsNothing)
{
    auto slots = voicedSlots (5);
    for (auto& s : slots)
        s.locked = true;
    auto events = slots;
    Rng rng { 1u }, rerolls { 2u };
    HarmonyEngine::mutateSequence (events, progressionParams (0, 0, 0.9f, 4, 1), rng, rerolls);
    // Repeats the check through the call that receives no generators, with a seed of 0 in the
    // parameters.
    HarmonyEngine::mutateSequence (events, progressionParams (0, 0, 0.9f, 4, 0));
    EXPECT_EQ (rng.wordsDrawn() + rerolls.wordsDrawn(), 0u);
    for (std::size_t i = 0; i < events.size(); ++i)
    {
        EXPECT_TRUE (sameChord (events[i].chord, slots[i].chord));
        EXPECT_EQ (events[i].voicing.size(), 4u);
    }
    std::vector<ChordEvent> none;
    HarmonyEngine::mutateSequence (none, progressionParams (0, 0, 0.9f, 4, 0));
    EXPECT_TRUE (none.empty());
}

namespace
{
// One unlocked slot (no shuffle draws), mood 6 in C major at spice 0.2.
struct SubstitutionCase
{
    const char* name;
    ChordSpec old;
    // Parities of the first two words on the mutation generator. An even first word tries a
    // substitution and an odd one goes to a reroll; then an even second word goes a third down and
    // an odd one a third up.
    bool firstEven, secondEven;
    bool rerolled;
    // One word when the slot is rerolled before a direction is needed, two when the direction was
    // drawn as well.
    std::uint64_t mutationWords;
    int expectedDegree;   // of the substitute when not rerolled
};

std::uint32_t seedWithParities (bool firstEven, bool secondEven)
{
    // The left side of && runs first, so the first word is matched with firstEven, and the second
    // word is read just when that match holds.
    return seedWhere ([&] (ReferenceStream& s) {
        return (s.word() % 2 == 0) == firstEven && (s.word() % 2 == 0) == secondEven;
    });
}
} // namespace

TEST (Mutation, ThirdSubstitutionOrRerollByTheDrawnWords)
{
    // From degree 1, up is 1 + 2 = 3 and down is -1, which wraps to 6, the diminished degree of
    // major, and so rerolls. In the last row degree 3 gives the maj9 on 5 that the slot already
    // sounds, so it rerolls despite the different degree.
    const std::vector<SubstitutionCase> cases {
        { "thirdAbove",              { 2, 2, ChordQuality::min9, 1, false }, true, false, false, 2, 3 },
        { "thirdBelow",              { 4, 4, ChordQuality::min9, 2, false }, true, true, false, 2, 0 },
        { "diminishedTargetRerolls", { 2, 2, ChordQuality::min9, 1, false }, true, true, true, 2, 0 },
        { "oddWordRerolls",          { 2, 2, ChordQuality::min9, 1, false }, false, false, true, 1, 0 },
        { "chromaticSlotRerolls",    { 1, 1, ChordQuality::dom7, -1, true }, true, false, true, 1, 0 },
        { "sameSoundRerolls",        { 5, 5, ChordQuality::maj9, 1, false }, true, false, true, 2, 0 },
    };
    const auto p = progressionParams (6, 1, 0.2f, 4, 1);
    const auto pcs = HarmonyEngine::getScalePitchClasses (p.keyPc, p.scale, p.mood);
    for (const auto& c : cases)
    {
        // Locking both neighbours leaves one candidate, so no words go into choosing a slot and
        // the first word is already the substitution's.
        auto events = voicedSlots (3);
        events[0].locked = events[2].locked = true;
        events[1].chord = c.old;
        Rng rng { seedWithParities (c.firstEven, c.secondEven) }, rerolls { 4242u };
        HarmonyEngine::mutateSequence (events, p, rng, rerolls);

        SCOPED_TRACE (c.name);
        EXPECT_EQ (rng.wordsDrawn(), c.mutationWords);
        EXPECT_TRUE (events[1].voicing.empty());
        // Any word taken from the second generator reveals a reroll; a successful substitution
        // must leave it untouched.
        EXPECT_EQ (rerolls.wordsDrawn() > 0, c.rerolled);
        if (c.rerolled)
            continue;
        // The seed is irrelevant because building these chords at 0.32 takes no random draw, which
        // the last check of the loop confirms.
        Rng none { 1u };
        // Built at spice 0.2 + 0.12: above 0.3 the ninths of mood 6 appear.
        const auto expected = HarmonyEngine::buildChordForDegree (c.expectedDegree, pcs, ScaleType::major, p.mood, 0.32f, false, false, none);
        EXPECT_TRUE (sameChord (events[1].chord, expected));
        EXPECT_EQ (none.wordsDrawn(), 0u);
    }
}

TEST (Mutation, SubstituteIsBuiltWithTheRaisedSpice)
{
    // Mood 6 in C major, spice 0.2: F would be maj7 at 0.2 and is maj9 at 0.32.
    auto events = voicedSlots (1);
    events[0].chord = { 2, 2, ChordQuality::min7, 1, false };
    // An even word followed by an odd one selects the third above, so degree 1 becomes degree 3.
    Rng rng { seedWithParities (true, false) }, rerolls { 1u };
    HarmonyEngine::mutateSequence (events, progressionParams (6, 1, 0.2f, 4, 1), rng, rerolls);
    EXPECT_TRUE (sameChord (events[0].chord, ChordSpec { 5, 5, ChordQuality::maj9, 3, false }));
}

TEST (Mutation, RaisedSpiceIsCappedAtOne)
{
    // Mood 6 in C major at spice 0.95: vi becomes a secondary dominant when u < (s - 0.5) * 0.35,
    // 0.175 at the cap and 0.1995 without it; a draw between the two tells them apart.
    const auto seed = seedWhere ([] (ReferenceStream& s) {
        // Declarators in one declaration are evaluated left to right, so the words are read in the
        // order the mutation reads them: substitution, direction, then the two floats of the chord
        // builder.
        const bool even1 = s.word() % 2 == 0, even2 = s.word() % 2 == 0;
        const float m11Draw = s.unitFloat(), secondaryDraw = s.unitFloat();
        return even1 && even2 && m11Draw >= 0.42f && secondaryDraw >= 0.18f && secondaryDraw < 0.195f;
    });
    auto events = voicedSlots (1);
    // Degree 0 moved a third down is -2, which wraps to 5, the vi whose chord depends on the cap.
    events[0].chord = { 0, 0, ChordQuality::maj9, 0, false };
    Rng rng { seed }, rerolls { 1u };
    HarmonyEngine::mutateSequence (events, progressionParams (6, 1, 0.95f, 4, 1), rng, rerolls);
    // The draw is at least 0.18, so it misses the capped limit of 0.175 and the plain min9
    // remains. Without the cap it would fall under 0.1995 and give the secondary dominant.
    EXPECT_TRUE (sameChord (events[0].chord, ChordSpec { 9, 9, ChordQuality::min9, 5, false }));
    EXPECT_EQ (rerolls.wordsDrawn(), 0u);
}

TEST (Mutation, SameSeedMutatesTheSameSlots)
{
    const auto p = progressionParams (8, 0, 0.7f, 16, 99);
    auto base = PhraseEngine::buildRhythmTimeline ({}, p);
    HarmonyEngine::populateHarmony (base, p);
    auto a = base, b = base;
    // Both generators need equal seeds in the two runs, because a picked slot may be substituted
    // from the first or rerolled from the second.
    Rng ra { 99u }, rb { 99u }, xa { 5u }, xb { 5u };
    HarmonyEngine::mutateSequence (a, p, ra, xa);
    HarmonyEngine::mutateSequence (b, p, rb, xb);
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_TRUE (sameChord (a[i].chord, b[i].chord));
}
