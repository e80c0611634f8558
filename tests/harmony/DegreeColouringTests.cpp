// The chord each mood makes of a degree: worked cases in C with the draws steered by the seed,
// the number of draws each takes, and the plain triads below spice 0.1.
#include "ProgressionTestSupport.h"

using namespace Qord;
using namespace harmonytest;

namespace
{
// A row of the tables: the arguments for buildChordForDegree, the draws the seed has to supply,
// and the chord expected back. Mood, scale and quality are plain integers that the test casts to
// or from their enums, so the rows depend on the numeric order of the enumerators. The rows are
// filled by position, so moving a field changes the meaning of each of them.
struct ColourCase
{
    // Printed when a row fails. The pointer is not copied into a string, so it has to outlive the
    // test, as the literals in the tables do.
    const char* name;
    // The degree counts from 0: degree 1 in C major expects root 2, and degree 6 sits on 11.
    int mood, scale, degree;
    float spice;
    // Either flag can overrule what the draws would give. With approach set,
    // borrowedM9ForcedByApproach expects a borrowed chord although all three of its draws are
    // high. With final set, finalChordSkipsSuspension ignores a low first draw that would
    // otherwise suspend the chord.
    bool approach, final;
    // The length is an expectation too: the test compares it with the words drawn, so an empty
    // list says that the chord must be made without touching the generator. The order matters
    // because an early hit ends the choice. On degree 0 at spice 0.6 in mood 0, a first draw under
    // 0.58 gives quality 14 and stops; a miss takes a second draw, which gives 12 under 0.35 and 7
    // above it.
    std::vector<Band> draws;   // one unit float each, in order
    // Root and bass are pitch classes from 0 to 11. They differ when a chord is inverted,
    // re-rooted or held over a pedal note.
    int root, bass, quality;
    bool borrowed;
};

// GoogleTest finds this through the argument's namespace and shows the row's name in failure
// messages; without it the parameter would be printed as raw bytes.
std::ostream& operator<< (std::ostream& os, const ColourCase& c) { return os << c.name; }

// The margin of 0.005 keeps the steered value clear of the threshold, so float rounding cannot tip
// a row to the other side. For 0.55 the band runs from 0 to 0.545.
constexpr Band below (float x) { return { 0.0f, x - 0.005f }; }
// The upper end lies past 1, so no unit float is shut out at the top. For 0.55 the band starts at
// 0.555.
constexpr Band from (float x) { return { x + 0.005f, 1.01f }; }
// Both ends move inwards, so the thresholds must be more than 0.01 apart or the band is empty. For
// 0.18 and 0.32 it runs from 0.185 to 0.315.
constexpr Band within (float lo, float hi) { return { lo + 0.005f, hi - 0.005f }; }
constexpr bool kNo = false, kYes = true;

// The empty fixture only gives TEST_P its parameter type. Instantiated suites carry a prefix, as
// in Warm/DegreeColouring, which keeps them apart from the plain TEST below that uses the same
// suite name without this fixture.
class DegreeColouring : public ::testing::TestWithParam<ColourCase> {};
} // namespace

// Each row runs on a generator of its own, seeded so that its first unit floats land in the row's
// bands. Chord and draw count are then checked together, since a right chord with a wrong count
// would still shift whatever is drawn next from the same generator.
TEST_P (DegreeColouring, GivesTheMoodsChordWithItsDraws)
{
    const auto& c = GetParam();
    const auto mood = static_cast<MoodType> (c.mood);
    const auto scale = static_cast<ScaleType> (c.scale);
    const auto pcs = HarmonyEngine::getScalePitchClasses (KeyRoot::C, scale, mood);
    // Nothing may be drawn between this line and the call below, or the bands would no longer line
    // up with the draws they are meant for.
    Rng rng { seedWithFloats (c.draws) };

    const auto chord = HarmonyEngine::buildChordForDegree (c.degree, pcs, scale, mood, c.spice, c.approach, c.final, rng);

    EXPECT_EQ (chord.rootPc, c.root);
    EXPECT_EQ (chord.bassPc, c.bass);
    EXPECT_EQ (static_cast<int> (chord.quality), c.quality);
    EXPECT_EQ (chord.borrowed, c.borrowed);
    // Compared with the degree as given, so the rows have to stay within 0 to 6; degrees outside
    // that range are covered by the last test. A re-rooted chord keeps its own degree: degree 6 in
    // C major is still 6 although its root becomes 2.
    EXPECT_EQ (chord.scaleDegree, c.degree);
    // Catches a draw that is taken but makes no difference to the chord, and one that is skipped.
    EXPECT_EQ (rng.wordsDrawn(), c.draws.size());
}

