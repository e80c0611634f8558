// Voicing of chord slots: upper pitch classes, the position search, the bass rule and locked slots.
#include "harmony/VoiceLeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

using namespace Qord;

namespace
{
ChordSpec leadChord (int root, ChordQuality quality, int bass = -1)
{
    ChordSpec c;
    c.rootPc = root;
    c.bassPc = bass < 0 ? root : bass;
    c.quality = quality;
    return c;
}

ChordEvent slotOf (const ChordSpec& c, double start = 0.0)
{
    ChordEvent e;
    e.chord = c;
    e.startBeat = start;
    return e;
}

std::vector<int> upperOf (const ChordEvent& e)
{
    std::vector<int> notes;
    for (std::size_t j = 1; j < e.voicing.size(); ++j)
        notes.push_back (e.voicing[j].midiNote);
    return notes;
}

constexpr float kDefaultSpread = 0.62f;
} // namespace

struct SequenceCase
{
    const char* name;
    std::vector<ChordSpec> chords;
    float spread;
    std::vector<int> lastUpper;
    int lastBass;
};

class VoicedSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P (VoicedSequence, LastSlotGetsTheCheapestPositionAndItsBass)
{
    const auto& c = GetParam();
    std::vector<ChordEvent> events;
    for (const auto& chordSpec : c.chords)
        events.push_back (slotOf (chordSpec));
    VoiceLeader::voiceSequence (events, c.spread);

