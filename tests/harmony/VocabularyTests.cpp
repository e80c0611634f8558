// Chord symbols, quality names and interval sets, scales by key, scale and mood, the flats rule
// and the measure of a degree's diatonic chord.
#include "harmony/HarmonyEngine.h"

#include <gtest/gtest.h>

#include <climits>

using namespace Qord;

namespace
{
// Root and bass go in as given, without folding, so a case can hand over -1, 14 or INT_MIN and
// leave the folding to the code under test.
ChordSpec chord (int root, ChordQuality quality, int bass)
{
    ChordSpec c;
    c.rootPc = root;
    c.quality = quality;
    c.bassPc = bass;
    return c;
}

// These casts let the case tables hold plain ints, including values that no enumerator has, such
// as quality 25 or scale -1.
ChordQuality quality (int q) { return static_cast<ChordQuality> (q); }
KeyRoot key (int k) { return static_cast<KeyRoot> (k); }
ScaleType scale (int s) { return static_cast<ScaleType> (s); }
MoodType mood (int m) { return static_cast<MoodType> (m); }
} // namespace

// The bass is a pitch class of its own, not an interval above the root. A case without a slash
// therefore repeats the root or gives a value that folds to it.
struct NameCase { int root; int quality; int bass; bool flats; const char* expected; };

// googletest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// NameCase. Without it a failing case would be printed as raw bytes.
void PrintTo (const NameCase& c, std::ostream* os) { *os << c.expected; }

class ChordNames : public ::testing::TestWithParam<NameCase> {};

TEST_P (ChordNames, PrintRootSuffixAndSlashBassFromTheChosenTable)
{
    const auto& c = GetParam();
    EXPECT_EQ (chord (c.root, quality (c.quality), c.bass).getDisplayName (c.flats), c.expected);
}

// In the Db7 case the bass -11 folds to 1, the root, so no slash appears. In the last case INT_MIN
// folds to 4 (E) and INT_MAX to 7 (G), where a plain % would leave INT_MIN at -8.
INSTANTIATE_TEST_SUITE_P (Vocabulary, ChordNames, ::testing::Values (
    NameCase { 2, 14, 2, false, "Dmaj9" },
    NameCase { 4, 8, 7, false, "Em7/G" },
    NameCase { 7, 0, 7, false, "G" },            // quality 0 is the bare name
    NameCase { -1, 0, -1, false, "B" },          // negative pitch classes fold back
    NameCase { 2, 1, 14, true, "Dm" },           // bass equal to the root mod 12: no slash
    NameCase { 1, 9, -11, true, "Db7" },
    NameCase { 1, 9, 5, false, "C#7/F" },
    NameCase { 10, 13, 2, true, "Bbm(add9)/D" },
    NameCase { 6, 19, 6, false, "F#maj7#11" },
    NameCase { 6, 19, 6, true, "Gbmaj7#11" },
    NameCase { 0, 25, 0, false, "C" },           // out-of-range quality: no suffix
    NameCase { 0, -3, 4, false, "C/E" },
    NameCase { INT_MIN, 10, INT_MAX, true, "Em7b5/G" }));

TEST (ChordQualities, EveryQualityHasItsNameSuffixAndIntervals)
{
    // A row's position is the numeric value of its quality, so the rows must stay in the order of
    // the enum.
    struct Row { const char* name; const char* suffix; std::vector<int> intervals; };
    const std::vector<Row> rows {
        { "Major", "", { 0, 4, 7 } },                          { "Minor (m)", "m", { 0, 3, 7 } },
        { "Diminished (dim)", "dim", { 0, 3, 6 } },            { "Augmented (aug)", "aug", { 0, 4, 8 } },
        { "Suspended 2nd (sus2)", "sus2", { 0, 2, 7 } },       { "Suspended 4th (sus4)", "sus4", { 0, 5, 7 } },
        { "Open 5th (5)", "5", { 0, 7, 12 } },                 { "Major 7th (maj7)", "maj7", { 0, 4, 7, 11 } },
        { "Minor 7th (m7)", "m7", { 0, 3, 7, 10 } },           { "Dominant 7th (7)", "7", { 0, 4, 7, 10 } },
        { "Half-Diminished (m7b5)", "m7b5", { 0, 3, 6, 10 } }, { "Diminished 7th (dim7)", "dim7", { 0, 3, 6, 9 } },
        { "Major add9", "add9", { 0, 4, 7, 14 } },             { "Minor add9", "m(add9)", { 0, 3, 7, 14 } },
        { "Major 9th (maj9)", "maj9", { 0, 4, 7, 11, 14 } },   { "Minor 9th (m9)", "m9", { 0, 3, 7, 10, 14 } },
        { "Dominant 9th (9)", "9", { 0, 4, 7, 10, 14 } },      { "Minor 11th (m11)", "m11", { 0, 3, 7, 10, 14, 17 } },
        { "Dominant 7sus4", "7sus4", { 0, 5, 7, 10 } },        { "Lydian maj7#11", "maj7#11", { 0, 4, 7, 11, 18 } },
    };
    // An assertion and not an expectation: the loop indexes rows up to 19 and would read past the
    // end of a shorter table.
    ASSERT_EQ (rows.size(), 20u);
    for (int q = 0; q < 20; ++q)
    {
        const auto& row = rows[static_cast<std::size_t> (q)];
        SCOPED_TRACE (q);
        EXPECT_STREQ (HarmonyEngine::getQualityDisplayName (quality (q)), row.name);
        // With root and bass both 9 the name is "A" plus the suffix and nothing else, so the row's
        // suffix is tested on its own.
        EXPECT_EQ (chord (9, quality (q), 9).getDisplayName (false), std::string ("A") + row.suffix);
        // Intervals are semitones above the root and are not folded into one octave: a ninth is
        // 14, an eleventh 17, a sharp eleventh 18.
        EXPECT_EQ (chord (0, quality (q), 0).getIntervalStructure(), row.intervals);
    }
}

