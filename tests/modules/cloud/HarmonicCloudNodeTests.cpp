// The "cloud" node in the rig: it plays the shared chord while the transport runs, plays incoming
// notes and holds its own chords off after them, picks and steals voices, sizes its ensemble lines,
// and stays clean and reproducible.
#include "modules/cloud/HarmonicCloudNode.h"

#include "modules/shared/InstrumentRig.h"
#include "modules/shared/ToneProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace pelun::sulvo
{
namespace
{
using namespace test;

// Every rig in these tests builds its node through this one factory, with the same argument 17.
// The mode switch test depends on that: it runs two rigs side by side and reads any gap between
// them as the effect of the switch.
const auto kHarmonicCloudFactory = factoryFor<HarmonicCloudNode> (std::uint64_t (17));

// Sets nothing but the mode. It returns the builder rather than a finished descriptor, so a test
// can still chain a parameter, an octave shift or a mute onto it.
DescBuilder cloudDesc (const char* mode)
{
    auto d = makeDesc ("cloud");
    d.cloudMode = mode;
    return d;
}

HarmonicCloudNode& cloudOf (NodeRig& rig) { return rig.node<HarmonicCloudNode>(); }

// The root and the expected notes are MIDI numbers and the intervals are semitones. An expected
// note is root + 12 + interval, so root 48 with interval 4 gives 64. The contrast is the lower
// bound the measured value must exceed.
struct ChordCase { const char* mode; int root; std::vector<int> intervals; std::set<int> expected; double contrast = 4.0; };

class CloudFollowsTheChord : public ::testing::TestWithParam<ChordCase> {};

// The chord goes into the shared context before the transport starts, so the first automatic chord
// already uses it. Six seconds of output are rendered and judged by their spectrum.
TEST_P (CloudFollowsTheChord, ItsSpectrumPeaksAtTheChordPitchesAnOctaveUp)
{
    const auto& c = GetParam();
    NodeRig rig (kHarmonicCloudFactory, cloudDesc (c.mode));
    rig.context().chordRootNote.store (c.root);
    rig.context().chordSize.store ((int) c.intervals.size());
    for (std::size_t i = 0; i < c.intervals.size(); ++i)
        rig.context().chordIntervals[i].store (c.intervals[i]);
    rig.startTransport (120.0);
    const auto r = rig.render (6.0);
    EXPECT_TRUE (r.isClean (1.0f));
    // Each chord plays entries 0 or 1, 2 or 3, 4 or 5 (modulo the size), an octave above the root.
    const auto tail = r.window (0.5, 6.0);
    // The first half second is left out of the measurement. The range handed over reaches one
    // semitone beyond the chord on both sides, so notes 60 to 67 are judged within 59 to 68.
    EXPECT_GT (chordContrast (tail, c.expected, *c.expected.begin() - 1, *c.expected.rbegin() + 1), c.contrast)
        << "mode " << c.mode;
}

// The shimmer case works out as 45 + 12 = 57, then 57 + 3 = 60 and 57 + 7 = 64. With two entries,
// picks 2 or 3 and 4 or 5 wrap back to 0 or 1, so all three notes choose between the root and the
// fifth.
INSTANTIATE_TEST_SUITE_P (ModesAndChords, CloudFollowsTheChord, ::testing::Values (
    // Pairs of equal entries make every pick land on a known note.
    ChordCase { "swell", 48, { 0, 0, 4, 4, 7, 7 }, { 60, 64, 67 } },
    ChordCase { "shimmer", 45, { 0, 0, 3, 3, 7, 7 }, { 57, 60, 64 } },
    // The cloud's deep ensemble recirculates a ±25-cent sweep, which smears each pitch wider.
    ChordCase { "cloud", 50, { 0, 0, 7, 7 }, { 62, 69 }, 2.5 },
    // Two entries: three notes a chord, each the root or the fifth.
    ChordCase { "swell", 48, { 0, 7 }, { 60, 67 } },
    // One entry: every automatic note is the root.
    ChordCase { "swell", 52, { 0 }, { 64 } }));

struct FirstChordCase { const char* mode; double firstChordSeconds; int voicesPerChord; };

class CloudFirstChord : public ::testing::TestWithParam<FirstChordCase> {};

TEST_P (CloudFirstChord, ComesSoonAfterTheTransportStartsWithTheModesVoices)
{
    const auto& c = GetParam();
    NodeRig rig (kHarmonicCloudFactory, cloudDesc (c.mode));
    // The probe records the number of sounding voices once per block, so the index of its first
    // non-zero value is the block in which the chord began.
    rig.watch ("active", [&] { return (float) countActive (cloudOf (rig).voices()); });
    rig.startTransport (120.0);
    const auto r = rig.render (1.0);
    const auto& active = r.probes.at ("active");
    const auto first = std::find_if (active.begin(), active.end(), [] (float v) { return v > 0.0f; });
    // This has to stop the test, because the iterator is dereferenced further down.
    ASSERT_NE (first, active.end());
    const double blockSeconds = 512.0 / 48000.0;
    const double startedAt = double (first - active.begin()) * blockSeconds;
    EXPECT_LE (startedAt, c.firstChordSeconds);
    // The accepted start is a window two blocks wide. A block lasts about 10.7 ms, so for swell
    // the start must lie above 0.2787 s and at or below 0.3 s, which block indices 27 (0.288 s)
    // and 28 (0.2987 s) meet.
    EXPECT_GT (startedAt, c.firstChordSeconds - 2.0 * blockSeconds);
    EXPECT_EQ (*first, (float) c.voicesPerChord);
}

// Divided by the voices per note that CloudVoicesPerNote expects (2, 3 and 4), these counts come
// to three notes for swell, three for shimmer and two for cloud.
INSTANTIATE_TEST_SUITE_P (Modes, CloudFirstChord, ::testing::Values (
    FirstChordCase { "swell", 0.3, 6 }, FirstChordCase { "shimmer", 0.05, 9 }, FirstChordCase { "cloud", 0.6, 8 }));

TEST (CloudNode, PlaysNoChordWhileTheTransportStandsOrItIsMuted)
{
    // Each pass leaves one cause of silence: the first is unmuted with the transport standing, the
    // second is muted with the transport running. Were both present at once, a failure of either
    // rule would stay hidden.
    for (const bool muted : { false, true })
    {
        NodeRig rig (kHarmonicCloudFactory, cloudDesc ("shimmer").withMuted (muted));
        if (muted)
            rig.startTransport (120.0);
        const auto r = rig.render (3.0);
        EXPECT_EQ (countActive (cloudOf (rig).voices()), 0);
        EXPECT_LT (r.peak(), 1.0e-6f);
    }
}

TEST (CloudNode, ANoteHoldsTheChordsOffForFourAndAHalfSeconds)
{
    NodeRig rig (kHarmonicCloudFactory, cloudDesc ("swell"));
    rig.startTransport (120.0);
    // The chord is set after the transport starts but before the first render, so no block runs
    // without it.
    setChord (rig.context(), 48, { 0, 4, 7 });
    rig.noteOn (69, 1.0f);
    rig.render (0.02);
    EXPECT_EQ (countActive (cloudOf (rig).voices()), 2);
    // One percent is wide enough for swell's detune of at most 0.15 % and narrow enough to exclude
    // the chord. Its notes 60, 64 and 67 lie near 262, 330 and 392 Hz, their octaves near 523, 659
    // and 784 Hz.
    auto isTheNotesOwn = [] (const HarmonicCloudNode::Voice& v) {
        return std::abs (v.frequency / 440.0 - 1.0) < 0.01 || std::abs (v.frequency / 880.0 - 1.0) < 0.01;
    };
    // Until the hold runs out only the note's own voices (440 and 880 Hz) sound.
    rig.render (4.38);
    for (const auto& v : cloudOf (rig).voices())
    {
        if (v.active)
        {
            EXPECT_TRUE (isTheNotesOwn (v));
        }
    }
    // Its voices have ended by 4.6 s; the hold ran out at 4.5 s and the timer needed its 0.3 s.
    rig.render (0.6);
    // The clock now stands at 5.0 s, past the 4.8 s at which hold and timer together let a chord
    // start. Six voices are three chord notes with two voices each.
    EXPECT_EQ (countActive (cloudOf (rig).voices()), 6);
    for (const auto& v : cloudOf (rig).voices())
    {
        if (v.active)
        {
            EXPECT_FALSE (isTheNotesOwn (v));
        }
    }
}

TEST (CloudNode, IgnoresVelocityZeroAndNeverShortensAVoiceOnANoteOff)
{
    NodeRig rig (kHarmonicCloudFactory, cloudDesc ("swell"));
    // The cast selects the overload that takes a raw velocity byte. In MIDI a note-on with
    // velocity 0 stands for a note-off, so it must start no voice.
    rig.addMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0));
    rig.render (0.05);
    EXPECT_EQ (countActive (cloudOf (rig).voices()), 0);

    rig.noteOn (60);
    // The note-off arrives 512 samples in, about 11 ms after the note. Both voices must still
    // sound two seconds later, and as the transport stands, no automatic chord can make up the
    // count.
    rig.noteOff (60, 512);
    rig.render (2.0);
    EXPECT_EQ (countActive (cloudOf (rig).voices()), 2);
}

