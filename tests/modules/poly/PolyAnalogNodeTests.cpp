// The "poly" node in the rig: pitch in every wave and mode, octave shift, voices, releases,
// mute, and clean output across its knobs.
#include "modules/poly/PolyAnalogNode.h"

#include "modules/shared/InstrumentRig.h"
#include "modules/shared/SynthDspFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace pelun::sulvo
{
namespace
{
using namespace test;

// The seed 11 is also handed to the reference PolySynth in PolyTexts, whose exact comparison needs
// the same random start, so the two must change together.
const auto kPolyAnalogFactory = factoryFor<PolyAnalogNode> (std::uint64_t (11));

// The texts go into the description unchecked, so PolyTexts can pass unknown ones through the same
// path as valid ones.
DescBuilder polyDesc (const char* wave, const char* mode)
{
    auto d = makeDesc ("poly");
    d.synthWave = wave;
    d.synthMode = mode;
    return d;
}

struct WaveModeCase { const char* wave; const char* mode; };

class PolyPitch : public ::testing::TestWithParam<WaveModeCase> {};

TEST_P (PolyPitch, AHeldNoteSoundsAtItsFrequency)
{
    const auto c = GetParam();
    NodeRig rig (kPolyAnalogFactory, polyDesc (c.wave, c.mode));
    // Note 57 lies twelve below note 69, so it sounds at 440 / 2 = 220 Hz, the value expected of
    // both channels.
    rig.holdNote (57);
    // The pad's attack takes 0.42 s; the pluck has faded by about 1 s.
    const auto r = rig.render (1.0).window (std::string (c.mode) == "pad" ? 0.45 : 0.02, 0.6);
    EXPECT_TRUE (r.isClean (1.0f));
    // Left and right oscillators are detuned by at most 0.16 %.
    EXPECT_NEAR (r.strongestPartialHz (0), 220.0, 2.2);
    // The 2.2 Hz allowance is 1 % of 220 Hz. The detune of 0.16 % uses about 0.35 Hz of it, and a
    // neighbouring semitone, about 6 % away, still fails.
    EXPECT_NEAR (r.strongestPartialHz (1), 220.0, 2.2);
}

// Crosses five waves with four modes for 20 cases. The cases keep bare pointers, which stay valid
// because string literals live as long as the program.
INSTANTIATE_TEST_SUITE_P (WavesAndModes, PolyPitch, ::testing::ValuesIn ([] {
    std::vector<WaveModeCase> cases;
    for (const auto* wave : { "saw", "pulse", "supersaw", "tri", "subsaw" })
        for (const auto* mode : { "pluck", "poly", "pad", "acid" })
            cases.push_back ({ wave, mode });
    return cases;
}()));

struct PolyShiftCase { int note; int shift; double expectedHz; };

class PolyOctaveShift : public ::testing::TestWithParam<PolyShiftCase> {};

TEST_P (PolyOctaveShift, TheShiftMovesThePitchByOctavesWithinNotes21To108)
{
    const auto c = GetParam();
    NodeRig rig (kPolyAnalogFactory, polyDesc ("saw", "poly").withOctaveShift (c.shift).withParam ("cutoff", 1.0f));
    rig.holdNote (c.note);
    const auto r = rig.render (1.0).window (0.1, 1.0);
    // Half a percent is far less than a semitone, so a clamp that stopped one note too early or
    // too late would fail.
    EXPECT_NEAR (r.strongestPartialHz (0), c.expectedHz, c.expectedHz * 0.005);
}

// The first three cases stay inside the range: 57 + 12 = 69 gives 440 Hz, while 57 - 12 and 69 -
// 24 both give note 45 at 110 Hz. The last two reach the clamps: 100 + 24 = 124 is held to 108,
// and 30 - 24 = 6 is held to 21.
INSTANTIATE_TEST_SUITE_P (Shifts, PolyOctaveShift, ::testing::Values (
    PolyShiftCase { 57, 1, 440.0 }, PolyShiftCase { 57, -1, 110.0 }, PolyShiftCase { 69, -2, 110.0 },
    PolyShiftCase { 100, 2, noteHz (108) }, PolyShiftCase { 30, -2, noteHz (21) }));

TEST (PolyNode, ANoteShiftedToTheClampIsReleasedByTheNoteOffOfTheReceivedNumber)
{
    // Two octaves up, note 100 would be 124 and is clamped to 108. The note-off still carries 100,
    // so a search by sounding pitch would miss the voice and leave it hanging.
    NodeRig rig (kPolyAnalogFactory, polyDesc ("saw", "poly").withOctaveShift (2));
    rig.holdNote (100);
    rig.render (0.2);
    rig.noteOff (100);
    // The note-off takes effect in a render, so a short one must run before the stage is read. It
    // is brief enough that the voice is still releasing.
    rig.render (0.01);
    EXPECT_EQ (rig.node<PolyAnalogNode>().synth().getVoices()[0].stage, poly::stageRelease);
}

TEST (PolyNode, ThirtyTwoNotesSoundTogetherAndAThirtyThirdStealsRatherThanAdds)
{
    NodeRig rig (kPolyAnalogFactory, polyDesc ("saw", "poly"));
    // Notes 40 to 70 take 31 of the 32 voices and leave one for the late note 80.
    for (int n = 0; n < 31; ++n)
        rig.noteOn (40 + n);
    rig.render (0.1);
    rig.noteOn (80);
    rig.render (0.005);                        // still early in its 12 ms attack: the quietest
    // Held as a reference, so the checks after the next render read the voices as they are then.
    const auto& voices = rig.node<PolyAnalogNode>().synth().getVoices();
    EXPECT_EQ (countActive (voices), 32);

    // All 32 voices are held and none is released, so the quietest one has to give way. That is
    // the voice of note 80, last in the array, which is why index 31 must now hold note 100.
    rig.noteOn (100);
    const auto r = rig.render (0.1);
    EXPECT_EQ (countActive (voices), 32);
    EXPECT_EQ (voices[31].note, 100);
    EXPECT_TRUE (r.isClean (1.0f));
}

TEST (PolyNode, AllNotesOffAndAllSoundOffReleaseEveryVoiceIntoSilence)
{
    // The two messages arrive on different channels while the notes must end either way, so the
    // channel must not matter.
    for (const auto& message : { juce::MidiMessage::allNotesOff (1), juce::MidiMessage::allSoundOff (4) })
    {
        NodeRig rig (kPolyAnalogFactory, polyDesc ("supersaw", "pad"));
        rig.holdNotes ({ 48, 55, 60, 64, 67 });
        // One second outlasts the pad's attack of 0.42 s, so the releases start from a fully risen
        // level.
        rig.render (1.0);
        rig.addMidi (message);
        // Pad release 2.2 × 0.48 + 0.65 = 1.7 s; at most 2.0 release times to 0.0005.
        const auto tail = rig.render (0.5);
        EXPECT_GT (tail.window (0.4, 0.5).rms(), 0.01f);          // released, not cut
        // With the 0.5 s already rendered this makes 3.5 s, just over the 3.4 s that two release
        // times of 1.7 s take. A longer pad release would need a longer render here.
        rig.render (3.0);
        EXPECT_EQ (countActive (rig.node<PolyAnalogNode>().synth().getVoices()), 0);
        EXPECT_LT (rig.render (0.2).peak(), 1.0e-5f);
    }
}

class PolyReleaseTail : public ::testing::TestWithParam<WaveModeCase> {};

TEST_P (PolyReleaseTail, AReleasedNoteEndsInSilence)
{
    const auto c = GetParam();
    // Decay at 1 stretches the release to its longest: for the pad, 2.2 × 1 + 0.65 = 2.85 s.
    NodeRig rig (kPolyAnalogFactory, polyDesc (c.wave, c.mode).with ([] (ModuleDesc& d) { d.params["decay"] = 1.0f; }));
    rig.holdNote (45, 1.0f);
    // Long enough for the pad's 0.42 s attack to finish before the note-off.
    rig.render (0.6);
    rig.noteOff (45);
    // The longest release (pad, decay 1) is 2.85 s; the level needs 2.0 releases to fall away.
    const auto r = rig.render (6.0);
    EXPECT_TRUE (r.isClean (1.0f));
    // Two releases of 2.85 s end at 5.7 s, so this window opens just after the slowest case has
    // died away.
    EXPECT_LT (r.window (5.8, 6.0).peak(), 1.0e-5f);
}

INSTANTIATE_TEST_SUITE_P (Modes, PolyReleaseTail, ::testing::Values (
    WaveModeCase { "saw", "pluck" }, WaveModeCase { "pulse", "poly" }, WaveModeCase { "supersaw", "pad" },
    WaveModeCase { "subsaw", "acid" }));

TEST (PolyNode, ANoteOnAndOffInOneBlockStillSoundsAndThenReleases)
{
    NodeRig rig (kPolyAnalogFactory, polyDesc ("saw", "poly"));
    // The strike at sample 10 and the note-off at sample 200 fall in the same 512-sample block.
    // The note-off must put the voice into release, not cancel it before it has been rendered.
    rig.noteOn (60, 0.9f, 10);
    rig.noteOff (60, 200);
    const auto r = rig.render (2.0);
    // 512 samples at 48 kHz are the first 10.7 ms, so the note has to be heard in the very block
    // that also ends it.
    EXPECT_GT (r.window (0.0, 512.0 / 48000.0).peak(), 0.01f);
    EXPECT_LT (r.window (1.8, 2.0).peak(), 1.0e-5f);
}

TEST (PolyNode, WhileMutedNotesTakeVoicesSilentlyAndPlayOnOnceUnmuted)
{
    NodeRig rig (kPolyAnalogFactory, polyDesc ("saw", "poly").withMuted());
    rig.holdNote (57);
    // Compared with exact zero: a muted node may not leak even a faint signal.
    EXPECT_EQ (rig.render (0.1).peak(), 0.0f);
    const auto& voice = rig.node<PolyAnalogNode>().synth().getVoices()[0];
    EXPECT_TRUE (voice.active);
    EXPECT_EQ (voice.level, 0.0f);             // not advanced while muted

    // The rig's own description is copied and one flag changed, so the sync differs from the
    // current state in the mute alone.
    auto unmuted = rig.desc();
    unmuted.muted = false;
    rig.sync (unmuted);
    // No new note-on is sent. The sound must come from the voice taken while muted, which starts
    // its attack from level 0 now; the window leaves it 0.1 s to rise.
    EXPECT_GT (rig.render (0.2).window (0.1, 0.2).rms(), 0.01f);
}

struct TextCase { const char* wave; const char* mode; poly::Wave expectedWave; poly::Mode expectedMode; };

// GoogleTest finds this function by argument-dependent lookup and uses it to name the case in its
// output; without it the struct would be shown as raw bytes.
void PrintTo (const TextCase& c, std::ostream* os) { *os << '"' << c.wave << "\" \"" << c.mode << '"'; }

class PolyTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P (PolyTexts, ModeAndWaveTextsMapExactlyAndUnknownTextsFallBackToTheFirst)
{
    const auto c = GetParam();
    NodeRig rig (kPolyAnalogFactory, polyDesc (c.wave, c.mode));
    rig.context().spatialEnabled.store (false);   // the output is then the voices' own
    // Velocities are given as integers so that they equal the 100 and 90 passed to the reference,
    // with no rounding from a float.
    rig.addMidi (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100));
    rig.addMidi (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90));
    // 40 × 512 = 20480 samples, about 0.43 s. The reference works in blocks of this size, and the
    // last check is exact, while the block size test below grants 1e-5 between chunkings.
    constexpr int blocks = 40, blockSize = 512;
    const auto heard = rig.renderSamples (blocks * blockSize).left();

    // The same notes on the voice maths with the expected wave and mode, from the same seed.
    poly::PolySynth reference (11);
    const auto knobs = defaultsOf<poly::PolyParams> (poly::kPolyParams);
    std::vector<float> left ((std::size_t) (blocks * blockSize)), right (left.size());
    for (int b = 0; b < blocks; ++b)
    {
        // Each block runs beginBlock, then any notes, then render, then endBlock. The notes come
        // in the first block alone and in the order of the MIDI above.
        reference.beginBlock (c.expectedMode, 0);
        if (b == 0)
        {
            reference.noteOn (57, 100);
            reference.noteOn (64, 90);
        }
        reference.render (poly::makePolyBlock (knobs, c.expectedWave, c.expectedMode, {}, 48000.0),
                          left.data() + b * blockSize, right.data() + b * blockSize, blockSize);
        reference.endBlock();
    }
    // Exact equality over the left channel: a wrong wave, mode, seed or knob default shows as a
    // difference. The right channel is rendered because the call needs a buffer for it.
    EXPECT_EQ (heard, left);
}