    const auto& last = events.back();
    ASSERT_EQ (last.voicing.size(), c.lastUpper.size() + 1);
    EXPECT_EQ (upperOf (last), c.lastUpper);
    EXPECT_EQ (last.voicing[0].midiNote, c.lastBass);
    // Bass first and flagged, then the upper voices; fresh velocities and no offsets.
    for (std::size_t j = 0; j < last.voicing.size(); ++j)
    {
        EXPECT_EQ (last.voicing[j].isBass, j == 0);
        EXPECT_EQ (last.voicing[j].velocity, j == 0 ? 92 : 80);
        EXPECT_EQ (last.voicing[j].offsetBeats, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P (VoiceLeading, VoicedSequence, ::testing::Values (
    SequenceCase { "cMajorClose", { leadChord (0, ChordQuality::major) }, 0.0f, { 55, 60, 64 }, 48 },
    SequenceCase { "cMajorDefaultSpread", { leadChord (0, ChordQuality::major) }, kDefaultSpread, { 55, 64, 72 }, 36 },
    SequenceCase { "cMajorWide", { leadChord (0, ChordQuality::major) }, 1.0f, { 55, 60, 76 }, 36 },
    // Two common or near tones stay low after the C major above.
    SequenceCase { "gMajorAfterC", { leadChord (0, ChordQuality::major), leadChord (7, ChordQuality::major) },
                   kDefaultSpread, { 55, 62, 71 }, 43 },
    // Spread outside 0..1 acts as its nearest end.
    SequenceCase { "spreadBelowRange", { leadChord (0, ChordQuality::major) }, -3.0f, { 55, 60, 64 }, 48 },
    SequenceCase { "spreadAboveRange", { leadChord (0, ChordQuality::major) }, 7.0f, { 55, 60, 76 }, 36 }),
    [] (const auto& info) { return std::string (info.param.name); });

struct BassCase { int pc, lowestUpper; float spread; int expected; };

class BassNote : public ::testing::TestWithParam<BassCase> {};

TEST_P (BassNote, NearestToTheTargetBelowTheCeiling)
{
    const auto& c = GetParam();
    EXPECT_EQ (VoiceLeader::computeBassNote (c.pc, c.lowestUpper, c.spread), c.expected);
}

INSTANTIATE_TEST_SUITE_P (VoiceLeading, BassNote, ::testing::Values (
    BassCase { 0, 60, kDefaultSpread, 48 }, BassCase { 5, 60, kDefaultSpread, 41 },
    BassCase { 11, 60, kDefaultSpread, 47 }, BassCase { 9, 52, kDefaultSpread, 33 },
    BassCase { 0, 52, kDefaultSpread, 36 },
    // The target sinks a semitone per third of spread: 48, 47, 46, 45 under a lowest note of 60;
    // at 47, 41 and 53 are equally near and the earlier candidate wins.
    BassCase { 5, 60, 0.0f, 53 }, BassCase { 5, 60, 0.34f, 41 }, BassCase { 5, 60, 1.0f, 41 },
    BassCase { 0, 55, 0.0f, 48 }, BassCase { 0, 55, 1.0f, 36 },
    // Pitch classes fold; with nothing under the ceiling the note of the class in 28..39 is taken.
    BassCase { -12, 60, kDefaultSpread, 48 }, BassCase { 17, 60, kDefaultSpread, 41 },
    BassCase { 5, 30, kDefaultSpread, 29 }, BassCase { 2, 30, kDefaultSpread, 38 },
    BassCase { 0, INT_MIN, kDefaultSpread, 36 }, BassCase { 0, INT_MAX, kDefaultSpread, 48 }));

struct PitchClassCase { const char* name; ChordSpec chord; std::vector<int> expected; };

class UpperPitchClasses : public ::testing::TestWithParam<PitchClassCase> {};

TEST_P (UpperPitchClasses, FollowTheIntervalStructure)
{
    EXPECT_EQ (VoiceLeader::extractUpperPitchClasses (GetParam().chord), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (VoiceLeading, UpperPitchClasses, ::testing::Values (
    PitchClassCase { "triad", leadChord (0, ChordQuality::major), { 0, 4, 7 } },
    PitchClassCase { "foldedRoot", leadChord (9, ChordQuality::major), { 9, 1, 4 } },
    PitchClassCase { "negativeRoot", leadChord (-3, ChordQuality::minor), { 9, 0, 4 } },
    PitchClassCase { "seventh", leadChord (2, ChordQuality::min7), { 2, 5, 9, 0 } },
    PitchClassCase { "addNine", leadChord (0, ChordQuality::add9), { 0, 4, 7, 2 } },
    // Root, fifth and the octave repeat: the root comes back to make three voices.
    PitchClassCase { "powerChord", leadChord (4, ChordQuality::power5), { 4, 11, 4 } },
    // Five or more intervals: the root goes, the first four others stay.
    PitchClassCase { "majorNinth", leadChord (0, ChordQuality::maj9), { 4, 7, 11, 2 } },
    PitchClassCase { "minorEleventh", leadChord (0, ChordQuality::min11), { 3, 7, 10, 2 } },
    PitchClassCase { "lydianSharpEleven", leadChord (5, ChordQuality::maj7Sharp11), { 9, 0, 4, 11 } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (VoiceLeading, PositionsStayInRangeWithoutDoublingsForEveryChord)
{
    for (int q = 0; q < 20; ++q)
        for (int root = 0; root < 12; ++root)
            for (float spread : { 0.0f, 0.3f, kDefaultSpread, 1.0f })
            {
                const auto chordSpec = leadChord (root, static_cast<ChordQuality> (q));
                const auto pcs = VoiceLeader::extractUpperPitchClasses (chordSpec);
                const auto upper = VoiceLeader::chooseBestUpperVoicing (pcs, root, std::nullopt, std::nullopt, spread);
                ASSERT_EQ (upper.size(), pcs.size()) << "quality " << q << " root " << root;
                EXPECT_GE (upper.front(), 52);
                EXPECT_LE (upper.back(), 83);
                for (std::size_t j = 1; j < upper.size(); ++j)
                    EXPECT_LT (upper[j - 1], upper[j]);
                // Every pitch class sounds, as often as the list holds it.
                auto want = pcs;
                std::vector<int> got;
                for (int note : upper)
                    got.push_back (note % 12);
                std::sort (want.begin(), want.end());
                std::sort (got.begin(), got.end());
                EXPECT_EQ (got, want) << "quality " << q << " root " << root;
            }
}

TEST (VoiceLeading, EmptyPitchClassesGiveAnEmptyPosition)
{
    EXPECT_TRUE (VoiceLeader::chooseBestUpperVoicing ({}, 0, std::nullopt, std::nullopt, kDefaultSpread).empty());
}

TEST (VoiceLeading, OutOfRangeCandidatesFallBackToTheFirstCloseOne)
{
    // The same class six times climbs an octave per note, so no position fits under 83.
    const std::vector<int> pcs (6, 5);
    const auto upper = VoiceLeader::chooseBestUpperVoicing (pcs, 5, std::nullopt, std::nullopt, kDefaultSpread);
    EXPECT_EQ (upper, (std::vector<int> { 53, 65, 77, 89, 101, 113 }));
}

TEST (VoiceLeading, EmptyNeighboursCountAsNone)
{
    const std::vector<int> pcs { 0, 4, 7 };
    const auto alone = VoiceLeader::chooseBestUpperVoicing (pcs, 0, std::nullopt, std::nullopt, kDefaultSpread);
    EXPECT_EQ (VoiceLeader::chooseBestUpperVoicing (pcs, 0, std::vector<int> {}, std::vector<int> {}, kDefaultSpread), alone);
}

// A C major before or after C major high up (67 72 76): a following locked neighbour pulls with
// weight 0.75 and measures from its own notes, a previous one with full weight from the candidate's.
TEST (VoiceLeading, NeighboursPullTheSearchTheirOwnWay)
{
    const std::vector<int> pcs { 0, 4, 7 }, high { 67, 72, 76 };
    EXPECT_EQ (VoiceLeader::chooseBestUpperVoicing (pcs, 0, std::nullopt, high, kDefaultSpread),
               (std::vector<int> { 60, 67, 76 }));
    EXPECT_EQ (VoiceLeader::chooseBestUpperVoicing (pcs, 0, high, std::nullopt, kDefaultSpread),
               (std::vector<int> { 67, 72, 76 }));
}

class LockedSlots : public ::testing::Test
{
protected:
    // C major free, G major locked at 67 71 74 over a bass of 31, C major free again.
    void SetUp() override
    {
        events = { slotOf (leadChord (0, ChordQuality::major), 0.0), slotOf (leadChord (7, ChordQuality::major), 4.0),
                   slotOf (leadChord (0, ChordQuality::major), 8.0) };
        events[1].locked = true;
        events[1].voicing = { { 31, 101, 0.0, true }, { 67, 55, 0.01, false }, { 71, 66, 0.02, false },
                              { 74, 77, 0.03, false } };
    }

    std::vector<ChordEvent> events;
};

TEST_F (LockedSlots, KeepTheirVoicingAndServeAsNeighbours)
{
    const auto lockedBefore = events[1].voicing;
    VoiceLeader::voiceSequence (events, kDefaultSpread);

    const auto& kept = events[1].voicing;
    ASSERT_EQ (kept.size(), lockedBefore.size());
    for (std::size_t j = 0; j < kept.size(); ++j)
    {
        EXPECT_EQ (kept[j].midiNote, lockedBefore[j].midiNote);
        EXPECT_EQ (kept[j].velocity, lockedBefore[j].velocity);
        EXPECT_EQ (kept[j].offsetBeats, lockedBefore[j].offsetBeats);
        EXPECT_EQ (kept[j].isBass, lockedBefore[j].isBass);
    }

    const std::vector<int> lockedUpper { 67, 71, 74 }, pcs { 0, 4, 7 };
    const auto before = VoiceLeader::chooseBestUpperVoicing (pcs, 0, std::nullopt, lockedUpper, kDefaultSpread);
    const auto after = VoiceLeader::chooseBestUpperVoicing (pcs, 0, lockedUpper, std::nullopt, kDefaultSpread);
    EXPECT_EQ (upperOf (events[0]), before);
    EXPECT_EQ (upperOf (events[2]), after);
    // The pull is real: alone, this C major sits at 55 64 72.
    EXPECT_NE (before, (std::vector<int> { 55, 64, 72 }));
}

TEST_F (LockedSlots, WithoutAVoicingAreVoicedLikeAnyOther)
{
    events[1].voicing.clear();
    auto unlocked = events;
    unlocked[1].locked = false;
    VoiceLeader::voiceSequence (events, kDefaultSpread);
    VoiceLeader::voiceSequence (unlocked, kDefaultSpread);
    for (std::size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ (upperOf (events[i]), upperOf (unlocked[i])) << "slot " << i;
    EXPECT_TRUE (events[1].locked);
    EXPECT_EQ (events[1].voicing.front().midiNote,
               VoiceLeader::computeBassNote (7, upperOf (events[1]).front(), kDefaultSpread));
}

TEST_F (LockedSlots, OnlyUnflaggedNotesAfterTheFirstAreNeighbours)
{
    // A stray second bass flag inside the locked voicing is not an upper note.
    events[1].voicing[2].isBass = true;
    VoiceLeader::voiceSequence (events, kDefaultSpread);
    const std::vector<int> pcs { 0, 4, 7 }, upper { 67, 74 };
    EXPECT_EQ (upperOf (events[2]), VoiceLeader::chooseBestUpperVoicing (pcs, 0, upper, std::nullopt, kDefaultSpread));
}

TEST (VoiceLeading, RevoicingIsStable)
{
    std::vector<ChordEvent> events;
    const int roots[] = { 2, 7, 11, 4, 9, 2, 5, 0 };
    const ChordQuality qualities[] = { ChordQuality::min7, ChordQuality::dom9, ChordQuality::halfDim7,
                                       ChordQuality::sus4, ChordQuality::minAdd9, ChordQuality::maj7Sharp11,
                                       ChordQuality::power5, ChordQuality::augmented };
    for (int i = 0; i < 8; ++i)
        events.push_back (slotOf (leadChord (roots[i], qualities[i], i == 3 ? 1 : -1), 4.0 * i));
    auto again = events;
    VoiceLeader::voiceSequence (events, 0.4f);
    VoiceLeader::voiceSequence (again, 0.4f);
    VoiceLeader::voiceSequence (again, 0.4f);   // voicing what is already voiced starts from the chords
    for (std::size_t i = 0; i < events.size(); ++i)
    {
        EXPECT_EQ (upperOf (events[i]), upperOf (again[i]));
        EXPECT_EQ (events[i].voicing.front().midiNote, again[i].voicing.front().midiNote);
        // The bass sits at least a fifth under the upper voices, or in its fallback register.
        const int bass = events[i].voicing.front().midiNote;
        EXPECT_TRUE (bass <= upperOf (events[i]).front() - 7 || (bass >= 28 && bass <= 39));
    }
}
