// Velocities and strum offsets of voiced slots, their draws and the tempo clamp.
#include "HarmonyTestSupport.h"

#include <limits>
#include <set>

using namespace Qord;
using namespace harmonytest;

namespace
{
// Notes start at 48 and rise in steps of 5. Velocity 1 and offset -1.0 are values that no test
// here accepts as a result, so a note left untouched shows up. With the default bassAt no note is
// marked as bass.
ChordEvent humanisedSlot (int notes, bool anticipated = false, bool passing = false, int bassAt = -1)
{
    ChordEvent slot;
    slot.anticipated = anticipated;
    slot.passing = passing;
    for (int i = 0; i < notes; ++i)
        slot.voicing.push_back ({ 48 + 5 * i, 1, -1.0, i == bassAt });
    return slot;
}

GenerationParams humaniseParams (double bpm, std::uint32_t seed)
{
    GenerationParams p;
    p.bpm = bpm;
    p.seed = seed;
    return p;
}
} // namespace

// The base velocity starts at 92; anticipation adds 4 and passing takes off 5, so a slot that is
// both has 92 + 4 - 5 = 91.
struct SlotKindCase { const char* name; bool anticipated, passing; int base; };

class HumanisedVelocity : public ::testing::TestWithParam<SlotKindCase> {};

// With a single note there is no strum, so the velocity is the base plus the random step and the
// offset is 0. The fixed range of seeds makes the spread repeatable.
TEST_P (HumanisedVelocity, OneNoteSlotsSpreadFourAroundTheirKindsBase)
{
    const auto& c = GetParam();
    std::set<int> seen;
    for (std::uint32_t seed = 1; seed <= 400; ++seed)
    {
        std::vector<ChordEvent> events { humanisedSlot (1, c.anticipated, c.passing) };
        PhraseEngine::applyHumanization (events, humaniseParams (120.0, seed));
        const auto& note = events[0].voicing[0];
        EXPECT_GE (note.velocity, c.base - 4);
        EXPECT_LE (note.velocity, c.base + 4);
        EXPECT_EQ (note.offsetBeats, 0.0);
        EXPECT_EQ (note.midiNote, 48);
        // Collects the distinct velocities, so the count after the loop shows that the whole range
        // is used and not merely respected.
        seen.insert (note.velocity);
    }
    EXPECT_EQ (seen.size(), 9u);   // every step of -4..4 turns up
}

