// The degree walk, the phrase roles, passing chords and locked slots of a generated progression.
#include "ProgressionTestSupport.h"

#include <algorithm>
#include <set>

using namespace Qord;
using namespace harmonytest;

namespace
{
// The weighted choice written out on the reference stream over the second copy of the matrices.
int expectedNextDegree (int mood, int from, float spice, ReferenceStream& stream)
{
    float w[7];
    double total = 0.0;
    for (int i = 0; i < 7; ++i)
    {
        w[i] = weight (mood, from, i);
        // The lift skips weights of practically zero, so a closed transition stays closed. At
        // spice 0.8 an open one gains 0.25 * 0.05 = 0.0125.
        if (spice > 0.55f && w[i] > 0.001f)
            w[i] += (spice - 0.55f) * 0.05f;
        total += w[i];
    }
    // One choice uses two 32-bit words, the low half first. The declaration evaluates them in that
    // order, and swapping them would change nearly every result.
    const double low = stream.word(), high = stream.word();
    const double u = (high * 4294967296.0 + low) / 18446744073709551616.0;
    int index = 0;
    double running = 0.0;
    // Counts the running sums that u has reached. Just six of the seven are compared, so the index
    // cannot pass 6 even if rounding leaves the sum slightly under 1. With <=, a leading zero
    // weight is skipped even when u is 0.
    for (int i = 0; i < 6; ++i)
        if ((running += w[i] / total) <= u)
            ++index;
    return index;
}

std::vector<int> openingSet (int mood)
{
    // The order inside a set matters, because the opening test picks an entry by its position from
    // a word modulo 3.
    if (mood == 0 || mood == 4)
        return { 3, 0, 5 };
    if (mood == 3 || mood == 6)
        return { 1, 0, 3 };
    return { 0 };
}

int deceptiveDegree (const GenerationParams& p)
{
    // The scale is resolved first, since the parameters may leave its choice to the mood. Natural
    // minor ends on 5 instead of the tonic, the other scales on 3.
    return HarmonyEngine::resolveScale (p.scale, p.mood) == ScaleType::naturalMinor ? 5 : 3;
}

// The degrees a half cadence may take: 4, 3 and 6 (natural minor, phrygian) or 1, without diminished ones.
std::vector<int> halfCadenceDegrees (const GenerationParams& p)
{
    const auto resolved = HarmonyEngine::resolveScale (p.scale, p.mood);
    const int third = resolved == ScaleType::naturalMinor || resolved == ScaleType::phrygian ? 6 : 1;
    std::vector<int> list;
    // In C phrygian degree 4 is diminished and drops out, which leaves 3 and 6.
    for (int c : { 4, 3, third })
        if (! hasDim5 (p, c))
            list.push_back (c);
    return list;
}

// The list is taken by value, so the caller's slots stay as they were and can be compared with the
// result. The generator is seeded from the parameters.
std::vector<ChordEvent> generate (std::vector<ChordEvent> events, const GenerationParams& p)
{
    HarmonyEngine::populateHarmony (events, p);
    return events;
}

// The values lie on both sides of the two limits used in these tests: 0.55, where the walk's
// weights are lifted, and 0.72, above which an ending may be deceptive.
constexpr std::array<float, 6> kSpices { 0.0f, 0.2f, 0.45f, 0.6f, 0.8f, 1.0f };
} // namespace

TEST (ProgressionWalk, NextDegreeIsTheMoodsWeightedChoiceWithTheSpiceLift)
{
    for (int mood = 0; mood < 12; ++mood)
        for (int from = -2; from < 9; ++from)
            for (float spice : { 0.0f, 0.55f, 0.56f, 0.8f, 1.0f })
            {
                // Mood and start degree give distinct seeds, as the second part stays at or below
                // 100 while moods are 1000 apart. The added 1 keeps the seed from being 0.
                const auto seed = static_cast<std::uint32_t> (1000 * mood + 10 * (from + 2)) + 1u;
                Rng rng { seed };
                ReferenceStream stream { seed };
                // Both streams advance together over a hundred draws, so an extra or missing word
                // shows up as wrong degrees further on.
                for (int i = 0; i < 100; ++i)
                {
                    const int expected = expectedNextDegree (mood, std::clamp (from, 0, 6), spice, stream);
                    ASSERT_EQ (HarmonyEngine::chooseNextDegree (from, static_cast<MoodType> (mood), spice, rng), expected)
                        << "mood " << mood << " from " << from << " spice " << spice << " draw " << i;
                }
                // A hundred choices at two words each. The count must not depend on mood, start
                // degree or spice.
                EXPECT_EQ (rng.wordsDrawn(), 200u);
            }
}

