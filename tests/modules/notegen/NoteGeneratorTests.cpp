// The note generators' shared pieces: the quantiser's tables, the pending note-offs across block
// boundaries and the clock's alignment to the transport's beat.
#include "modules/shared/NoteGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace pelun::sulvo
{
namespace
{
using namespace notegen;

// Stores the chord as a root plus semitone offsets above it, so the default root gives 48, 52, 55;
// the quantiser has to repeat those pitch classes in other octaves itself.
void setCMajorTriad (SharedMusicalContext& c, int root = 48)
{
    ChordState chord;
    chord.rootNote = root;
    chord.intervals = { 0, 4, 7 };
    c.setChord (chord);
}

// offset runs from -12 to 12 and picks a point along the candidate list: the index is (offset +
// 12) / 24 of the way to the last one. lo and hi are octaves, octave 2 starting at 36; shift moves
// the picked note by whole octaves afterwards. Mode 0 draws on the chord, 1 on the scale, other
// values on the chromatic notes.
struct QuantCase { const char* name; int offset, lo, hi, mode, shift, expected; };
// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo (const QuantCase& c, std::ostream* os) { *os << c.name; }

class Quantiser : public ::testing::TestWithParam<QuantCase> {};

TEST_P (Quantiser, PicksTheCandidateTheOffsetPoints)
{
    const auto c = GetParam();
    SharedMusicalContext context;
    setCMajorTriad (context);
    // The scale is held as seven separate pitch classes, and the scale rows of the table rest on
    // them.
    for (int i = 0; i < 7; ++i)   // C major
        context.scalePcs[(std::size_t) i].store (std::array { 0, 2, 4, 5, 7, 9, 11 }[(std::size_t) i]);
    EXPECT_EQ (quantizeSeqStepToRange (context, c.offset, c.lo, c.hi, c.mode, c.shift), c.expected);
}

// Chord candidates in octaves 2..4: 36 40 43 48 52 55 60 64 67. Scale: the 21 white keys 36..71.
INSTANTIATE_TEST_SUITE_P (Tables, Quantiser, ::testing::Values (
    QuantCase { "chord middle", 0, 2, 4, 0, 0, 52 },
    QuantCase { "chord lowest", -12, 2, 4, 0, 0, 36 },
    QuantCase { "chord highest", 12, 2, 4, 0, 0, 67 },
    QuantCase { "chord beyond the ends clamps", 40, 2, 4, 0, 0, 67 },
    QuantCase { "chord one step up", 3, 2, 4, 0, 0, 55 },        // 8 * 0.625 = 5
    QuantCase { "scale middle", 0, 2, 4, 1, 0, 53 },             // the 11th of 21 white keys
    QuantCase { "scale highest", 12, 2, 4, 1, 0, 71 },
    QuantCase { "chromatic middle", 0, 2, 4, 2, 0, 54 },         // 36..71: 35 * 0.5 = 17.5 -> 18
    QuantCase { "chromatic any other mode", -12, 2, 4, 7, 0, 36 },
    QuantCase { "octave shift up", 0, 2, 4, 0, 2, 76 },
    QuantCase { "shift clamps to 108", 12, 6, 7, 2, 2, 108 },
    QuantCase { "shift clamps to 21", -12, 1, 1, 2, -2, 21 },
    QuantCase { "lowest octave 0 reads as 1", -12, 0, 1, 2, 0, 24 },
    QuantCase { "highest below lowest reads as lowest", 12, 3, 1, 2, 0, 59 }),
    [] (const auto& info) { std::string s = info.param.name; std::replace (s.begin(), s.end(), ' ', '_'); return s; });

TEST (PendingNoteOffs, ANoteEndsOnTheSameSampleWhateverTheBlockSizes)
{
    // A note struck at 500 for 600 samples ends at 1100, however the samples are cut into blocks.
    for (const int block : { 512, 1100, 1101, 37, 1 })
    {
        // One object lives through the whole run while each block gets a fresh buffer, so a
        // note-off due later can only survive in here.
        PendingNoteOffs pending;
        std::vector<std::int64_t> offs;
        for (std::int64_t start = 0; start < 3000; start += block)
        {
            juce::MidiBuffer midi;
            // The half-open range puts sample 500 in exactly one block, so the note is struck once
            // at every block size.
            if (start <= 500 && 500 < start + block)
                pending.play (midi, 60, (int) (500 - start), 600, 100);
            // Called after play, since it writes the note-offs falling inside this block and
            // counts the rest down by its length. With blocks of 1100 the end lands on the next
            // block's first sample; with 1101 it is this block's last.
            pending.endBlock (midi, block);
            for (const auto m : midi)
                if (m.getMessage().isNoteOff())
                    offs.push_back (start + m.samplePosition);
        }
        // Comparing the whole list also catches a note-off that is missing or sent twice.
        EXPECT_EQ (offs, std::vector<std::int64_t> { 1100 }) << "blocks of " << block;
        EXPECT_EQ (pending.numPending(), 0);
    }
}

// The first note is due at 10 + 64 = 74. The second would end at 510, but the restrike at 200 ends
// it there and sets a new end at 300, so nothing may follow at 510.
TEST (PendingNoteOffs, AShortNoteLasts64SamplesAndARestrikeEndsTheOldNoteFirst)
{
    PendingNoteOffs pending;
    juce::MidiBuffer midi;
    pending.play (midi, 60, 10, 5, 100);        // too short: 64 samples
    pending.play (midi, 62, 10, 500, 100);
    pending.play (midi, 62, 200, 100, 100);     // struck again while sounding
    pending.endBlock (midi, 1024);
    std::vector<std::tuple<int, int, bool>> events;
    for (const auto m : midi)
        events.emplace_back (m.samplePosition, m.getMessage().getNoteNumber(), m.getMessage().isNoteOn());
    // The order at sample 200 matters: a note-off placed after the note-on of the same pitch would
    // silence the new note.
    const std::vector<std::tuple<int, int, bool>> expected {
        { 10, 60, true }, { 10, 62, true }, { 74, 60, false }, { 200, 62, false }, { 200, 62, true }, { 300, 62, false } };
    EXPECT_EQ (events, expected);
}

TEST (PendingNoteOffs, SweepEndsDueNotesWhereTheyFallAndTheRestAtTheStart)
{
    PendingNoteOffs pending;
    juce::MidiBuffer midi;
    pending.play (midi, 60, 0, 100, 100);
    pending.play (midi, 64, 0, 2000, 100);
    pending.endBlock (midi, 64);                 // 60 due at 36, 64 at 1936 of the next block
    juce::MidiBuffer next;
    // Within these 64 samples the note due at 36 keeps its own end, while the one due at 1936 lies
    // beyond them and is cut at sample 0. Nothing is left to hang.
    pending.sweep (next, 64);
    std::vector<std::pair<int, int>> offs;
    for (const auto m : next)
        offs.emplace_back (m.samplePosition, m.getMessage().getNoteNumber());
    EXPECT_EQ (offs, (std::vector<std::pair<int, int>> { { 0, 64 }, { 36, 60 } }));
    EXPECT_EQ (pending.numPending(), 0);
}

// To keep its place in loops of every length from 1 to 16, the counter may only drop by a multiple
// of 720720, their least common multiple. At length 7, for instance, 2^30 leaves 1, and so must
// the wrapped step.
TEST (StepClock, ALongRunWrapsTheCounterKeepingStepAndSwing)
{
    StepClock clock;
    clock.step = (1 << 30) - 1;
    const auto before = clock.step;
    clock.advance();
    for (int length = 1; length <= 16; ++length)
        EXPECT_EQ (clock.step % length, (before + 1) % length) << length;
    EXPECT_EQ (clock.step & 1, (before + 1) & 1);
    // Without this, a counter that merely went on counting up would pass.
    EXPECT_LT (clock.step, before);
}

// index is the loop step under the beat. Landing on a step's start, the clock holds that same step
// and kPlayAtOnce; landing inside it, the clock already holds the following step, and samples is
// one less than the samples elapsed.
struct AlignCase { double beat, swing; int steps; int index, step; double samples; };

class ClockAlignment : public ::testing::TestWithParam<AlignCase> {};

TEST_P (ClockAlignment, StartsOnTheStepUnderTheBeat)
{
    // Quarter-beat steps of 6000 samples (120 BPM at 48 kHz).
    const auto c = GetParam();
    const auto start = alignToBeat (c.beat, 0.25, 6000.0, c.swing, c.steps);
    EXPECT_EQ (start.index, c.index);
    EXPECT_EQ (start.clock.step, c.step);
    EXPECT_NEAR (start.clock.samples, c.samples, 1.0e-6);
}

// Swing lengthens even steps and shortens odd ones by the same share, so a pair still lasts half a
// beat: at 0.2 they take 0.3 and 0.2 beats. The second row is about one sample late and still
// counts as on the step.
INSTANTIATE_TEST_SUITE_P (Beats, ClockAlignment, ::testing::Values (
    AlignCase { 0.0, 0.0, 16, 0, 0, kPlayAtOnce },
    AlignCase { 0.00005, 0.2, 16, 0, 0, kPlayAtOnce },
    AlignCase { 1.1, 0.0, 16, 4, 5, 2399.0 },         // 0.1 beat into step 4: 2400 samples
    AlignCase { 1.35, 0.0, 16, 5, 6, 2399.0 },        // 0.1 beat into step 5
    AlignCase { 1.1, 0.2, 16, 4, 5, 2399.0 },         // step 4 is 0.3 beats long: 0.1/0.3 of 7200
    AlignCase { 1.4, 0.2, 16, 5, 6, 2399.0 },         // step 5 starts at beat 1.3, lasts 0.2: half of 4800
    AlignCase { 4.0, 0.0, 6, 4, 4, kPlayAtOnce },     // step 16 of a 6-step loop, on its first sample
    AlignCase { 4.1, 0.0, 6, 4, 5, 2399.0 }));

} // namespace
} // namespace pelun::sulvo