// Scales in C: major 0 2 4 5 7 9 11, natural minor 0 2 3 5 7 8 10, dorian 0 2 3 5 7 9 10,
// phrygian 0 1 3 5 7 8 10, lydian 0 2 4 6 7 9 11.
INSTANTIATE_TEST_SUITE_P (Warm, DegreeColouring, ::testing::Values (
    ColourCase { "minorTakesM7WithoutDraw",        0, 1, 1, 0.3f, kNo, kNo, {}, 2, 2, 8, false },
    ColourCase { "minorM9OnLowDrawAbove048",       0, 1, 1, 0.6f, kNo, kNo, { below (0.55f) }, 2, 2, 15, false },
    ColourCase { "minorStaysM7OnHighDraw",         0, 1, 1, 0.6f, kNo, kNo, { from (0.55f) }, 2, 2, 8, false },
    ColourCase { "richMaj7DegreeTakesMaj9",        0, 1, 0, 0.6f, kNo, kNo, { below (0.58f) }, 0, 0, 14, false },
    ColourCase { "add9AfterTheMaj9DrawFails",      0, 1, 0, 0.6f, kNo, kNo, { from (0.58f), below (0.35f) }, 0, 0, 12, false },
    ColourCase { "maj7WhenBothDrawsFail",          0, 1, 0, 0.6f, kNo, kNo, { from (0.58f), from (0.35f) }, 0, 0, 7, false },
    ColourCase { "plainDominantTakes7",            0, 1, 4, 0.3f, kNo, kNo, { from (0.35f) }, 7, 7, 9, false },
    ColourCase { "richDominantTakes9",             0, 1, 4, 0.6f, kNo, kNo, { from (0.35f) }, 7, 7, 16, false },
    ColourCase { "borrowedMinorIvByChance",        0, 1, 3, 0.7f, kNo, kNo, { kHigh, kHigh, below (0.295f) }, 5, 5, 8, true },
    ColourCase { "borrowedMinorIvMissed",          0, 1, 3, 0.7f, kNo, kNo, { kHigh, kHigh, from (0.295f) }, 5, 5, 7, false },
    ColourCase { "borrowedM9ForcedByApproach",     0, 1, 3, 0.8f, kYes, kNo, { kHigh, kHigh, kHigh }, 5, 5, 15, true },
    ColourCase { "maj9EndsEntryBeforeBorrowing",   0, 1, 3, 0.7f, kNo, kNo, { kLow }, 5, 5, 14, false },
    ColourCase { "noBorrowedIvOutsideMajor",       0, 3, 3, 0.7f, kNo, kNo, { kHigh }, 5, 5, 16, false },
    ColourCase { "halfCadenceDominantIs7",         0, 1, 4, 0.4f, kYes, kNo, { kHigh }, 7, 7, 9, false },
    ColourCase { "halfCadenceAfterDoneAdd9",       0, 1, 4, 0.4f, kYes, kNo, { kLow }, 7, 7, 9, false },
    ColourCase { "halfCadence7sus4Above06",        0, 1, 4, 0.65f, kYes, kNo, { kHigh }, 7, 7, 18, false },
    ColourCase { "halfCadence7sus4InBossa",       11, 1, 4, 0.4f, kYes, kNo, { kHigh }, 7, 7, 18, false },
    ColourCase { "noColourBelow018",               0, 1, 1, 0.17f, kNo, kNo, {}, 2, 2, 1, false },
    ColourCase { "majorDegreeNoColourBelow018",    0, 1, 0, 0.17f, kNo, kNo, {}, 0, 0, 0, false },
    ColourCase { "bossaDominantNoColourBelow018", 11, 1, 4, 0.15f, kNo, kNo, {}, 7, 7, 0, false }));

