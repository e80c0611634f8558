// The performance render: seeding and draws, the bass styles, swing, energy arcs, emission, scale
// steps, the order of the result and the display names.
#include "PerformanceTestSupport.h"
#include "harmony/PerformanceRender.h"

#include <climits>
#include <cmath>
#include <limits>
#include <set>
#include <string>

using namespace Qord;
using namespace harmonytest;

namespace
{
// Slots one after another from beat 0, with the given lengths and bass notes.
std::vector<ChordEvent> slotsInRow (const std::vector<double>& lengths, const std::vector<int>& basses)
{
    // Basses are taken in turn and start over when there are fewer of them than lengths: three
    // slots over { 48 } all get 48. At least one bass is needed as soon as there is a length,
    // because the index is taken modulo their count; with no lengths the loop never gets that far.
    std::vector<ChordEvent> events;
    double at = 0.0;
    for (std::size_t i = 0; i < lengths.size(); ++i)
    {
        events.push_back (voicedSlot (at, lengths[i], basses[i % basses.size()]));
        events.back().slotIndex = static_cast<int> (i);
        // Adding up the lengths puts each slot's start exactly where the one before it ends, so
        // there are neither gaps nor overlaps.
        at += lengths[i];
    }
    return events;
}

// The settings most tests start from. Four bars make 16 beats, long enough that slots in a row
// adding up to 16 beats lose nothing to the end of the progression. The flat arc holds energy at
// 0.96, and the key is C major; tests that need another arc, key or length change the returned
// copy.
PerformanceParams bassParams (BassStyle style, float motion, float feel, std::uint32_t seed = 7)
{
    PerformanceParams p;
    p.bassStyle = style;
    p.motion = motion;
    p.feel = feel;
    p.seed = seed;
    p.keyPc = 0;
    p.scale = ScaleType::major;
    p.lengthBars = 4;
    p.energyArc = EnergyArc::flat;
    return p;
}

// One expected bass note: start and length in beats, then the MIDI note. Velocity is left out
// because it depends on the seed, while these three follow from slots and settings.
struct Hit
{
    double start, beats;
    int note;
};

// The bass stem's notes; the chord stem plays its held chords alongside.
std::vector<PerformedNote> bassOf (const std::vector<PerformedNote>& notes)
{
    return stemOf (notes, StemType::bass);
}

// Reduces the bass stem to hits in the order the render returned them. A negative slotIndex keeps
// the notes of all slots; otherwise only those of that slot remain.
std::vector<Hit> hitsOf (const std::vector<PerformedNote>& notes, int slotIndex = -1)
{
    std::vector<Hit> hits;
    for (const auto& n : bassOf (notes))
        if (slotIndex < 0 || n.slotIndex == slotIndex)
            hits.push_back ({ n.startBeat, n.durationBeats, n.midiNote });
    return hits;
}

// The held chord's draws after each slot's bass: one velocity per upper note (three here), and below
// feel 0.6 no grace note.
constexpr int kChordDraws = 3;

void expectHits (const std::vector<Hit>& got, const std::vector<Hit>& want)
{
    // The sizes must match before the loop indexes both lists. A failed ASSERT leaves only this
    // helper, so the calling test carries on with its next statement.
    ASSERT_EQ (got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k)
    {
        // Starts and lengths come from sums and products of fractions such as 0.85, so they are
        // compared with a tolerance; the note is a whole number and must match exactly.
        EXPECT_NEAR (got[k].start, want[k].start, 1e-9) << "hit " << k;
        EXPECT_NEAR (got[k].beats, want[k].beats, 1e-9) << "hit " << k;
        EXPECT_EQ (got[k].note, want[k].note) << "hit " << k;
    }
}

constexpr double kAnchorLength = 3.98;   // a 4-beat slot less the 0.02-beat tail
} // namespace

TEST (Performance, SameSlotsSettingsAndSeedGiveTheSameNotesAndAnotherSeedOtherVelocities)
{
    const auto events = slotsInRow ({ 4, 2, 2, 3.5, 4.5 }, { 38, 43, 45, 41, 40 });
    for (auto style : { BassStyle::anchor, BassStyle::pedalPoint, BassStyle::walking, BassStyle::pulse })
    {
        // Feel 0.44 lies above the swing threshold but below the grace notes, so all the
        // randomness left goes into velocities. That is what lets the second half of the test
        // expect equal notes and starts from two different seeds.
        const auto p = bassParams (style, 0.8f, 0.44f, 1337);
        const auto a = PerformanceEngine::renderPerformance (events, p);
        const auto b = PerformanceEngine::renderPerformance (events, p);
        ASSERT_EQ (a.size(), b.size());
        ASSERT_FALSE (a.empty());
        // Exact comparison, also for the beat positions: the same seed has to repeat the same
        // arithmetic on the same draws, so not even a rounding difference is allowed.
        for (std::size_t k = 0; k < a.size(); ++k)
        {
            EXPECT_EQ (a[k].midiNote, b[k].midiNote);
            EXPECT_EQ (a[k].velocity, b[k].velocity);
            EXPECT_EQ (a[k].startBeat, b[k].startBeat);
            EXPECT_EQ (a[k].durationBeats, b[k].durationBeats);
            EXPECT_EQ (a[k].stem, b[k].stem);
            EXPECT_EQ (a[k].slotIndex, b[k].slotIndex);
        }

        // Only the seed changes from here on. The number of notes, their pitches and their starts
        // must stay as they were, which shows that the seed does not reach into the choice of
        // notes.
        auto other = p;
        other.seed = 1338;
        const auto c = PerformanceEngine::renderPerformance (events, other);
        ASSERT_EQ (c.size(), a.size());
        bool velocitiesDiffer = false;
        for (std::size_t k = 0; k < a.size(); ++k)
        {
            EXPECT_EQ (c[k].midiNote, a[k].midiNote);
            EXPECT_EQ (c[k].startBeat, a[k].startBeat);
            // One differing velocity is enough. Two seeds can round to the same velocity on single
            // notes, so asking for a difference on every note would fail by chance.
            velocitiesDiffer = velocitiesDiffer || c[k].velocity != a[k].velocity;
        }
        EXPECT_TRUE (velocitiesDiffer) << PerformanceEngine::getBassStyleName (style);
    }
}

