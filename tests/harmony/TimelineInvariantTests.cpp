// Properties every timeline keeps over many seeds, modes, spices and lengths, and a seeded fuzz
// of broken parameters and hand-made locked-slot lists.
#include "HarmonyTestSupport.h"

#include <algorithm>
#include <climits>
#include <limits>

using namespace Qord;
using namespace harmonytest;

namespace
{
// Finite, ordered, inside [0, total), numbered by position. Returns the total.
double checkBasics (const std::vector<ChordEvent>& slots, int lengthBars)
{
    // The bar count is clamped before it is multiplied: 0 bars give 4 beats, and 17 bars give 64.
    const double total = 4.0 * std::clamp (lengthBars, 1, 16);
    // The checks here are EXPECT and not ASSERT because a fatal assertion needs a function that
    // returns void. The checks after a failure therefore still run.
    EXPECT_FALSE (slots.empty());
    for (std::size_t i = 0; i < slots.size(); ++i)
    {
        const auto& s = slots[i];
        EXPECT_TRUE (std::isfinite (s.startBeat) && std::isfinite (s.durationBeats)) << i;
        EXPECT_GE (s.startBeat, 0.0) << i;
        // A slot may end on the total but not start there. The end gets a small tolerance for
        // rounding in start plus duration.
        EXPECT_LT (s.startBeat, total) << i;
        EXPECT_GT (s.durationBeats, 0.0) << i;
        EXPECT_LE (s.startBeat + s.durationBeats, total + 1e-9) << i;
        EXPECT_EQ (s.slotIndex, static_cast<int> (i));
        if (i > 0)
        {
            // Equal starts pass, and overlaps are not looked at, since hand-made locks may
            // overlap. Tests that need a gapless line check that themselves.
            EXPECT_GE (s.startBeat, slots[i - 1].startBeat) << i;
        }
    }
    return total;
}
} // namespace

TEST (TimelineInvariants, GeneratedSlotsTileTheLengthWithSensibleShapes)
{
    // The values include pairs just around 0.18 and 0.45, where a wrong comparison would show. The
    // loops make 25 * 4 * 7 * 16 = 11,200 cases, each built twice.
    const float spices[] = { 0.0f, 0.17f, 0.18f, 0.45f, 0.46f, 0.7f, 1.0f };
    for (std::uint32_t seed = 1; seed <= 25; ++seed)
        for (int mode = 0; mode <= 3; ++mode)
            for (float spice : spices)
                for (int bars = 1; bars <= 16; ++bars)
                {
                    SCOPED_TRACE (::testing::Message() << "seed " << seed << " mode " << mode << " spice " << spice << " bars " << bars);
                    // Seeds start at 1 because seed 0 takes a fresh one on each call, which would
                    // break the repeat check at the end of the loop.
                    const auto p = timelineParams (mode, spice, bars, seed);
                    const auto slots = PhraseEngine::buildRhythmTimeline ({}, p);
                    const double total = checkBasics (slots, bars);
                    double cursor = 0.0;
                    for (const auto& s : slots)
                    {
                        // The cursor holds the end of the previous slot, so equality rules out
                        // gaps and overlaps at once. It is fatal because one shifted slot would
                        // make the following ones fail too.
                        ASSERT_EQ (s.startBeat, cursor);           // multiples of a quarter beat: exact
                        EXPECT_GE (s.durationBeats, 1.0);
                        EXPECT_FALSE (s.locked);
                        EXPECT_TRUE (s.voicing.empty());
                        // The timeline sets rhythm only: root 0 and major are the blank chord,
                        // which HarmonyEngine::populateHarmony fills in later.
                        EXPECT_EQ (s.chord.rootPc, 0);
                        EXPECT_EQ (s.chord.quality, ChordQuality::major);
                        const double end = s.startBeat + s.durationBeats;
                        if (s.passing)
                        {
                            // Only the last slot of a four-bar block, one beat, from spice 0.18 on.
                            EXPECT_EQ (s.durationBeats, 1.0);
                            // In six bars a passing slot can only end at beat 16. The end at 24
                            // leaves a remainder of 8, as the second block is incomplete.
                            EXPECT_EQ (std::fmod (end, 16.0), 0.0);
                            EXPECT_GE (spice, 0.18f);
                            EXPECT_NE (mode, 0);
                        }
                        if (mode == 0)
                        {
                            // Mode 0 gives one plain whole-bar slot per bar, whatever the spice.
                            EXPECT_TRUE (s.durationBeats == 4.0 && ! s.anticipated);
                        }
                        cursor = end;
                    }
                    EXPECT_EQ (cursor, total);
                    // A second build from the same parameters must match, which fails if any state
                    // is carried over between calls.
                    EXPECT_EQ (shapes (PhraseEngine::buildRhythmTimeline ({}, p)), shapes (slots));
                }
}