INSTANTIATE_TEST_SUITE_P (Diminished, DegreeColouring, ::testing::Values (
    ColourCase { "reRootedOnItsThird",             0, 1, 6, 0.5f, kNo, kNo, {}, 2, 11, 1, false },
    ColourCase { "halfDiminishedInJazzAt03",       6, 1, 6, 0.3f, kNo, kNo, {}, 11, 11, 10, false },
    ColourCase { "jazzBelow03StillReRoots",        6, 1, 6, 0.29f, kNo, kNo, {}, 2, 11, 1, false },
    ColourCase { "minorKeysSupertonic",            1, 2, 1, 0.5f, kNo, kNo, {}, 5, 2, 1, false },
    ColourCase { "halfCadenceCannotRecolourIt",    0, 5, 3, 0.9f, kYes, kYes, {}, 9, 6, 1, false }));

INSTANTIATE_TEST_SUITE_P (Dark, DegreeColouring, ::testing::Values (
    ColourCase { "sus2BelowDraw018",               1, 2, 0, 0.5f, kNo, kNo, { below (0.18f) }, 0, 0, 4, false },
    ColourCase { "sus4Between018And032",           1, 2, 0, 0.5f, kNo, kNo, { within (0.18f, 0.32f) }, 0, 0, 5, false },
    ColourCase { "finalChordSkipsSuspension",      1, 2, 0, 0.5f, kNo, kYes, { kLow, below (0.55f) }, 0, 0, 13, false },
    ColourCase { "finalChordKeepsM7",              1, 2, 0, 0.5f, kNo, kYes, { kLow, from (0.55f) }, 0, 0, 8, false },
    ColourCase { "minorAdd9AlsoBelow035",          1, 2, 0, 0.3f, kNo, kYes, { kLow, below (0.55f) }, 0, 0, 13, false },
    ColourCase { "minorTriadBelow035",             1, 2, 0, 0.3f, kNo, kYes, { kLow, from (0.55f) }, 0, 0, 1, false },
    ColourCase { "epicOpenFifth",                  9, 2, 5, 0.4f, kNo, kNo, { within (0.32f, 0.45f), from (0.28f) }, 8, 8, 6, false },
    ColourCase { "epicOpenFifthOnlyBelow045",      9, 2, 5, 0.45f, kNo, kNo, { within (0.32f, 0.45f), from (0.5f), from (0.28f) }, 8, 8, 7, false },
    ColourCase { "cyberpunkMaj7Sharp11",          10, 4, 1, 0.5f, kNo, kNo, { kHigh, below (0.45f) }, 1, 1, 19, false },
    ColourCase { "cyberpunkAdd9AfterSharp11Miss", 10, 4, 1, 0.5f, kNo, kNo, { kHigh, from (0.45f), below (0.5f) }, 1, 1, 12, false },
    ColourCase { "cyberpunkMaj7OnHighDraws",      10, 4, 1, 0.5f, kNo, kNo, { kHigh, from (0.45f), from (0.5f) }, 1, 1, 7, false },
    ColourCase { "noNeapolitanInPhrygian",        10, 4, 1, 0.7f, kNo, kNo, { kHigh, kHigh, kHigh }, 1, 1, 7, false },
    ColourCase { "majorDominantOfMinorKey",        1, 2, 4, 0.7f, kYes, kNo, { from (0.32f) }, 7, 7, 9, true },
    ColourCase { "neapolitan",                     1, 3, 1, 0.7f, kNo, kNo, { kHigh, below (0.4f) }, 1, 1, 7, true },
    ColourCase { "noNeapolitanOnHighDraw",         1, 3, 1, 0.7f, kNo, kNo, { kHigh, from (0.4f) }, 2, 2, 8, false },
    ColourCase { "tonicPedalUnderIv",              1, 2, 3, 0.4f, kNo, kNo, { kHigh, kHigh, below (0.28f) }, 5, 0, 8, false },
    ColourCase { "noColourBelow015",               1, 2, 0, 0.14f, kNo, kNo, {}, 0, 0, 1, false }));