// Walking bass over four 4-beat slots in C major (basses 40, 45, 43, 40), motion 0.3 (one-beat
// approaches), swelling energy, feel 0.44: the notes are fixed by the slots; the velocities follow
// the salted seed's stream after the three opening words, slot by slot, bass before approach.
TEST (Performance, WalkingBassFollowsTheSeedsStreamAndApproachesTheNextBass)
{
    const auto events = slotsInRow ({ 4, 4, 4, 4 }, { 40, 45, 43, 40 });
    auto p = bassParams (BassStyle::walking, 0.3f, 0.44f, 20261216u);
    p.energyArc = EnergyArc::swell;
    const auto notes = bassOf (PerformanceEngine::renderPerformance (events, p));

    // 45 is approached from below (G, a scale step under it), 43 and 40 from above; the last slot
    // walks to the first, whose bass it already holds, so it stays put.
    expectHits (hitsOf (notes), { { 0, 2.98, 40 }, { 3, 0.98, 43 }, { 4, 2.98, 45 }, { 7, 0.98, 45 },
                                  { 8, 2.98, 43 }, { 11, 0.98, 41 }, { 12, kAnchorLength, 40 } });

    // The expected velocities are worked out from a separate reference stream. The render spends
    // three words before its first slot, so they are thrown away here; one word too many or too
    // few would shift every velocity after it.
    ReferenceStream stream (20261216u ^ 0x51f15e5u);
    for (int k = 0; k < 3; ++k)
        stream.word();
    std::vector<int> expected;
    for (int slot = 0; slot < 4; ++slot)
    {
        // Energy is taken once per slot, at the slot's start: slot 1 starts at beat 4, a progress
        // of 4 / 16 = 0.25. The approach note shares this factor although it sounds later in the
        // slot.
        const float e = PerformanceEngine::evaluateEnergyArc (EnergyArc::swell, slot * 4.0 / 16.0, slot * 4.0);
        expected.push_back (ruleVelocity (92, e, stream.unitFloat(), 0.44f));
        // The approach has the softer base of 78 against 92 for the main note. The last slot
        // already holds the bass it would walk to, so it plays no approach and must not take a
        // word for one either.
        if (slot < 3)
            expected.push_back (ruleVelocity (78, e, stream.unitFloat(), 0.44f));
        // The chord stem draws from the same stream after the bass of each slot, so its three
        // words are passed over to line up with the next slot's bass.
        for (int k = 0; k < kChordDraws; ++k)
            stream.word();
    }
    ASSERT_EQ (notes.size(), expected.size());
    for (std::size_t k = 0; k < notes.size(); ++k)
    {
        EXPECT_EQ (notes[k].velocity, expected[k]) << "note " << k;
        EXPECT_EQ (notes[k].stem, StemType::bass);
    }
}

TEST (Performance, AnchorAtFlatEnergyAndNoFeelScattersOneAroundEightyEight)
{
    std::set<int> seen;
    // Flat energy gives 92 x 0.96 = 88.32 and feel 0 a scatter of one either way, so values run
    // from 87.32 to just under 89.32. Only those below 87.5 round to 87, about one draw in eleven,
    // hence the many seeds to see all three velocities.
    for (std::uint32_t seed = 0; seed < 300; ++seed)
    {
        const auto notes = bassOf (PerformanceEngine::renderPerformance ({ voicedSlot (0, 4, 43) },
                                                                         bassParams (BassStyle::anchor, 0.5f, 0.0f, seed)));
        ASSERT_EQ (notes.size(), 1u);
        EXPECT_EQ (notes[0].midiNote, 43);
        EXPECT_EQ (notes[0].startBeat, 0.0);
        EXPECT_NEAR (notes[0].durationBeats, kAnchorLength, 1e-12);
        EXPECT_EQ (notes[0].stem, StemType::bass);
        EXPECT_GE (notes[0].velocity, 87);
        EXPECT_LE (notes[0].velocity, 89);
        seen.insert (notes[0].velocity);
    }
    EXPECT_EQ (seen, (std::set<int> { 87, 88, 89 }));   // 88.32 plus -1..1
}

// Each hit lasts 0.85 of the gap to the next offset in use, or to the slot's end. With two hits in
// four beats that is 1.5 x 0.85 = 1.275 and 2.5 x 0.85 = 2.125.
struct PulseCase
{
    // Becomes the last part of the test's name, so within a suite it has to be unique and made of
    // letters, digits or underscores, as GoogleTest requires.
    const char* name;
    float motion;
    double beats;
    int bass;
    std::vector<Hit> hits;
};

class PulseBass : public ::testing::TestWithParam<PulseCase> {};

// Feel 0 keeps swing out, so the starts are the plain offsets 0, 1.5, 2.5 and 3.5.
TEST_P (PulseBass, HitsByMotionAndSlotLength)
{
    const auto& c = GetParam();
    const auto notes = PerformanceEngine::renderPerformance ({ voicedSlot (0, c.beats, c.bass) },
                                                             bassParams (BassStyle::pulse, c.motion, 0.0f));
    expectHits (hitsOf (notes), c.hits);
}

