// The chord stem: held chords, strums, stabs, the rolling styles and Breathing's choice. Expected
// notes come from the rules' own numbers; where draws decide, from the render's raw stream read in
// the order the rules take it.
#include "PerformanceTestSupport.h"
#include "harmony/PerformanceRender.h"

#include <cmath>
#include <set>
#include <string>
#include <tuple>

using namespace Qord;
using namespace harmonytest;

namespace
{
// One beat at 120 BPM lasts 500 ms, so a millisecond is 1/500 = 0.002 beat. It holds only while
// styleParams keeps bpm at 120; change both together or the expected offsets drift.
constexpr double kMs = 0.002;   // beats per millisecond at 120 BPM

// Pins each setting that the expected numbers rest on and leaves style, pattern, motion, feel and
// seed to the caller. Tests that need another arc or more bars overwrite those fields afterwards.
PerformanceParams styleParams (PlayStyle style, float motion, float feel, std::uint32_t seed,
                               ArpPattern pattern = ArpPattern::insideOut)
{
    PerformanceParams p;
    p.playStyle = style;
    p.arpPattern = pattern;
    p.bassStyle = BassStyle::anchor;
    p.topline = ToplineMode::off;
    // The velocity expectations in this file pass 0.96 as the energy, which is the flat arc's
    // level. Another default arc here would break those checks.
    p.energyArc = EnergyArc::flat;
    p.motion = motion;
    p.feel = feel;
    p.keyPc = 0;
    p.scale = ScaleType::major;
    p.lengthBars = 4;
    p.bpm = 120.0;
    p.seed = seed;
    return p;
}

// The part of a performed note that the tests compare. A brace list with three values leaves
// velocity at -1, which is how a test leaves loudness out of the comparison.
struct Note
{
    double start, beats;
    int note;
    int velocity = -1;     // -1: not checked