// "Acid" is not "acid" and "Pulse" not "pulse": texts compare exactly and case-sensitively.
INSTANTIATE_TEST_SUITE_P (Texts, PolyTexts, ::testing::Values (
    TextCase { "saw", "pluck", poly::Wave::saw, poly::Mode::pluck },
    TextCase { "pulse", "poly", poly::Wave::pulse, poly::Mode::poly },
    TextCase { "supersaw", "pad", poly::Wave::supersaw, poly::Mode::pad },
    TextCase { "tri", "acid", poly::Wave::tri, poly::Mode::acid },
    TextCase { "subsaw", "poly", poly::Wave::subsaw, poly::Mode::poly },
    TextCase { "Pulse", "Acid", poly::Wave::saw, poly::Mode::pluck },
    TextCase { "", "", poly::Wave::saw, poly::Mode::pluck },
    TextCase { "square", "pad ", poly::Wave::saw, poly::Mode::pluck }));

TEST (PolyNode, TheSameSeedRendersTheSameAndAnotherSeedOtherPhases)
{
    // Each call builds a new rig and node, so no voice or generator state carries over from one
    // render to the next.
    const auto renderWith = [] (std::uint64_t seed) {
        NodeRig rig (factoryFor<PolyAnalogNode> (std::uint64_t (seed)), polyDesc ("supersaw", "poly"));
        rig.holdNotes ({ 48, 55, 60 });
        return rig.render (0.2).left();
    };
    EXPECT_EQ (renderWith (5), renderWith (5));
    EXPECT_NE (renderWith (5), renderWith (6));
}