// Motion picks the number of hits: two at 0.2, three from 0.35, four from 0.72. In the 3.6-beat
// slot the hit at 3.5 falls away, yet the one at 2.5 still ends against it: (3.5 - 2.5) x 0.85 =
// 0.85. In the 0.26-beat slot 0.26 x 0.85 = 0.221 is raised to 0.25, and at 0.25 beats even the
// first hit is too close to the end.
INSTANTIATE_TEST_SUITE_P (Performance, PulseBass, ::testing::Values (
    PulseCase { "twoHits", 0.2f, 4, 48, { { 0, 1.275, 48 }, { 1.5, 2.125, 48 } } },
    PulseCase { "fourHits", 0.8f, 4, 48, { { 0, 1.275, 48 }, { 1.5, 0.85, 48 }, { 2.5, 0.85, 48 }, { 3.5, 0.425, 48 } } },
    PulseCase { "threeHits", 0.5f, 4, 48, { { 0, 1.275, 48 }, { 1.5, 0.85, 48 }, { 2.5, 1.275, 48 } } },
    PulseCase { "threeFromMotion035", 0.35f, 4, 48, { { 0, 1.275, 48 }, { 1.5, 0.85, 48 }, { 2.5, 1.275, 48 } } },
    PulseCase { "fourFromMotion072", 0.72f, 4, 48, { { 0, 1.275, 48 }, { 1.5, 0.85, 48 }, { 2.5, 0.85, 48 }, { 3.5, 0.425, 48 } } },
    // A low bass jumps an octave on hits 1 and 3 once motion passes 0.45.
    PulseCase { "lowBassLeaps", 0.8f, 4, 40, { { 0, 1.275, 40 }, { 1.5, 0.85, 52 }, { 2.5, 0.85, 40 }, { 3.5, 0.425, 52 } } },
    PulseCase { "lowBassLeapsOnce", 0.5f, 4, 40, { { 0, 1.275, 40 }, { 1.5, 0.85, 52 }, { 2.5, 1.275, 40 } } },
    PulseCase { "lowBassCalm", 0.4f, 4, 40, { { 0, 1.275, 40 }, { 1.5, 0.85, 40 }, { 2.5, 1.275, 40 } } },
    PulseCase { "highBassStays", 0.8f, 4, 44, { { 0, 1.275, 44 }, { 1.5, 0.85, 44 }, { 2.5, 0.85, 44 }, { 3.5, 0.425, 44 } } },
    // Hits within a quarter beat of the end are left out; the next used offset still ends a hit.
    PulseCase { "lastHitTooLate", 0.8f, 3.6, 48, { { 0, 1.275, 48 }, { 1.5, 0.85, 48 }, { 2.5, 0.85, 48 } } },
    PulseCase { "twoBeatSlot", 0.8f, 2, 48, { { 0, 1.275, 48 }, { 1.5, 0.425, 48 } } },
    PulseCase { "oneBeatSlot", 0.8f, 1, 48, { { 0, 0.85, 48 } } },
    PulseCase { "shortestLength", 0.8f, 0.26, 48, { { 0, 0.25, 48 } } },
    PulseCase { "quarterBeatSlot", 0.8f, 0.25, 48, {} }),
    [] (const auto& info) { return std::string (info.param.name); });

// The approach sits one scale step from the next bass, on the side of the current one: 48 to 55
// passes through 53, 48 to 43 through 45. The main note stops 0.02 beats before it, so a one-beat
// approach in four beats leaves 3 - 0.02 = 2.98.
struct WalkCase
{
    const char* name;
    double beats;
    float motion;
    int bass, nextBass;     // nextBass < 0: the next slot has no voicing
    std::vector<Hit> hits;
};

class WalkingBass : public ::testing::TestWithParam<WalkCase> {};

TEST_P (WalkingBass, ApproachesTheNextSlotsBassWhenThereIsRoom)
{
    const auto& c = GetParam();
    std::vector<ChordEvent> events { voicedSlot (0, c.beats, c.bass), voicedSlot (c.beats, 4, c.nextBass) };
    // The helper always writes a bass, so the placeholder -1 went into the voicing as a note;
    // clearing the voicing turns the slot into one with nothing to walk to.
    if (c.nextBass < 0)
        events[1].voicing.clear();
    const auto notes = PerformanceEngine::renderPerformance (events, bassParams (BassStyle::walking, c.motion, 0.0f));
    // Only the first slot's hits are compared. The second slot looks round to the first and can
    // add an approach of its own.
    expectHits (hitsOf (notes, 0), c.hits);
}

INSTANTIATE_TEST_SUITE_P (Performance, WalkingBass, ::testing::Values (
    WalkCase { "beatApproach", 4, 0.3f, 48, 55, { { 0, 2.98, 48 }, { 3, 0.98, 53 } } },
    WalkCase { "busyHalfBeat", 4, 0.6f, 48, 55, { { 0, 3.48, 48 }, { 3.5, 0.48, 53 } } },
    WalkCase { "shortSlotHalfBeat", 3.4, 0.3f, 48, 55, { { 0, 2.88, 48 }, { 2.9, 0.48, 53 } } },
    WalkCase { "twoBeats", 2, 0.3f, 48, 43, { { 0, 1.48, 48 }, { 1.5, 0.48, 45 } } },
    // A note outside the scale is drawn onto it first: F# (54) to F (53), then up to G.
    WalkCase { "fromOutsideTheScale", 4, 0.3f, 60, 54, { { 0, 2.98, 60 }, { 3, 0.98, 55 } } },
    WalkCase { "tooShort", 1.9, 0.3f, 48, 55, { { 0, 1.88, 48 } } },
    WalkCase { "sameBass", 4, 0.3f, 48, 48, { { 0, kAnchorLength, 48 } } },
    WalkCase { "nextUnvoiced", 4, 0.3f, 48, -1, { { 0, kAnchorLength, 48 } } }),
    [] (const auto& info) { return std::string (info.param.name); });

// The key is a pitch class but may lie outside 0..11. The expected note is the tonic between 34
// and 45.
struct PedalCase { int key; ScaleType scale; MoodType mood; int expected; };