TEST (TimelineInvariants, DifferentSeedsGiveDifferentTimelines)
{
    // Sixteen bars of mode 3 hold dozens of draws; sixty seeds all agreeing would be a fault.
    const auto first = shapes (PhraseEngine::buildRhythmTimeline ({}, timelineParams (3, 1.0f, 16, 1u)));
    int differing = 0;
    for (std::uint32_t seed = 2; seed <= 60; ++seed)
        differing += shapes (PhraseEngine::buildRhythmTimeline ({}, timelineParams (3, 1.0f, 16, seed))) != first ? 1 : 0;
    // 59 seeds are compared with the first. The bound leaves room for chance matches but still
    // fails if the seed has little effect.
    EXPECT_GT (differing, 40);
}

TEST (TimelineInvariants, LockedSlotsSurviveAndTheRestIsCoveredExceptShortGaps)
{
    // A fixed seed lets a failing round be run again; the trace below gives its number.
    std::mt19937 pick { 2024u };
    for (int round = 0; round < 600; ++round)
    {
        const int bars = 1 + static_cast<int> (pick() % 16);
        const double total = 4.0 * bars;
        // Non-overlapping locked slots on a quarter-beat grid, with gaps of any size between.
        std::vector<ChordEvent> existing;
        // The first lock starts at 1.75 beats at the latest, below the smallest total of 4. The
        // list therefore never ends up empty, and existing.back() further down is valid.
        double at = 0.25 * (pick() % 8);
        while (at < total && existing.size() < 6)
        {
            const double beats = 0.25 * (1 + pick() % 16);
            auto slot = lockedSlot (at, beats, static_cast<int> (existing.size()));
            // The root serves as a tag for finding the lock again. It starts at 1 because
            // generated slots keep root 0, and with six locks at most each tag is unique.
            slot.chord.rootPc = static_cast<int> (existing.size()) + 1;
            existing.push_back (slot);
            // Gaps run from 0 to 1.95 beats in steps of 0.05, so some fall below the 0.24 limit
            // and stay open while others have to be filled.
            at += beats + 0.05 * (pick() % 40);
        }
        const auto p = timelineParams (static_cast<int> (pick() % 4), static_cast<float> (pick() % 101) / 100.0f, bars,
                                       1u + pick() % 1000);
        SCOPED_TRACE (::testing::Message() << "round " << round);
        const auto slots = PhraseEngine::buildRhythmTimeline (existing, p);
        checkBasics (slots, bars);

        // Every locked slot that starts before the edge is there, cut to the total, chord intact.
        std::size_t found = 0;
        for (const auto& e : existing)
        {
            // A lock within 0.01 beat of the total counts as lying outside. It is skipped here,
            // and the count after the loop then requires it to be absent.
            if (! (e.startBeat < total - 0.01))
                continue;
            const auto it = std::find_if (slots.begin(), slots.end(), [&] (const ChordEvent& s) {
                return s.locked && s.chord.rootPc == e.chord.rootPc;
            });
            ASSERT_NE (it, slots.end());
            EXPECT_EQ (it->startBeat, e.startBeat);
            // With two bars, a lock at beat 7 lasting 3 beats comes back with 1 beat, since the
            // total is 8.
            EXPECT_EQ (it->durationBeats, std::min (e.durationBeats, total - e.startBeat));
            ++found;
        }
        // Equal counts show that no lock was doubled or split and that no generated slot is marked
        // as locked.
        EXPECT_EQ (static_cast<std::size_t> (std::count_if (slots.begin(), slots.end(), [] (const auto& s) { return s.locked; })), found);

        // Everything kept and ending at the total comes back as it was, gaps and all.
        const bool shortcut = found == existing.size() && std::abs (existing.back().startBeat + existing.back().durationBeats - total) < 0.01;
        if (shortcut)
        {
            // Locks at 0 to 2 and 3 to 4 in a one-bar timeline keep the hole between them, so the
            // gap checks below would fail and are left out.
            EXPECT_EQ (shapes (slots), shapes (existing));
            continue;
        }
        // Otherwise gaps only where a stretch shorter than 0.24 beat was left open.
        double cursor = 0.0;
        for (const auto& s : slots)
        {
            // A negative difference, meaning an overlap, would pass this line; the next one
            // catches it.
            EXPECT_LT (s.startBeat - cursor, 0.24 + 1e-9);
            EXPECT_GE (s.startBeat, cursor - 1e-9);   // no overlaps among non-overlapping locks
            cursor = s.startBeat + s.durationBeats;
        }
        // The loop only sees gaps in front of a slot, so the stretch after the last one needs its
        // own check.
        EXPECT_LT (total - cursor, 0.24 + 1e-9);
    }
}