TEST (ChordQualities, OutOfRangeValuesBehaveAsMajor)
{
    // -1 and 20 lie directly beside the valid range 0..19, so an off-by-one in the range check
    // would show here.
    for (int q : { -1, 20, 25, INT_MIN, INT_MAX })
    {
        EXPECT_STREQ (HarmonyEngine::getQualityDisplayName (quality (q)), "Major");
        EXPECT_EQ (chord (0, quality (q), 0).getIntervalStructure(), (std::vector<int> { 0, 4, 7 }));
    }
}

// The expected notes run upwards from the key and wrap after 11, so D lydian is 2 4 6 8 9 11 and
// then 1. The degree tests below rely on this order, since a degree is a position in the list.
struct ScaleCase { int key; int scale; int mood; ScalePitchClasses expected; };

void PrintTo (const ScaleCase& c, std::ostream* os) { *os << "key " << c.key << " scale " << c.scale << " mood " << c.mood; }

class ScalePitches : public ::testing::TestWithParam<ScaleCase> {};

TEST_P (ScalePitches, FollowTheResolvedScaleFromTheKey)
{
    const auto& c = GetParam();
    EXPECT_EQ (HarmonyEngine::getScalePitchClasses (key (c.key), scale (c.scale), mood (c.mood)), c.expected);
}

// Scale 0 leaves the choice to the mood. The cases with scale 6 and -1 use mood 1, which would
// give natural minor under scale 0, so they show that an unknown scale becomes major and is not
// treated as auto. INT_MAX folds to 7, hence G major.
INSTANTIATE_TEST_SUITE_P (Vocabulary, ScalePitches, ::testing::Values (
    ScaleCase { 2, 0, 4, { 2, 4, 6, 8, 9, 11, 1 } },     // auto in a lydian mood
    ScaleCase { 0, 0, 0, { 0, 2, 4, 5, 7, 9, 11 } },
    ScaleCase { 0, 0, 11, { 0, 2, 4, 5, 7, 9, 11 } },
    ScaleCase { 9, 0, 1, { 9, 11, 0, 2, 4, 5, 7 } },     // moods 1, 5, 9: natural minor
    ScaleCase { 2, 0, 3, { 2, 4, 5, 7, 9, 11, 0 } },     // moods 3, 7: dorian
    ScaleCase { 4, 0, 10, { 4, 5, 7, 9, 11, 0, 2 } },    // mood 10: phrygian
    ScaleCase { 0, 2, 0, { 0, 2, 3, 5, 7, 8, 10 } },     // an explicit scale ignores the mood
    ScaleCase { 7, 5, 1, { 7, 9, 11, 1, 2, 4, 6 } },
    ScaleCase { 0, 6, 1, { 0, 2, 4, 5, 7, 9, 11 } },     // scales outside 0..5 are major
    ScaleCase { 0, -1, 1, { 0, 2, 4, 5, 7, 9, 11 } },
    ScaleCase { 0, 0, 12, { 0, 2, 4, 5, 7, 9, 11 } },    // unknown mood: major
    ScaleCase { -1, 1, 0, { 11, 1, 3, 4, 6, 8, 10 } },   // keys fold into 0..11
    ScaleCase { INT_MAX, 1, 0, { 7, 9, 11, 0, 2, 4, 6 } }));