class PedalPoint : public ::testing::TestWithParam<PedalCase> {};

TEST_P (PedalPoint, HoldsTheTonicInTheLowOctave)
{
    const auto& c = GetParam();
    auto p = bassParams (BassStyle::pedalPoint, 0.5f, 0.0f);
    p.keyPc = c.key;
    p.scale = c.scale;
    p.mood = c.mood;
    // Basses 40 and 47 are there to be ignored: the expected note is the same for both slots and
    // comes from the key alone.
    const auto notes = PerformanceEngine::renderPerformance (slotsInRow ({ 4, 4 }, { 40, 47 }), p);
    expectHits (hitsOf (notes), { { 0, kAnchorLength, c.expected }, { 4, kAnchorLength, c.expected } });
}

// Key 9 gives 36 + 9 = 45, while key 10 would give 46 and drops an octave to 34. Keys 14 and -1
// wrap round to 2 and 11, so they land on 38 and 35. The scale and mood leave the tonic where it
// is. No name function is passed, so GoogleTest numbers these cases.
INSTANTIATE_TEST_SUITE_P (Performance, PedalPoint, ::testing::Values (
    PedalCase { 0, ScaleType::major, MoodType::nostalgicLofi, 36 },
    PedalCase { 2, ScaleType::lydian, MoodType::nostalgicLofi, 38 },
    PedalCase { 9, ScaleType::naturalMinor, MoodType::nostalgicLofi, 45 },
    PedalCase { 10, ScaleType::major, MoodType::nostalgicLofi, 34 },
    PedalCase { 11, ScaleType::fromMood, MoodType::tenseCyberpunk, 35 },
    PedalCase { 14, ScaleType::major, MoodType::nostalgicLofi, 38 },
    PedalCase { -1, ScaleType::major, MoodType::nostalgicLofi, 35 }));

struct SwingCase { const char* name; float feel; double slotStart; std::vector<double> onsets; };

class Swing : public ::testing::TestWithParam<SwingCase> {};

// At motion 0.8 the pulse plays at 0, 1.5, 2.5 and 3.5 beats into the slot, so a slot on a whole
// beat has one onset on the beat and three on the off-beat eighth. What counts is the position in
// the progression, not in the slot.
TEST_P (Swing, DelaysOnlyOnsetsNearTheOffBeatEighth)
{
    const auto& c = GetParam();
    const auto notes = bassOf (PerformanceEngine::renderPerformance ({ voicedSlot (c.slotStart, 4, 48) },
                                                                     bassParams (BassStyle::pulse, 0.8f, c.feel)));
    ASSERT_EQ (notes.size(), c.onsets.size());
    for (std::size_t k = 0; k < notes.size(); ++k)
        EXPECT_NEAR (notes[k].startBeat, c.onsets[k], 1e-6) << "hit " << k;
}

// The delay is 0.055 beats times feel: 1.5 becomes 1.5275 at feel 0.5 and 1.555 at full feel. Feel
// 0.05 itself still gives none. When the slot starts on 0.5 the roles swap: the first hit is
// delayed and the others, on whole beats, stay.
INSTANTIATE_TEST_SUITE_P (Performance, Swing, ::testing::Values (
    SwingCase { "noFeel", 0.0f, 0.0, { 0, 1.5, 2.5, 3.5 } },
    SwingCase { "feelAtThreshold", 0.05f, 0.0, { 0, 1.5, 2.5, 3.5 } },
    SwingCase { "halfFeel", 0.5f, 0.0, { 0, 1.5275, 2.5275, 3.5275 } },
    SwingCase { "fullFeel", 1.0f, 0.0, { 0, 1.555, 2.555, 3.555 } },
    // 0.47 is within 0.04 of the half; 1.97, 2.97 and 3.97 are not.
    SwingCase { "nearTheHalf", 0.5f, 0.47, { 0.4975, 1.97, 2.97, 3.97 } },
    SwingCase { "onTheBeat", 0.5f, 0.5, { 0.5275, 2.0, 3.0, 4.0 } }),
    [] (const auto& info) { return std::string (info.param.name); });

struct DrawCase
{
    const char* name;
    BassStyle style;
    float motion;
    std::vector<double> lengths;
    std::vector<int> basses;
    // Puts an unvoiced slot after the first one, which must cost no words.
    bool withEmptySlot;
    // The three opening words plus the bass draws. The chord's words are left out and added by the
    // test, so the numbers here show the bass style alone.
    std::uint64_t words;
};

class RenderDraws : public ::testing::TestWithParam<DrawCase> {};

TEST_P (RenderDraws, ThreeOpeningWordsThenOnePerVelocity)
{
    const auto& c = GetParam();
    auto events = slotsInRow (c.lengths, c.basses);
    if (c.withEmptySlot)
    {
        // A default slot has no voicing. It goes between voiced ones so that a word wrongly spent
        // on it would show in the total.
        events.insert (events.begin() + 1, ChordEvent {});
        events[1].startBeat = events[0].startBeat;
        events[1].durationBeats = 1.0;
    }
    // Counted from the case's lengths, not from the events, so the unvoiced slot adds no chord
    // draws to the expected sum.
    const auto voiced = static_cast<std::uint64_t> (c.lengths.size());
    for (std::uint32_t seed : { 1u, 99u, 4000000000u })
    {
        // A new generator for each seed starts the count from zero. Handing it to the render makes
        // the words countable afterwards; the notes themselves are of no interest here.
        Rng rng (seed);
        PerformanceEngine::renderPerformance (events, bassParams (c.style, c.motion, 0.6f, seed), rng);
        // The sum leaves no room for a grace note's word, so it holds only while feel 0.6 draws
        // none. An extra or missing draw anywhere would change the velocities that follow for
        // every seed.
        EXPECT_EQ (rng.wordsDrawn(), c.words + kChordDraws * voiced) << "seed " << seed;
    }
}