TEST (TimelineFuzz, BrokenParametersAndHandMadeLockedListsKeepTheInvariants)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // 0.004 and 63.995 lie within 0.01 beat of the edges of a full 64-beat timeline. A start and a
    // duration of 1e308 are each finite, but their sum overflows to infinity.
    const double oddValues[] = { nan, inf, -inf, 1e308, -1e308, 1e-300, -1e-300, 0.0, -0.0, 0.004, 63.995, 64.0, 1e9 };
    const float oddSpices[] = { NAN, INFINITY, -INFINITY, -1.0f, 2.0f, 1e30f, 0.18f, 0.45f };
    const int oddBars[] = { INT_MIN, -1, 0, 1, 4, 5, 16, 17, INT_MAX };
    // Numbers outside 0 to 3 are cast to the enum as they are, so the engine meets modes that the
    // other tests never pass.
    const int oddModes[] = { INT_MIN, -1, 0, 1, 2, 3, 4, INT_MAX };

    std::mt19937 pick { 77u };
    const auto anyDouble = [&] (double scale) {
        // One value in three is an odd one. The rest spread evenly from -0.5 to 1.5 times the
        // scale, so starts run from -40 to 120 beats and fall on both sides of the timeline.
        return pick() % 3 == 0 ? oddValues[pick() % std::size (oddValues)]
                               : (static_cast<double> (pick()) / 4294967296.0 * 2.0 - 0.5) * scale;
    };
    for (int round = 0; round < 4000; ++round)
    {
        GenerationParams p;
        // Half the rounds use the extreme counts and half use 0 to 19, so ordinary lengths are
        // mixed with broken ones.
        p.lengthBars = pick() % 2 == 0 ? oddBars[pick() % std::size (oddBars)] : static_cast<int> (pick() % 20);
        p.phrasing = static_cast<PhrasingMode> (oddModes[pick() % std::size (oddModes)]);
        p.spice = pick() % 2 == 0 ? oddSpices[pick() % std::size (oddSpices)] : static_cast<float> (pick() % 1000) / 999.0f;
        p.bpm = anyDouble (400.0);
        p.seed = pick();

        std::vector<ChordEvent> existing (pick() % 8);
        for (auto& e : existing)
        {
            e.startBeat = anyDouble (80.0);
            e.durationBeats = anyDouble (40.0);
            // About three slots in four are locked, so both fully locked and mixed lists turn up
            // often.
            e.locked = pick() % 4 != 0;
            e.anticipated = pick() % 2 == 0;
            e.passing = pick() % 2 == 0;
            // Arbitrary indices show whether a rebuilt list is really renumbered, which
            // checkBasics tests.
            e.slotIndex = static_cast<int> (pick());
        }
        SCOPED_TRACE (::testing::Message() << "round " << round);
        const auto slots = PhraseEngine::buildRhythmTimeline (existing, p);
        // The early return is inferred from the result: the same size, with every input locked. A
        // rebuilt list that happens to have the same size also lands here, and then gets the
        // looser checks.
        const bool shortcut = ! slots.empty() && slots.size() == existing.size()
                           && std::all_of (existing.begin(), existing.end(), [] (const auto& e) { return e.locked; });
        if (shortcut)
        {
            // Returned as they were, indices included; still finite, ordered and inside.
            const double total = 4.0 * std::clamp (p.lengthBars, 1, 16);
            // Unlike checkBasics, this branch does not test the slot index or require a positive
            // duration.
            for (std::size_t i = 0; i < slots.size(); ++i)
            {
                EXPECT_TRUE (std::isfinite (slots[i].startBeat) && std::isfinite (slots[i].durationBeats));
                EXPECT_GE (slots[i].startBeat, 0.0);
                EXPECT_LE (slots[i].startBeat + slots[i].durationBeats, total + 1e-9);
                if (i > 0)
                {
                    EXPECT_GE (slots[i].startBeat, slots[i - 1].startBeat);
                }
            }
        }
        else
        {
            checkBasics (slots, p.lengthBars);
        }

        // Humanising any such list stays inside its ranges.
        auto voiced = slots;
        // Zero to six notes per slot, so empty voicings are humanised too.
        for (auto& s : voiced)
            s.voicing.assign (pick() % 7, VoicedNote {});
        // The tempo in p may be NaN, infinite, zero or negative here, and the offsets below must
        // stay finite all the same.
        PhraseEngine::applyHumanization (voiced, p);
        for (const auto& s : voiced)
            for (const auto& n : s.voicing)
            {
                EXPECT_GE (n.velocity, 45);
                EXPECT_LE (n.velocity, 118);
                EXPECT_TRUE (std::isfinite (n.offsetBeats));
                EXPECT_GE (n.offsetBeats, 0.0);
                // 20 milliseconds at 240 beats per minute are 20 * 240 / 60000 = 0.08 beat. That
                // stays the ceiling for faster or infinite tempos as well.
                EXPECT_LE (n.offsetBeats, 20.0 * 240.0 / 60000.0 + 1e-12);
            }
    }
}

TEST (TimelineInvariants, SeedZeroTakesAFreshSeedEachCall)
{
    // The longest, spiciest mode 3 timeline makes many draws, so two fresh seeds are unlikely to
    // agree by chance.
    const auto p = timelineParams (3, 1.0f, 16, 0u);
    const auto first = shapes (PhraseEngine::buildRhythmTimeline ({}, p));
    int differing = 0;
    for (int call = 0; call < 20; ++call)
    {
        const auto slots = PhraseEngine::buildRhythmTimeline ({}, p);
        // The seed is not known in advance, so only the general properties can be checked, not an
        // expected timeline.
        checkBasics (slots, 16);
        differing += shapes (slots) != first ? 1 : 0;
    }
    // One differing call out of twenty is enough, so a chance repeat does not fail the test, while
    // a fixed seed would.
    EXPECT_GT (differing, 0);
}