TEST (ProgressionWalk, ZeroWeightTransitionsStayClosedAtFullSpice)
{
    for (int mood = 0; mood < 12; ++mood)
        for (int from = 0; from < 7; ++from)
        {
            Rng rng { 99u + static_cast<std::uint32_t> (mood * 7 + from) };
            for (int i = 0; i < 300; ++i)
            {
                // Full spice gives the largest lift, 0.45 * 0.05 = 0.0225, so a zero weight that
                // was lifted by mistake would have its best chance of being drawn here.
                const int next = HarmonyEngine::chooseNextDegree (from, static_cast<MoodType> (mood), 1.0f, rng);
                ASSERT_GT (weight (mood, from, next), 0.0f) << "mood " << mood << " " << from << "->" << next;
            }
        }
}

TEST (ProgressionWalk, SpiceAndMoodOutsideTheirRangesAreClamped)
{
    // Returns fifty choices that cycle through all seven start degrees from a fixed seed. Equal
    // lists then mean that both settings led to the same weights.
    const auto run = [] (MoodType mood, float spice) {
        Rng rng { 5u };
        std::vector<int> out;
        for (int i = 0; i < 50; ++i)
            out.push_back (HarmonyEngine::chooseNextDegree (i % 7, mood, spice, rng));
        return out;
    };
    // NaN compares false with everything and can slip through a plain range clamp, so it is
    // checked separately and must act like spice 0.
    EXPECT_EQ (run (MoodType::nostalgicLofi, std::nanf ("")), run (MoodType::nostalgicLofi, 0.0f));
    EXPECT_EQ (run (MoodType::nostalgicLofi, 7.0f), run (MoodType::nostalgicLofi, 1.0f));
    EXPECT_EQ (run (MoodType::nostalgicLofi, -3.0f), run (MoodType::nostalgicLofi, 0.0f));
    // A mood number above the range takes the last mood and one below it the first, so a bad value
    // cannot index outside the matrices.
    EXPECT_EQ (run (static_cast<MoodType> (40), 0.7f), run (MoodType::bossaAcoustic, 0.7f));
    EXPECT_EQ (run (static_cast<MoodType> (-4), 0.7f), run (MoodType::nostalgicLofi, 0.7f));
}

TEST (ProgressionPhrases, FourBarsOpenOnTheMoodsOpeningAndEndOnTheTonic)
{
    for (int mood = 0; mood < 12; ++mood)
        for (float spice : { 0.0f, 0.3f, 0.72f })
        {
            std::set<int> openings;
            for (std::uint32_t seed = 1; seed <= 60; ++seed)
            {
                const auto p = progressionParams (mood, 0, spice, 4, seed);
                const auto events = generate (evenSlots (4, 4.0), p);
                const auto set = openingSet (mood);
                ReferenceStream stream { seed };
                // The opening is the first thing drawn, one word modulo 3. For the set 3, 0, 5 a
                // word of 7 leaves 1 and opens on 0.
                const int expectedOpening = set.size() == 1 ? 0 : set[stream.word() % 3];
                EXPECT_EQ (events.front().chord.scaleDegree, expectedOpening) << mood << " " << seed;
                EXPECT_EQ (events.back().chord.scaleDegree, 0) << mood << " " << seed;
                openings.insert (events.front().chord.scaleDegree);
            }
            // Sixty seeds are enough to meet every member of the opening set, so an entry that is
            // never chosen would fail here.
            EXPECT_EQ (openings.size(), openingSet (mood).size()) << mood;
        }
}