// Walking over 40, 45, 43 draws two per slot, since the last slot also has a different bass to
// return to: 3 + 3 x 2 = 9. With one bass throughout no slot has an approach and 3 + 3 = 6 remain.
// Even without slots the three opening words are drawn.
INSTANTIATE_TEST_SUITE_P (Performance, RenderDraws, ::testing::Values (
    DrawCase { "noSlots", BassStyle::anchor, 0.5f, {}, { 48 }, false, 3 },
    DrawCase { "anchorSkipsUnvoiced", BassStyle::anchor, 0.5f, { 4, 4, 4 }, { 48 }, true, 6 },
    DrawCase { "pedal", BassStyle::pedalPoint, 0.5f, { 4, 4, 4 }, { 48 }, false, 6 },
    DrawCase { "walkingEveryApproach", BassStyle::walking, 0.3f, { 4, 4, 4 }, { 40, 45, 43 }, false, 9 },
    DrawCase { "walkingSameBass", BassStyle::walking, 0.3f, { 4, 4, 4 }, { 40 }, false, 6 },
    DrawCase { "pulseFour", BassStyle::pulse, 0.8f, { 4, 4, 4 }, { 48 }, false, 15 },
    DrawCase { "pulseTwo", BassStyle::pulse, 0.2f, { 4, 4, 4 }, { 48 }, false, 9 },
    // The bass velocity is drawn even where the pulse plays nothing.
    DrawCase { "pulseInQuarterBeats", BassStyle::pulse, 0.8f, { 0.25, 0.25, 0.25 }, { 48 }, false, 6 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (Performance, TheRenderSeedIsSaltedAndZeroIsASeedLikeAnyOther)
{
    const auto events = slotsInRow ({ 4, 4, 4, 4 }, { 40, 45, 43, 41 });
    // The third seed equals the salt, so the XOR leaves 0 as the generator's seed, while seed 0
    // leaves the salt itself. Both ends must work like any other seed.
    for (std::uint32_t seed : { 0u, 1u, 0x51f15e5u })
    {
        auto p = bassParams (BassStyle::anchor, 0.5f, 1.0f, seed);
        const auto notes = bassOf (PerformanceEngine::renderPerformance (events, p));
        EXPECT_EQ (hitsOf (notes).size(), 4u);
        ReferenceStream stream (seed ^ 0x51f15e5u);
        for (int k = 0; k < 3; ++k)
            stream.word();
        for (const auto& n : notes)
        {
            // Flat energy is 0.96, and at full feel the scatter is 7.5 + 1 = 8.5 either way around
            // 88.32.
            EXPECT_EQ (n.velocity, ruleVelocity (92, 0.96f, stream.unitFloat(), 1.0f)) << "seed " << seed;
            // At full feel the held chord first draws its grace note's chance (below 0.55: it plays).
            if (stream.unitFloat() < 0.55f)
                stream.word();
            // One word for each of the chord's three upper notes, after the grace note's. The
            // grace branch makes the number of words per slot vary, so the stream can only be
            // followed slot by slot.
            for (int k = 0; k < kChordDraws; ++k)
                stream.word();
        }
        // A second render must begin its stream afresh; a generator kept between calls would give
        // another first velocity.
        EXPECT_EQ (bassOf (PerformanceEngine::renderPerformance (events, p)).front().velocity, notes.front().velocity);
    }
}

TEST (Performance, ResultIsOrderedByRoundedStartThenNoteAndKeepsRenderOrderOtherwise)
{
    // Hand-made overlapping slots; the first starts 0.4 millionth of a beat after the second.
    std::vector<ChordEvent> events { voicedSlot (1.0000004, 2, 40), voicedSlot (1.0, 2, 50), voicedSlot (0.5, 2, 60),
                                     voicedSlot (1.0, 2, 50), voicedSlot (1.000002, 2, 30) };
    const auto p = bassParams (BassStyle::anchor, 0.5f, 0.3f);
    const auto notes = bassOf (PerformanceEngine::renderPerformance (events, p));
    // The slots were made without setting their own slotIndex, so the index on each note tells the
    // slot's position in the list and serves to recognise it after sorting.
    std::vector<int> order;
    for (const auto& n : notes)
        order.push_back (n.slotIndex);
    // Starts are compared to the millionth of a beat. 1.0000004 rounds to 1.0, so slot 0 with note
    // 40 goes before slots 1 and 3 with note 50, which tie and keep their order. 1.000002 stays
    // later, so slot 4 comes last although its note 30 is the lowest.
    EXPECT_EQ (order, (std::vector<int> { 2, 0, 1, 3, 4 }));
    // Slots 1 and 3 tie in both start and note, so only their render order separates them;
    // repeated runs check that it holds, velocities included.
    for (int run = 0; run < 3; ++run)
    {
        const auto again = bassOf (PerformanceEngine::renderPerformance (events, p));
        for (std::size_t k = 0; k < notes.size(); ++k)
        {
            EXPECT_EQ (again[k].slotIndex, notes[k].slotIndex);
            EXPECT_EQ (again[k].velocity, notes[k].velocity);
        }
    }
}

TEST (Performance, NotesCarryTheSlotsPositionAndAreTrimmedToTheProgression)
{
    // Two bars; the second slot runs past the end and a third starts beyond it.
    auto events = slotsInRow ({ 4, 6, 2 }, { 40, 45, 47 });
    auto p = bassParams (BassStyle::anchor, 0.5f, 0.0f);
    p.lengthBars = 2;
    const auto notes = bassOf (PerformanceEngine::renderPerformance (events, p));
    // Two bars end at beat 8. The second bass would last 6 - 0.02 = 5.98 beats but is cut 0.005
    // before the end: 7.995 - 4 = 3.995. The third slot starts at beat 10 and gives no note.
    expectHits (hitsOf (notes), { { 0, kAnchorLength, 40 }, { 4, 3.995, 45 } });
    EXPECT_EQ (notes[1].slotIndex, 1);
}

// The want fields count only when kept is true; dropped cases fill them with zeros.
struct EmitCase
{
    const char* name;
    int note, octaveShift, velocity;
    double start, beats;
    bool kept;
    int wantNote, wantVelocity;
    double wantStart, wantBeats;
};

class Emission : public ::testing::TestWithParam<EmitCase> {};

TEST_P (Emission, TrimsShiftsFoldsAndClamps)
{
    const auto& c = GetParam();
    auto p = bassParams (BassStyle::anchor, 0.5f, 0.0f);   // four bars: 16 beats
    p.octaveShift = c.octaveShift;
    Rng rng (1);
    // The test calls emit directly, without a render around it, so each rule on position, pitch
    // and velocity can be checked with exact input.
    PerformanceRender render (p, rng);
    render.emit (StemType::chords, 3, c.note, c.velocity, c.start, c.beats);
    ASSERT_EQ (render.notes.size(), c.kept ? 1u : 0u);
    if (! c.kept)
        return;
    const auto& n = render.notes[0];
    EXPECT_EQ (n.midiNote, c.wantNote);
    EXPECT_EQ (n.velocity, c.wantVelocity);
    EXPECT_NEAR (n.startBeat, c.wantStart, 1e-9);
    EXPECT_NEAR (n.durationBeats, c.wantBeats, 1e-9);
    EXPECT_EQ (n.stem, StemType::chords);
    EXPECT_EQ (n.slotIndex, 3);
    // Emitting takes no random words, so a note that is dropped or trimmed does not shift the
    // draws that follow it.
    EXPECT_EQ (rng.wordsDrawn(), 0u);
}

// Comparisons with NaN are false, so a plain range check can let it through; these constants feed
// such values to the emission and the energy arcs.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Octave shifts are held to two either way, then the note moves by whole octaves until it fits:
// 100 + 24 = 124 comes back to 100, 20 - 24 = -4 rises to 32. INT_MAX + 24 leaves 7 when divided
// by 12, just as 103 does, so the sum must not overflow int. Velocity is held to 24..125. An
// endless note from beat 1 is cut at 15.995, giving 14.995.
INSTANTIATE_TEST_SUITE_P (Performance, Emission, ::testing::Values (
    EmitCase { "inside", 50, 0, 80, 2.0, 1.0, true, 50, 80, 2.0, 1.0 },
    EmitCase { "cutBeforeTheEnd", 50, 0, 80, 15.0, 3.0, true, 50, 80, 15.0, 0.995 },
    EmitCase { "startsTooLate", 50, 0, 80, 15.99, 1.0, false, 0, 0, 0, 0 },
    EmitCase { "startsJustInTime", 50, 0, 80, 15.989, 1.0, true, 50, 80, 15.97, 0.04 },
    EmitCase { "tooShort", 50, 0, 80, 2.0, 0.02, false, 0, 0, 0, 0 },
    EmitCase { "lengthenedToSound", 50, 0, 80, 2.0, 0.021, true, 50, 80, 2.0, 0.04 },
    EmitCase { "beforeTheStart", 50, 0, 80, -0.5, 1.0, true, 50, 80, 0.0, 1.0 },
    EmitCase { "shifted", 60, 1, 80, 0.0, 1.0, true, 72, 80, 0.0, 1.0 },
    EmitCase { "foldedDown", 100, 2, 80, 0.0, 1.0, true, 100, 80, 0.0, 1.0 },
    EmitCase { "foldedUp", 20, -2, 80, 0.0, 1.0, true, 32, 80, 0.0, 1.0 },
    EmitCase { "shiftClamped", 60, 9, 80, 0.0, 1.0, true, 84, 80, 0.0, 1.0 },
    EmitCase { "hugeNote", INT_MAX, 2, 80, 0.0, 1.0, true, 103, 80, 0.0, 1.0 },
    EmitCase { "tinyNote", INT_MIN, -2, 80, 0.0, 1.0, true, 28, 80, 0.0, 1.0 },
    EmitCase { "loudClamped", 60, 0, 130, 0.0, 1.0, true, 60, 125, 0.0, 1.0 },
    EmitCase { "softClamped", 60, 0, 3, 0.0, 1.0, true, 60, 24, 0.0, 1.0 },
    EmitCase { "startNotANumber", 60, 0, 80, kNaN, 1.0, false, 0, 0, 0, 0 },
    EmitCase { "lengthNotANumber", 60, 0, 80, 1.0, kNaN, false, 0, 0, 0, 0 },
    EmitCase { "endless", 60, 0, 80, 1.0, kInf, true, 60, 80, 1.0, 14.995 }),
    [] (const auto& info) { return std::string (info.param.name); });

// Swell and crescendo go by progress through the progression, breathing and pulse by the beat, so
// each case sets the input its arc ignores to some ordinary value.
struct ArcCase { const char* name; EnergyArc arc; double progress, beat; double expected; };

class EnergyArcs : public ::testing::TestWithParam<ArcCase> {};

TEST_P (EnergyArcs, FactorAtProgressAndBeat)
{
    const auto& c = GetParam();
    EXPECT_NEAR (PerformanceEngine::evaluateEnergyArc (c.arc, c.progress, c.beat), c.expected, 1e-6);
}

// Breathing repeats every 16 beats, so beat 24 equals beat 8. Pulse looks at the place in a
// four-beat bar: 8.1 still counts as the downbeat, but 4.25 is already a quarter beat late and
// falls to 0.78. Beat -3 gets the downbeat's 1.1 rather than being wrapped to beat 1. Unknown arcs
// act as flat.
INSTANTIATE_TEST_SUITE_P (Performance, EnergyArcs, ::testing::Values (
    ArcCase { "flat", EnergyArc::flat, 0.3, 5.0, 0.96 },
    ArcCase { "unknownHigh", static_cast<EnergyArc> (5), 0.3, 0.0, 0.96 },
    ArcCase { "unknownLow", static_cast<EnergyArc> (-1), 0.3, 0.0, 0.96 },
    ArcCase { "swellStart", EnergyArc::swell, 0.0, 0.0, 0.64 },
    ArcCase { "swellPeak", EnergyArc::swell, 0.46293735614364506, 0.0, 1.16 },   // 0.5 ^ (1 / 0.9)
    ArcCase { "swellEnd", EnergyArc::swell, 1.0, 0.0, 0.64 },
    ArcCase { "crescendoStart", EnergyArc::crescendo, 0.0, 0.0, 0.62 },
    ArcCase { "crescendoEnd", EnergyArc::crescendo, 1.0, 0.0, 1.16 },
    ArcCase { "crescendoClampedLow", EnergyArc::crescendo, -2.0, 0.0, 0.62 },
    ArcCase { "crescendoClampedHigh", EnergyArc::crescendo, 3.0, 0.0, 1.16 },
    ArcCase { "crescendoNotANumber", EnergyArc::crescendo, kNaN, 0.0, 0.62 },
    ArcCase { "breathingLow", EnergyArc::breathing, 0.9, 0.0, 0.7 },
    ArcCase { "breathingRising", EnergyArc::breathing, 0.9, 4.0, 0.92 },
    ArcCase { "breathingHigh", EnergyArc::breathing, 0.9, 8.0, 1.14 },
    ArcCase { "breathingNextCycle", EnergyArc::breathing, 0.9, 24.0, 1.14 },
    ArcCase { "breathingEndless", EnergyArc::breathing, 0.9, kInf, 0.7 },
    ArcCase { "pulseDownbeat", EnergyArc::pulse, 0.5, 8.1, 1.1 },
    ArcCase { "pulseBeatThree", EnergyArc::pulse, 0.5, 10.0, 0.98 },
    ArcCase { "pulseBeatTwo", EnergyArc::pulse, 0.5, 9.0, 0.78 },
    ArcCase { "pulseQuarterLate", EnergyArc::pulse, 0.5, 4.25, 0.78 },
    ArcCase { "pulseNearBeatThree", EnergyArc::pulse, 0.5, 2.24, 0.98 },
    ArcCase { "pulseBeforeTheStart", EnergyArc::pulse, 0.5, -3.0, 1.1 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (Performance, SlotEnergyScalesTheBassVelocity)
{
    // Crescendo over two bars at feel 0: 92 x 0.62 = 57.04 at the start, 92 x (0.62 + 0.54 x 0.5^1.1)
    // = 80.4 half way, each within one.
    auto p = bassParams (BassStyle::anchor, 0.5f, 0.0f);
    p.energyArc = EnergyArc::crescendo;
    p.lengthBars = 2;
    const auto notes = bassOf (PerformanceEngine::renderPerformance (slotsInRow ({ 4, 4 }, { 40, 45 }), p));
    ASSERT_EQ (notes.size(), 2u);
    // The tolerance is the scatter of 1 plus the half that rounding can add.
    EXPECT_NEAR (notes[0].velocity, 57.04, 1.5);
    EXPECT_NEAR (notes[1].velocity, 92.0 * (0.62 + 0.54 * std::pow (0.5, 1.1)), 1.5);
}

// The note is first clamped to 36..96, then snapped to the scale, and only then walked by the
// signed number of steps.
struct StepCase { const char* name; int note, steps; ScalePitchClasses scale; int expected; };

// A scale always fills seven places; one with fewer distinct notes repeats some, as the cases
// below do with { 0, 3, 3, 3, 3, 3, 3 }.
constexpr ScalePitchClasses kCMajor { 0, 2, 4, 5, 7, 9, 11 };

class ScaleSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P (ScaleSteps, SnapClampAndWalk)
{
    const auto& c = GetParam();
    EXPECT_EQ (stepInScale (c.note, c.steps, c.scale), c.expected);
}

// Snapping tries one below, one above, two below, two above: 62 against { 0, 3 } finds 63 before
// 60. With only C in the scale 66 has nothing that near and stays, yet a step up still walks on to
// 72. Walking stops at the last scale note in range, so 40 less three steps ends at 36. INT_MIN
// steps cannot simply be negated, as int has no such positive value.
INSTANTIATE_TEST_SUITE_P (Performance, ScaleSteps, ::testing::Values (
    StepCase { "up", 60, 1, kCMajor, 62 },
    StepCase { "down", 60, -1, kCMajor, 59 },
    StepCase { "octaveUp", 60, 7, kCMajor, 72 },
    StepCase { "octaveDown", 60, -7, kCMajor, 48 },
    StepCase { "stay", 64, 0, kCMajor, 64 },
    StepCase { "snapBelowFirst", 61, 0, kCMajor, 60 },
    StepCase { "snapThenStep", 61, 1, kCMajor, 62 },
    StepCase { "snapFSharp", 66, 0, kCMajor, 65 },
    StepCase { "snapAboveBeforeTwoBelow", 62, 0, { 0, 3, 3, 3, 3, 3, 3 }, 63 },
    StepCase { "snapTwoBelowBeforeTwoAbove", 62, 0, { 0, 4, 4, 4, 4, 4, 4 }, 60 },
    StepCase { "nothingNearStays", 66, 0, { 0, 0, 0, 0, 0, 0, 0 }, 66 },
    StepCase { "walkToTheNextScaleNote", 66, 1, { 0, 0, 0, 0, 0, 0, 0 }, 72 },
    StepCase { "lowClampedFirst", 30, 1, kCMajor, 38 },
    StepCase { "stopsAtTheBottom", 40, -3, kCMajor, 36 },
    StepCase { "stopsAtTheTop", 96, 1, kCMajor, 96 },
    StepCase { "snapsDownFromAbove", 97, -1, kCMajor, 95 },
    StepCase { "farSteps", 60, INT_MAX, kCMajor, 96 },
    StepCase { "farStepsDown", 60, INT_MIN, kCMajor, 36 },
    StepCase { "farBelow", -500, 0, kCMajor, 36 },
    StepCase { "farAbove", 500, 0, kCMajor, 96 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (Performance, DisplayNamesWithTheFirstForUnknownValues)
{
    using E = PerformanceEngine;
    const char* playStyles[] = { "Sustained", "Broken Roll", "Guitar Strum", "Rhythmic Stabs", "Morphing Arp", "Breathing" };
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ (E::getPlayStyleName (static_cast<PlayStyle> (i)), playStyles[i]);
    const char* patterns[] = { "Auto-Evolve", "Inside-Out", "Top Pivot", "Dyad Roll", "Cascade", "Poly 3:4", "Organic Drift" };
    for (int i = 0; i < 7; ++i)
        EXPECT_STREQ (E::getArpPatternName (static_cast<ArpPattern> (i)), patterns[i]);
    const char* basses[] = { "Anchor", "Pedal Point", "Walking", "Pulse" };
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ (E::getBassStyleName (static_cast<BassStyle> (i)), basses[i]);
    const char* toplines[] = { "Off", "Sparse", "Melodic", "Spark" };
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ (E::getToplineModeName (static_cast<ToplineMode> (i)), toplines[i]);
    const char* arcs[] = { "Flat", "Swell", "Crescendo", "Breathing", "Pulse" };
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ (E::getEnergyArcName (static_cast<EnergyArc> (i)), arcs[i]);

    // 7 is the first value past the longest list, the seven arp patterns, and so unknown to all
    // five enums; 5 or 6 would still be a valid name for some of them.
    for (int bad : { -1, 7, INT_MAX })
    {
        EXPECT_STREQ (E::getPlayStyleName (static_cast<PlayStyle> (bad)), "Sustained");
        EXPECT_STREQ (E::getArpPatternName (static_cast<ArpPattern> (bad)), "Auto-Evolve");
        EXPECT_STREQ (E::getBassStyleName (static_cast<BassStyle> (bad)), "Anchor");
        EXPECT_STREQ (E::getToplineModeName (static_cast<ToplineMode> (bad)), "Off");
        EXPECT_STREQ (E::getEnergyArcName (static_cast<EnergyArc> (bad)), "Flat");
    }
}

// The voicing replaces that of the middle slot; bass and upper are what the slot's view should
// make of it.
struct SlotViewCase { const char* name; std::vector<VoicedNote> voicing; int bass; std::vector<int> upper; };

class SlotView : public ::testing::TestWithParam<SlotViewCase> {};

TEST_P (SlotView, BassIsTheFirstNoteAndUpperNotesFollowIt)
{
    const auto& c = GetParam();
    auto events = slotsInRow ({ 4, 8, 4 }, { 40, 45, 47 });
    events[1].voicing = c.voicing;
    auto p = bassParams (BassStyle::anchor, 0.5f, 0.0f);
    // Three bars are 12 beats while the slots add up to 16, so the last one starts right at the
    // end and its view has to be cut.
    p.lengthBars = 3;
    p.energyArc = EnergyArc::crescendo;
    Rng rng (1);
    const PerformanceRender render (p, rng);

    const auto slot = makeRenderSlot (render, events, 1);
    EXPECT_EQ (slot.bass, c.bass);
    EXPECT_EQ (slot.upper, c.upper);
    EXPECT_EQ (slot.index, 1);
    EXPECT_EQ (slot.start, 4.0);
    EXPECT_EQ (slot.duration, 8.0);
    EXPECT_EQ (slot.end, 12.0);
    // The slot starts at beat 4 of 12, so its energy is taken at a progress of one third.
    EXPECT_EQ (slot.energy, PerformanceEngine::evaluateEnergyArc (EnergyArc::crescendo, 4.0 / 12.0, 4.0));
    // Addresses are compared because the view refers to the next event instead of copying it. The
    // list of events must therefore outlive the view and must not grow or be reordered meanwhile.
    EXPECT_EQ (&slot.following, &events[2]);

    // The last slot ends at the total at most, and the first one follows it.
    const auto last = makeRenderSlot (render, events, 2);
    // The slot would run from 12 to 16 but ends at the total of 12, leaving it no length.
    EXPECT_EQ (last.end, 12.0);
    EXPECT_EQ (&last.following, &events[0]);
    // Neither setting up the render nor making the views draws a word, so views can be made
    // without disturbing the velocities.
    EXPECT_EQ (rng.wordsDrawn(), 0u);
}

// Only the first note's flag matters: flagged, it is the bass alone; unflagged, it is the bass and
// stays among the upper notes as well. Later notes are upper notes even when flagged. A lone bass
// would leave the chord empty, so it is doubled an octave up: 40 + 12 = 52.
INSTANTIATE_TEST_SUITE_P (Performance, SlotView, ::testing::Values (
    SlotViewCase { "bassAndTriad", { { 40, 92, 0, true }, { 60, 80, 0, false }, { 64, 80, 0, false }, { 67, 80, 0, false } },
                   40, { 60, 64, 67 } },
    SlotViewCase { "unflaggedFirstIsUpperToo", { { 40, 92, 0, false }, { 60, 80, 0, false } }, 40, { 40, 60 } },
    SlotViewCase { "laterNotesWhateverTheirFlag", { { 40, 92, 0, true }, { 50, 92, 0, true }, { 60, 80, 0, false } },
                   40, { 50, 60 } },
    SlotViewCase { "bassAloneDoublesAnOctaveUp", { { 40, 92, 0, true } }, 40, { 52 } }),
    [] (const auto& info) { return std::string (info.param.name); });
