// The "fmsynth" node in the rig: pitch in every timbre, octave shift, voices, releases and clean
// output across its knobs.
#include "modules/fmsynth/FmKeysNode.h"

#include "modules/shared/InstrumentRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pelun::sulvo
{
namespace
{
using namespace test;

const auto kFmKeysFactory = factoryFor<FmKeysNode>();

DescBuilder fmDesc (const char* timbre, bool customEnv = false)
{
    auto d = makeDesc ("fmsynth");
    d.synthMode = timbre;
    d.customEnv = customEnv;
    d.envS = 0.8f;
    return d;
}

/** Distance of hz from the nearest partial f × |1 + k × ratio| of a carrier f and modulator
    ratio × f, in cents. */
double centsFromFmPartial (double hz, double f, double ratio)
{
    double best = 1.0e9;
    for (int k = -6; k <= 6; ++k)
        if (const double partial = f * std::abs (1.0 + k * ratio); partial > 1.0)
            best = std::min (best, std::abs (1200.0 * std::log2 (hz / partial)));
    return best;
}

struct TimbreCase { const char* timbre; bool customEnv; double fundamentalHz; double ratio; };

class FmPitch : public ::testing::TestWithParam<TimbreCase> {};

TEST_P (FmPitch, AHeldNoteSoundsAtItsFrequency)
{
    const auto c = GetParam();
    NodeRig rig (kFmKeysFactory, fmDesc (c.timbre, c.customEnv));
    rig.holdNote (57);
    const auto r = rig.render (0.8).window (0.05, 0.8);
    EXPECT_TRUE (r.isClean (1.0f));
    const auto peakHz = r.strongestPartialHz();
    if (std::string (c.timbre) == "metal")
        // The deep modulation moves the energy to a sideband: still one of the note's partials.
        EXPECT_LT (centsFromFmPartial (peakHz, c.fundamentalHz, c.ratio), 5.0) << peakHz;
    else
        EXPECT_NEAR (peakHz, c.fundamentalHz, c.fundamentalHz * 0.003);
}

INSTANTIATE_TEST_SUITE_P (Timbres, FmPitch, ::testing::ValuesIn ([] {
    std::vector<TimbreCase> cases;
    for (const bool custom : { false, true })
    {
        cases.push_back ({ "pluck", custom, 220.0, 1.0 });     // the descriptor's default: keys
        cases.push_back ({ "glass", custom, 220.0, 3.0 });
        cases.push_back ({ "marimba", custom, 220.0, 4.0 });
        cases.push_back ({ "bass", custom, 110.0, 2.0 });      // an octave below the key
        cases.push_back ({ "metal", custom, 220.0, 2.756 });
    }
    return cases;
}()));

struct FmShiftCase { const char* timbre; int note; int shift; double expectedHz; };

class FmOctaveShift : public ::testing::TestWithParam<FmShiftCase> {};

TEST_P (FmOctaveShift, TheShiftMovesThePitchByOctavesWithinNotes21To108)
{
    const auto c = GetParam();
    NodeRig rig (kFmKeysFactory, fmDesc (c.timbre).withOctaveShift (c.shift));
    rig.holdNote (c.note);
    EXPECT_NEAR (rig.render (0.8).window (0.05, 0.8).strongestPartialHz(), c.expectedHz, c.expectedHz * 0.003);
}

INSTANTIATE_TEST_SUITE_P (Shifts, FmOctaveShift, ::testing::Values (
    FmShiftCase { "keys", 57, 1, 440.0 }, FmShiftCase { "keys", 57, -2, 55.0 }, FmShiftCase { "bass", 45, 1, 110.0 },
    FmShiftCase { "glass", 100, 2, noteHz (108) }));

TEST (FmNode, ThirtyTwoNotesSoundTogetherAndAThirtyThirdStealsRatherThanAdds)
{
    NodeRig rig (kFmKeysFactory, fmDesc ("keys"));
    for (int n = 0; n < 32; ++n)
        rig.noteOn (36 + n, 0.3f);
    rig.render (0.1);
    const auto& voices = rig.node<FmKeysNode>().synth().getVoices();
    EXPECT_EQ (countActive (voices), 32);
    rig.noteOn (100, 0.3f);
    const auto r = rig.render (0.1);
    EXPECT_EQ (countActive (voices), 32);
    EXPECT_EQ (voices[0].note, 100);           // equal levels: the lowest index goes
    EXPECT_TRUE (r.isClean (4.0f));
}

TEST (FmNode, ANoteOffOnlyShortensThePlainDecay)
{
    NodeRig held (kFmKeysFactory, fmDesc ("keys")), released (kFmKeysFactory, fmDesc ("keys"));
    for (auto* rig : { &held, &released })
        rig->holdNote (60);
    released.noteOff (60, 5120);              // at a block start: 0.1067 s
    const auto h = held.render (0.5), r = released.render (0.5);
    EXPECT_TRUE (released.node<FmKeysNode>().synth().getVoices()[0].active);
    // Decay 2.6 × 0.56 + 0.45 = 1.906 s held, release 0.85 × 0.56 + 0.08 = 0.556 s: the level is
    // all that differs, so the released note falls behind by exp (-t (1 / 0.556 - 1 / 1.906)).
    const double t = 0.495 - 5120.0 / 48000.0;
    const double expectedRatio = std::exp (-t * (1.0 / 0.556 - 1.0 / 1.906));
    EXPECT_NEAR (r.window (0.49, 0.5).rms() / h.window (0.49, 0.5).rms(), expectedRatio, expectedRatio * 0.02);
}

struct TailCase { const char* timbre; bool customEnv; };

class FmReleaseTail : public ::testing::TestWithParam<TailCase> {};

TEST_P (FmReleaseTail, AReleasedNoteEndsInSilence)
{
    const auto c = GetParam();
    NodeRig rig (kFmKeysFactory, fmDesc (c.timbre, c.customEnv).withParam ("decay", 1.0f));
    rig.holdNote (45, 1.0f);
    rig.render (0.5);
    rig.noteOff (45);
    // Plain release 0.93 s: 0.0006 within ln (1 / 0.0006) = 7.4 releases. Custom release 0.66 s:
    // within ln (1 / 0.0006) / 3.8 = 2 releases.
    const auto r = rig.render (7.5);
    EXPECT_TRUE (r.isClean (1.0f));
    EXPECT_EQ (countActive (rig.node<FmKeysNode>().synth().getVoices()), 0);
    EXPECT_LT (r.window (7.3, 7.5).peak(), 1.0e-5f);
}

INSTANTIATE_TEST_SUITE_P (Timbres, FmReleaseTail, ::testing::Values (
    TailCase { "keys", false }, TailCase { "glass", true }, TailCase { "marimba", false },
    TailCase { "bass", true }, TailCase { "metal", false }));

TEST (FmNode, AllNotesOffReleasesEveryVoice)
{
    NodeRig rig (kFmKeysFactory, fmDesc ("glass", true));
    rig.holdNotes ({ 48, 55, 60, 64, 67 });
    rig.render (0.5);
    rig.addMidi (juce::MidiMessage::allNotesOff (2));
    rig.render (0.01);
    for (const auto& v : rig.node<FmKeysNode>().synth().getVoices())
        EXPECT_FALSE (v.gate);
    rig.render (2.0);
    EXPECT_EQ (countActive (rig.node<FmKeysNode>().synth().getVoices()), 0);
}

TEST (FmNode, ANoteOnAndOffInOneBlockStillSounds)
{
    NodeRig rig (kFmKeysFactory, fmDesc ("keys", true));
    rig.noteOn (60, 0.9f, 10);
    rig.noteOff (60, 200);
    const auto r = rig.render (3.0);
    EXPECT_GT (r.window (0.0, 512.0 / 48000.0).peak(), 0.01f);
    EXPECT_LT (r.window (2.8, 3.0).peak(), 1.0e-5f);
}

TEST (FmNode, WhileMutedNotesTakeVoicesAndTheOutputIsSilent)
{
    NodeRig rig (kFmKeysFactory, fmDesc ("keys").withMuted());
    rig.holdNote (57);
    const auto r = rig.render (0.1);
    EXPECT_EQ (r.peak(), 0.0f);
    EXPECT_EQ (r.energy.back(), 0.0f);
    EXPECT_TRUE (rig.node<FmKeysNode>().synth().getVoices()[0].active);
}

TEST (FmNode, APrepareSilencesEveryVoiceAndBlockSizeDoesNotChangeNotesThatStartTogether)
{
    // The same notes after a prepare sound exactly as on a fresh node: nothing of the notes still
    // ringing before it (voices, tails) is left.
    NodeRig fresh (kFmKeysFactory, fmDesc ("glass")), used (kFmKeysFactory, fmDesc ("glass"));
    for (auto* rig : { &fresh, &used })
        rig->context().spatialEnabled.store (false);   // the placement keeps its own history
    used.holdNotes ({ 50, 57, 62 });
    used.render (0.3);
    used.prepare (48000.0, 512);
    for (auto* rig : { &fresh, &used })
        rig->holdNotes ({ 48, 60 });
    EXPECT_EQ (used.render (0.2).left(), fresh.render (0.2).left());

    NodeRig rig (kFmKeysFactory, fmDesc ("marimba", true));
    rig.holdNotes ({ 48, 60 });
    EXPECT_TRUE (rig.chunkingMatches (0.5, 1.0e-5f));
}

class FmSweep : public ::testing::TestWithParam<TailCase> {};

TEST_P (FmSweep, EveryKnobSettingGivesFiniteBoundedOutput)
{
    const auto c = GetParam();
    SweepOptions options;
    options.trials = 8;
    // Unlimited sum of three voices at most 0.42 each, plus tails; times the largest output gain.
    options.maxPeak = 3.0f * 0.42f * 1.35f;
    options.heldNotes = { 21, 60, 108 };
    auto desc = fmDesc (c.timbre, c.customEnv);
    desc.envA = 1.0f;
    EXPECT_TRUE (parameterSweep (kFmKeysFactory, desc, fm::kFmParams, options));
}

INSTANTIATE_TEST_SUITE_P (Timbres, FmSweep, ::testing::Values (
    TailCase { "keys", false }, TailCase { "glass", false }, TailCase { "marimba", true },
    TailCase { "bass", false }, TailCase { "metal", true }));

} // namespace
} // namespace pelun::sulvo