TEST (ProgressionPhrases, AboveSpice072AboutThreeEndingsInTenAreDeceptive)
{
    for (int mood : { 0, 1, 3, 10 })
        for (float spice : { 0.73f, 1.0f })
        {
            int deceptive = 0;
            constexpr int kRuns = 1000;
            for (std::uint32_t seed = 1; seed <= kRuns; ++seed)
            {
                const auto p = progressionParams (mood, 0, spice, 4, seed);
                const int last = generate (evenSlots (4, 4.0), p).back().chord.scaleDegree;
                // Stops at a degree that is neither the tonic nor the deceptive one, so the count
                // below contains nothing but deceptive endings.
                ASSERT_TRUE (last == 0 || last == deceptiveDegree (p)) << last;
                deceptive += last != 0 ? 1 : 0;
            }
            // The share is random, so a band of 250 to 350 in 1000 is accepted around the expected
            // 300.
            EXPECT_GT (deceptive, kRuns * 25 / 100) << mood;
            EXPECT_LT (deceptive, kRuns * 35 / 100) << mood;
        }
}

TEST (ProgressionPhrases, EightBarsHaveTheHalfCadenceInPhraseZeroAndTheEchoInPhraseOne)
{
    for (int mood = 0; mood < 12; ++mood)
        for (float spice : kSpices)
            for (std::uint32_t seed = 1; seed <= 25; ++seed)
            {
                const auto p = progressionParams (mood, 0, spice, 8, seed);
                // One slot fills one bar, so the index is the bar: 3 ends phrase 0, 4 and 5 begin
                // phrase 1, and 7 is the final slot.
                const auto d = degrees (generate (evenSlots (8, 4.0), p));
                SCOPED_TRACE (testing::Message() << "mood " << mood << " spice " << spice << " seed " << seed);

                const auto halfCadence = halfCadenceDegrees (p);
                EXPECT_NE (std::find (halfCadence.begin(), halfCadence.end(), d[3]), halfCadence.end()) << d[3];

                // An echoed degree that is negative or diminished is replaced by the opening
                // degree. The opening itself comes back unchanged even if it is diminished,
                // because the replacement is the same degree.
                const auto echo = [&] (int e) { return e < 0 || hasDim5 (p, e) ? d[0] : e; };
                EXPECT_EQ (d[4], echo (d[0]));
                EXPECT_EQ (d[5], echo (d[1]));
                EXPECT_TRUE (d[7] == 0 || (spice > 0.72f && d[7] == deceptiveDegree (p))) << d[7];
            }
}

TEST (ProgressionPhrases, HalfCadenceDominantTakesTheCadenceColour)
{
    // Major, spice 0.4: the dominant at the end of phrase 0 is a 7, or a 7sus4 in the extended moods.
    for (int mood : { 0, 2, 6, 11 })
    {
        int dominants = 0;
        for (std::uint32_t seed = 1; seed <= 200; ++seed)
        {
            const auto events = generate (evenSlots (8, 4.0), progressionParams (mood, 1, 0.4f, 8, seed));
            // A half cadence may land on another degree, and those have no fixed colour to check
            // here.
            if (events[3].chord.scaleDegree != 4)
                continue;
            ++dominants;
            EXPECT_EQ (events[3].chord.quality, isExtendedHarmonyMood (static_cast<MoodType> (mood))
                                                    ? ChordQuality::dom7sus4 : ChordQuality::dom7);
        }
        // Guards against an empty test: without enough dominants among the 200 seeds the quality
        // check would pass without having run.
        EXPECT_GT (dominants, 20) << mood;
    }
}

TEST (ProgressionPhrases, EchoStopsAtTheSecondToLastSlotOfALongerPhrase)
{
    // Phrase 1 of three slots: only its first slot echoes; its second is a walk step.
    int differs = 0;
    for (std::uint32_t seed = 1; seed <= 200; ++seed)
    {
        auto slots = evenSlots (4, 4.0);
        for (double start : { 16.0, 20.0 })
            slots.push_back (slotAt (start, 4.0));
        // The last slot lasts eight beats, so phrase 1 still fills beats 16 to 32 but has three
        // slots instead of four.
        slots.push_back (slotAt (24.0, 8.0));
        const auto d = degrees (generate (slots, progressionParams (2, 1, 0.5f, 8, seed)));
        EXPECT_EQ (d[4], d[0]);
        // A walk step never stays on the degree before it and follows an open transition, which
        // distinguishes it from a copied degree.
        EXPECT_NE (d[5], d[4]);
        EXPECT_GT (weight (2, d[4], d[5]), 0.0f);
        // A walk step can match the echo by chance, so the test counts differences over many seeds
        // instead of forbidding a match.
        differs += d[5] != d[1] ? 1 : 0;
    }
    EXPECT_GT (differs, 50);
}