struct CloudPitchCase { int note; int shift; double expectedHz; };

class CloudPitch : public ::testing::TestWithParam<CloudPitchCase> {};

// The shift moves the note by 12 semitones per octave and the result is then limited to 21 to 108.
// Note 57 shifted by 1 becomes 69, or 440 Hz; 100 shifted by 2 would be 124 and stops at 108; 30
// shifted by -2 would be 6 and stops at 21, or 27.5 Hz.
TEST_P (CloudPitch, TheBodyVoiceSitsOnTheShiftedNoteWithinNotes21To108)
{
    const auto& c = GetParam();
    NodeRig rig (kHarmonicCloudFactory, cloudDesc ("swell").withOctaveShift (c.shift));
    rig.noteOn (c.note);
    rig.render (0.02);
    // In a fresh node the first note fills voice 0 with the body and voice 1 with its octave. The
    // limit applies before the doubling, so at note 108 the octave voice still sits near 8372 Hz.
    const auto& voices = cloudOf (rig).voices();
    // Swell detunes the body by at most 0.11 %, the octave voice by 0.15 %.
    EXPECT_NEAR (voices[0].frequency, c.expectedHz, c.expectedHz * 0.0012);
    EXPECT_NEAR (voices[1].frequency, 2.0 * c.expectedHz, 2.0 * c.expectedHz * 0.0016);
}

