// The rhythm timeline: block patterns, anticipations, passing slots, the locked-slot merge and the
// number of draws each case takes.
#include "HarmonyTestSupport.h"

#include <climits>

using namespace Qord;
using namespace harmonytest;

namespace
{
struct Run
{
    std::vector<ChordEvent> slots;
    std::uint64_t draws;
};

// Runs the timeline with a counted generator seeded as the entry point seeds its own, and checks
// that the entry point gives the same slots.
Run runTimeline (const GenerationParams& p, const std::vector<ChordEvent>& existing = {})
{
    Rng rng { seedFor (p.seed, kTimelineSalt) };
    Run run { PhraseEngine::buildRhythmTimeline (existing, p, rng), rng.wordsDrawn() };
    EXPECT_EQ (shapes (PhraseEngine::buildRhythmTimeline (existing, p)), shapes (run.slots));
    return run;
}
} // namespace

struct FixedCase
{
    const char* name;
    int mode; float spice; int bars;
    std::vector<ChordEvent> existing;
    std::vector<Shape> expected;   // empty where the seed decides the slots (a timeline never is)
    std::uint64_t draws;
};

void PrintTo (const FixedCase& c, std::ostream* os) { *os << c.name; }

class FixedTimelines : public ::testing::TestWithParam<FixedCase> {};

TEST_P (FixedTimelines, GiveTheSlotsAndDrawsTheRulesFix)
{
    const auto& c = GetParam();
    for (std::uint32_t seed : { 1u, 2u, 77u, 0x9e3779b9u, 0xffffffffu })
    {
        const auto run = runTimeline (timelineParams (c.mode, c.spice, c.bars, seed), c.existing);
        if (! c.expected.empty())
        {
            EXPECT_EQ (shapes (run.slots), c.expected) << "seed " << seed;
        }
        EXPECT_EQ (run.draws, c.draws) << "seed " << seed;
        for (std::size_t i = 0; i < run.slots.size(); ++i)
            EXPECT_EQ (run.slots[i].slotIndex, static_cast<int> (i));
    }
}

static std::vector<Shape> bars4 (int n)
{
    std::vector<Shape> out;
    for (int i = 0; i < n; ++i)
        out.push_back (plain (4.0 * i, 4.0));
    return out;
}