TEST (ProgressionPhrases, TwoBarsAreOneWalkWithoutAFinalTonic)
{
    for (int mood = 0; mood < 12; ++mood)
        for (float spice : kSpices)
        {
            int endsElsewhere = 0;
            for (std::uint32_t seed = 1; seed <= 40; ++seed)
            {
                // Four slots of two beats fill the two bars. With no cadence or echo in so short a
                // form, each degree must follow from its neighbour through the matrix.
                const auto d = degrees (generate (evenSlots (4, 2.0), progressionParams (mood, 0, spice, 2, seed)));
                for (std::size_t i = 1; i < d.size(); ++i)
                {
                    ASSERT_NE (d[i], d[i - 1]) << mood << " " << seed;
                    ASSERT_GT (weight (mood, d[i - 1], d[i]), 0.0f) << mood << " " << d[i - 1] << "->" << d[i];
                }
                // A forced closing tonic would keep this at zero, so more than ten of forty show
                // that the last slot is just another step.
                endsElsewhere += d.back() != 0 ? 1 : 0;
            }
            EXPECT_GT (endsElsewhere, 10) << mood;
        }
}

TEST (ProgressionPhrases, LastSlotsRoleFollowsTheLengthOfTheLastPhrase)
{
    // One slot per bar. Only a full last phrase closes: 4, 8 and 16 bars end on the tonic, and at 12 bars
    // the third phrase is also an approach phrase, whose half cadence comes first. A shorter last phrase
    // echoes phrase 0 (phrases 1 and 3), opens the contrast (a one-slot phrase 2) or walks.
    enum Role { tonic, halfCadence, echoFirst, echoSecond, contrast, walk };
    const std::vector<std::pair<int, Role>> cases {
        { 4, tonic }, { 5, echoFirst }, { 6, echoSecond }, { 7, walk }, { 8, tonic }, { 9, contrast },
        { 10, walk }, { 11, walk }, { 12, halfCadence }, { 13, echoFirst }, { 14, echoSecond }, { 15, walk },
        { 16, tonic },
    };
    for (const auto& [bars, role] : cases)
        for (int mood : { 0, 1, 3, 10 })
            for (float spice : { 0.3f, 0.8f })
            {
                int offTonic = 0;
                for (std::uint32_t seed = 1; seed <= 30; ++seed)
                {
                    const auto p = progressionParams (mood, 0, spice, bars, seed);
                    // The slot count equals the bar count, and the shortest case has four bars, so
                    // reading the second-to-last degree is always valid.
                    const auto d = degrees (generate (evenSlots (bars, 4.0), p));
                    const int last = d.back(), before = d[d.size() - 2];
                    const auto resolved = HarmonyEngine::resolveScale (p.scale, p.mood);
                    // Dorian counts as minor for the contrast candidates, although the deceptive
                    // ending treats natural minor alone as special.
                    const bool minorFamily = resolved == ScaleType::naturalMinor || resolved == ScaleType::dorian;
                    const auto echo = [&] (int e) { return e < 0 || hasDim5 (p, e) ? d[0] : e; };
                    SCOPED_TRACE (testing::Message() << "bars " << bars << " mood " << mood << " spice " << spice
                                                     << " seed " << seed << " last " << last);
                    offTonic += last != 0 ? 1 : 0;
                    switch (role)
                    {
                        case tonic:
                            EXPECT_TRUE (last == 0 || (spice > 0.72f && last == deceptiveDegree (p)));
                            break;
                        case halfCadence:
                        {
                            const auto list = halfCadenceDegrees (p);
                            EXPECT_NE (std::find (list.begin(), list.end(), last), list.end());
                            break;
                        }
                        case echoFirst:  EXPECT_EQ (last, echo (d[0])); break;
                        case echoSecond: EXPECT_EQ (last, echo (d[1])); break;
                        case contrast:
                        {
                            std::vector<int> list = minorFamily ? std::vector<int> { 5, 3, 2, 6 } : std::vector<int> { 3, 5, 1 };
                            // The contrast must not repeat the opening degree or land on a
                            // diminished one, so both leave the list. If nothing is left, degree 3
                            // is expected.
                            list.erase (std::remove_if (list.begin(), list.end(),
                                                        [&] (int c) { return c == d[0] || hasDim5 (p, c); }),
                                        list.end());
                            EXPECT_TRUE (list.empty() ? last == 3 : std::find (list.begin(), list.end(), last) != list.end());
                            break;
                        }
                        case walk:
                            EXPECT_NE (last, before);
                            // When the redraws give no usable degree the walk falls back to 0, or
                            // to 3 if it is already on 0. That step is accepted even where the
                            // matrix has no weight for it.
                            EXPECT_TRUE (weight (mood, before, last) > 0.0f || last == (before == 0 ? 3 : 0));
                            break;
                    }
                }
                // The other roles may rightly end on the tonic, so just these two are checked for
                // not being drawn back to it.
                if (role == halfCadence || role == walk)
                {
                    EXPECT_GT (offTonic, 10) << "bars " << bars << " mood " << mood;
                }
            }
}