INSTANTIATE_TEST_SUITE_P (Notes, CloudPitch, ::testing::Values (
    CloudPitchCase { 57, 0, 220.0 }, CloudPitchCase { 57, 1, 440.0 }, CloudPitchCase { 10, 0, 27.5 },
    CloudPitchCase { 120, 0, noteHz (108) }, CloudPitchCase { 100, 2, noteHz (108) }, CloudPitchCase { 30, -2, 27.5 }));

TEST (CloudNode, AHeldNoteSoundsAtItsPitch)
{
    NodeRig rig (kHarmonicCloudFactory, cloudDesc ("swell"));
    rig.noteOn (57, 1.0f);
    // Skipping the first half second keeps the attack out of the measurement. The strongest
    // partial must be the body at 220 Hz and not its octave at 440 Hz.
    const auto r = rig.render (2.0).window (0.5, 2.0);
    EXPECT_TRUE (r.isClean (1.0f));
    EXPECT_NEAR (r.strongestPartialHz (0), 220.0, 1.0);
}

struct VoiceCountCase { const char* mode; float shimmer; int note; double sampleRate; int voices; };

class CloudVoicesPerNote : public ::testing::TestWithParam<VoiceCountCase> {};

// Swell gives two voices and cloud four. Shimmer adds an air voice to its two only if the shimmer
// amount is above 0.12 and four times the note's frequency is below a limit that follows the
// sample rate, so note 100 has it at 48 kHz but not at 22.05 kHz.
TEST_P (CloudVoicesPerNote, FollowTheModeAndTheAirVoicesConditions)
{
    const auto& c = GetParam();
    NodeRig rig (kHarmonicCloudFactory, cloudDesc (c.mode).withParam ("shimmer", c.shimmer), c.sampleRate);
    rig.noteOn (c.note);
    rig.render (0.01);
    EXPECT_EQ (countActive (cloudOf (rig).voices()), c.voices);
}

INSTANTIATE_TEST_SUITE_P (Cases, CloudVoicesPerNote, ::testing::Values (
    VoiceCountCase { "swell", 0.64f, 60, 48000.0, 2 },
    VoiceCountCase { "cloud", 0.64f, 60, 48000.0, 4 },
    VoiceCountCase { "shimmer", 0.64f, 60, 48000.0, 3 },
    VoiceCountCase { "shimmer", 0.12f, 60, 48000.0, 2 },          // shimmer not above 0.12
    VoiceCountCase { "shimmer", 0.64f, 100, 22050.0, 2 },         // 4 f = 10.5 kHz, not below 7.9 kHz
    VoiceCountCase { "shimmer", 0.64f, 100, 48000.0, 3 },
    VoiceCountCase { "unknown", 0.64f, 60, 48000.0, 2 }));        // any other text is swell