INSTANTIATE_TEST_SUITE_P (Timeline, FixedTimelines, ::testing::Values (
    FixedCase { "zeroBarsIsOne", 0, 0.5f, 0, {}, bars4 (1), 0 },
    FixedCase { "negativeBarsIsOne", 0, 0.5f, INT_MIN, {}, bars4 (1), 0 },
    FixedCase { "seventeenBarsIsSixteen", 0, 0.5f, 17, {}, bars4 (16), 0 },
    FixedCase { "hugeBarsIsSixteen", 0, 1.0f, INT_MAX, {}, bars4 (16), 0 },
    FixedCase { "modeZeroThreeBars", 0, 1.0f, 3, {}, bars4 (3), 0 },
    FixedCase { "modeOneOneBar", 1, 1.0f, 1, {}, { plain (0, 2.5), pushed (2.5, 1.5) }, 0 },
    FixedCase { "modeTwoOneBar", 2, 1.0f, 1, {}, { plain (0, 2), plain (2, 2) }, 0 },
    FixedCase { "modeThreeOneBar", 3, 1.0f, 1, {}, { plain (0, 2.5), pushed (2.5, 1.5) }, 0 },
    FixedCase { "modeTwoTwoBars", 2, 1.0f, 2, {}, { plain (0, 6), plain (6, 2) }, 0 },
    // Mode 2 below 0.46 runs no anticipation pass, and with three bars no passing draw.
    FixedCase { "modeTwoThreeBarsSpice045", 2, 0.45f, 3, {}, { plain (0, 4), plain (4, 4), plain (8, 2), plain (10, 2) }, 0 },
    FixedCase { "modeOutOfRangeIsClamped", -3, 1.0f, 2, {}, bars4 (2), 0 },
    FixedCase { "modeAboveRangeIsThree", 9, 1.0f, 1, {}, { plain (0, 2.5), pushed (2.5, 1.5) }, 0 },
    // Locked slots.
    FixedCase { "lockedAtTotalMinusHalfHundredthDropped", 0, 0.5f, 1, { lockedSlot (3.995, 0.005) }, bars4 (1), 0 },
    FixedCase { "lockedJustBeforeTheEdgeKept", 0, 0.5f, 1, { ChordEvent {}, lockedSlot (3.985, 0.015) },
                { plain (0, 3.985), locked (3.985, 0.015) }, 0 },
    // Everything kept and ending at the total: returned as it is, even when it leaves the start open.
    FixedCase { "allKeptEndingAtTheTotalComesBackAsIs", 1, 1.0f, 1, { lockedSlot (3.985, 0.015) },
                { locked (3.985, 0.015) }, 0 },
    FixedCase { "allLockedTilingComesBackAsIs", 3, 1.0f, 2, { lockedSlot (0, 2.5, 0), lockedSlot (2.5, 5.5, 1) },
                { locked (0, 2.5), locked (2.5, 5.5) }, 0 },
    FixedCase { "clippedAroundLockedAtBeatTwo", 0, 0.5f, 2, { lockedSlot (2, 2) },
                { plain (0, 2), locked (2, 2), plain (4, 4) }, 0 },
    FixedCase { "tinyGapUncovered", 0, 0.5f, 3, { lockedSlot (0, 3.8), lockedSlot (4, 4) },
                { locked (0, 3.8), locked (4, 4), plain (8, 4) }, 0 },
    FixedCase { "shortGapGetsABlankSlot", 0, 0.5f, 3, { lockedSlot (0, 3.6), lockedSlot (4, 4) },
                { locked (0, 3.6), plain (3.6, 0.4), locked (4, 4), plain (8, 4) }, 0 },
    FixedCase { "firstFragmentStretchedBackToTheGap", 0, 0.5f, 3, { lockedSlot (0, 3.7) },
                { locked (0, 3.7), plain (3.7, 4.3), plain (8, 4) }, 0 },
    FixedCase { "lockedPastTheEndIsCut", 0, 0.5f, 1, { lockedSlot (2, 8) }, { plain (0, 2), locked (2, 2) }, 0 },
    FixedCase { "unlockedSlotsAreNotKept", 0, 0.5f, 2, { ChordEvent {} }, bars4 (2), 0 },
    FixedCase { "lockedSlotsAreSorted", 0, 0.5f, 2, { lockedSlot (4, 4), lockedSlot (0, 2) },
                { locked (0, 2), plain (2, 2), locked (4, 4) }, 0 },
    // Overlaps only come from hand-made state: merged in order, the next gap starting at the last end.
    FixedCase { "overlappingLockedSlots", 0, 0.5f, 2, { lockedSlot (0, 4), lockedSlot (2, 1) },
                { locked (0, 4), locked (2, 1), plain (3, 1), plain (4, 4) }, 0 },
    FixedCase { "lockedBeforeBeatZeroIsCutAtZero", 0, 0.5f, 1, { lockedSlot (-2, 4) }, { locked (0, 2), plain (2, 2) }, 0 },
    FixedCase { "brokenLockedSlotsDropped", 0, 0.5f, 1,
                { lockedSlot (NAN, 2), lockedSlot (-INFINITY, 2), lockedSlot (1, NAN), lockedSlot (1, 0),
                  lockedSlot (1, -1), lockedSlot (-4, 3), lockedSlot (1e300, 1) }, bars4 (1), 0 },
    FixedCase { "infiniteLengthIsCutAtTheEnd", 0, 0.5f, 1, { lockedSlot (0, 2), lockedSlot (2, INFINITY) },
                { locked (0, 2), locked (2, 2) }, 0 },
    // Draws with a fixed count whatever the seed.
    FixedCase { "modeTwoThreeBarsSpice046DrawsTwice", 2, 0.46f, 3, {}, {}, 2 },
    FixedCase { "modeTwoFourBarsSpice045", 2, 0.45f, 4, {}, {}, 2 },
    FixedCase { "modeTwoFourBarsSpice046", 2, 0.46f, 4, {}, {}, 4 },
    FixedCase { "modeTwoFourBarsSpice017", 2, 0.17f, 4, {}, {}, 2 },
    FixedCase { "modeTwoFiveBars", 2, 0.3f, 5, {}, {}, 2 },
    FixedCase { "modeTwoEightBarsSpice046", 2, 0.46f, 8, {}, {}, 8 },
    FixedCase { "modeOneTwoBars", 1, 0.0f, 2, {}, {}, 1 },
    FixedCase { "modeOneThreeBars", 1, 1.0f, 3, {}, {}, 2 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (TimelineShortcut, AllLockedSlotsReturnUnchangedWithTheirIndicesChordsAndVoicings)
{
    auto first = lockedSlot (0, 4, 7);
    first.chord = { 2, 6, ChordQuality::min7, 1, true };
    first.voicing = { { 50, 100, 0.0, true }, { 65, 80, 0.01, false } };
    auto second = lockedSlot (4, 3.995, 9);
    second.anticipated = true;
    second.passing = true;
    const std::vector<ChordEvent> existing { first, second };

    const auto run = runTimeline (timelineParams (1, 1.0f, 2, 5u), existing);
    ASSERT_EQ (run.slots.size(), 2u);
    EXPECT_EQ (run.draws, 0u);
    EXPECT_EQ (shapes (run.slots), shapes (existing));
    EXPECT_EQ (run.slots[0].slotIndex, 7);
    EXPECT_EQ (run.slots[1].slotIndex, 9);
    EXPECT_EQ (run.slots[0].chord.getDisplayName (false), "Dm7/F#");
    EXPECT_EQ (run.slots[0].chord.scaleDegree, 1);
    EXPECT_TRUE (run.slots[0].chord.borrowed);
    ASSERT_EQ (run.slots[0].voicing.size(), 2u);
    EXPECT_EQ (run.slots[0].voicing[1].midiNote, 65);
    EXPECT_EQ (run.slots[0].voicing[1].velocity, 80);
}

TEST (TimelineShortcut, DoesNotApplyWhenTheLastSlotFallsShortOrOneIsDropped)
{
    // Ends 0.02 before the total: filled up from the generator.
    const auto shortOfEnd = runTimeline (timelineParams (0, 1.0f, 2, 5u), { lockedSlot (0, 4, 3), lockedSlot (4, 3.98, 4) });
    EXPECT_EQ (shapes (shortOfEnd.slots), (std::vector<Shape> { locked (0, 4), locked (4, 3.98) }));
    EXPECT_EQ (shortOfEnd.slots[0].slotIndex, 0);   // the merge renumbers
    EXPECT_EQ (shortOfEnd.slots[1].slotIndex, 1);

    // One slot unlocked: the locked one is merged into a fresh timeline.
    auto unlocked = lockedSlot (0, 4);
    unlocked.locked = false;
    const auto partly = runTimeline (timelineParams (0, 1.0f, 2, 5u), { unlocked, lockedSlot (4, 4) });
    EXPECT_EQ (shapes (partly.slots), (std::vector<Shape> { plain (0, 4), locked (4, 4) }));
}

TEST (TimelineLocked, KeptSlotKeepsItsChordAndVoicingWhileGeneratedMaterialIsClippedAroundIt)
{
    auto kept = lockedSlot (2, 2);
    kept.chord = { 9, 9, ChordQuality::min9, 5, false };
    kept.voicing = { { 45, 92, 0.0, true }, { 60, 70, 0.02, false }, { 64, 88, 0.03, false } };
    const auto run = runTimeline (timelineParams (0, 0.5f, 2, 11u), { kept });
    ASSERT_EQ (shapes (run.slots), (std::vector<Shape> { plain (0, 2), locked (2, 2), plain (4, 4) }));
    EXPECT_EQ (run.slots[1].chord.getDisplayName (false), "Am9");
    EXPECT_EQ (run.slots[1].voicing.size(), 3u);
    EXPECT_EQ (run.slots[1].voicing[2].velocity, 88);
    EXPECT_EQ (run.slots[0].chord.getDisplayName (false), "C");   // generated slots are blank
    EXPECT_TRUE (run.slots[0].voicing.empty());
    EXPECT_FALSE (run.slots[0].locked);
}

// A block whose draws fall a chosen way: the variant word, then each unit float below or not below
// its threshold, in the order the rules take them. A seed that makes the stream fall that way is
// searched for, and the block must then come out exactly as written.
struct Fall { float threshold; bool below; };
struct ScenarioCase
{
    const char* name;
    int mode; float spice; int bars;
    int variant;                       // -1: no variant word; mode 3: 0 odd, 1 even
    std::vector<Fall> falls;
    std::vector<Shape> expected;
};

void PrintTo (const ScenarioCase& c, std::ostream* os) { *os << c.name; }

class BlockScenarios : public ::testing::TestWithParam<ScenarioCase> {};

static bool streamFalls (const ScenarioCase& c, std::uint32_t seed)
{
    ReferenceStream ref { seed ^ kTimelineSalt };
    if (c.variant >= 0)
    {
        const auto w = ref.word();
        const int variant = c.mode == 3 ? ((w & 1u) != 0 ? 0 : 1) : static_cast<int> (w % 3);
        if (variant != c.variant)
            return false;
    }
    for (const auto& f : c.falls)
        if ((ref.unitFloat() < f.threshold) != f.below)
            return false;
    return true;
}

TEST_P (BlockScenarios, FollowTheirDrawsExactly)
{
    const auto& c = GetParam();
    std::uint32_t seed = 1;
    while (seed < 200000 && ! streamFalls (c, seed))
        ++seed;
    ASSERT_LT (seed, 200000u) << "no seed makes the stream fall this way";

    const auto run = runTimeline (timelineParams (c.mode, c.spice, c.bars, seed));
    EXPECT_EQ (shapes (run.slots), c.expected) << "seed " << seed;
    EXPECT_EQ (run.draws, (c.variant >= 0 ? 1u : 0u) + c.falls.size()) << "seed " << seed;
}

constexpr float kPassingChanceMode2Spice046 = 0.08f + 0.32f * ((0.46f - 0.18f) / 0.82f);

INSTANTIATE_TEST_SUITE_P (Timeline, BlockScenarios, ::testing::Values (
    // Mode 1, first variant: three bar-line slots, none anticipated by chance, so the last is forced;
    // the passing draw is still taken at spice 0.
    ScenarioCase { "modeOneForcedOnTheLastSlot", 1, 0.0f, 4, 0,
                   { { 0.6f, false }, { 0.6f, false }, { 0.6f, false }, { 0.0f, false } },
                   { plain (0, 4), plain (4, 4), plain (8, 2), plain (10, 1.5), pushed (11.5, 4.5) } },
    ScenarioCase { "modeOneAnticipatedOnceNoForcing", 1, 0.0f, 4, 0,
                   { { 0.6f, true }, { 0.6f, false }, { 0.6f, false }, { 0.0f, false } },
                   { plain (0, 3.5), pushed (3.5, 4.5), plain (8, 2), plain (10, 2), plain (12, 4) } },
    ScenarioCase { "modeOneSecondVariantBothPushed", 1, 0.0f, 4, 1,
                   { { 0.6f, true }, { 0.6f, true } },
                   { plain (0, 7.5), pushed (7.5, 4), pushed (11.5, 3), pushed (14.5, 1.5) } },
    // Third variant: the pattern's own push counts as already; the short slot before beat 4 bars it.
    ScenarioCase { "modeOneThirdVariantUnchanged", 1, 0.0f, 4, 2,
                   { { 0.6f, false }, { 0.6f, false }, { 0.0f, false } },
                   { plain (0, 2.5), pushed (2.5, 1.5), plain (4, 4), plain (8, 4), plain (12, 4) } },
    ScenarioCase { "modeOneTwoBarsNotForcedOffTheBarLine", 1, 1.0f, 2, -1,
                   { { 0.6f, false } },
                   { plain (0, 4), plain (4, 2), plain (6, 2) } },
    ScenarioCase { "modeOneTwoBarsPushed", 1, 1.0f, 2, -1,
                   { { 0.6f, true } },
                   { plain (0, 3.5), pushed (3.5, 2.5), plain (6, 2) } },
    ScenarioCase { "modeTwoPushedAndPassing", 2, 0.46f, 4, 0,
                   { { 0.28f, true }, { 0.28f, false }, { kPassingChanceMode2Spice046, true } },
                   { plain (0, 7.5), pushed (7.5, 2.5), plain (10, 2), plain (12, 3), passing (15, 1) } },
    ScenarioCase { "modeTwoNoPassPlainSecondVariant", 2, 0.45f, 4, 1,
                   { { 0.0f, false } },
                   { plain (0, 6), plain (6, 2), plain (8, 4), plain (12, 4) } },
    ScenarioCase { "modeTwoThirdVariant", 2, 0.0f, 4, 2,
                   { { 0.0f, false } },
                   { plain (0, 4), plain (4, 6), plain (10, 2), plain (12, 4) } },
    // Mode 3 draws the shift right after each anticipation: a quarter below 0.4, else a half.
    ScenarioCase { "modeThreeOddQuarterThenHalfThenPassing", 3, 1.0f, 4, 0,
                   { { 0.5f, true }, { 0.4f, true }, { 0.5f, true }, { 0.4f, false }, { 0.73f, true } },
                   { plain (0, 3.75), pushed (3.75, 2.25), plain (6, 1.5), pushed (7.5, 4), pushed (11.5, 3.5),
                     passing (15, 1) } },
    ScenarioCase { "modeThreeEvenUnchanged", 3, 1.0f, 4, 1,
                   { { 0.5f, false }, { 0.5f, false }, { 0.73f, false } },
                   { plain (0, 3.5), pushed (3.5, 4.5), plain (8, 2), plain (10, 2), plain (12, 4) } },
    ScenarioCase { "modeThreeTwoBarsQuarterPush", 3, 0.0f, 2, -1,
                   { { 0.5f, true }, { 0.4f, true } },
                   { plain (0, 3.75), pushed (3.75, 2.25), plain (6, 2) } },
    ScenarioCase { "modeThreeSpice017NeverPasses", 3, 0.17f, 4, 1,
                   { { 0.5f, false }, { 0.5f, false }, { 1.1f, true } },
                   { plain (0, 3.5), pushed (3.5, 4.5), plain (8, 2), plain (10, 2), plain (12, 4) } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (TimelineBlocks, SixBarsAreAFourBarBlockThenATwoBarBlockFromOneGenerator)
{
    for (std::uint32_t seed = 1; seed <= 60; ++seed)
        for (int mode = 1; mode <= 3; ++mode)
        {
            const auto p = timelineParams (mode, 1.0f, 6, seed);
            Rng rng { seed ^ kTimelineSalt };
            auto expected = PhraseEngine::generateBlockForBars (p.phrasing, p.spice, 4, 0.0, rng);
            const auto tail = PhraseEngine::generateBlockForBars (p.phrasing, p.spice, 2, 16.0, rng);
            expected.insert (expected.end(), tail.begin(), tail.end());

            const auto run = runTimeline (p);
            ASSERT_EQ (shapes (run.slots), shapes (expected)) << "seed " << seed << " mode " << mode;
            EXPECT_EQ (run.draws, rng.wordsDrawn());
            EXPECT_EQ (run.slots.back().startBeat + run.slots.back().durationBeats, 24.0);
        }
}

TEST (TimelineBlocks, ModeThreeDrawsOneShiftPerAnticipation)
{
    // Four bars at spice 0.17: the variant word, two bar-line draws, one shift per slot the pass
    // pushes (the pattern pushes one itself) and the passing draw that can never add a slot.
    for (std::uint32_t seed = 1; seed <= 300; ++seed)
    {
        const auto run = runTimeline (timelineParams (3, 0.17f, 4, seed));
        int pushedSlots = 0;
        for (const auto& s : run.slots)
        {
            pushedSlots += s.anticipated ? 1 : 0;
            EXPECT_FALSE (s.passing);
        }
        EXPECT_EQ (run.draws, 1u + 2u + static_cast<std::uint64_t> (pushedSlots - 1) + 1u) << "seed " << seed;
    }
}

TEST (TimelineBlocks, ModeOneVariantSetsTheDrawCount)
{
    // First variant: three bar-line draws and the passing draw; second: two and none (it ends on
    // a short slot); third: two (the slot after the short push does not qualify) and the passing draw.
    const std::uint64_t expected[3] = { 5, 3, 4 };
    for (std::uint32_t seed = 1; seed <= 300; ++seed)
    {
        ReferenceStream ref { seed ^ kTimelineSalt };
        const auto variant = ref.word() % 3;
        EXPECT_EQ (runTimeline (timelineParams (1, 0.5f, 4, seed)).draws, expected[variant]) << "seed " << seed;
    }
}

TEST (TimelineLocked, ClippedPassingFragmentsStayPassingOnlyWhenShortAndEndingOnAFourBarLine)
{
    int checked = 0;
    for (std::uint32_t seed = 1; seed <= 200 && checked < 10; ++seed)
    {
        const auto p = timelineParams (3, 1.0f, 4, seed);
        const auto free = PhraseEngine::buildRhythmTimeline ({}, p);
        if (! free.back().passing)
            continue;
        ++checked;
        ASSERT_EQ (free.back().startBeat, 15.0);

        // Untouched by the clip: still passing, and the material before the lock is the free timeline's.
        const auto early = PhraseEngine::buildRhythmTimeline ({ lockedSlot (0, 2) }, p);
        EXPECT_TRUE (early.back().passing) << "seed " << seed;
        EXPECT_EQ (early.back().startBeat, 15.0);

        // Cut to end at 15.5: no longer on a four-bar line. (The unlocked slot keeps this out of
        // the all-locked shortcut.)
        const auto late = PhraseEngine::buildRhythmTimeline ({ ChordEvent {}, lockedSlot (15.5, 0.5) }, p);
        ASSERT_GE (late.size(), 2u);
        const auto& fragment = late[late.size() - 2];
        EXPECT_EQ (fragment.startBeat, 15.0) << "seed " << seed;
        EXPECT_EQ (fragment.durationBeats, 0.5);
        EXPECT_FALSE (fragment.passing);
        EXPECT_TRUE (late.back().locked);

        // Eight bars, locked from 16.2: the passing fragment ends at 16 and keeps its flag, then is
        // stretched up to the lock.
        const auto twoBlocks = PhraseEngine::buildRhythmTimeline ({ ChordEvent {}, lockedSlot (16.2, 15.8) },
                                                                  timelineParams (3, 1.0f, 8, seed));
        ASSERT_GE (twoBlocks.size(), 2u);
        ASSERT_EQ (shapes (twoBlocks).back(), locked (16.2, 15.8));
        const auto& stretched = twoBlocks[twoBlocks.size() - 2];
        EXPECT_TRUE (stretched.passing) << "seed " << seed;
        EXPECT_EQ (stretched.startBeat, 15.0);
        EXPECT_NEAR (stretched.durationBeats, 1.2, 1e-12);
    }
    EXPECT_EQ (checked, 10);
}