TEST (ProgressionPhrases, WalkAvoidsDiminishedDegreesOutsideTheExtendedMoods)
{
    // The fallback after five redraws can only land on 0 or 3, and in lydian 3 is the diminished
    // degree; the opening set of moods 0 and 4 may also name it, so the first slot is left out.
    for (int mood : { 0, 1, 2, 5, 7, 9, 10 })
        for (int scale : { 1, 2, 3, 4 })
            for (std::uint32_t seed = 1; seed <= 40; ++seed)
            {
                // Two bars make a plain walk of eight one-beat slots, so no echo or cadence rule
                // can choose a degree and hide a fault in the redraw.
                const auto p = progressionParams (mood, scale, 0.9f, 2, seed);
                const auto d = degrees (generate (evenSlots (8, 1.0), p));
                for (std::size_t i = 1; i < d.size(); ++i)
                    ASSERT_FALSE (hasDim5 (p, d[i])) << mood << " " << scale << " " << d[i];
            }
}

TEST (ProgressionLocks, LockedChromaticSlotLeavesThePreviousDegreeAlone)
{
    for (int mood : { 0, 3, 8, 10 })
        for (std::uint32_t seed = 1; seed <= 50; ++seed)
        {
            const auto p = progressionParams (mood, 0, 0.7f, 2, seed);
            auto withLock = evenSlots (3, 2.0);
            withLock[1].locked = true;
            // The locked chord has degree -1. If the walk took that as its previous degree, the
            // step after it would start from the wrong row.
            withLock[1].chord = { 1, 1, ChordQuality::dom7, -1, true };
            const auto locked = generate (withLock, p);
            // A locked slot takes no draws, so the same walk without it reaches the same chord.
            const auto plain = generate ({ slotAt (0, 2), slotAt (4, 2) }, p);
            // The run without the locked slot is the yardstick. Slot 2 of the locked run
            // corresponds to slot 1 of the plain one, as both are the next step after slot 0 on
            // the same draws.
            EXPECT_TRUE (sameChord (locked[0].chord, plain[0].chord));
            EXPECT_TRUE (sameChord (locked[2].chord, plain[1].chord));
            EXPECT_TRUE (sameChord (locked[1].chord, withLock[1].chord));
        }
}

TEST (ProgressionLocks, LockedDiatonicSlotBecomesThePreviousDegree)
{
    for (std::uint32_t seed = 1; seed <= 100; ++seed)
    {
        auto slots = evenSlots (3, 2.0);
        slots[1].locked = true;
        // Unlike a chromatic lock, this chord has a real degree, so the following step must leave
        // from 5, whatever the first slot drew.
        slots[1].chord = { 9, 9, ChordQuality::min7, 5, false };
        const auto d = degrees (generate (slots, progressionParams (2, 1, 0.4f, 2, seed)));
        EXPECT_EQ (d[1], 5);
        // Being different from 5 and having weight in row 5 together show that the walk took the
        // locked degree as its start.
        EXPECT_NE (d[2], 5);
        EXPECT_GT (weight (2, 5, d[2]), 0.0f) << d[2];
    }
}

