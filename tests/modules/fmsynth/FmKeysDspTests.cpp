// The "fmsynth" voice maths on its own: envelopes, releases, stealing tails and per-timbre settings.
#include "modules/fmsynth/FmKeysDsp.h"

#include "dsp/simd/Dispatch.h"
#include "modules/shared/SynthDspFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pelun::sulvo::fm
{
namespace
{
// Tests the voices of an FM synth without a node around them, at this sample rate unless a case
// gives its own. Block settings are worked out from knobs, timbre and envelope, then handed to the
// synth, which is driven in a fixed order: begin the block, send notes, render, end the block. The
// first tests follow a single voice's level, stage and stealing tail. The table checks the
// settings against their formulas, and the last two suites require identical samples whichever way
// the voices are computed.
constexpr double kRate = 48000.0;

// The base class is given this type so that it can use the members here; renderSeconds and
// activeCount come from it. Tests change the timbre, envelope or knobs directly.
struct FmFixture : test::SynthDspFixture<FmFixture>
{
    static constexpr int blockSize = 480;
    double sampleRate() const { return kRate; }
    const auto& voices() const { return synth.getVoices(); }

    FmSynth synth;
    Timbre timbre = Timbre::keys;
    synth::CustomEnvelope env;
    FmParams params = test::defaultsOf<FmParams> (kFmParams);
    std::vector<float> left, right;

    // Must come before the notes of a block. The synth is told here whether the custom envelope is
    // on, so a test sets env.on first.
    void begin() { synth.beginBlock (env.on, 0); }

    // Worked out anew at each call, so a changed knob or envelope takes effect at the next render.
    FmBlock block() const { return makeFmBlock (params, timbre, env, kRate); }

    // Clears both buffers, renders, and ends the block that begin() opened, so each call to
    // begin() pairs with one to render().
    void render (int n)
    {
        left.assign ((std::size_t) n, 0.0f);
        right.assign ((std::size_t) n, 0.0f);
        synth.render (block(), left.data(), right.data(), n);
        synth.endBlock();
    }

    const FmVoice& voice (std::size_t i) const { return synth.getVoices()[i]; }
};

TEST_F (FmFixture, APlainNoteDecaysWhileHeldAndFasterOnceReleasedWithoutEnding)
{
    begin();
    synth.noteOn (60, 100);
    EXPECT_FLOAT_EQ (voice (0).level, 1.0f);
    render (480);
    const auto b = block();
    // The level is multiplied by one coefficient per sample. At the default decay the time is 2.6
    // × 0.56 + 0.45 = 1.906 s, so 480 samples bring it to about 0.995.
    EXPECT_NEAR (voice (0).level, std::pow (b.decayCoef, 480.0f), 1.0e-4f);

    begin();
    synth.noteOff (60);
    // Taken before rendering, because the release carries on from the level the note had reached
    // and does not restart from 1.
    const float atRelease = voice (0).level;
    render (480);
    EXPECT_TRUE (voice (0).active);
    EXPECT_NEAR (voice (0).level, atRelease * std::pow (b.releaseCoef, 480.0f), 1.0e-4f);

    // Rt = 0.85 × 0.56 + 0.08 = 0.556 s: 0.0006 is reached within ln(1 / 0.0006) Rt = 4.1 s.
    renderSeconds (4.2);
    EXPECT_EQ (activeCount(), 0);
    begin();
    render (480);
    for (float s : left)
        EXPECT_EQ (s, 0.0f);
}

TEST_F (FmFixture, ACustomEnvelopeRisesToItsSustainHoldsAndReleasesToSilence)
{
    env.on = true;
    env.a = 0.3f;   // 0.29 s attack, squared on its way up
    env.s = 0.5f;
    begin();
    synth.noteOn (60, 100);
    // Unlike a plain note, which starts at level 1, a custom envelope starts silent and has to
    // climb.
    EXPECT_EQ (voice (0).level, 0.0f);
    renderSeconds (0.1);
    EXPECT_EQ (voice (0).stage, stageAttack);
    renderSeconds (3.0);
    // There is no separate stage for holding: the voice stays in its decay stage, resting at the
    // sustain level, until the note is released.
    EXPECT_EQ (voice (0).stage, stageDecay);
    EXPECT_NEAR (voice (0).level, 0.5f, 0.01f);

    begin();
    synth.noteOff (60);
    render (480);
    EXPECT_EQ (voice (0).stage, stageRelease);
    // With 3.8 time constants to one release time, as in the table below, 2.1 release times scale
    // the level by exp(-7.98), about 0.0003. From 0.5 that ends below the 0.0006 at which a voice
    // stops.
    renderSeconds (2.1 * env.releaseSec());
    EXPECT_EQ (activeCount(), 0);
}

TEST_F (FmFixture, ANoteReleasedInItsOwnBlockKeepsItsHeldDecayForThatBlock)
{
    begin();
    synth.noteOn (60, 100);
    synth.noteOff (60);
    render (480);
    // The gate is already off, yet the whole block uses the held coefficient: the release takes
    // over only from the next block, so even the shortest note is heard for a moment.
    EXPECT_NEAR (voice (0).level, std::pow (block().decayCoef, 480.0f), 1.0e-4f);
    EXPECT_FALSE (voice (0).gate);
}

TEST_F (FmFixture, AStolenVoiceHandsItsLastOutputToADecayingTailSoTheCutIsSmooth)
{
    begin();
    synth.noteOn (60, 127);              // the oldest, so the quietest once all are taken
    render (2000);
    begin();
    // These 31 notes fill the remaining voices. Stealing goes by envelope level, which starts at 1
    // whatever the velocity, so the loud first note counts as the quietest because it has decayed
    // the longest.
    for (int n = 1; n < 32; ++n)
        synth.noteOn (40 + n, 1);        // barely audible
    render (100);
    const float lastL = left.back(), voiceLastL = voice (0).lastL;
    // The stolen voice must be at a clearly non-zero sample, or there would be no jump for the
    // tail to hide.
    ASSERT_GT (std::abs (voiceLastL), 0.05f);

    begin();
    synth.noteOn (90, 127);
    ASSERT_EQ (voice (0).note, 90);
    // Checked before rendering, while the tail still holds the exact last output of the old note.
    EXPECT_FLOAT_EQ (voice (0).tailL, voiceLastL);
    render (64);
    // Without the tail the output would drop by the old voice's whole sample.
    EXPECT_LT (std::abs (left[0] - lastL), 0.1f * std::abs (voiceLastL));
    // The tail shrinks by 0.965 per sample, so after 64 samples about a tenth of it is left.
    EXPECT_NEAR (voice (0).tailL, voiceLastL * std::pow (0.965f, 64.0f), 1.0e-6f);
}

TEST_F (FmFixture, PanFollowsTheReceivedNoteAndClampsAtTheEnds)
{
    // Notes 100 and 110 expect the same ratio, so the pan has reached its limit by 100. Note 60 is
    // the centre, with both sides equal.
    for (const auto& [note, expectedRatio] : { std::pair { 100, 0.82f / 0.18f }, std::pair { 110, 0.82f / 0.18f },
                                              std::pair { 20, 0.18f / 0.82f }, std::pair { 60, 1.0f } })
    {
        // Without a reset the voices of the earlier notes would still sound and mix their pan into
        // the ratio.
        synth.reset();
        begin();
        synth.noteOn (note, 100);
        render (256);
        // Both sides carry the same voice at different gains, so a single sample gives their
        // ratio, provided it is not near zero.
        EXPECT_NEAR (right[200] / left[200], expectedRatio, 1.0e-3f) << note;
    }
}

//==============================================================================
struct FmBlockCase
{
    const char* name;
    Timbre timbre;
    synth::CustomEnvelope env;
    // The order must match the slots of the parameter table, since the values are given by
    // position.
    FmParams knobs;                             // index, color, decay, drive
    double rate;
    // From the formulas: seconds, and the time constants each envelope runs through.
    double decayTime, decayConstants, releaseTime, releaseConstants, attackTime, modTime;
    bool shapedAttack;
    double indexAmount, driveGain, thirdLevel, thirdRatio, secondHarmonic, ratio, pitchScale;
};

// GoogleTest finds this by argument lookup and prints the name in failures. Test names use the
// case number instead, because they may not contain spaces or punctuation.
void PrintTo (const FmBlockCase& c, std::ostream* os) { *os << c.name; }

using test::isNear;

class FmBlockTable : public ::testing::TestWithParam<FmBlockCase> {};

// Builds the settings once per row and checks each field. Values picked from a fixed set are
// compared exactly; those computed from float knobs get a tolerance.
TEST_P (FmBlockTable, FollowsTheTimbreAndKnobFormulas)
{
    const auto& c = GetParam();
    const auto b = makeFmBlock (c.knobs, c.timbre, c.env, c.rate);
    EXPECT_EQ (b.timbre, c.timbre);
    EXPECT_EQ (b.customEnv, c.env.on);
    EXPECT_EQ (b.sampleRate, c.rate);

    // The arguments are the time constants to run through, the time in seconds, the shortest
    // length in samples and the rate. A decay of 0.02 s at 1000 Hz is 20 samples, raised to 64.
    EXPECT_TRUE (test::isCoefFor (b.decayCoef, c.decayConstants, c.decayTime, 64.0, c.rate));
    EXPECT_TRUE (test::isCoefFor (b.releaseCoef, c.releaseConstants, c.releaseTime, 32.0, c.rate));
    // The attack lasts at least 8 samples. At 400 Hz the plain attack of 0.0135 s would be 5.4
    // samples, so the step is 1/8.
    EXPECT_TRUE (isNear (b.attackInc, 1.0 / std::max (8.0, c.attackTime * c.rate)));
    EXPECT_EQ (b.shapedAttack, c.shapedAttack);
    EXPECT_TRUE (isNear (b.sustain, c.env.s));
    EXPECT_TRUE (test::isCoefFor (b.modCoef, 1.0, c.modTime, 32.0, c.rate));
    // This one depends on no knob or timbre: always 0.048 s, with at least 32 samples. At 400 Hz
    // it would be 19 samples and is raised.
    EXPECT_TRUE (test::isCoefFor (b.transCoef, 1.0, 0.048, 32.0, c.rate));

    EXPECT_TRUE (isNear (b.indexAmount, c.indexAmount));
    EXPECT_TRUE (isNear (b.driveGain, c.driveGain));
    EXPECT_TRUE (isNear (b.thirdLevel, c.thirdLevel));
    EXPECT_EQ (b.thirdRatio, c.thirdRatio);
    EXPECT_TRUE (isNear (b.secondHarmonic, c.secondHarmonic));
    EXPECT_TRUE (isNear (b.ratio, c.ratio));
    EXPECT_EQ (b.pitchScale, c.pitchScale);
}

const synth::CustomEnvelope kPlainEnv;
// The values after the switch are attack, decay, sustain and release. Times grow with the square
// of the knob: a decay of 0.5 gives 3.4 × 0.25 + 0.02 = 0.87 s.
constexpr synth::CustomEnvelope kSlowEnv { true, 0.5f, 0.5f, 0.4f, 0.25f };
// With the three time knobs at zero only the fixed parts remain: 2 ms of attack and 20 ms each for
// decay and release.
constexpr synth::CustomEnvelope kSnappyEnv { true, 0.0f, 0.0f, 0.7f, 0.0f };

// With a custom envelope the modulation time follows that envelope's decay and not the decay knob:
// the keys row has the knob at 0.9 but expects 0.5 × 0.65 + 0.22. The shaped attack is expected
// only with the slow envelope, so switching a custom envelope on is not enough for it.
INSTANTIATE_TEST_SUITE_P (Timbres, FmBlockTable, ::testing::Values (
    FmBlockCase { "keys", Timbre::keys, kPlainEnv, { 0.52f, 0.35f, 0.56f, 0.28f }, 48000.0,
                  2.6 * 0.56 + 0.45, 1.0, 0.85 * 0.56 + 0.08, 1.0, 3.2 * 0.06 * 0.06 + 0.002, 0.56 * 0.65 + 0.22, false,
                  (1.1 * 0.52 + 0.18) * 2.2, 1.0 + 2.8 * 0.28, 0.28 * 0.35 + 0.1, 8.0, 0.0, 1.0, 1.0 },
    FmBlockCase { "glass", Timbre::glass, kPlainEnv, { 1.0f, 0.0f, 0.0f, 1.0f }, 44100.0,
                  0.45, 1.0, 0.08, 1.0, 3.2 * 0.06 * 0.06 + 0.002, 0.22, false,
                  1.28 * 3.4, 3.8, 0.1, 6.0, 0.0, 3.0, 1.0 },
    FmBlockCase { "marimba", Timbre::marimba, kPlainEnv, { 0.3f, 1.0f, 1.0f, 0.0f }, 48000.0,
                  0.55 + 0.14, 1.0, 0.85 + 0.08, 1.0, 3.2 * 0.06 * 0.06 + 0.002, 0.65 + 0.055, false,
                  (1.1 * 0.3 + 0.18) * 2.6, 1.0, 0.28 + 0.1, 0.0, 0.35, 4.0, 1.0 },
    FmBlockCase { "bass", Timbre::bass, kPlainEnv, { 0.7f, 0.5f, 0.3f, 0.5f }, 96000.0,
                  2.6 * 0.3 + 0.24, 1.0, 0.85 * 0.3 + 0.08, 1.0, 3.2 * 0.06 * 0.06 + 0.002, 0.3 * 0.65 + 0.045, false,
                  (1.1 * 0.7 + 0.18) * 4.2, 1.0 + 2.8 * 0.5, 0.28 * 0.5 + 0.1, 0.0, 0.5 * 0.35, 2.0, 0.5 },
    FmBlockCase { "metal", Timbre::metal, kPlainEnv, { 0.5f, 0.8f, 0.5f, 0.2f }, 48000.0,
                  2.6 * 0.5 + 0.45, 1.0, 0.85 * 0.5 + 0.08, 1.0, 3.2 * 0.06 * 0.06 + 0.002, 0.5 * 0.65 + 0.22, false,
                  (1.1 * 0.5 + 0.18) * 5.2, 1.0 + 2.8 * 0.2, 0.28 * 0.8 + 0.1, 0.0, 0.0, ((0.8 - 0.35) * 0.32 + 1.0) * 2.756, 1.0 },
    FmBlockCase { "custom envelope on keys", Timbre::keys, kSlowEnv, { 0.52f, 0.35f, 0.9f, 0.28f }, 48000.0,
                  3.4 * 0.25 + 0.02, 3.2, 4.0 * 0.0625 + 0.02, 3.8, 3.2 * 0.25 + 0.002, 0.5 * 0.65 + 0.22, true,
                  (1.1 * 0.52 + 0.18) * 2.2, 1.0 + 2.8 * 0.28, 0.28 * 0.35 + 0.1, 8.0, 0.0, 1.0, 1.0 },
    FmBlockCase { "custom envelope on marimba", Timbre::marimba, kSnappyEnv, { 0.52f, 0.35f, 0.9f, 0.28f }, 48000.0,
                  0.02, 3.2, 0.02, 3.8, 0.002, 0.055, false,
                  (1.1 * 0.52 + 0.18) * 2.6, 1.0 + 2.8 * 0.28, 0.28 * 0.35 + 0.1, 0.0, 0.35 * 0.35, 4.0, 1.0 },
    FmBlockCase { "floors at a low rate", Timbre::glass, kSnappyEnv, { 0.5f, 0.5f, 0.0f, 0.5f }, 1000.0,
                  0.02, 3.2, 0.02, 3.8, 0.002, 0.22, false,      // 20 samples raised to 64 and 32
                  (1.1 * 0.5 + 0.18) * 3.4, 1.0 + 2.8 * 0.5, 0.28 * 0.5 + 0.1, 6.0, 0.0, 3.0, 1.0 },
    FmBlockCase { "floors of the plain envelope", Timbre::marimba, kPlainEnv, { 0.5f, 0.5f, 0.0f, 0.5f }, 400.0,
                  0.14, 1.0, 0.08, 1.0, 3.2 * 0.06 * 0.06 + 0.002, 0.055, false,   // 56, 22 and 19 samples raised
                  (1.1 * 0.5 + 0.18) * 2.6, 1.0 + 2.8 * 0.5, 0.28 * 0.5 + 0.1, 0.0, 0.5 * 0.35, 4.0, 1.0 }),
    [] (const auto& info) { return "case" + std::to_string (info.index); });

TEST (FmBlockSettings, MetalRatioFollowsColourAndBassIsPlayedAnOctaveDown)
{
    auto p = test::defaultsOf<FmParams> (kFmParams);
    p[colorSlot] = 0.0f;
    // The factor is (colour - 0.35) × 0.32 + 1, which gives 0.888 at colour 0 and 1.208 at colour
    // 1. It is exactly 1 at colour 0.35.
    EXPECT_NEAR (makeFmBlock (p, Timbre::metal, {}, kRate).ratio, 2.756 * 0.888, 1.0e-9);
    p[colorSlot] = 1.0f;
    EXPECT_NEAR (makeFmBlock (p, Timbre::metal, {}, kRate).ratio, 2.756 * 1.208, 1.0e-6);
    EXPECT_EQ (makeFmBlock (p, Timbre::bass, {}, kRate).pitchScale, 0.5);
    EXPECT_EQ (makeFmBlock (p, Timbre::keys, {}, kRate).thirdRatio, 8.0);
    EXPECT_EQ (makeFmBlock (p, Timbre::glass, {}, kRate).thirdRatio, 6.0);
    EXPECT_EQ (makeFmBlock (p, Timbre::marimba, {}, kRate).thirdRatio, 0.0);
}

/** Every sample of a stereo render the same bits as the expected one's, and the render not silent. */
void expectSameSoundingBits (const std::vector<float>& left, const std::vector<float>& right,
                             const std::vector<float>& expectedL, const std::vector<float>& expectedR)
{
    // The loop indexes all four buffers by the first one's length, so a wrong length must stop the
    // check here.
    ASSERT_EQ (left.size(), expectedL.size());
    // Differences are counted and reported once, so a mismatch does not flood the log with
    // thousands of lines. A NaN on either side counts as a difference.
    int differing = 0;
    for (std::size_t i = 0; i < left.size(); ++i)
        differing += (left[i] != expectedL[i] || right[i] != expectedR[i]) ? 1 : 0;
    EXPECT_EQ (differing, 0);
    // Two silent renders would match as well, so this shows there was something to compare. The
    // buffers must not be empty.
    EXPECT_GT (*std::max_element (left.begin(), left.end()), 0.005f);   // it sounds
}

// Voices render side by side in groups; each must still sound exactly as it would alone, and the
// voices add up in voice order. Eleven notes fill one group and part of the next; releases end
// some voices inside a block, which runs those chunks one voice after the other.
struct FmTogetherCase
{
    const char* name;
    Timbre timbre;
    synth::CustomEnvelope env;
};

void PrintTo (const FmTogetherCase& c, std::ostream* os) { *os << c.name; }

class FmVoicesTogether : public ::testing::TestWithParam<FmTogetherCase> {};

TEST_P (FmVoicesTogether, SoundExactlyAsEachVoiceAloneAddedInVoiceOrder)
{
    const auto& c = GetParam();
    constexpr int kNotes = 11, kBlocks = 12, kBlock = 480;
    // Worked out once and shared by all the renders, so any difference must come from how the
    // voices are run.
    const auto block = makeFmBlock (test::defaultsOf<FmParams> (kFmParams), c.timbre, c.env, kRate);
    const auto noteOf = [] (int k) { return 40 + 5 * k; };

    // Every note on in block 0; odd notes released in block 2, note 4 in its own block.
    const auto play = [&] (FmSynth& synth, int only, std::vector<float>& left, std::vector<float>& right)
    {
        left.assign (std::size_t (kBlocks * kBlock), 0.0f);
        right.assign (left.size(), 0.0f);
        for (int b = 0; b < kBlocks; ++b)
        {
            synth.beginBlock (c.env.on, 0);
            for (int k = 0; k < kNotes; ++k)
            {
                // With -1 all the notes play; otherwise only the chosen one does, with its events
                // in the same blocks as in the full run.
                if (only >= 0 && k != only)
                    continue;
                if (b == 0)
                    synth.noteOn (noteOf (k), 30 + 9 * k);
                // Odd notes end while even ones are held, so a group holds voices in different
                // stages. Note 4 is released in the block it starts in, which keeps its held decay
                // until block 1.
                if ((b == 2 && k % 2 == 1) || (b == 0 && k == 4))
                    synth.noteOff (noteOf (k));
            }
            synth.render (block, left.data() + b * kBlock, right.data() + b * kBlock, kBlock);
            synth.endBlock();
        }
    };

    std::vector<float> left, right;
    {
        // The choice of build lasts as long as this object, so the braces limit it to the render
        // inside them.
        const simd::ScopedBuild only (simd::Build::wide);
        FmSynth together;
        play (together, -1, left, right);
    }

    // The baseline build of the lanes, and the reference (one voice after the other): the same bits.
    for (const auto build : { simd::Build::baseline, simd::Build::reference })
    {
        const simd::ScopedBuild only (build);
        FmSynth other;
        std::vector<float> otherL, otherR;
        play (other, -1, otherL, otherR);
        // The comparison is exact on both sides, with no tolerance for a different order of
        // additions.
        EXPECT_TRUE (otherL == left && otherR == right) << int (build);
    }

    // Float addition depends on its order, so the solo renders are added from the lowest k
    // upwards, the order in which the full run starts its notes. Another order could change the
    // last bits.
    std::vector<float> sumL (left.size(), 0.0f), sumR (left.size(), 0.0f), soloL, soloR;
    for (int k = 0; k < kNotes; ++k)
    {
        // Each note gets a new synth, so it takes the first voice here but a later one in the full
        // run. Equal results also show that a voice's sound does not depend on its place.
        FmSynth alone;
        play (alone, k, soloL, soloR);
        for (std::size_t i = 0; i < sumL.size(); ++i)
        {
            sumL[i] += soloL[i];
            sumR[i] += soloR[i];
        }
    }

    expectSameSoundingBits (left, right, sumL, sumR);
}

INSTANTIATE_TEST_SUITE_P (Timbres, FmVoicesTogether, ::testing::Values (
    FmTogetherCase { "keys", Timbre::keys, kPlainEnv },
    FmTogetherCase { "marimba", Timbre::marimba, kPlainEnv },
    FmTogetherCase { "glass with a slow custom envelope", Timbre::glass, kSlowEnv },
    FmTogetherCase { "bass with a snappy custom envelope", Timbre::bass, kSnappyEnv }),
    [] (const auto& info) { return "case" + std::to_string (info.index); });

// The lanes take a full group's sum eight samples at a time and the rest sample by sample, and a
// stolen voice's tail sample by sample: block lengths that leave odd remainders, and a full group
// whose voices are stolen while it sounds, must still give the reference's bits.
struct FmLanesCase
{
    const char* name;
    int blockSize;
    // Three strikes of 20 notes ask for 60 voices and overrun the 32; three of 8 ask for 24 and
    // fit, so those cases test only the block lengths.
    int notes;            // struck in blocks 0, 3 and 4: more than 32 voices, so steals
    synth::CustomEnvelope env;
};

void PrintTo (const FmLanesCase& c, std::ostream* os) { *os << c.name; }

class FmLanesAgainstReference : public ::testing::TestWithParam<FmLanesCase> {};

TEST_P (FmLanesAgainstReference, GiveTheReferenceBitsWhateverTheBlockLengthAndSteals)
{
    const auto& c = GetParam();
    constexpr int kSamples = 6000;
    // The settings do not depend on the block length, so one set serves both runs of a case.
    const auto block = makeFmBlock (test::defaultsOf<FmParams> (kFmParams), Timbre::keys, c.env, kRate);
    // Returns how many voices had a tail once the last chord was struck. A custom envelope starts
    // its notes silent, and the quietest voice is stolen first: the chord of block 3 steals its own
    // new notes, the chord of block 4 the notes of block 3, which sound by then.
    const auto play = [&] (std::vector<float>& left, std::vector<float>& right)
    {
        FmSynth synth;
        left.assign (std::size_t (kSamples), 0.0f);
        right.assign (left.size(), 0.0f);
        long tails = 0;
        for (int b = 0, start = 0; start < kSamples; ++b, start += c.blockSize)
        {
            synth.beginBlock (c.env.on, 0);
            // The block number shifts the chord: block 3 lands on pitches of block 0, since 36 +
            // 3k + 3 is the next k's note, while block 4 strikes pitches of its own.
            if (b == 0 || b == 3 || b == 4)
                for (int k = 0; k < c.notes; ++k)
                    synth.noteOn (36 + 3 * k + b, 40 + 2 * k);
            // Counted after the chord is struck but before rendering, because tails start to fade
            // as soon as samples are produced.
            if (b == 4)
                tails = std::count_if (synth.getVoices().begin(), synth.getVoices().end(),
                                       [] (const FmVoice& v) { return v.tailL != 0.0f; });
            // The last block is cut to fit the buffer: with blocks of 131, 45 of them cover 5895
            // samples and the last has 105.
            const int n = std::min (c.blockSize, kSamples - start);
            synth.render (block, left.data() + start, right.data() + start, n);
            synth.endBlock();
        }
        return tails;
    };

    std::vector<float> left, right, refL, refR;
    {
        const simd::ScopedBuild only (simd::Build::wide);
        const auto tails = play (left, right);
        // The cases with 8 notes never run out of voices, so a tail is required only of the larger
        // chords. Without this check a case meant to cover stealing could pass without any.
        if (c.notes > 16)
        {
            EXPECT_GT (tails, 0) << "the last chord steals voices that still sound";
        }
    }
    {
        // The second run repeats the same notes and block lengths, so only the way the voices are
        // computed differs.
        const simd::ScopedBuild only (simd::Build::reference);
        play (refL, refR);
    }
    expectSameSoundingBits (left, right, refL, refR);
}

// The lengths aim at the edges of the eight-sample steps. 477 is 14 × 32 + 29, and 29 leaves 5
// after three eights; 7 and 1 never fill an eight; 131 leaves 3 after four runs of 32; 64 leaves
// nothing, so that case is about steals with a custom envelope.
INSTANTIATE_TEST_SUITE_P (Blocks, FmLanesAgainstReference, ::testing::Values (
    FmLanesCase { "eight notes, blocks of 477 (a chunk of 29 at each block's end)", 477, 8, kPlainEnv },
    FmLanesCase { "eight notes, blocks of 7", 7, 8, kPlainEnv },
    FmLanesCase { "eight notes, blocks of 1", 1, 8, kPlainEnv },
    FmLanesCase { "twenty notes struck thrice: steals in full groups, blocks of 131", 131, 20, kPlainEnv },
    FmLanesCase { "twenty notes struck thrice with a custom envelope, blocks of 64", 64, 20, kSnappyEnv }),
    [] (const auto& info) { return "case" + std::to_string (info.index); });

} // namespace
} // namespace pelun::sulvo::fm