// At spice 0.2 a major degree spends a draw on open fifth or triad, while a minor one spends none.
// Higher up, one draw picks the colour and a second one, under 0.28, moves the bass to the third:
// root 5 gets bass 9, and root 0 gets 4 in lydian but 3 in natural minor. The final chord takes no
// inversion draw, so its row lists a single band.
INSTANTIATE_TEST_SUITE_P (Bright, DegreeColouring, ::testing::Values (
    ColourCase { "openFifthAtLowSpice",            2, 1, 0, 0.2f, kNo, kNo, { below (0.22f) }, 0, 0, 6, false },
    ColourCase { "triadAtLowSpice",                2, 1, 0, 0.2f, kNo, kNo, { from (0.22f) }, 0, 0, 0, false },
    ColourCase { "minorAtLowSpiceTakesNoDraw",     2, 1, 1, 0.2f, kNo, kNo, {}, 2, 2, 1, false },
    ColourCase { "minorM9",                        2, 1, 1, 0.6f, kNo, kNo, { below (0.45f) }, 2, 2, 15, false },
    ColourCase { "dreamyMaj7Sharp11",              4, 5, 0, 0.6f, kNo, kNo, { below (0.38f), from (0.28f) }, 0, 0, 19, false },
    ColourCase { "firstInversion",                 4, 5, 0, 0.6f, kNo, kNo, { below (0.38f), below (0.28f) }, 0, 4, 19, false },
    ColourCase { "maj9",                           2, 1, 0, 0.6f, kNo, kNo, { within (0.48f, 0.78f), from (0.28f) }, 0, 0, 14, false },
    ColourCase { "add9",                           2, 1, 0, 0.6f, kNo, kNo, { below (0.48f), from (0.28f) }, 0, 0, 12, false },
    ColourCase { "sus2WhenNothingElseMatches",     2, 1, 4, 0.4f, kNo, kNo, { from (0.78f) }, 7, 7, 4, false },
    ColourCase { "finalChordIsNoSus2",             2, 1, 4, 0.4f, kNo, kYes, { from (0.78f) }, 7, 7, 0, false },
    ColourCase { "maj7InFirstInversion",           2, 1, 3, 0.4f, kNo, kNo, { within (0.48f, 0.78f), below (0.28f) }, 5, 9, 7, false },
    ColourCase { "minorInversionOnItsThird",       2, 2, 0, 0.4f, kNo, kNo, { below (0.28f) }, 0, 3, 8, false },
    ColourCase { "noInversionOnTheFinalChord",     2, 1, 0, 0.6f, kNo, kYes, { within (0.48f, 0.78f) }, 0, 0, 14, false }));