TEST (ProgressionPassing, PassingSlotAtTheEndLeadsBackIntoTheFirstSlot)
{
    std::set<int> intervals;
    for (std::uint32_t seed = 1; seed <= 100; ++seed)
    {
        // The passing slot comes last, so the chord it leads into is the one in slot 0, as if the
        // progression were looped.
        const auto events = generate ({ slotAt (0, 4), slotAt (4, 3), slotAt (7, 1, true) }, progressionParams (2, 1, 0.9f, 2, seed));
        const auto& pass = events[2].chord;
        // Semitones from the target up to the passing root. Adding 12 keeps the value from going
        // negative: root 2 and target 7 give -5 + 12 = 7.
        const int interval = (pass.rootPc - events[0].chord.rootPc + 12) % 12;
        EXPECT_EQ (pass.scaleDegree, -1);
        EXPECT_TRUE (pass.borrowed);
        EXPECT_EQ (pass.bassPc, pass.rootPc);
        EXPECT_TRUE ((interval == 7 && pass.quality == ChordQuality::dom7sus4)
                     || (interval == 11 && pass.quality == ChordQuality::dim7)) << interval;
        intervals.insert (interval);
    }
    // Both approaches must turn up among the hundred seeds, so a choice stuck on one of them fails
    // even though each chord was valid.
    EXPECT_EQ (intervals, (std::set<int> { 7, 11 }));
}

TEST (ProgressionPassing, ChromaticPassingChordsByMoodAndSpice)
{
    struct Case { int mood; float spice; std::set<std::pair<int, int>> allowed; };   // (interval, quality)
    // The second number of a pair is the value of ChordQuality as an int, which lets interval and
    // quality be compared together in one set.
    const std::vector<Case> cases {
        { 3, 0.42f, { { 11, 11 }, { 7, 9 } } },                // extended from 0.42; no semitone-above below 0.5
        { 6, 0.6f,  { { 1, 9 }, { 11, 11 }, { 7, 18 } } },
        { 6, 0.7f,  { { 1, 16 }, { 11, 11 }, { 7, 18 } } },
        { 8, 0.5f,  { { 11, 11 } } },                         // gospel always takes the leading-tone chord
        { 0, 0.62f, { { 11, 11 }, { 7, 18 } } },
        { 10, 0.62f, { { 11, 11 }, { 7, 18 } } },
    };
    for (const auto& c : cases)
    {
        std::set<std::pair<int, int>> seen;
        for (std::uint32_t seed = 1; seed <= 300; ++seed)
        {
            const auto events = generate ({ slotAt (0, 3), slotAt (3, 1, true), slotAt (4, 4) },
                                          progressionParams (c.mood, 0, c.spice, 2, seed));
            const auto& pass = events[1].chord;
            // The interval is taken from the finished chord of the following slot, so that chord
            // has to be settled before the passing one is built.
            const int interval = (pass.rootPc - events[2].chord.rootPc + 12) % 12;
            EXPECT_EQ (pass.scaleDegree, -1);
            seen.insert ({ interval, static_cast<int> (pass.quality) });
        }
        // Comparing whole sets checks two things: no other chord appeared in 300 seeds, and every
        // allowed one did.
        EXPECT_EQ (seen, c.allowed) << "mood " << c.mood << " spice " << c.spice;
    }
}

TEST (ProgressionPassing, DiatonicPassingChordsApproachTheTonicFromItsDominant)
{
    // The expected degrees are split by target, since a passing chord before the tonic may use a
    // dominant that is not used before other degrees.
    struct Case { int mood, scale; std::set<int> beforeTonic, beforeOther; };
    const std::vector<Case> cases {
        { 2, 1, { 4 }, { 3 } },         // major: V before I, IV elsewhere
        { 1, 2, { 4, 6 }, { 6 } },      // natural minor: v or VII before i, VII elsewhere
        { 7, 3, { 4, 6 }, { 6 } },      // dorian
        { 10, 4, { 3 }, { 3 } },        // phrygian: its v is diminished, so iv
        { 5, 5, { 4 }, { 3 } },         // lydian: IV is the diminished degree, and also its replacement
    };
    for (const auto& c : cases)
    {
        std::set<int> seenTonic, seenOther;
        for (std::uint32_t seed = 1; seed <= 200; ++seed)
        {
            const auto p = progressionParams (c.mood, c.scale, 0.3f, 2, seed);
            // The first slot of a mood without an opening set is the tonic.
            auto events = generate ({ slotAt (0, 2), slotAt (2, 1, true), slotAt (3, 1, true), slotAt (4, 4) }, p);
            ASSERT_EQ (events[0].chord.scaleDegree, 0);
            // Slot 2 leads into slot 3 (never the tonic: a walk step); slot 1 then into slot 2's new chord.
            seenOther.insert (events[2].chord.scaleDegree);
            // A diatonic passing chord keeps its scale degree and is not marked as borrowed, in
            // contrast to the chromatic ones, which have degree -1.
            EXPECT_FALSE (events[2].chord.borrowed);
            // With two slots the passing chord wraps round to slot 0, which was just shown to be
            // the tonic for this mood, so this covers the approach to I.
            const auto wrapped = generate ({ slotAt (0, 3), slotAt (3, 1, true) }, p);
            seenTonic.insert (wrapped[1].chord.scaleDegree);
        }
        EXPECT_EQ (seenTonic, c.beforeTonic) << "mood " << c.mood;
        EXPECT_EQ (seenOther, c.beforeOther) << "mood " << c.mood;
    }
}