    // Orders by start and then by pitch, so notes struck together still pair up in a fixed order.
    // Starts are compared exactly here; the tolerance is applied only after sorting.
    bool operator< (const Note& o) const
    {
        return std::tie (start, note) < std::tie (o.start, o.note);
    }
};

std::vector<Note> notesOf (const std::vector<PerformedNote>& notes)
{
    std::vector<Note> out;
    for (const auto& n : notes)
        out.push_back ({ n.startBeat, n.durationBeats, n.midiNote, n.velocity });
    return out;
}

// Compares in start order; lengths only where the expectation gives one (> 0).
void expectNotes (std::vector<Note> got, std::vector<Note> want, const std::string& context)
{
    // Both lists are sorted because expectations are built in the order of the draws, which can
    // differ from time order: a grace is appended after the chord, and downward spreads and up
    // strokes start at the top.
    std::sort (got.begin(), got.end());
    std::sort (want.begin(), want.end());
    // Guards the indexing below. ASSERT leaves only this helper, so the calling test goes on to
    // its next seed.
    ASSERT_EQ (got.size(), want.size()) << context;
    for (std::size_t k = 0; k < got.size(); ++k)
    {
        EXPECT_NEAR (got[k].start, want[k].start, 1e-8) << context << " note " << k;
        if (want[k].beats > 0.0)
        {
            EXPECT_NEAR (got[k].beats, want[k].beats, 1e-8) << context << " note " << k;
        }
        EXPECT_EQ (got[k].note, want[k].note) << context << " note " << k;
        if (want[k].velocity >= 0)
        {
            EXPECT_EQ (got[k].velocity, want[k].velocity) << context << " note " << k;
        }
    }
}

// Delays times within 0.04 of an off-beat eighth by 0.055 times the feel. At feel 0.5 a time of
// 1.5 becomes 1.5275, while 1.25 is 0.25 away from the half beat and stays. At a feel of 0.05 or
// less nothing moves.
double swungAt (double t, float feel)
{
    return feel > 0.05f && std::abs (t - std::floor (t) - 0.5) < 0.04 ? t + 0.055 * feel : t;
}

// Renders the complete event list even when one slot is wanted, because earlier slots take draws
// from the same stream and so shift what a later slot reads.
std::vector<PerformedNote> chordsOf (const std::vector<ChordEvent>& events, const PerformanceParams& p, int slot = -1)
{
    return stemOf (PerformanceEngine::renderPerformance (events, p), StemType::chords, slot);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Rolling styles

TEST (RollingStyles, ASlotShorterThanAQuarterBeatGetsNoChordNotesAndTakesNoDraws)
{
    for (auto style : { PlayStyle::brokenRoll, PlayStyle::morphingArp })
        for (int pattern = 0; pattern <= 6; ++pattern)
            for (std::uint32_t seed : { 1u, 2u, 3u })
            {
                const auto p = styleParams (style, 0.5f, 0.0f, seed, static_cast<ArpPattern> (pattern));
                const auto name = std::string (PerformanceEngine::getArpPatternName (p.arpPattern));
                // Handing in the generator, instead of using the overload without one, lets the
                // test count the words the render took.
                Rng rng (seed ^ kPerformanceSalt);
                const auto shortSlot = PerformanceEngine::renderPerformance ({ voicedSlot (0, 0.24, 48) }, p, rng);
                EXPECT_TRUE (stemOf (shortSlot, StemType::chords).empty()) << name;
                EXPECT_EQ (rng.wordsDrawn(), 4u) << name;   // three opening words and the bass

                // A quarter beat is long enough for the first step, which rings to 0.02 before the end.
                const auto quarter = chordsOf ({ voicedSlot (0, 0.25, 48) }, p);
                // Guards quarter[0]. Only the first step fits: rolling steps must start more than
                // 0.12 before the slot's end, here before 0.13, and the next one comes later than
                // that.
                ASSERT_EQ (quarter.size(), 1u) << name;
                EXPECT_EQ (quarter[0].startBeat, 0.0);
                EXPECT_NEAR (quarter[0].durationBeats, 0.23, 1e-12) << name;
            }
}

namespace
{
using OrderRule = std::vector<int> (*) (ReferenceStream&, bool oddSlot);

// One row of the order table. The positions that the order function returns index into upper, so
// the function must match the number of notes given.
struct OrderCase
{
    const char* name;
    ArpPattern pattern;
    std::vector<int> upper;     // ascending
    bool oddSlot;
    OrderRule order;            // the order the pattern's own draws choose
};

// Position 0 is the lowest note. The short circuits set how many words are read: an even slot
// reads one; an odd slot reads one if it is below 0.55, otherwise a second against 0.35. Top first
// is thus taken with chance 0.35 in even slots and 0.55 + 0.45 * 0.35, about 0.71, in odd ones. On
// 60, 64, 67, 71 it plays 71, 60, 67, 64, 67, 71.
std::vector<int> insideOutFour (ReferenceStream& s, bool odd)
{
    const bool topFirst = (odd && s.unitFloat() < 0.55f) || s.unitFloat() < 0.35f;
    return topFirst ? std::vector<int> { 3, 0, 2, 1, 2, 3 } : std::vector<int> { 0, 3, 1, 2, 2, 3 };
}

// Takes the same draws as for four notes, with one inner note fewer. Top first on 60, 64, 67 gives
// 67, 60, 64, 64, 67.
std::vector<int> insideOutThree (ReferenceStream& s, bool odd)
{
    const bool topFirst = (odd && s.unitFloat() < 0.55f) || s.unitFloat() < 0.35f;
    return topFirst ? std::vector<int> { 2, 0, 1, 1, 2 } : std::vector<int> { 0, 2, 1, 1, 2 };
}

// With no inner notes there is no tail, so the two notes simply alternate. The draws still have to
// be read as in the larger chords.
std::vector<int> insideOutTwo (ReferenceStream& s, bool odd)
{
    const bool topFirst = (odd && s.unitFloat() < 0.55f) || s.unitFloat() < 0.35f;
    return topFirst ? std::vector<int> { 1, 0 } : std::vector<int> { 0, 1 };
}

// The likely order comes back to position 2, the top, on each second step; the other comes back to
// position 0, the bottom. One draw is read either way.
std::vector<int> topPivotThree (ReferenceStream& s, bool)
{
    return s.unitFloat() < 0.8f ? std::vector<int> { 0, 2, 1, 2 } : std::vector<int> { 1, 0, 2, 0 };
}

std::vector<int> topPivotOne (ReferenceStream& s, bool)
{
    // The result does not depend on this draw, but the render takes it even for one note. Leaving
    // it out would shift the rest draws read after it.
    s.unitFloat();
    return { 0 };
}

// Both orders open on the lowest note, so they first differ at the second step: 71 or 64 for the
// chord 60, 64, 67, 71.
std::vector<int> dyadFour (ReferenceStream& s, bool)
{
    return s.unitFloat() < 0.4f ? std::vector<int> { 0, 3, 1, 2 } : std::vector<int> { 0, 1, 3, 2 };
}

// Reads two draws in each case: the first picks a five-step or a three-step order, the second may
// reverse it. With both below 0.45 the order is 2, 2, 1, 3, 0.
std::vector<int> polyFour (ReferenceStream& s, bool)
{
    auto order = s.unitFloat() < 0.45f ? std::vector<int> { 0, 3, 1, 2, 2 } : std::vector<int> { 0, 2, 1 };
    if (s.unitFloat() < 0.45f)
        std::reverse (order.begin(), order.end());
    return order;
}

// Three notes have one base order, so the first draw of the four-note rule is absent and only the
// reversal is read. Reversed, the order is 1, 2, 0.
std::vector<int> polyThree (ReferenceStream& s, bool)
{
    std::vector<int> order { 0, 2, 1 };
    if (s.unitFloat() < 0.45f)
        std::reverse (order.begin(), order.end());
    return order;
}

class RollOrders : public ::testing::TestWithParam<OrderCase> {};
} // namespace

// Broken Roll at motion 0.3 and feel 0: the slow grid (Poly 3:4: half-beat triplets), no lifts, no
// neighbours, no swing; one rest draw per later step and, with three notes or more, one second-note
// draw (only Dyad Roll has a chance for it here).
TEST_P (RollOrders, PlayThePatternsOrderOverTheGrid)
{
    const auto& c = GetParam();
    const int n = static_cast<int> (c.upper.size());
    const bool poly = c.pattern == ArpPattern::poly3to4;
    // Step lengths that repeat until the slot is full. The plain grid lasts two beats, so its
    // steps fall at 0, 1, 1.5, 2, 3 and 3.5; the poly grid has a step on each half beat.
    const std::vector<double> grid = poly ? std::vector<double> { 0.5, 0.5, 0.5 } : std::vector<double> { 1.0, 0.5, 0.5 };
    // At motion 0.3 this gives 0.12 * 0.7 = 0.084 for the poly pattern and 0.22 - 0.045 = 0.175
    // for the others.
    const float rest = poly ? 0.12f * (1.0f - 0.3f) : 0.22f - 0.15f * 0.3f;
    const float second = c.pattern == ArpPattern::dyadRoll ? 0.52f : 0.0f;

    std::set<std::vector<int>> ordersSeen;
    for (std::uint32_t seed = 1; seed <= 40; ++seed)
    {
        // An odd slot follows a slot too short for chord notes, which draws only its bass.
        std::vector<ChordEvent> events;
        if (c.oddSlot)
            events.push_back (voicedSlot (0, 0.24, 48));
        const double s = c.oddSlot ? 0.24 : 0.0;
        events.push_back (voicedSlot (s, 4, 48, c.upper));
        const auto p = styleParams (PlayStyle::brokenRoll, 0.3f, 0.0f, seed, c.pattern);

        auto stream = renderStream (seed);
        // Both slots draw their bass before the order is chosen, so an odd case reads two words
        // here and an even case one.
        for (std::size_t k = 0; k < events.size(); ++k)
            stream.word();   // the bass velocities
        const auto order = c.order (stream, c.oddSlot);
        ordersSeen.insert (order);

        std::vector<Note> want;
        double T = 0.0;
        // k counts grid steps, including the silent ones, so a rest uses up its place in both the
        // grid and the order. A four-beat slot takes steps that start before 3.88.
        for (std::size_t k = 0; T < 4.0 - 0.12; ++k)
        {
            const double length = grid[k % grid.size()];
            int position = order[0];
            bool withSecond = false;
            // The first step sounds without a rest draw or a second-note draw, so a roll opens on
            // the chosen order's first note.
            if (k > 0)
            {
                // A rest ends the step before the second-note draw. Reading that draw here as well
                // would put the later steps out of line with the render.
                if (stream.unitFloat() < rest)
                {
                    T += length;
                    continue;
                }
                // Grid and order wrap separately. In a six-step order over the three-step grid,
                // step 3 sounds at beat 2 with order[3], not with the first note again.
                position = order[k % order.size()];
                // With three or more notes the word is read even when the chance is 0; with fewer,
                // the short circuit reads none. The order of the two conditions is therefore part
                // of the expectation.
                withSecond = n >= 3 && stream.unitFloat() < second;
            }
            // Roll notes ring to 0.02 beat before the slot's end.
            want.push_back ({ s + T, 4.0 - T - 0.02, c.upper[static_cast<std::size_t> (position)] });
            // The second note is the next one up, wrapping from the top to the bottom: position 3
            // of four leads to position 0. It starts 3.5 ms (0.007 beat) late and is shorter by as
            // much, so both notes end together.
            const int other = c.upper[static_cast<std::size_t> ((position + 1) % n)];
            if (withSecond && other != want.back().note)
                want.push_back ({ s + T + 3.5 * kMs, 4.0 - T - 0.02 - 3.5 * kMs, other });
            T += length;
        }
        expectNotes (notesOf (chordsOf (events, p, static_cast<int> (events.size()) - 1)), want,
                     std::string (c.name) + " seed " + std::to_string (seed));
    }
    // Both outcomes of the order's draws occur among these seeds, so both orders were checked.
    EXPECT_GE (ordersSeen.size(), c.upper.size() == 1 ? 1u : 2u);
}

// The case names become the suffixes of the test names, so they must be unique and hold only
// letters, digits or underscores. The odd-slot rows exist because only an odd slot reaches the
// extra 0.55 draw.
INSTANTIATE_TEST_SUITE_P (ChordStyles, RollOrders, ::testing::Values (
    OrderCase { "insideOutFour", ArpPattern::insideOut, { 60, 64, 67, 71 }, false, insideOutFour },
    OrderCase { "insideOutFourOddSlot", ArpPattern::insideOut, { 60, 64, 67, 71 }, true, insideOutFour },
    OrderCase { "insideOutThree", ArpPattern::insideOut, { 60, 64, 67 }, false, insideOutThree },
    OrderCase { "insideOutTwo", ArpPattern::insideOut, { 60, 67 }, false, insideOutTwo },
    OrderCase { "insideOutTwoOddSlot", ArpPattern::insideOut, { 60, 67 }, true, insideOutTwo },
    OrderCase { "topPivotThree", ArpPattern::topPivot, { 60, 64, 67 }, false, topPivotThree },
    // One note: the order is just that note, every step plays it.
    OrderCase { "topPivotOne", ArpPattern::topPivot, { 72 }, false, topPivotOne },
    OrderCase { "dyadFour", ArpPattern::dyadRoll, { 60, 64, 67, 71 }, false, dyadFour },
    OrderCase { "polyFour", ArpPattern::poly3to4, { 60, 64, 67, 71 }, false, polyFour },
    OrderCase { "polyThree", ArpPattern::poly3to4, { 60, 64, 67 }, false, polyThree }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (RollingStyles, BrokenRollNotesRingUntilJustBeforeTheSlotsEnd)
{
    // Two adjacent slots make the end depend on the slot index: notes of the first must end at
    // 3.98 and notes of the second at 7.98. A note delayed by swing or spread has to be shortened,
    // not pushed past that point.
    const std::vector<ChordEvent> events { voicedSlot (0, 4, 48, { 60, 64, 67, 71 }),
                                           voicedSlot (4, 4, 43, { 59, 62, 67, 74 }) };
    for (int pattern = 0; pattern <= 6; ++pattern)
        for (float feel : { 0.0f, 0.5f, 0.9f })
            for (float motion : { 0.3f, 0.5f, 0.8f })
                for (std::uint32_t seed : { 1u, 2u, 3u })
                {
                    const auto p = styleParams (PlayStyle::brokenRoll, motion, feel, seed, static_cast<ArpPattern> (pattern));
                    const auto chords = chordsOf (events, p);
                    ASSERT_FALSE (chords.empty());
                    for (const auto& n : chords)
                        EXPECT_NEAR (n.startBeat + n.durationBeats, 4.0 * (n.slotIndex + 1) - 0.02, 1e-9)
                            << PerformanceEngine::getArpPatternName (p.arpPattern) << " feel " << feel
                            << " motion " << motion << " at " << n.startBeat;
                }
}

TEST (RollingStyles, ArpeggioGatesEachStepToItsLengthTimesOnePointOneFive)
{
    // Motion 0.8 picks the fast grid for these patterns; at feel 0 a quarter-beat step sounds 0.2875.
    const double fastStarts[] = { 0, 0.25, 0.5, 1.0, 1.25, 1.5, 2.0, 2.25, 2.5, 3.0, 3.25, 3.5 };
    // Start i uses entry i % 6. A note at 2.5 is start 8, hence entry 2: a half-beat step that
    // sounds 0.5 * 1.15 = 0.575.
    const double fastLengths[] = { 0.25, 0.25, 0.5, 0.25, 0.25, 0.5 };
    for (auto pattern : { ArpPattern::insideOut, ArpPattern::topPivot })
        for (std::uint32_t seed = 1; seed <= 8; ++seed)
        {
            const auto chords = chordsOf ({ voicedSlot (0, 4, 48) }, styleParams (PlayStyle::morphingArp, 0.8f, 0.0f, seed, pattern));
            ASSERT_FALSE (chords.empty());
            int quarterSteps = 0;
            for (const auto& n : chords)
            {
                // Finds the step from the note's own start instead of counting notes, so a silent
                // step cannot shift the lengths expected after it.
                const auto at = std::find_if (std::begin (fastStarts), std::end (fastStarts),
                                              [&n] (double t) { return std::abs (t - n.startBeat) < 1e-12; });
                ASSERT_NE (at, std::end (fastStarts)) << n.startBeat;
                const double step = fastLengths[(at - std::begin (fastStarts)) % 6];
                // The slot's end can win over the gate: at 3.5 the half-beat step would sound
                // 0.575, but only 3.98 - 3.5 = 0.48 is left.
                EXPECT_NEAR (n.durationBeats, std::min (step * 1.15, 3.98 - n.startBeat), 1e-12) << n.startBeat;
                if (step == 0.25)
                {
                    // States the gate as a plain number as well. The cut at the end does not reach
                    // these steps, since the last quarter step starts at 3.25 with 0.73 left.
                    EXPECT_NEAR (n.durationBeats, 0.2875, 1e-12);
                    ++quarterSteps;
                }
            }
            // Shows that the branch above ran at all; a render with only half-beat steps would
            // otherwise pass without testing it.
            EXPECT_GT (quarterSteps, 0);
        }
}

TEST (RollingStyles, BusyLoudArpeggioAddsAnOctaveAboveTheLowestNote)
{
    // Dyad Roll on one note plays 0, min(1, n - 1), ...: its second step (0.25 on the fast grid,
    // first pass, so never lifted) sounds the added octave when there is one.
    struct Case { EnergyArc arc; float motion; int upper, second; };
    const Case cases[] = {
        { EnergyArc::flat, 0.8f, 70, 82 },          // busy and loud: 70 and 82
        { EnergyArc::crescendo, 0.8f, 70, 70 },     // 0.62 at the start: not loud enough
        { EnergyArc::flat, 0.8f, 75, 75 },          // the lowest note is not below 75
    };
    // Each case changes one condition of the first: the arc lowers the energy, or the note sits at
    // the limit of 75. If the octave is missing, the single note itself is expected.
    for (const auto& c : cases)
    {
        int checked = 0;
        for (std::uint32_t seed = 1; seed <= 20; ++seed)
        {
            auto p = styleParams (PlayStyle::morphingArp, c.motion, 0.0f, seed, ArpPattern::dyadRoll);
            p.energyArc = c.arc;
            // A one-note chord removes any doubt about which note a step plays. At feel 0 the step
            // starts at exactly 0.25, which a double holds exactly, so == is enough.
            for (const auto& n : chordsOf ({ voicedSlot (0, 4, 48, { c.upper }) }, p))
                if (n.startBeat == 0.25)
                {
                    EXPECT_EQ (n.midiNote, c.second) << c.upper;
                    ++checked;
                }
        }
        // A seed may leave the second step silent, so not every seed has to count, but more than
        // half must, or the pitch check would prove little.
        EXPECT_GT (checked, 10);
    }
}

namespace
{
struct CascadeCase
{
    const char* name;
    PlayStyle style;
    double beats;
    float motion;
};

class Cascade : public ::testing::TestWithParam<CascadeCase> {};
} // namespace

// A run of 0.22-beat steps (0.16 above motion 0.55) through the four notes, up or down by the first
// draw, then held notes descending from the top from max(the run's end rounded up to a half beat,
// the end + 0.35) while they start before D - 0.2. Feel 0: no second notes, no swing.
TEST_P (Cascade, RunsThroughTheChordThenHoldsNotesFromTheTop)
{
    const auto& c = GetParam();
    const std::vector<int> upper { 60, 64, 67, 71 };
    const bool arp = c.style == PlayStyle::morphingArp;
    // The slot starts at 0, so its length and its end are the same number. They are kept apart
    // because the rules use them differently: D limits the starts, slotEnd cuts the lengths.
    const double D = c.beats, slotEnd = c.beats;
    for (std::uint32_t seed = 1; seed <= 24; ++seed)
    {
        auto stream = renderStream (seed);
        stream.word();   // bass
        // One draw sets the direction of the complete run. The held notes afterwards start from
        // the top whichever way it went.
        const bool descending = stream.unitFloat() < 0.3f;
        const double step = c.motion > 0.55f ? 0.16 : 0.22;

        std::vector<Note> want;
        std::vector<int> bases;
        double T = 0.0;
        for (int j = 0; j < 4 && T < D - 0.12; ++j)
        {
            // For the roll, max(D - T, ...) is at least the time left, so the min always settles
            // on 0.02 before the slot's end. The arpeggio sounds 0.253 for a 0.22 step and 0.184
            // for a 0.16 step.
            const double length = arp ? step * 1.15 : std::min (slotEnd - T - 0.02, std::max (D - T, 2.8 * step));
            want.push_back ({ T, length, upper[static_cast<std::size_t> (descending ? 3 - j : j)] });
            // Velocities cannot be drawn yet, because the render takes them after the last step.
            // The base levels wait here, in the same order as want.
            bases.push_back (j == 0 ? 86 : 74);
            T += step;
        }
        // Four slow steps end at 0.88: rounding up gives 1.0 and the minimum gap gives 1.23, so
        // the gap wins. Four fast steps end at 0.64: 1.0 against 0.99, so the half beat wins.
        T = std::max (std::ceil (T * 2.0) / 2.0, T + 0.35);
        // Adding 3 modulo 4 moves down one position, so the notes go 3, 2, 1, 0 and then start
        // again from the top.
        for (int position = 3; T < D - 0.2; position = (position + 3) % 4)
        {
            const float u = stream.unitFloat();
            // The step's length is drawn before its octave. Motion up to 0.6 holds for 1 or 0.75
            // beat; above that, for 0.5 or 0.75.
            const double held = c.motion <= 0.6f ? (u < 0.55f ? 1.0 : 0.75) : (u < 0.5f ? 0.5 : 0.75);
            int note = upper[static_cast<std::size_t> (position)];
            // The motion test comes first, so a calm render reads no word for the octave. The
            // pitch limit comes last, so the word is read even for a note too high to be lifted. A
            // lifted 71 becomes 83.
            if (c.motion > 0.45f && stream.unitFloat() < 0.28f && note < 77)
                note += 12;
            const double length = arp ? std::min (held * 1.15, slotEnd - T - 0.02)
                                      : std::min (slotEnd - T - 0.02, std::max (D - T, 2.8 * held));
            want.push_back ({ T, length, note });
            bases.push_back (74);
            T += held;
        }
        // Velocities are drawn after the steps, the opening step accented.
        for (std::size_t k = 0; k < want.size(); ++k)
            want[k].velocity = ruleVelocity (bases[k], 0.96f, stream.unitFloat(), 0.0f);

        const auto p = styleParams (c.style, c.motion, 0.0f, seed, ArpPattern::cascade);
        expectNotes (notesOf (chordsOf ({ voicedSlot (0, D, 48, upper) }, p)), want,
                     std::string (c.name) + " seed " + std::to_string (seed));
    }
}

// The motions fall on different sides of the limits: 0.5 has the slow run and long holds but does
// draw octaves, 0.7 has the fast run and short holds, and 0.3 draws no octaves.
INSTANTIATE_TEST_SUITE_P (ChordStyles, Cascade, ::testing::Values (
    // One beat: the run ends at 0.88, the held notes would start at 1.23, past 0.8: none.
    CascadeCase { "rollOneBeat", PlayStyle::brokenRoll, 1.0, 0.5f },
    CascadeCase { "arpOneBeat", PlayStyle::morphingArp, 1.0, 0.5f },
    CascadeCase { "rollFourBeats", PlayStyle::brokenRoll, 4.0, 0.5f },
    CascadeCase { "rollFourBeatsBusy", PlayStyle::brokenRoll, 4.0, 0.7f },
    CascadeCase { "arpFourBeatsCalm", PlayStyle::morphingArp, 4.0, 0.3f }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (RollingStyles, CascadeInAOneBeatSlotIsTheRunAlone)
{
    for (std::uint32_t seed = 1; seed <= 10; ++seed)
    {
        // The counted generator also proves that no held note was considered: each would have cost
        // at least a length draw and a velocity on top of the nine words.
        Rng rng (seed ^ kPerformanceSalt);
        const auto notes = PerformanceEngine::renderPerformance (
            { voicedSlot (0, 1, 48, { 60, 64, 67, 71 }) },
            styleParams (PlayStyle::brokenRoll, 0.5f, 0.0f, seed, ArpPattern::cascade), rng);
        const auto chords = stemOf (notes, StemType::chords);
        ASSERT_EQ (chords.size(), 4u);
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_NEAR (chords[k].startBeat, 0.22 * static_cast<double> (k), 1e-12);
        // Opening words, bass, the direction, four velocities.
        EXPECT_EQ (rng.wordsDrawn(), 9u);
    }
}

// ---------------------------------------------------------------------------------------------
// Sustained

namespace
{
// One feel with the delays it should give. The odd-slot flag puts a full slot in front, so the
// chord under test becomes slot 1.
struct SustainCase
{
    const char* name;
    float feel;
    bool oddSlot;
    std::vector<double> offsetsMs;      // per upper note, in the order of the voicing
};

class Sustained : public ::testing::TestWithParam<SustainCase> {};
} // namespace

TEST_P (Sustained, SpreadsTheUpperNotesByTheFeel)
{
    const auto& c = GetParam();
    const std::vector<int> upper { 60, 64, 67 };
    std::set<bool> graces;
    for (std::uint32_t seed = 1; seed <= 20; ++seed)
    {
        std::vector<ChordEvent> events { voicedSlot (0, 4, 48, upper) };
        // The first slot's draws are not replayed, so an odd case checks timing and pitch only.
        // Its feel must stay at 0.6 or below, because a grace note in slot 1 would not be expected
        // here.
        if (c.oddSlot)
            events.push_back (voicedSlot (4, 4, 48, upper));
        const double s = c.oddSlot ? 4.0 : 0.0;
        const auto p = styleParams (PlayStyle::sustained, 0.5f, c.feel, seed);

        std::vector<Note> want;
        for (std::size_t j = 0; j < upper.size(); ++j)
        {
            // A delayed note loses as much length as it starts late, so the chord is released
            // together. A delay of 6 ms is 0.012 beat and leaves a length of 3.968.
            const double o = c.offsetsMs[j] * kMs;
            want.push_back ({ s + o, 4.0 - o - 0.02, upper[j] });
        }
        if (! c.oddSlot)
        {
            // The words are read in this order: bass, the grace chance if the feel is above 0.6,
            // the grace's velocity if it plays, then the chord's velocities from low to high.
            auto stream = renderStream (seed);
            stream.word();   // bass
            // A loose feel may slide in from a scale step below the top note (65 under 67).
            const bool grace = c.feel > 0.6f && stream.unitFloat() < c.feel - 0.45f;
            // The chance is the feel less 0.45: 0.35 at feel 0.8 and 0.55 at feel 1. Recording the
            // outcome shows at the end whether the seeds covered both.
            graces.insert (grace);
            if (grace)
            {
                // The grace starts 35 ms before the top note's delay, taken without the 28 ms cap.
                // At feel 0.8 that is 28.8 - 35, held at 0; at feel 1 it is 36 - 35 = 1 ms, or
                // 0.002 beat.
                const double at = std::max (0.0, (3.0 * 12.0 * c.feel - 35.0) * kMs);
                want.push_back ({ at, 35.0 * kMs, 65, ruleVelocity (56, 0.96f, stream.unitFloat(), c.feel) });
            }
            // The top note is voiced louder, from 88 against 74 for the others. These words come
            // after the grace's own velocity, so a grace moves each of them on by one.
            for (std::size_t j = 0; j < upper.size(); ++j)
                want[j].velocity = ruleVelocity (j == 2 ? 88 : 74, 0.96f, stream.unitFloat(), c.feel);
        }
        expectNotes (notesOf (chordsOf (events, p, c.oddSlot ? 1 : 0)), want, std::string (c.name) + " seed " + std::to_string (seed));
    }
    if (c.feel > 0.6f && ! c.oddSlot)
    {
        EXPECT_EQ (graces.size(), 2u) << "both outcomes of the grace draw";
    }
}

// Counting starts at one share, not zero, so even the first note is late: at feel 0.5 note j waits
// (j + 1) * 6 ms. The lower limit does not apply to an almost tight feel: 0.02 gives 0, not 3.
// Downwards, the top note waits one share and the bottom note three.
INSTANTIATE_TEST_SUITE_P (ChordStyles, Sustained, ::testing::Values (
    // Feel 0: all together for D - 0.02.
    SustainCase { "together", 0.0f, false, { 0, 0, 0 } },
    SustainCase { "tightAtTwoHundredths", 0.02f, false, { 0, 0, 0 } },
    // 12 e' ms per note, at least 3 and at most 28.
    SustainCase { "spreadUp", 0.5f, false, { 6, 12, 18 } },
    SustainCase { "atLeastThree", 0.1f, false, { 3, 3, 3.6 } },
    SustainCase { "atMostTwentyEight", 1.0f, false, { 12, 24, 28 } },
    SustainCase { "withGrace", 0.8f, false, { 9.6, 19.2, 28 } },
    // Odd slots above feel 0.55 spread downwards.
    SustainCase { "downwardInOddSlots", 0.6f, true, { 21.6, 14.4, 7.2 } },
    SustainCase { "oddButTight", 0.5f, true, { 6, 12, 18 } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (Sustained, GraceChanceIsDrawnOnlyForLooseLongSlotsThatAreNotPassing)
{
    struct Case { double beats; bool passing; float feel; std::uint64_t words; };
    // The sums are the opening words with the bass, the grace chance where it is drawn, and three
    // chord velocities. The rows show that 1.5 beats is long enough and that a feel of exactly 0.6
    // is not loose enough.
    const Case cases[] = {
        { 4.0, false, 0.9f, 4 + 1 + 3 },        // drawn (and maybe played: counted below)
        { 1.5, false, 0.9f, 4 + 1 + 3 },
        { 1.49, false, 0.9f, 4 + 3 },           // too short
        { 4.0, true, 0.9f, 4 + 3 },             // passing
        { 4.0, false, 0.6f, 4 + 3 },            // not loose enough
    };
    for (const auto& c : cases)
        for (std::uint32_t seed = 1; seed <= 10; ++seed)
        {
            auto slot = voicedSlot (0, c.beats, 48);
            slot.passing = c.passing;
            Rng rng (seed ^ kPerformanceSalt);
            const auto notes = PerformanceEngine::renderPerformance ({ slot }, styleParams (PlayStyle::sustained, 0.5f, c.feel, seed), rng);
            // Counts the chord notes beyond the three voiced ones: 1 when the grace sounds, else
            // 0. A grace costs one more velocity word, so the first row allows 8 or 9 words.
            const auto played = stemOf (notes, StemType::chords).size() - 3;
            EXPECT_EQ (rng.wordsDrawn(), c.words + played) << c.beats << (c.passing ? " passing" : "");
        }
}

// ---------------------------------------------------------------------------------------------
// Guitar Strum and Rhythmic Stabs

namespace
{
// Times are beats from the slot's start. The end is a position as well, not a length, so the
// sounding length comes from end minus time.
struct Stroke
{
    double time;
    bool down;
    double end;
    float accent;
};

// Feel 0: strings 6 ms apart, no swing; the order of strings follows the stroke.
std::vector<Note> strumNotes (const std::vector<Stroke>& strokes, double s, ReferenceStream* stream)
{
    // The default voicing of voicedSlot, repeated here because the callers do not pass upper
    // notes.
    const std::vector<int> upper { 60, 64, 67 };
    std::vector<Note> want;
    for (const auto& k : strokes)
        for (int j = 0; j < 3; ++j)
        {
            // A down stroke reaches the lowest string first, an up stroke the highest: on an up
            // stroke 67 sounds at once, 64 after 6 ms and 60 after 12 ms. The loop still runs from
            // low to high, because velocities are drawn in that order for both directions.
            const double late = (k.down ? j : 2 - j) * 6.0 * kMs;
            const int base = static_cast<int> (std::lround (84.0f * k.accent));
            // A string stops 0.03 before the stroke's end but sounds for at least a quarter beat.
            // A stroke from 3.75 to 4 would leave 0.22 and is raised to 0.25. Without a stream,
            // velocity stays -1 and is not checked.
            want.push_back ({ s + k.time + late, std::max (k.end - k.time - late - 0.03, 0.25), upper[static_cast<std::size_t> (j)],
                              stream != nullptr ? ruleVelocity (base, 0.96f, stream->unitFloat(), 0.0f) : -1 });
        }
    return want;
}

struct StrumCase
{
    const char* name;
    int pattern;
    float motion;
    std::vector<Stroke> strokes;
};

class GuitarStrum : public ::testing::TestWithParam<StrumCase> {};

// Indexed by pattern number. Down and up strokes alternate, and each one ends where the next
// begins, so a stroke changed here needs its neighbour's end changed too. The last stroke ends at
// 4, the slot length the tests use.
const std::vector<Stroke> kAllStrokes[3] = {
    { { 0, true, 1.0, 1.0f }, { 1.0, false, 1.5, 0.7f }, { 1.5, true, 2.5, 0.85f }, { 2.5, false, 3.0, 0.76f },
      { 3.0, true, 3.5, 0.88f }, { 3.5, false, 4.0, 0.68f } },
    { { 0, true, 0.75, 1.0f }, { 0.75, false, 1.5, 0.64f }, { 1.5, true, 2.25, 0.84f }, { 2.25, false, 3.5, 0.72f },
      { 3.5, true, 4.0, 0.8f } },
    { { 0, true, 1.5, 1.0f }, { 1.5, false, 2.0, 0.78f }, { 2.0, true, 3.25, 0.88f }, { 3.25, false, 3.75, 0.66f },
      { 3.75, true, 4.0, 0.72f } },
};
} // namespace

TEST_P (GuitarStrum, PlaysThePatternsStrokesByMotion)
{
    const auto& c = GetParam();
    // The pattern comes from the seed's opening words and cannot be set in the parameters, so the
    // test asks for a seed that leads to it.
    const auto seed = seedWithOpening (1, static_cast<std::uint32_t> (c.pattern));
    auto stream = renderStream (seed);
    stream.word();   // bass; an even slot draws nothing for its pattern
    const auto want = strumNotes (c.strokes, 0.0, &stream);
    expectNotes (notesOf (chordsOf ({ voicedSlot (0, 4, 48) }, styleParams (PlayStyle::guitarStrum, c.motion, 0.0f, seed))),
                 want, c.name);
}

// Motion decides how many strokes survive: two at 0.2, the first four at 0.3 and the full pattern
// from 0.5 in these rows. Strokes left out do not lengthen the one before them.
INSTANTIATE_TEST_SUITE_P (ChordStyles, GuitarStrum, ::testing::Values (
    // Motion 0.2: only the down strokes at 0 and 1.5; each rings until the skipped stroke after it.
    StrumCase { "calmP0", 0, 0.2f, { { 0, true, 1.0, 1.0f }, { 1.5, true, 2.5, 0.85f } } },
    StrumCase { "firstFourP0", 0, 0.3f, { kAllStrokes[0].begin(), kAllStrokes[0].begin() + 4 } },
    StrumCase { "everyStrokeP0", 0, 0.5f, kAllStrokes[0] },
    StrumCase { "everyStrokeP1", 1, 1.0f, kAllStrokes[1] },
    StrumCase { "calmP1", 1, 0.2f, { { 0, true, 0.75, 1.0f }, { 1.5, true, 2.25, 0.84f } } },
    StrumCase { "everyStrokeP2", 2, 0.6f, kAllStrokes[2] }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (GuitarStrumSlots, OddSlotsSometimesTakeTheNextPattern)
{
    std::set<int> leaned;
    for (std::uint32_t seed = 1; seed <= 40; ++seed)
    {
        // renderStream starts behind the opening words, so a second stream reads them again. The
        // second word modulo 3 is the pattern of the render.
        ReferenceStream opening (seed ^ 0x51f15e5u);
        opening.word();
        const int base = static_cast<int> (opening.word() % 3);
        auto stream = renderStream (seed);
        stream.word();                                      // slot 0's bass
        // Each stroke draws one velocity for each of its three strings: 18 words for pattern 0 and
        // 15 for the other two. Skipping the wrong number would misread the draw that decides the
        // next slot.
        for (std::size_t k = 0; k < 3 * kAllStrokes[base].size(); ++k)
            stream.word();                                  // its strokes at motion 1: every one
        stream.word();                                      // slot 1's bass
        // Only the odd slot takes this draw, after its bass. The sum wraps, so pattern 2 leans to
        // pattern 0.
        const int lean = stream.unitFloat() < 0.35f ? 1 : 0;
        leaned.insert (lean);
        const auto want = strumNotes (kAllStrokes[(base + lean) % 3], 4.0, nullptr);
        const auto p = styleParams (PlayStyle::guitarStrum, 1.0f, 0.0f, seed);
        expectNotes (notesOf (chordsOf ({ voicedSlot (0, 4, 48), voicedSlot (4, 4, 48) }, p, 1)), want,
                     "seed " + std::to_string (seed));
    }
    EXPECT_EQ (leaned.size(), 2u);
}

namespace
{
// Here the second number is a duration, unlike the end position of a Stroke.
struct Stab
{
    double time, length;
    float accent;
};

// The slot's length belongs to the case, because it decides both which stabs are still played and
// how long the last one may sound.
struct StabCase
{
    const char* name;
    int pattern;
    float motion;
    double beats;
    std::vector<Stab> stabs;
};

class RhythmicStabs : public ::testing::TestWithParam<StabCase> {};
} // namespace

// Feel 0.5: notes 3 ms apart, swing of 0.0275 on the off-beat eighths, a scatter of ±4.75.
TEST_P (RhythmicStabs, PlayThePatternsStabsByMotion)
{
    const auto& c = GetParam();
    const std::vector<int> upper { 60, 64, 67 };
    // The stabs take their pattern from a different opening word than the strum, hence index 2
    // here and 1 there.
    const auto seed = seedWithOpening (2, static_cast<std::uint32_t> (c.pattern));
    auto stream = renderStream (seed);
    stream.word();
    std::vector<Note> want;
    for (const auto& stab : c.stabs)
    {
        // Swing is applied before the length is cut, so a delayed stab has less room left. The
        // stab at 1.5 moves to 1.5275, the one at 0.75 stays.
        const double t = swungAt (stab.time, 0.5f);
        // The length is worked out once per stab. Its three notes start 3 ms (0.006 beat) apart
        // with the same length, so they are also released one after another.
        const double length = std::min (stab.length, c.beats - t - 0.02);
        for (int j = 0; j < 3; ++j)
        {
            // The top note starts from 90 and the others from 76, each scaled by the stab's
            // accent: at accent 0.66 that is 59 and 50.
            const int base = static_cast<int> (std::lround ((j == 2 ? 90.0f : 76.0f) * stab.accent));
            want.push_back ({ t + j * 3.0 * kMs, length, upper[static_cast<std::size_t> (j)],
                              ruleVelocity (base, 0.96f, stream.unitFloat(), 0.5f) });
        }
    }
    expectNotes (notesOf (chordsOf ({ voicedSlot (0, c.beats, 48, upper) }, styleParams (PlayStyle::rhythmicStabs, c.motion, 0.5f, seed))),
                 want, c.name);
}

// In the slot of 3.9 beats the stab at 3.75 is past the limit of 3.7 and is dropped. In the slot
// of one beat the stab at 0.75 is before 0.8 and plays, but its 0.45 is cut to 1 - 0.75 - 0.02 =
// 0.23.
INSTANTIATE_TEST_SUITE_P (ChordStyles, RhythmicStabs, ::testing::Values (
    // Motion 0.2: the first two stabs.
    StabCase { "calmFirst", 0, 0.2f, 4, { { 0, 0.75, 1.0f }, { 1.5, 0.5, 0.85f } } },
    StabCase { "calmSecond", 1, 0.2f, 4, { { 0, 0.9, 1.0f }, { 1.25, 0.35, 0.66f } } },
    StabCase { "calmThird", 2, 0.2f, 4, { { 0, 0.55, 1.0f }, { 0.75, 0.45, 0.76f } } },
    // Up to four below motion 0.65, all above.
    StabCase { "fourOfFive", 0, 0.5f, 4, { { 0, 0.75, 1.0f }, { 1.5, 0.5, 0.85f }, { 2.5, 0.4, 0.68f }, { 3.0, 0.55, 0.9f } } },
    StabCase { "allFour", 1, 0.9f, 4, { { 0, 0.9, 1.0f }, { 1.25, 0.35, 0.66f }, { 1.75, 0.65, 0.88f }, { 3.0, 0.7, 0.84f } } },
    StabCase { "allFive", 0, 0.9f, 4, { { 0, 0.75, 1.0f }, { 1.5, 0.5, 0.85f }, { 2.5, 0.4, 0.68f }, { 3.0, 0.55, 0.9f },
                                        { 3.75, 0.22, 0.62f } } },
    // The loop ends at the first stab within 0.2 of the end; lengths stop 0.02 before it.
    StabCase { "cutByTheSlot", 0, 0.9f, 3.9, { { 0, 0.75, 1.0f }, { 1.5, 0.5, 0.85f }, { 2.5, 0.4, 0.68f }, { 3.0, 0.55, 0.9f } } },
    StabCase { "oneBeat", 2, 0.9f, 1.0, { { 0, 0.55, 1.0f }, { 0.75, 0.23, 0.76f } } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ChordStyles, StrumsAndStabsPlayNothingInAFifthOfABeat)
{
    for (auto style : { PlayStyle::guitarStrum, PlayStyle::rhythmicStabs })
        for (std::uint32_t seed = 1; seed <= 5; ++seed)
        {
            const auto p = styleParams (style, 1.0f, 0.3f, seed);
            Rng rng (seed ^ kPerformanceSalt);
            // A first hit at 0 has to come before the slot's length less 0.2. For a slot of 0.2
            // that limit is 0, so nothing plays and no word is drawn beyond the opening and the
            // bass.
            const auto notes = PerformanceEngine::renderPerformance ({ voicedSlot (0, 0.2, 48) }, p, rng);
            EXPECT_TRUE (stemOf (notes, StemType::chords).empty());
            EXPECT_EQ (rng.wordsDrawn(), 4u);
            // At 0.21 the limit is 0.01, so the first stroke or stab fits and brings its three
            // notes.
            EXPECT_EQ (chordsOf ({ voicedSlot (0, 0.21, 48) }, p).size(), 3u);
        }
}

// ---------------------------------------------------------------------------------------------
// Breathing

namespace
{
// The start is in beats and sets the bar: 3.9 is still bar 0, 11.5 is bar 2 and 28 is bar 7.
struct BreathCase
{
    const char* name;
    double start;
    bool passing;
    EnergyArc arc;
    float motion;
    PlayStyle expected;
};

class Breathing : public ::testing::TestWithParam<BreathCase> {};
} // namespace

TEST_P (Breathing, ChoosesTheStyleBySlotEnergyAndBar)
{
    const auto& c = GetParam();
    auto p = styleParams (PlayStyle::breathing, c.motion, 0.3f, 1);
    p.energyArc = c.arc;
    // Long enough for the latest case, which starts at beat 28, to lie within the piece.
    p.lengthBars = 16;
    std::vector<ChordEvent> events { voicedSlot (c.start, 2, 48) };
    events[0].passing = c.passing;
    Rng rng (1);
    // The choice is asked for directly, without rendering notes. The generator is only needed to
    // build the render, so its seed does not matter to the expected style.
    const PerformanceRender render (p, rng);
    EXPECT_EQ (chordStyleFor (render, makeRenderSlot (render, events, 0)), c.expected)
        << PerformanceEngine::getPlayStyleName (chordStyleFor (render, makeRenderSlot (render, events, 0)));
}

// The passing row has high motion in bar 1, which would otherwise give the arpeggio, so it shows
// that passing is tested first. The other rows pair a motion above a limit with one at or below
// it. Bars 4 and 7 show that the choice repeats every four bars.
INSTANTIATE_TEST_SUITE_P (ChordStyles, Breathing, ::testing::Values (
    BreathCase { "passingIsSustained", 4, true, EnergyArc::flat, 0.9f, PlayStyle::sustained },
    // Crescendo starts at 0.62: quiet, so motion alone decides.
    BreathCase { "quietBusy", 4, false, EnergyArc::crescendo, 0.6f, PlayStyle::brokenRoll },
    BreathCase { "quietCalm", 4, false, EnergyArc::crescendo, 0.5f, PlayStyle::sustained },
    // Flat energy 0.96: the bar within four decides.
    BreathCase { "barZeroBusy", 0, false, EnergyArc::flat, 0.6f, PlayStyle::brokenRoll },
    BreathCase { "barZeroCalm", 3.9, false, EnergyArc::flat, 0.5f, PlayStyle::sustained },
    BreathCase { "barOneBusy", 4, false, EnergyArc::flat, 0.6f, PlayStyle::morphingArp },
    BreathCase { "barOneCalm", 4, false, EnergyArc::flat, 0.55f, PlayStyle::brokenRoll },
    BreathCase { "barTwoBusy", 11.5, false, EnergyArc::flat, 0.6f, PlayStyle::morphingArp },
    BreathCase { "barThreeBusy", 12, false, EnergyArc::flat, 0.5f, PlayStyle::guitarStrum },
    BreathCase { "barThreeCalm", 12, false, EnergyArc::flat, 0.45f, PlayStyle::brokenRoll },
    BreathCase { "barFourIsBarZero", 16, false, EnergyArc::flat, 0.6f, PlayStyle::brokenRoll },
    BreathCase { "barSevenIsBarThree", 28, false, EnergyArc::flat, 0.9f, PlayStyle::guitarStrum }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (BreathingRender, PlaysTheChosenStyleExactly)
{
    for (std::uint32_t seed = 1; seed <= 10; ++seed)
    {
        // A passing slot at full feel: Sustained, and no grace draw.
        auto passing = voicedSlot (4, 4, 48);
        passing.passing = true;
        auto breathing = styleParams (PlayStyle::breathing, 0.9f, 0.9f, seed);
        auto sustained = styleParams (PlayStyle::sustained, 0.9f, 0.9f, seed);
        // Whole renders are compared, bass and velocities included. Choosing the style must
        // therefore take no draw of its own, since one extra word would shift the values read
        // after it.
        expectNotes (notesOf (PerformanceEngine::renderPerformance ({ passing }, breathing)),
                     notesOf (PerformanceEngine::renderPerformance ({ passing }, sustained)), "passing");

        // Bar 3 at motion 0.6 and flat energy: Guitar Strum.
        breathing.feel = sustained.feel = 0.3f;
        // Built with the same seed, motion and feel as the breathing render, so the style is the
        // only setting that differs.
        auto strum = styleParams (PlayStyle::guitarStrum, 0.9f, 0.3f, seed);
        expectNotes (notesOf (PerformanceEngine::renderPerformance ({ voicedSlot (12, 4, 48) }, breathing)),
                     notesOf (PerformanceEngine::renderPerformance ({ voicedSlot (12, 4, 48) }, strum)), "bar three");
    }
}

TEST (ChordStyles, PlayStylesOutsideTheRangePlayHeldChords)
{
    // The values lie just below the first style, just above the last and far outside. A style
    // added to the enumeration would make 6 valid and this list would have to move up.
    for (int style : { -1, 6, 99 })
    {
        auto p = styleParams (static_cast<PlayStyle> (style), 0.5f, 0.3f, 5);
        expectNotes (notesOf (PerformanceEngine::renderPerformance ({ voicedSlot (0, 4, 48) }, p)),
                     notesOf (PerformanceEngine::renderPerformance ({ voicedSlot (0, 4, 48) }, styleParams (PlayStyle::sustained, 0.5f, 0.3f, 5))),
                     std::to_string (style));
    }
}