INSTANTIATE_TEST_SUITE_P (Humanisation, HumanisedVelocity, ::testing::Values (
    SlotKindCase { "plain", false, false, 92 },
    SlotKindCase { "anticipated", true, false, 96 },
    SlotKindCase { "passing", false, true, 87 },
    SlotKindCase { "anticipatedPassing", true, true, 91 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (Humanisation, StrumOffsetsAt120BpmFollowTheNotesPlace)
{
    // Per note: offset range in beats (5..20 ms clamp of i times a 4.5..6.8 ms step, 0.002 beat/ms)
    // and velocity base: first and bass 92, top 88, inner 73.
    struct Expect { double lo, hi; int base; };
    // Note 1 could fall to 4.5 ms but is raised to 5, which gives 0.010 beats. Note 2 spans 9 to
    // 13.6 ms, or 0.018 to 0.0272. Note 4 would span 18 to 27.2 ms and is cut at 20, or 0.040.
    const Expect expected[5] = {
        { 0.0, 0.0, 92 }, { 0.010, 0.0136, 73 }, { 0.018, 0.0272, 73 }, { 0.027, 0.040, 73 }, { 0.036, 0.040, 88 } };
    for (std::uint32_t seed = 1; seed <= 400; ++seed)
    {
        std::vector<ChordEvent> events { humanisedSlot (5) };
        PhraseEngine::applyHumanization (events, humaniseParams (120.0, seed));
        for (int i = 0; i < 5; ++i)
        {
            const auto& note = events[0].voicing[static_cast<std::size_t> (i)];
            EXPECT_GE (note.offsetBeats, expected[i].lo - 1e-12) << "seed " << seed << " note " << i;
            EXPECT_LE (note.offsetBeats, expected[i].hi + 1e-12) << "seed " << seed << " note " << i;
            EXPECT_GE (note.velocity, expected[i].base - 4);
            EXPECT_LE (note.velocity, expected[i].base + 4);
        }
        // One strum step per slot: note 2 sits two steps in (never clamped), note 1 one step, at least 5 ms.
        const auto& v = events[0].voicing;
        // Two steps lie between 9 and 13.6 ms, inside the clamp, so halving the offset gives back
        // the step that was drawn.
        const double stepBeats = v[2].offsetBeats / 2.0;
        EXPECT_NEAR (v[1].offsetBeats, std::max (stepBeats, 0.010), 1e-12);
    }
}

// The bass note is put at index 2 on purpose: by its place it would be a strummed inner note, so
// the test shows that the bass flag outranks the position. Its base is 87 because the slot is
// passing.
TEST (Humanisation, BassNoteSoundsOnTheSlotStartAtFullVelocity)
{
    for (std::uint32_t seed = 1; seed <= 200; ++seed)
    {
        std::vector<ChordEvent> events { humanisedSlot (4, false, true, 2) };
        PhraseEngine::applyHumanization (events, humaniseParams (100.0, seed));
        const auto& bass = events[0].voicing[2];
        EXPECT_TRUE (bass.isBass);
        EXPECT_EQ (bass.offsetBeats, 0.0);
        EXPECT_GE (bass.velocity, 87 - 4);
        EXPECT_LE (bass.velocity, 87 + 4);
        EXPECT_GT (events[0].voicing[3].offsetBeats, 0.0);   // the top note still strums
    }
}

// Replays the generator beside the result, so the order of draws is fixed as well as the values:
// the strum step of a slot first, then its notes from the lowest index up.
TEST (Humanisation, DrawsOneUnitDoublePerVoicedSlotThenOneSmallIntegerPerNote)
{
    // The unvoiced slot sits in the middle, so a draw wasted on it would put each later value out
    // of step.
    std::vector<ChordEvent> events { humanisedSlot (3), ChordEvent {}, humanisedSlot (2, true), humanisedSlot (1) };
    const auto p = humaniseParams (90.0, 4242u);
    PhraseEngine::applyHumanization (events, p);

    // The salt gives humanisation a stream of its own under the shared seed; the replay has to
    // start from the same mix.
    Rng ref { 4242u ^ kHumaniseSalt };
    // A minute has 60000 ms, so at 90 bpm a millisecond is 0.0015 beats.
    const double beatsPerMs = 90.0 / 60000.0;
    for (const auto& slot : events)
    {
        if (slot.voicing.empty())
            continue;   // draws nothing
        const double stepMs = 4.5 + 2.3 * ref.unitDouble();
        const auto n = slot.voicing.size();
        for (std::size_t i = 0; i < n; ++i)
        {
            // The first place is tested before the last, so a lone note gets 92 and not 88.
            // Passing slots and bass notes do not occur in this list and have no term here.
            const int base = (i == 0 ? 92 : i == n - 1 ? 88 : 73) + (slot.anticipated ? 4 : 0);
            EXPECT_EQ (slot.voicing[i].velocity, base + ref.plusMinusFour());
            const double offset = i == 0 ? 0.0 : std::clamp (static_cast<double> (i) * stepMs, 5.0, 20.0) * beatsPerMs;
            EXPECT_DOUBLE_EQ (slot.voicing[i].offsetBeats, offset);
        }
    }

    // Uses the overload that takes a generator from the caller, since the other one offers no
    // count. The notes are already humanised by now, which does not matter because only the number
    // of words is compared.
    Rng counted { 4242u ^ kHumaniseSalt };
    auto again = events;
    PhraseEngine::applyHumanization (again, p, counted);
    EXPECT_EQ (counted.wordsDrawn(), ref.wordsDrawn());
    // Three voiced slots at two words for each double, plus one word for each of the 6 notes, make
    // at least 12. It is a lower bound, as an integer may need more than one word.
    EXPECT_GE (counted.wordsDrawn(), 3u * 2u + 6u);
}

TEST (Humanisation, TempoIsClampedTo40To240)
{
    struct TempoCase { double bpm; double asBpm; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN is listed by itself because it compares false with both bounds, so an ordinary clamp
    // would let it through; it is expected to act as the lowest tempo.
    const TempoCase cases[] = { { 20.0, 40.0 }, { -inf, 40.0 }, { nan, 40.0 }, { 1000.0, 240.0 }, { inf, 240.0 }, { 1e308, 240.0 } };
    for (const auto& c : cases)
    {
        // Both lists start equal and use the same seed, so once the tempo is clamped the results
        // must agree to the last bit, and exact comparison is right.
        std::vector<ChordEvent> got { humanisedSlot (3) }, want { humanisedSlot (3) };
        PhraseEngine::applyHumanization (got, humaniseParams (c.bpm, 9u));
        PhraseEngine::applyHumanization (want, humaniseParams (c.asBpm, 9u));
        for (std::size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ (got[0].voicing[i].offsetBeats, want[0].voicing[i].offsetBeats) << c.bpm;
            EXPECT_EQ (got[0].voicing[i].velocity, want[0].voicing[i].velocity) << c.bpm;
        }
    }
}

TEST (Humanisation, SameSeedRepeatsAndAnEmptyListStaysEmpty)
{
    // The copy is taken before the first call, so both runs start from untouched notes.
    std::vector<ChordEvent> a { humanisedSlot (4), humanisedSlot (3, true) }, b = a;
    PhraseEngine::applyHumanization (a, humaniseParams (120.0, 31u));
    PhraseEngine::applyHumanization (b, humaniseParams (120.0, 31u));
    for (std::size_t s = 0; s < a.size(); ++s)
        for (std::size_t i = 0; i < a[s].voicing.size(); ++i)
        {
            EXPECT_EQ (a[s].voicing[i].velocity, b[s].voicing[i].velocity);
            EXPECT_EQ (a[s].voicing[i].offsetBeats, b[s].voicing[i].offsetBeats);
        }

    std::vector<ChordEvent> none;
    PhraseEngine::applyHumanization (none, humaniseParams (120.0, 0u));
    EXPECT_TRUE (none.empty());
}