TEST (ProgressionSpice, BelowSpice01EveryChordIsATriadAndNothingIsBorrowed)
{
    for (int mood = 0; mood < 12; ++mood)
        for (int scale = 0; scale <= 5; ++scale)
            for (std::uint32_t seed = 1; seed <= 20; ++seed)
            {
                const auto p = progressionParams (mood, scale, 0.09f, 8, seed, static_cast<int> (seed % 12));
                auto slots = evenSlots (8, 4.0);
                // Slot 2 starts at beat 8 and is cut to three beats, which frees beat 11 for the
                // passing slot inserted behind it. The list stays in time order.
                slots[2].durationBeats = 3.0;
                slots.insert (slots.begin() + 3, slotAt (11.0, 1.0, true));
                // A passing slot at the very end adds the wrap into the first slot to what is
                // checked at low spice.
                slots.push_back (slotAt (31.5, 0.5, true));
                const auto pcs = HarmonyEngine::getScalePitchClasses (p.keyPc, p.scale, p.mood);
                for (const auto& e : generate (slots, p))
                {
                    const auto& c = e.chord;
                    SCOPED_TRACE (testing::Message() << "mood " << mood << " scale " << scale << " seed " << seed);
                    // Has to stop the test, because the degree is used as an index into the
                    // scale's pitch classes below.
                    ASSERT_GE (c.scaleDegree, 0);
                    EXPECT_FALSE (c.borrowed);
                    EXPECT_TRUE (c.quality == ChordQuality::major || c.quality == ChordQuality::minor);
                    // The bass is the scale tone of the degree even on a diminished degree, where
                    // the chord may be a major or minor triad with another root above that bass.
                    EXPECT_EQ (c.bassPc, pcs[static_cast<std::size_t> (c.scaleDegree)]);
                    if (! hasDim5 (p, c.scaleDegree))
                    {
                        EXPECT_EQ (c.rootPc, c.bassPc);
                    }
                }
            }
}

