// The "pluck" node in the rig: pitch in every mode and at every rate, octave shift, strings that
// ignore note-offs, voices dying away, and clean output across its knobs.
#include "modules/pluck/KarplusStringNode.h"

#include "modules/shared/InstrumentRig.h"
#include "support/SignalMetrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace pelun::sulvo
{
namespace
{
using namespace test;

const auto kKarplusStringFactory = factoryFor<KarplusStringNode> (std::uint64_t (21));

DescBuilder pluckDesc (const char* mode)
{
    auto d = makeDesc ("pluck");
    d.synthMode = mode;
    return d;
}

/** Plucks one note after a short silence, so that a string that dies away fast still sits well
    inside the analysis window, and renders it. */
Render pluckOnce (NodeRig& rig, int note, double seconds)
{
    rig.noteOn (note, 1.0f, (std::int64_t) (0.05 * rig.sampleRate()));
    return rig.render (seconds);
}

/** The string's pitch is hz: its strongest distinct peaks lie on harmonics of hz, within the given
    cents times the harmonic number up to 4 (the loop low-pass delays upper partials less, so they run a
    little sharp), and those harmonics share no common factor (so hz is not an octave off). */
::testing::AssertionResult soundsAt (const Render& r, double hz, double cents)
{
    std::vector<double> peaks;
    for (const auto partial : metrics::strongestPartialsHz (r.left(), r.sampleRate, 24, 50.0))
    {
        // A decaying string leaves ripples beside each peak: keep peaks at least 3 % apart.
        if (std::none_of (peaks.begin(), peaks.end(), [partial] (double p) { return std::abs (partial / p - 1.0) < 0.03; }))
            peaks.push_back (partial);
        if (peaks.size() == 5)
            break;
    }
    int common = 0;
    for (const auto partial : peaks)
    {
        const auto harmonic = std::max (1, (int) std::lround (partial / hz));
        const double off = std::abs (1200.0 * std::log2 (partial / (harmonic * hz)));
        if (off > cents * std::min (harmonic, 4))
            return ::testing::AssertionFailure() << partial << " Hz is " << off << " cents from harmonic "
                                                 << harmonic << " of " << hz << " Hz";
        common = std::gcd (common, harmonic);
    }
    if (common != 1)
        return ::testing::AssertionFailure() << "every peak is a multiple of harmonic " << common << " of " << hz << " Hz";
    return ::testing::AssertionSuccess();
}

struct PluckModeCase { const char* mode; int note; };

class PluckPitch : public ::testing::TestWithParam<PluckModeCase> {};

TEST_P (PluckPitch, APluckedStringSoundsAtItsNotesFrequency)
{
    const auto c = GetParam();
    NodeRig rig (kKarplusStringFactory, pluckDesc (c.mode));
    const auto r = pluckOnce (rig, c.note, 0.4);
    EXPECT_TRUE (r.isClean (1.0f));
    EXPECT_TRUE (soundsAt (r, noteHz (c.note), 5.0));
}

INSTANTIATE_TEST_SUITE_P (Modes, PluckPitch, ::testing::ValuesIn ([] {
    std::vector<PluckModeCase> cases;
    for (const auto* mode : { "pluck", "harp", "koto", "sitar" })
        for (const int note : { 50, 57, 69 })
            cases.push_back ({ mode, note });
    return cases;
}()));

struct PluckRateCase { double sampleRate; int note; };

class PluckRates : public ::testing::TestWithParam<PluckRateCase> {};

TEST_P (PluckRates, PitchHoldsAtEveryRateDownToTheLowestNote)
{
    const auto c = GetParam();
    NodeRig rig (kKarplusStringFactory, pluckDesc ("harp"), c.sampleRate);
    const auto r = pluckOnce (rig, c.note, c.note > 60 ? 0.2 : 0.6);
    EXPECT_TRUE (r.isClean (1.0f));
    EXPECT_TRUE (soundsAt (r, noteHz (c.note), 5.0));
}

// At 96 and 192 kHz the lowest notes need loops longer than 2048 samples, and the highest ones
// loops shorter than 18 samples scaled up from 48 kHz would allow.
INSTANTIATE_TEST_SUITE_P (Rates, PluckRates, ::testing::Values (
    PluckRateCase { 22050.0, 57 }, PluckRateCase { 44100.0, 57 }, PluckRateCase { 96000.0, 57 }, PluckRateCase { 192000.0, 57 },
    PluckRateCase { 22050.0, 84 }, PluckRateCase { 192000.0, 84 }, PluckRateCase { 96000.0, 101 }, PluckRateCase { 192000.0, 102 },
    PluckRateCase { 96000.0, 26 }, PluckRateCase { 192000.0, 26 }, PluckRateCase { 192000.0, 36 }));

TEST (PluckNode, PreparingAgainAtAnotherRateKeepsThePitch)
{
    NodeRig rig (kKarplusStringFactory, pluckDesc ("pluck"), 192000.0);
    rig.prepare (48000.0, 512);
    rig.prepare (96000.0, 512);
    EXPECT_TRUE (soundsAt (pluckOnce (rig, 26, 0.6), noteHz (26), 5.0));   // a 2615-sample loop
}

struct PluckShiftCase { int note; int shift; double expectedHz; };

class PluckOctaveShift : public ::testing::TestWithParam<PluckShiftCase> {};

TEST_P (PluckOctaveShift, TheShiftMovesThePitchByOctavesWithinNotes24To102)
{
    const auto c = GetParam();
    NodeRig rig (kKarplusStringFactory, pluckDesc ("harp").withOctaveShift (c.shift));
    const auto r = pluckOnce (rig, c.note, 0.4);
    EXPECT_TRUE (soundsAt (r, c.expectedHz, 5.0));
}

INSTANTIATE_TEST_SUITE_P (Shifts, PluckOctaveShift, ::testing::Values (
    PluckShiftCase { 57, 1, 440.0 }, PluckShiftCase { 69, -1, 220.0 }, PluckShiftCase { 81, -2, 220.0 },
    PluckShiftCase { 30, -1, noteHz (24) }));

TEST (PluckNode, NoteOffsAndAllNotesOffChangeNothingAndVelocityZeroStartsNothing)
{
    NodeRig plain (kKarplusStringFactory, pluckDesc ("koto")), offs (kKarplusStringFactory, pluckDesc ("koto"));
    for (auto* rig : { &plain, &offs })
        rig->noteOn (57, 0.9f);
    offs.noteOff (57, 600);
    offs.addMidi (juce::MidiMessage::allNotesOff (1), 1200);
    offs.addMidi (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 0), 1800);
    EXPECT_EQ (plain.render (0.5).left(), offs.render (0.5).left());
    EXPECT_EQ (countActive (offs.node<KarplusStringNode>().strings().getVoices()), 1);
}

TEST (PluckNode, EightStringsRingTogetherAndANinthReplacesTheOldest)
{
    NodeRig rig (kKarplusStringFactory, pluckDesc ("harp"));
    for (int n = 0; n < 8; ++n)
        rig.noteOn (48 + n, 0.8f, n * 512);
    rig.render (0.1);
    const auto& voices = rig.node<KarplusStringNode>().strings().getVoices();
    EXPECT_EQ (countActive (voices), 8);
    rig.noteOn (80);
    rig.render (0.01);
    EXPECT_EQ (countActive (voices), 8);
    EXPECT_LT (voices[0].age, voices[7].age);
    EXPECT_NEAR (voices[0].delay, 48000.0 / noteHz (80), 1.0e-3);
}

class PluckTail : public ::testing::TestWithParam<const char*> {};

TEST_P (PluckTail, AStringDiesAwayIntoSilenceAndFreesItsVoice)
{
    NodeRig rig (kKarplusStringFactory, pluckDesc (GetParam()));
    rig.noteOn (40, 1.0f);
    // Loop gain 0.979 at 82 Hz: at least 15 dB a second, more through the loop low-pass.
    const auto r = rig.render (8.0);
    EXPECT_TRUE (r.isClean (1.0f));
    EXPECT_EQ (countActive (rig.node<KarplusStringNode>().strings().getVoices()), 0);
    EXPECT_LT (rig.render (0.2).peak(), 1.0e-5f);
}

INSTANTIATE_TEST_SUITE_P (Modes, PluckTail, ::testing::Values ("pluck", "harp", "koto", "sitar"));

TEST (PluckNode, WhileMutedNotesTakeStringsAndTheOutputIsSilent)
{
    NodeRig rig (kKarplusStringFactory, pluckDesc ("pluck").withMuted());
    rig.noteOn (57);
    EXPECT_EQ (rig.render (0.1).peak(), 0.0f);
    EXPECT_EQ (countActive (rig.node<KarplusStringNode>().strings().getVoices()), 1);
}

TEST (PluckNode, TheSameSeedRendersTheSameAndAnotherSeedAnotherBurst)
{
    const auto renderWith = [] (std::uint64_t seed) {
        NodeRig rig (factoryFor<KarplusStringNode> (std::uint64_t (seed)), pluckDesc ("sitar"));
        rig.holdNotes ({ 48, 55, 60 });
        return rig.render (0.2).left();
    };
    EXPECT_EQ (renderWith (5), renderWith (5));
    EXPECT_NE (renderWith (5), renderWith (6));
}

TEST (PluckNode, BlockSizeDoesNotChangeStringsThatStartTogether)
{
    // Within the first quarter second, before any string may be retired at a block's end.
    NodeRig rig (kKarplusStringFactory, pluckDesc ("sitar"));
    rig.holdNotes ({ 45, 52, 64 });
    EXPECT_TRUE (rig.chunkingMatches (0.24, 1.0e-5f));
}

class PluckSweep : public ::testing::TestWithParam<const char*> {};

TEST_P (PluckSweep, EveryKnobSettingGivesFiniteBoundedOutput)
{
    SweepOptions options;
    options.trials = 8;
    options.maxPeak = 1.35f;                   // tanh-limited, times the largest output gain
    options.heldNotes = { 24, 60, 102 };
    EXPECT_TRUE (parameterSweep (kKarplusStringFactory, pluckDesc (GetParam()), pluck::kPluckParams, options));
    options.sampleRate = 192000.0;
    EXPECT_TRUE (parameterSweep (kKarplusStringFactory, pluckDesc (GetParam()), pluck::kPluckParams, options));
}

INSTANTIATE_TEST_SUITE_P (Modes, PluckSweep, ::testing::Values ("pluck", "harp", "koto", "sitar"));

} // namespace
} // namespace pelun::sulvo