// In many rows spice and scale decide alone, hence the empty lists. In mood 7 at spice 0.5, degree
// 2 has 2 as its seventh, 11 semitones over 3, and expects quality 14; degree 3 has 3, only 10
// over 5, and expects 12. Degree 4 of natural minor has 8 just a semitone over its root 7, and its
// row stays without a ninth. Here the final chord skips the suspension draw altogether, whereas
// the Dark rows still take it.
INSTANTIATE_TEST_SUITE_P (Ambient, DegreeColouring, ::testing::Values (
    ColourCase { "houseM11",                       7, 3, 0, 0.6f, kNo, kNo, { below (0.4f) }, 0, 0, 17, false },
    ColourCase { "houseM9OnMissedM11",             7, 3, 0, 0.6f, kNo, kNo, { from (0.4f) }, 0, 0, 15, false },
    ColourCase { "houseM9WithoutDrawAt05",         7, 3, 0, 0.5f, kNo, kNo, {}, 0, 0, 15, false },
    ColourCase { "houseM7At03",                    7, 3, 0, 0.3f, kNo, kNo, {}, 0, 0, 8, false },
    ColourCase { "houseMaj9",                      7, 3, 2, 0.5f, kNo, kNo, {}, 3, 3, 14, false },
    ColourCase { "houseMaj7",                      7, 3, 2, 0.4f, kNo, kNo, {}, 3, 3, 7, false },
    ColourCase { "houseAdd9",                      7, 3, 3, 0.5f, kNo, kNo, {}, 5, 5, 12, false },
    ColourCase { "houseTriad",                     7, 3, 3, 0.4f, kNo, kNo, {}, 5, 5, 0, false },
    ColourCase { "ambientM7Below025",              5, 2, 0, 0.2f, kNo, kNo, {}, 0, 0, 8, false },
    ColourCase { "ambientMinorAdd9",               5, 2, 0, 0.4f, kNo, kNo, {}, 0, 0, 13, false },
    ColourCase { "ambientM9Above055",              5, 2, 0, 0.6f, kNo, kNo, { below (0.5f) }, 0, 0, 15, false },
    ColourCase { "ambientMinorAdd9Above055",       5, 2, 0, 0.6f, kNo, kNo, { from (0.5f) }, 0, 0, 13, false },
    ColourCase { "ambientSus2",                    5, 2, 2, 0.4f, kNo, kNo, { below (0.4f) }, 3, 3, 4, false },
    ColourCase { "ambientAdd9",                    5, 2, 2, 0.4f, kNo, kNo, { from (0.4f), below (0.55f) }, 3, 3, 12, false },
    ColourCase { "ambientMaj7",                    5, 2, 2, 0.4f, kNo, kNo, { from (0.4f), from (0.55f) }, 3, 3, 7, false },
    ColourCase { "ambientFinalTakesNoSus2Draw",    5, 2, 2, 0.4f, kNo, kYes, { below (0.55f) }, 3, 3, 12, false },
    ColourCase { "ambientM7WithoutNinth",          5, 2, 4, 0.5f, kNo, kNo, {}, 7, 7, 8, false },
    ColourCase { "noColourBelow018",               5, 2, 0, 0.17f, kNo, kNo, {}, 0, 0, 1, false }));

// The seventh found in the scale separates the dominants from the major sevenths: lydian has 6
// over 7, 11 semitones, and expects quality 14, while dorian has 3 over 5, 10 semitones, and
// expects 9 or 16. At spice 0.9 a second draw under 0.14 turns a minor degree into a borrowed
// dominant on the same root, and mood 8 spends a third draw on which one. With approach set,
// gospelHalfCadence7sus4 expects 18 after a draw that would otherwise give 16.
INSTANTIATE_TEST_SUITE_P (Soulful, DegreeColouring, ::testing::Values (
    ColourCase { "minorM9",                        6, 1, 1, 0.4f, kNo, kNo, {}, 2, 2, 15, false },
    ColourCase { "minorM11",                       6, 1, 1, 0.6f, kNo, kNo, { below (0.42f) }, 2, 2, 17, false },
    ColourCase { "maj9",                           6, 1, 0, 0.4f, kNo, kNo, {}, 0, 0, 14, false },
    ColourCase { "maj7At02",                       6, 1, 0, 0.2f, kNo, kNo, {}, 0, 0, 7, false },
    ColourCase { "maj7Sharp11",                    6, 1, 3, 0.7f, kNo, kNo, { below (0.38f) }, 5, 5, 19, false },
    ColourCase { "dominant7sus4",                  6, 1, 4, 0.4f, kNo, kNo, { below (0.48f) }, 7, 7, 18, false },
    ColourCase { "dominant9",                      6, 1, 4, 0.4f, kNo, kNo, { from (0.48f) }, 7, 7, 16, false },
    ColourCase { "lydianDominantDegreeIsMaj9",     3, 5, 4, 0.4f, kNo, kNo, {}, 7, 7, 14, false },
    ColourCase { "dorianIvIs7",                    3, 3, 3, 0.3f, kNo, kNo, {}, 5, 5, 9, false },
    ColourCase { "dorianIvIs9",                    3, 3, 3, 0.5f, kNo, kNo, {}, 5, 5, 16, false },
    ColourCase { "secondaryDominant",              6, 1, 1, 0.9f, kNo, kNo, { from (0.42f), below (0.14f) }, 2, 2, 16, true },
    ColourCase { "secondaryDominantMissed",        6, 1, 1, 0.9f, kNo, kNo, { from (0.42f), from (0.14f) }, 2, 2, 15, false },
    ColourCase { "gospelSecondary7sus4",           8, 1, 5, 0.9f, kNo, kNo, { from (0.42f), below (0.14f), below (0.4f) }, 9, 9, 18, true },
    ColourCase { "gospelSecondary9",               8, 1, 5, 0.9f, kNo, kNo, { from (0.42f), below (0.14f), from (0.4f) }, 9, 9, 16, true },
    ColourCase { "gospelHalfCadence7sus4",         8, 1, 4, 0.4f, kYes, kNo, { from (0.48f) }, 7, 7, 18, false },
    ColourCase { "triadBelow016",                  6, 1, 0, 0.15f, kNo, kNo, {}, 0, 0, 0, false }));