TEST (ProgressionInvariants, HoldOverSeedsMoodsSpicesAndLengths)
{
    for (int mood = 0; mood < 12; ++mood)
        for (float spice : kSpices)
            for (int bars : { 1, 2, 3, 4, 5, 6, 8, 9, 12, 13, 16 })
                for (std::uint32_t seed = 1; seed <= 6; ++seed)
                {
                    // The multiplier spreads the six seeds far apart, and seed * 5 % 12 gives six
                    // different keys: 5, 10, 3, 8, 1 and 6.
                    auto p = progressionParams (mood, static_cast<int> (seed % 6), spice, bars, seed * 7919u,
                                                static_cast<int> (seed * 5 % 12));
                    p.phrasing = static_cast<PhrasingMode> (seed % 4);
                    auto slots = PhraseEngine::buildRhythmTimeline ({}, p);
                    for (std::size_t i = 0; i < slots.size(); ++i)
                    {
                        // A wrong index is planted on purpose, so the check for consecutive
                        // indices proves that they are written and not merely left alone.
                        slots[i].slotIndex = 99;
                        // Voicings of 0, 1 and 2 notes alternate, so clearing them or filling them
                        // to a fixed size would be noticed.
                        slots[i].voicing.assign (i % 3, VoicedNote { 60 + static_cast<int> (i), 80, 0.0, false });
                        if (i % 5 == 2)
                        {
                            slots[i].locked = true;
                            // Locked slots are 2, 7, 12 and so on. Their degrees come from i % 8 -
                            // 1, for example 1 for slot 2 and 6 for slot 7, so the walk has to go
                            // on from varied degrees.
                            slots[i].chord = { 4, 11, ChordQuality::min11, static_cast<int> (i % 8) - 1, true };
                        }
                    }
                    Rng rng { p.seed }, again { p.seed };
                    auto events = slots, repeat = slots;
                    HarmonyEngine::populateHarmony (events, p, rng);
                    HarmonyEngine::populateHarmony (repeat, p, again);
                    // The same seed must use the same number of words as well as give the same
                    // chords, otherwise anything drawn afterwards from a shared generator would
                    // differ.
                    EXPECT_EQ (rng.wordsDrawn(), again.wordsDrawn());

                    SCOPED_TRACE (testing::Message() << "mood " << mood << " spice " << spice << " bars " << bars << " seed " << seed);
                    ASSERT_EQ (events.size(), slots.size());
                    for (std::size_t i = 0; i < events.size(); ++i)
                    {
                        const auto& e = events[i];
                        const auto& c = e.chord;
                        EXPECT_EQ (e.slotIndex, static_cast<int> (i));
                        EXPECT_EQ (e.startBeat, slots[i].startBeat);
                        EXPECT_EQ (e.durationBeats, slots[i].durationBeats);
                        EXPECT_EQ (e.anticipated, slots[i].anticipated);
                        EXPECT_EQ (e.passing, slots[i].passing);
                        EXPECT_EQ (e.voicing.size(), slots[i].voicing.size());
                        EXPECT_TRUE (sameChord (c, repeat[i].chord));
                        // A locked chord belongs to the caller and must come back as it was, so
                        // the range checks for generated chords do not apply to it.
                        if (e.locked)
                        {
                            EXPECT_TRUE (sameChord (c, slots[i].chord));
                            continue;
                        }
                        // Degree -1 marks a chromatic chord and is allowed in passing slots alone.
                        // An ordinary slot must have a degree, even if its chord is borrowed.
                        EXPECT_GE (c.scaleDegree, e.passing ? -1 : 0);
                        EXPECT_LE (c.scaleDegree, 6);
                        EXPECT_GE (static_cast<int> (c.quality), 0);
                        EXPECT_LE (static_cast<int> (c.quality), 19);
                        EXPECT_TRUE (c.rootPc >= 0 && c.rootPc < 12 && c.bassPc >= 0 && c.bassPc < 12);
                        if (c.scaleDegree < 0)
                        {
                            EXPECT_TRUE (c.borrowed);
                        }
                    }
                }
}

TEST (ProgressionInvariants, SeedZeroTakesAFreshSeedEachCall)
{
    const auto p = progressionParams (6, 0, 0.9f, 16, 0);
    // Thirty-two slots make it unlikely that two independent walks agree from start to end.
    const auto slots = evenSlots (32, 2.0);
    int differing = 0;
    // Five pairs are compared and one difference is enough, since two fresh seeds could still
    // happen to give equal degrees.
    for (int i = 0; i < 5; ++i)
        differing += degrees (generate (slots, p)) != degrees (generate (slots, p)) ? 1 : 0;
    EXPECT_GT (differing, 0);
}

TEST (ProgressionInvariants, EmptyListDrawsNothingAndAllLockedKeepsEveryChord)
{
    std::vector<ChordEvent> none;
    Rng rng { 3u };
    HarmonyEngine::populateHarmony (none, progressionParams (0, 0, 0.5f, 4, 3), rng);
    EXPECT_TRUE (none.empty());
    EXPECT_EQ (rng.wordsDrawn(), 0u);

    auto slots = evenSlots (4, 4.0);
    for (auto& s : slots)
    {
        s.locked = true;
        // An augmented chord marked as borrowed stands out from ordinary output, so a slot that
        // was regenerated despite its lock would be noticed.
        s.chord = { 3, 3, ChordQuality::augmented, 2, true };
    }
    const auto events = generate (slots, progressionParams (1, 0, 0.5f, 4, 3));
    for (std::size_t i = 0; i < events.size(); ++i)
    {
        EXPECT_TRUE (sameChord (events[i].chord, slots[i].chord));
        // The lock protects the chord but not the index, which is numbered again for locked slots
        // too.
        EXPECT_EQ (events[i].slotIndex, static_cast<int> (i));
    }
}