TEST (FlatsRule, FlatKeysAlwaysAndCDGOnlyInMinorishScales)
{
    // Scale 6 is included on purpose: it lies outside 0..5 and has to follow the rule of the scale
    // it resolves to.
    for (int s = 0; s <= 6; ++s)
        for (int m = 0; m < 12; ++m)
            for (int k = 0; k < 12; ++k)
            {
                // The expectation takes the resolved scale from the engine itself, so this test
                // covers only the flats rule on top of it. Which scale a mood leads to is checked
                // by ScalePitches. For D under scale 0, mood 1 (natural minor) expects flats and
                // mood 4 (lydian) does not.
                const auto resolved = HarmonyEngine::resolveScale (scale (s), mood (m));
                const bool minorish = resolved == ScaleType::naturalMinor || resolved == ScaleType::dorian
                                   || resolved == ScaleType::phrygian;
                // These are Db, Eb, F, Ab and Bb. Key 6 is left out, so it is spelled F# whatever
                // the scale.
                const bool flatKey = k == 1 || k == 3 || k == 5 || k == 8 || k == 10;
                const bool expected = flatKey || (minorish && (k == 0 || k == 2 || k == 7));
                EXPECT_EQ (HarmonyEngine::shouldPreferFlats (key (k), scale (s), mood (m)), expected)
                    << "key " << k << " scale " << s << " mood " << m;
            }
}

TEST (FlatsRule, PartExamplesAndFoldedKeys)
{
    // Mood 1 turns scale 0 into natural minor, so the loop covers F# in auto minor as well as in
    // the explicit scales.
    for (int s = 0; s <= 5; ++s)
        EXPECT_FALSE (HarmonyEngine::shouldPreferFlats (key (6), scale (s), mood (1)));   // F# everywhere
    EXPECT_FALSE (HarmonyEngine::shouldPreferFlats (key (0), scale (1), mood (0)));
    EXPECT_TRUE (HarmonyEngine::shouldPreferFlats (key (0), scale (2), mood (0)));
    EXPECT_TRUE (HarmonyEngine::shouldPreferFlats (key (0), scale (0), mood (9)));      // auto minor
    EXPECT_TRUE (HarmonyEngine::shouldPreferFlats (key (13), scale (1), mood (0)));     // 13 is Db
    EXPECT_TRUE (HarmonyEngine::shouldPreferFlats (key (-2), scale (1), mood (0)));     // -2 is Bb
}

TEST (DegreeChords, MajorScaleDegreesMeasureAsTheDiatonicTriadsAndSevenths)
{
    // The scale is explicit, so the mood passed here has no influence on the notes.
    const auto c = HarmonyEngine::getScalePitchClasses (KeyRoot::C, ScaleType::major, MoodType::nostalgicLofi);
    // I maj7, ii m7, iii m7, IV maj7, V 7, vi m7, vii m7b5
    const bool minor[7] = { false, true, true, false, false, true, true };
    const bool dimFifth[7] = { false, false, false, false, false, false, true };
    const bool maj7[7] = { true, false, false, true, false, false, false };
    for (int d = 0; d < 7; ++d)
    {
        // The measure holds semitones from the degree's own root to the scale notes two, four and
        // six steps above it, wrapping round the seven notes.
        const auto m = measureDegree (c, d);
        EXPECT_EQ (m.hasMinorThird(), minor[d]) << d;
        EXPECT_EQ (m.hasDiminishedFifth(), dimFifth[d]) << d;
        EXPECT_EQ (m.hasMajorSeventh(), maj7[d]) << d;
    }
    // Degree 6 is B (11). Its third D (2), fifth F (5) and seventh A (9) all lie past the wrap, so
    // the distances are 2 - 11 + 12 = 3, then 6 and 10.
    const auto vii = measureDegree (c, 6);
    EXPECT_EQ (vii.third, 3);
    EXPECT_EQ (vii.fifth, 6);
    EXPECT_EQ (vii.seventh, 10);
}

TEST (DegreeChords, DegreesFoldIntoTheScaleAndMembershipIsByPitchClass)
{
    const auto d = HarmonyEngine::getScalePitchClasses (KeyRoot::D, ScaleType::dorian, MoodType::nostalgicLofi);
    // D dorian is 2 4 5 7 9 11 0, so position 6 is C, and E, G and B lie 4, 7 and 11 above it.
    // INT_MIN + 1 leaves -1 after division by 7, which folds to 6 like the others.
    for (int deg : { -1, 6, 13, INT_MIN + 1 })   // all fold to 6 (C major triad in D dorian)
    {
        const auto m = measureDegree (d, deg);
        EXPECT_EQ (m.third, 4) << deg;
        EXPECT_EQ (m.fifth, 7) << deg;
        EXPECT_EQ (m.seventh, 11) << deg;
    }
    EXPECT_TRUE (isInScale (11, d));
    EXPECT_FALSE (isInScale (10, d));
    // 14 would fold to 2, the key itself, yet it is expected to be outside: isInScale takes a
    // pitch class that is already in 0..11 and does not fold it.
    EXPECT_FALSE (isInScale (14, d));
}