TEST (PolyNode, BlockSizeDoesNotChangeNotesThatStartTogether)
{
    NodeRig rig (kPolyAnalogFactory, polyDesc ("pulse", "acid"));
    // The single note is struck before the first block, so its start does not depend on where the
    // block boundaries fall.
    rig.holdNote (45);
    EXPECT_TRUE (rig.chunkingMatches (0.5, 1.0e-5f));
}

class PolySweep : public ::testing::TestWithParam<WaveModeCase> {};

TEST_P (PolySweep, EveryKnobSettingGivesFiniteBoundedOutput)
{
    const auto c = GetParam();
    SweepOptions options;
    options.trials = 8;
    options.maxPeak = 1.35f;                   // tanh-limited, times the largest output gain
    // 21 and 108 are the ends of the range that shifted notes are clamped to, with 60 between
    // them.
    options.heldNotes = { 21, 60, 108 };
    auto desc = polyDesc (c.wave, c.mode);
    EXPECT_TRUE (parameterSweep (kPolyAnalogFactory, desc, poly::kPolyParams, options));
    // The second sweep replaces the mode's envelope with the custom one, its attack and sustain
    // knobs at their upper limit of 1.
    desc.customEnv = true;
    desc.envA = 1.0f;
    desc.envS = 1.0f;
    EXPECT_TRUE (parameterSweep (kPolyAnalogFactory, desc, poly::kPolyParams, options));
}

// Five pairs instead of all twenty keep the sweep short, yet each wave and each mode appears at
// least once.
INSTANTIATE_TEST_SUITE_P (WavesAndModes, PolySweep, ::testing::Values (
    WaveModeCase { "saw", "pluck" }, WaveModeCase { "pulse", "poly" }, WaveModeCase { "supersaw", "pad" },
    WaveModeCase { "tri", "acid" }, WaveModeCase { "subsaw", "poly" }));

} // namespace
} // namespace pelun::sulvo