TEST (CloudNode, WithEveryVoiceSoundingANewNoteTakesTheOldestVoices)
{
    NodeRig rig (kHarmonicCloudFactory, cloudDesc ("cloud"));
    for (int n = 0; n < 8; ++n)                 // four voices a note, one note a block
    {
        rig.noteOn (40 + n);
        // Rendering a block after each note gives every group of four voices a different age,
        // which makes the oldest group unambiguous.
        rig.render (512.0 / 48000.0);
    }
    // This is a copy, so the loop below can change ages without touching the node.
    auto before = cloudOf (rig).voices();
    ASSERT_EQ (countActive (before), 32);

    // Expected picks: the greatest age, the earliest index on a tie, one voice at a time.
    std::set<std::size_t> expected;
    for (int pick = 0; pick < 4; ++pick)
    {
        std::size_t best = 0;
        for (std::size_t i = 1; i < before.size(); ++i)
            if (before[i].age > before[best].age)
                best = i;
        expected.insert (best);
        // A voice that has been taken starts again at age zero. Repeating that here stops the next
        // pick from choosing the same index.
        before[best].age = 0.0f;
    }

    rig.noteOn (100);
    rig.render (512.0 / 48000.0);
    std::set<std::size_t> taken;
    // The frequency identifies the new voices: the highest earlier note, 47, lies near 123 Hz and
    // note 100 near 2637 Hz, so 1500 Hz separates them.
    const auto& after = cloudOf (rig).voices();
    for (std::size_t i = 0; i < after.size(); ++i)
        if (after[i].frequency > 1500.0)
            taken.insert (i);
    EXPECT_EQ (taken, expected);
    EXPECT_EQ (countActive (after), 32);
}

TEST (CloudNode, SwitchingTheModeChangesSoundingVoicesButKeepsTheirSettings)
{
    NodeRig rig (kHarmonicCloudFactory, cloudDesc ("swell"));
    rig.noteOn (57, 1.0f);
    rig.render (1.0);
    // A copy, since a reference would follow the voice through the switch and the comparisons
    // below would hold trivially.
    const auto before = cloudOf (rig).voices()[0];
    NodeRig same (kHarmonicCloudFactory, cloudDesc ("swell"));
    same.noteOn (57, 1.0f);
    same.render (1.0);

    // The descriptor is applied to the running node, so its voices carry on. The second rig keeps
    // swell and shows what the output would have been without the switch.
    rig.sync (cloudDesc ("cloud"));
    const auto changed = rig.render (0.2);
    const auto kept = same.render (0.2);
    const auto& after = cloudOf (rig).voices()[0];
    EXPECT_EQ (after.layer, before.layer);
    EXPECT_EQ (after.attack, before.attack);
    EXPECT_EQ (after.release, before.release);
    EXPECT_EQ (after.pan, before.pan);
    double difference = 0.0;
    for (std::size_t i = 0; i < changed.left().size(); ++i)
        difference = std::max (difference, (double) std::abs (changed.left()[i] - kept.left()[i]));
    EXPECT_GT (difference, 0.01);
}

struct CloudRateCase { double sampleRate; std::size_t lineLength; };

class CloudEnsembleLines : public ::testing::TestWithParam<CloudRateCase> {};

// The length is 0.22 s of samples with a floor of 2048. At 44100 Hz that is 9702; at 8000 Hz it
// would be 1760, so the floor applies. A rate of 0 is treated as 48000 and gives 10560.
TEST_P (CloudEnsembleLines, HoldAFifthOfASecondAndAtLeast2048Samples)
{
    const auto& c = GetParam();
    NodeRig rig (kHarmonicCloudFactory, cloudDesc ("cloud"), c.sampleRate);
    EXPECT_EQ (cloudOf (rig).delayLineLength(), c.lineLength);
    rig.noteOn (60);
    // With the transport running as well as a note held, the lines stay in use while the output is
    // checked at each rate, including 0.
    rig.startTransport (100.0);
    EXPECT_TRUE (rig.render (1.0).isClean (1.0f));
}

INSTANTIATE_TEST_SUITE_P (Rates, CloudEnsembleLines, ::testing::Values (
    CloudRateCase { 0.0, 10560 }, CloudRateCase { 8000.0, 2048 }, CloudRateCase { 44100.0, 9702 }, CloudRateCase { 192000.0, 42240 }));

class CloudKnobs : public ::testing::TestWithParam<const char*> {};

TEST_P (CloudKnobs, StayCleanAcrossTheirRange)
{
    // Each mode gets eight trials of half a second with the transport running, so automatic chords
    // are part of what is checked. A peak above 1.0 fails the sweep.
    SweepOptions options;
    options.transport = true;
    options.seconds = 0.5;
    options.trials = 8;
    options.maxPeak = 1.0f;
    EXPECT_TRUE (parameterSweep (kHarmonicCloudFactory, cloudDesc (GetParam()), cloud::kParams, options));
}

INSTANTIATE_TEST_SUITE_P (Modes, CloudKnobs, ::testing::Values ("swell", "shimmer", "cloud"));

} // namespace
} // namespace pelun::sulvo