// Works out the expected triad from the scale's pitch classes alone, so no table is needed. It
// runs 12 moods, 5 scales, 3 keys, 10 degrees, 3 spices and both flag settings, 10800 chords in
// all. The degrees run past both ends of the scale to cover folding.
TEST (DegreeColouring, BelowSpice01EveryDegreeIsItsTriadWithoutDraws)
{
    for (int mood = 0; mood < 12; ++mood)
        for (int scale = 1; scale <= 5; ++scale)
            for (int key : { 0, 7, 10 })
                for (int degree = -1; degree < 9; ++degree)
                    for (float spice : { 0.0f, 0.05f, 0.0999f })
                        for (bool flags : { false, true })
                        {
                            const auto s = static_cast<ScaleType> (scale);
                            const auto m = static_cast<MoodType> (mood);
                            const auto pcs = HarmonyEngine::getScalePitchClasses (static_cast<KeyRoot> (key), s, m);
                            // The seed is of no importance, because the test requires that no word
                            // is drawn.
                            Rng rng { 7u };
                            const auto c = HarmonyEngine::buildChordForDegree (degree, pcs, s, m, spice, flags, flags, rng);

                            // The folded degree must not be negative: the lambda below turns its
                            // index into an unsigned one after the remainder.
                            const int d = foldDegree (degree);
                            // Wraps past the seventh note: for degree 6 the fifth is index 10,
                            // which reads entry 3.
                            const auto at = [&] (int i) { return pcs[static_cast<std::size_t> (i % 7)]; };
                            // Adding 12 keeps the difference positive when the chord crosses the
                            // octave. Degree 5 in C major is 9 0 4, so its third is (0 - 9 + 12) %
                            // 12 = 3, a minor one.
                            const int third = (at (d + 2) - at (d) + 12) % 12;
                            const int fifth = (at (d + 4) - at (d) + 12) % 12;
                            // The checks do not stop the loops, so each failure needs to say which
                            // combination it came from.
                            SCOPED_TRACE (testing::Message() << "mood " << mood << " scale " << scale << " key " << key
                                                             << " degree " << degree << " spice " << spice);
                            EXPECT_EQ (c.scaleDegree, d);
                            EXPECT_FALSE (c.borrowed);
                            EXPECT_EQ (rng.wordsDrawn(), 0u);
                            EXPECT_EQ (c.bassPc, at (d));
                            // Six semitones is a diminished fifth, and even a plain triad is then
                            // re-rooted on its third.
                            if (fifth == 6)
                            {
                                // With the third as root, this interval decides between major and
                                // minor. For 11 2 5 it is 5 - 2 = 3, so a minor triad on 2 is
                                // expected over bass 11.
                                const int upperThird = (at (d + 4) - at (d + 2) + 12) % 12;
                                EXPECT_EQ (c.rootPc, at (d + 2));
                                EXPECT_EQ (c.quality, upperThird == 3 ? ChordQuality::minor : ChordQuality::major);
                            }
                            else
                            {
                                EXPECT_EQ (c.rootPc, at (d));
                                EXPECT_EQ (c.quality, third == 3 ? ChordQuality::minor : ChordQuality::major);
                            }
                        }
}
