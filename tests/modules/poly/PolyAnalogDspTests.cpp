// The "poly" voice maths on its own: voice choice, stealing, acid legato, envelopes and releases.
#include "modules/poly/PolyAnalogDsp.h"

#include "dsp/simd/Dispatch.h"
#include "modules/shared/SynthDspFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pelun::sulvo::poly
{
namespace
{
// Plays notes on the polyphonic synth and checks each voice's stage, level, pitch and phase after
// blocks of chosen length. A block runs in a fixed order: beginBlock, then notes, then render,
// then endBlock, and the fixture's render() covers the last two. Block settings are also tested
// alone, against formulas for each mode and envelope. The final group plays one score through
// three builds of the kernel and expects equal output.
constexpr double kRate = 48000.0;

struct PolyFixture : test::SynthDspFixture<PolyFixture>
{
    static constexpr int blockSize = 480;
    double sampleRate() const { return kRate; }
    const auto& voices() const { return synth.getVoices(); }

    PolySynth synth { 7 };
    Mode mode = Mode::poly;
    Wave wave = Wave::saw;
    synth::CustomEnvelope env;
    PolyParams params = test::defaultsOf<PolyParams> (kPolyParams);
    std::vector<float> left, right;

    // Starts a block without octave shift; the shift test calls beginBlock itself.
    void begin() { synth.beginBlock (mode, 0); }

    /** Renders one block of n samples (after whatever MIDI was applied since begin()). */
    float render (int n)
    {
        left.assign ((std::size_t) n, 0.0f);
        right.assign ((std::size_t) n, 0.0f);
        // The settings are rebuilt for each block, so a test can change mode, env or params
        // between blocks and the next render picks it up.
        synth.render (makePolyBlock (params, wave, mode, env, kRate), left.data(), right.data(), n);
        // Has to follow the render: a note that both started and ended in this block is moved to
        // its release here, after it has been heard.
        synth.endBlock();
        float peak = 0.0f;
        for (int i = 0; i < n; ++i)
            peak = std::max ({ peak, std::abs (left[(std::size_t) i]), std::abs (right[(std::size_t) i]) });
        return peak;
    }

    const PolyVoice& voice (std::size_t i) const { return synth.getVoices()[i]; }
};

// All 32 notes arrive before anything is rendered, so noteOn itself must mark a voice as taken;
// otherwise later notes would land on voice 0 again.
TEST_F (PolyFixture, NotesTakeIdleVoicesInIndexOrder)
{
    begin();
    for (int n = 0; n < 32; ++n)
        synth.noteOn (40 + n, 100);
    render (64);
    for (std::size_t i = 0; i < 32; ++i)
    {
        EXPECT_TRUE (voice (i).active);
        EXPECT_EQ (voice (i).note, 40 + int (i));
    }
}

TEST_F (PolyFixture, AThirtyThirdHeldNoteStealsTheQuietestVoiceKeepingItsPhasesAndCappingItsLevel)
{
    begin();
    for (int n = 0; n < 31; ++n)
        synth.noteOn (40 + n, 100);
    render (2400);                       // 50 ms: past the 12 ms attack
    begin();
    synth.noteOn (80, 100);              // voice 31, just started: the quietest
    // 24 samples of a 576-sample attack (12 ms at 48 kHz) bring voice 31 to a level of about 0.04,
    // far below the 31 voices that have finished their attack.
    render (24);
    const auto phasesBefore = voice (31).phase;
    const float levelBefore = voice (31).level;
    ASSERT_GT (levelBefore, 0.0f);

    begin();
    synth.noteOn (90, 100);
    EXPECT_EQ (voice (31).note, 90);
    // The stolen voice keeps its oscillator phases and starts its new attack from the level it
    // had, so the waveform does not jump. Here the level of about 0.04 is the bound, as it lies
    // under the 0.15 cap.
    EXPECT_EQ (voice (31).phase, phasesBefore);
    EXPECT_EQ (voice (31).stage, stageAttack);
    EXPECT_LE (voice (31).level, std::min (levelBefore, 0.15f));
    EXPECT_FLOAT_EQ (voice (31).filterEnv, 1.0f);
    render (16);
    EXPECT_EQ (activeCount(), 32);
}

TEST_F (PolyFixture, StealingPrefersTheQuietestReleasedVoiceOverQuieterHeldOnes)
{
    begin();
    for (int n = 0; n < 31; ++n)
        synth.noteOn (40 + n, 100);
    render (4800);
    begin();
    synth.noteOff (40 + 9);
    // 50 ms of a 0.488 s release take voice 9 down to about exp(-3.8 * 0.05 / 0.488) = 0.68 of its
    // level, enough to set it apart from voice 5.
    render (2400);
    begin();
    synth.noteOff (40 + 5);              // released later: louder than voice 9
    synth.noteOn (90, 100);              // voice 31, held and nearly silent
    render (8);
    // These two checks establish the order 31 < 9 < 5 before the steal. Without it, taking voice 9
    // would not show that a released voice is preferred to a quieter held one.
    ASSERT_LT (voice (31).level, voice (9).level);
    ASSERT_LT (voice (9).level, voice (5).level);

    begin();
    synth.noteOn (91, 100);
    EXPECT_EQ (voice (9).note, 91);
    EXPECT_EQ (voice (5).note, 45);
    EXPECT_EQ (voice (31).note, 90);
}

// Note 100 shifted by two octaves would be 124 and is held at 108. The voice must remember the 100
// it received, or the note-off could not find it.
TEST_F (PolyFixture, OctaveShiftClampsThePitchAndTheNoteOffStillMatchesTheReceivedNote)
{
    synth.beginBlock (mode, 2);
    synth.noteOn (100, 100);
    EXPECT_NEAR (voice (0).freq, 4186.009, 0.01);    // note 108
    render (64);
    synth.beginBlock (mode, 2);
    synth.noteOff (100);
    render (64);
    EXPECT_EQ (voice (0).stage, stageRelease);
}

TEST_F (PolyFixture, ANoteOffReleasesEveryVoiceHoldingThatNote)
{
    begin();
    synth.noteOn (60, 100);
    synth.noteOn (60, 90);
    synth.noteOn (64, 90);
    // Waiting out the attack makes voice 2's stage certain: a held note stays in stageDecay once
    // the attack is over.
    render (960);                        // past the 12 ms attack
    begin();
    synth.noteOff (60);
    render (16);
    EXPECT_EQ (voice (0).stage, stageRelease);
    EXPECT_EQ (voice (1).stage, stageRelease);
    EXPECT_EQ (voice (2).stage, stageDecay);
}

TEST_F (PolyFixture, AllNotesOffReleasesWithTheReleaseTimeRatherThanCutting)
{
    begin();
    synth.noteOn (60, 127);
    render (4800);
    begin();
    synth.allNotesOff();
    // Taken after allNotesOff and before the render, so the level must fall by the release
    // coefficient on each of the 480 samples. With a 0.488 s release that leaves about 0.925 of
    // it. A note from an earlier block therefore releases from the first sample, not at the
    // block's end.
    const float before = voice (0).level;
    render (480);
    const auto block = makePolyBlock (params, wave, mode, env, kRate);
    EXPECT_EQ (voice (0).stage, stageRelease);
    EXPECT_TRUE (voice (0).active);
    EXPECT_NEAR (voice (0).level, before * std::pow (block.releaseCoef, 480.0f), before * 1.0e-3f);
}

// Both events are applied before any sample is rendered, so releasing at once would make a note
// shorter than a block nearly inaudible. The gate closes, but the release waits for the end of the
// block.
TEST_F (PolyFixture, ANoteReleasedInItsOwnBlockSoundsThroughThatBlockThenReleases)
{
    begin();
    synth.noteOn (60, 100);
    synth.noteOff (60);
    EXPECT_GT (render (480), 0.01f);
    EXPECT_EQ (voice (0).stage, stageRelease);
    EXPECT_FALSE (voice (0).gate);
    renderSeconds (2.0);
    EXPECT_EQ (activeCount(), 0);
}

TEST_F (PolyFixture, InAcidASecondKeyGlidesLegatoAndOnlyTheLastKeyReleases)
{
    mode = Mode::acid;
    begin();
    synth.noteOn (48, 100);
    render (4800);
    const float levelBefore = voice (0).level;
    const auto phasesBefore = voice (0).phase;

    begin();
    synth.noteOn (55, 100);
    EXPECT_EQ (activeCount(), 1);
    EXPECT_EQ (voice (0).phase, phasesBefore);
    EXPECT_FLOAT_EQ (voice (0).level, levelBefore);          // no restart from zero
    EXPECT_NEAR (voice (0).freq, synth::noteHz (48), 0.01);  // glides from where it was
    // After 480 of the 2160 samples in the time constant, exp(-0.222) = 0.80 of the distance is
    // left: 196.0 - 65.2 * 0.80 = 143.8 Hz.
    render (480);                                            // 10 ms of a 45 ms glide
    const double f48 = synth::noteHz (48), f55 = synth::noteHz (55);
    const double expected = f55 + (f48 - f55) * std::exp (-480.0 / (0.045 * kRate));
    EXPECT_NEAR (voice (0).freq, expected, 0.5);
    renderSeconds (0.5);
    EXPECT_NEAR (voice (0).freq, f55, 0.01);

    begin();
    // Key 48 is no longer the last one played, so letting it go must leave the gate open; only 55
    // can close it.
    synth.noteOff (48);
    render (16);
    EXPECT_TRUE (voice (0).gate);
    begin();
    synth.noteOff (55);
    render (16);
    EXPECT_EQ (voice (0).stage, stageRelease);
}

// No note-off is sent. The first check at 0.45 s comes before the automatic release begins, and
// the second at 1.25 s comes after the 0.51 + 0.61 = 1.12 s that the whole fade takes.
TEST_F (PolyFixture, APluckHeldWithoutCustomEnvelopeFadesOutByItself)
{
    mode = Mode::pluck;
    begin();
    synth.noteOn (60, 100);
    // decay 0.48: D = 0.39 s falls below 0.055 after D ln(64) / 3.2 = 0.51 s; R = 0.49 s then
    // reaches 0.0005 after R ln(110) / 3.8 = 0.61 s.
    renderSeconds (0.45);
    EXPECT_EQ (activeCount(), 1);
    renderSeconds (0.8);
    EXPECT_EQ (activeCount(), 0);
}

struct ReleaseCase { Mode mode; bool custom; double releaseSec; };

// Combines the fixture with WithParamInterface rather than TestWithParam, which would bring in a
// second ::testing::Test base.
class PolyReleaseEnds : public PolyFixture, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P (PolyReleaseEnds, ReleasedNotesFallSilentAfterTheirReleaseTime)
{
    const auto c = GetParam();
    mode = c.mode;
    env.on = c.custom;
    begin();
    synth.noteOn (57, 127);
    // 0.6 s is longer than the slowest attack in the table, the pad's 0.42 s, so each note is
    // released from its decay or sustain level.
    renderSeconds (0.6);
    begin();
    synth.noteOff (57);
    // From at most full level to 0.0005 takes ln(2000) / 3.8 = 2.0 release times.
    renderSeconds (0.5 * c.releaseSec);
    EXPECT_EQ (activeCount(), 1);
    // Brings the total to 2.1 release times plus 20 ms, just over the 2.0 needed from full level.
    renderSeconds (1.6 * c.releaseSec + 0.02);
    EXPECT_EQ (activeCount(), 0);
    begin();
    EXPECT_EQ (render (480), 0.0f);
}

// The pluck row needs the custom envelope: without it the voice would begin releasing by itself at
// about 0.51 s, before the note-off at 0.6 s. Its release time comes from the envelope, 4 * 0.4^2
// + 0.02 = 0.66 s.
INSTANTIATE_TEST_SUITE_P (Modes, PolyReleaseEnds, ::testing::Values (
    ReleaseCase { Mode::poly, false, 0.85 * 0.48 + 0.08 },
    ReleaseCase { Mode::pad, false, 2.2 * 0.48 + 0.65 },
    ReleaseCase { Mode::acid, false, 0.85 * 0.48 + 0.08 },
    ReleaseCase { Mode::pluck, true, 4.0 * 0.4 * 0.4 + 0.02 }));

//==============================================================================
struct PolyBlockCase
{
    const char* name;
    Mode mode;
    synth::CustomEnvelope env;
    PolyParams knobs;                           // cutoff, reso, detune, decay
    double rate;
    // From the formulas: seconds, sustain level, Hz, damping, gain.
    double attack, decay, sustain, release, filterTime;
    double baseCutoffHz, envDepthHz, damping, voiceGain;
    // In the table, autoRelease is set only for pluck with its own envelope. shapedAttack goes
    // with the long attacks, not with the mode: a pad with a 2 ms custom attack has it off, and a
    // pluck with a 0.8 s one has it on.
    bool autoRelease, shapedAttack;
};

// GoogleTest finds this by argument lookup and prints the case name in failures instead of the raw
// bytes of the struct.
void PrintTo (const PolyBlockCase& c, std::ostream* os) { *os << c.name; }

using test::isNear;

class PolyBlockSettings : public ::testing::TestWithParam<PolyBlockCase> {};

TEST_P (PolyBlockSettings, FollowTheModeAndKnobFormulas)
{
    const auto& c = GetParam();
    const auto b = makePolyBlock (c.knobs, Wave::pulse, c.mode, c.env, c.rate);
    EXPECT_EQ (b.wave, Wave::pulse);
    EXPECT_EQ (b.mode, c.mode);
    EXPECT_EQ (b.sampleRate, c.rate);
    EXPECT_TRUE (isNear (b.detune, c.knobs[detuneSlot]));

    // The increment covers 0 to 1 in the attack time but never in fewer than 8 samples; 2 ms at
    // 1000 Hz is 2 samples and becomes 1 / 8.
    EXPECT_TRUE (isNear (b.attackInc, 1.0 / std::max (8.0, c.attack * c.rate)));
    // The level falls by exp(-3.2) over one decay time, and the time is never shorter than 32
    // samples. The release uses 3.8 and the filter envelope 1.0 with the same floor, while the
    // glide has none.
    EXPECT_TRUE (test::isCoefFor (b.decayCoef, 3.2, c.decay, 32.0, c.rate));
    EXPECT_TRUE (isNear (b.sustain, c.sustain));
    EXPECT_TRUE (test::isCoefFor (b.releaseCoef, 3.8, c.release, 32.0, c.rate));
    EXPECT_TRUE (test::isCoefFor (b.filterEnvCoef, 1.0, c.filterTime, 32.0, c.rate));
    EXPECT_TRUE (test::isCoefFor (1.0f - b.glideMix, 1.0, 0.045, 0.0, c.rate));
    EXPECT_EQ (b.autoRelease, c.autoRelease);
    EXPECT_EQ (b.shapedAttack, c.shapedAttack);

    EXPECT_TRUE (isNear (b.baseCutoffHz, c.baseCutoffHz));
    EXPECT_TRUE (isNear (b.envDepthHz, c.envDepthHz));
    // The limit is only supplied here, not applied to the base cutoff: at 1000 Hz it is 420 Hz,
    // yet the rows expect the full 75 * sqrt(160) = 949 Hz.
    EXPECT_TRUE (isNear (b.maxCutoffHz, 0.42 * c.rate));
    EXPECT_TRUE (isNear (b.damping, c.damping));
    EXPECT_TRUE (isNear (b.voiceGain, c.voiceGain));
}

const synth::CustomEnvelope kPlainEnv;
// Time settings are squared before scaling: 0.5 gives an attack of 3.2 * 0.25 + 0.002 = 0.802 s,
// and 0.75 a release of 4 * 0.5625 + 0.02 = 2.27 s. Sustain is used as it stands.
constexpr synth::CustomEnvelope kSlowEnv { true, 0.5f, 0.25f, 0.3f, 0.75f };
// Zero times leave just the added constants, 2 ms of attack and 20 ms each of decay and release,
// which reach the sample floors at a low rate.
constexpr synth::CustomEnvelope kSnappyEnv { true, 0.0f, 0.0f, 1.0f, 0.0f };

// With a custom envelope the decay knob has no say: the slow pluck sets it to 0.9 but expects a
// filter time of 0.65 * 0.2325 = 0.151 s. Envelope depth follows the cutoff knob in pluck and
// acid, and is a fixed 3200 Hz in poly and pad.
INSTANTIATE_TEST_SUITE_P (Modes, PolyBlockSettings, ::testing::Values (
    PolyBlockCase { "pluck", Mode::pluck, kPlainEnv, { 0.58f, 0.36f, 0.34f, 0.48f }, 48000.0,
                    0.002, 0.72 * 0.48 + 0.045, 0.04, 0.85 * 0.48 + 0.08, 0.58 * 0.48 + 0.035,
                    75.0 * std::pow (160.0, 0.58), (0.75 * 0.58 + 0.25) * 6200.0, 1.85 - 1.68 * 0.36, 0.28,
                    true, false },
    PolyBlockCase { "poly closed and resonant", Mode::poly, kPlainEnv, { 0.0f, 1.0f, 0.0f, 1.0f }, 44100.0,
                    0.012, 1.4 + 0.18, 0.58, 0.85 + 0.08, 0.58 + 0.035,
                    75.0, 3200.0, 1.85 - 1.68, 0.28,
                    false, false },
    PolyBlockCase { "pad open", Mode::pad, kPlainEnv, { 1.0f, 0.0f, 1.0f, 0.0f }, 96000.0,
                    0.42, 0.8, 0.82, 0.65, 0.035,
                    12000.0, 3200.0, 1.85, 0.28,
                    false, true },
    PolyBlockCase { "acid", Mode::acid, kPlainEnv, { 0.2f, 0.5f, 0.5f, 0.3f }, 48000.0,
                    0.002, 0.72 * 0.3 + 0.045, 0.42, 0.85 * 0.3 + 0.08, 0.58 * 0.3 + 0.035,
                    75.0 * std::pow (160.0, 0.2), (0.75 * 0.2 + 0.25) * 6200.0, 1.85 - 1.68 * 0.5, 0.52,
                    false, false },
    PolyBlockCase { "custom envelope on a pluck", Mode::pluck, kSlowEnv, { 0.58f, 0.36f, 0.34f, 0.9f }, 48000.0,
                    3.2 * 0.25 + 0.002, 3.4 * 0.0625 + 0.02, 0.3, 4.0 * 0.5625 + 0.02, 0.65 * (3.4 * 0.0625 + 0.02),
                    75.0 * std::pow (160.0, 0.58), (0.75 * 0.58 + 0.25) * 6200.0, 1.85 - 1.68 * 0.36, 0.28,
                    false, true },
    PolyBlockCase { "custom envelope on a pad", Mode::pad, kSnappyEnv, { 0.5f, 0.5f, 0.5f, 0.5f }, 48000.0,
                    0.002, 0.02, 1.0, 0.02, 0.65 * 0.02,
                    75.0 * std::pow (160.0, 0.5), 3200.0, 1.85 - 1.68 * 0.5, 0.28,
                    false, false },
    PolyBlockCase { "floors at a low rate", Mode::pluck, kPlainEnv, { 0.5f, 0.5f, 0.5f, 0.0f }, 1000.0,
                    0.002, 0.045, 0.04, 0.08, 0.035,             // 2 samples of attack raised to 8
                    75.0 * std::pow (160.0, 0.5), (0.75 * 0.5 + 0.25) * 6200.0, 1.85 - 1.68 * 0.5, 0.28,
                    true, false },
    PolyBlockCase { "floors of the custom envelope", Mode::acid, kSnappyEnv, { 0.5f, 0.5f, 0.5f, 0.5f }, 1000.0,
                    0.002, 0.02, 1.0, 0.02, 0.65 * 0.02,         // 20, 20 and 13 samples raised to 32
                    75.0 * std::pow (160.0, 0.5), (0.75 * 0.5 + 0.25) * 6200.0, 1.85 - 1.68 * 0.5, 0.52,
                    false, false }),
    [] (const auto& info) { return "case" + std::to_string (info.index); });

TEST_F (PolyFixture, TheSameSeedGivesTheSameSoundAndAnotherSeedOtherPhases)
{
    const auto run = [this] (std::uint64_t seed) {
        // Clears the previous run's voices, so the notes start from the same state; the seed is
        // set afterwards and is then the only difference between runs.
        synth.reset();
        synth.setSeed (seed);
        begin();
        synth.noteOn (60, 100);
        synth.noteOn (67, 100);
        render (1024);
        return left;
    };
    const auto a = run (3), b = run (3), c = run (4);
    EXPECT_EQ (a, b);
    EXPECT_NE (a, c);
}

// Voices run side by side in lanes, in the wide or the baseline build of the kernel, or one after
// the other in the per-voice reference; all three must give the same bits. Twelve notes fill a group and part of the next; some are
// released, end inside a block and are stolen. Blocks of odd lengths leave chunks that end inside
// a run of eight samples, and more notes than voices steal held ones.
struct PolyLanesCase
{
    Wave wave;
    Mode mode;
    bool customEnv;
    int blockSize = 480;
    int notes = 12;
};

void PrintTo (const PolyLanesCase& c, std::ostream* os)
{
    *os << kWaveNames[std::size_t (c.wave)] << " " << kModeNames[std::size_t (c.mode)] << (c.customEnv ? " custom" : "")
        << ", blocks of " << c.blockSize << ", " << c.notes << " notes";
}

class PolyLanes : public ::testing::TestWithParam<PolyLanesCase> {};

TEST_P (PolyLanes, WideBaselineAndPerVoiceGiveTheSameBits)
{
    const auto& c = GetParam();
    synth::CustomEnvelope env;
    env.on = c.customEnv;
    // Shortens the custom release to 4 * 0.05^2 + 0.02 = 0.03 s. Voices released in block 3 then
    // end within 60 ms, six blocks of 480, and are idle before the extra note in block 12.
    env.r = 0.05f;
    const auto block = makePolyBlock (test::defaultsOf<PolyParams> (kPolyParams), c.wave, c.mode, env, kRate);
    const auto play = [&] (simd::Build build)
    {
        const simd::ScopedBuild only (build);
        PolySynth synth (5);
        // Keeps the length near 11520 samples whatever the block size: 24 blocks of 477, or 886 of
        // 13. Each size in the table gives more than 12 blocks, so the late note is always played.
        const int blocks = 24 * 480 / c.blockSize;
        // From the thirteenth note on, the pitches fill in between the first twelve and sometimes
        // repeat them: k = 3 and k = 15 are both note 52, so one note-off releases two voices.
        const auto noteOf = [] (int k) { return k < 12 ? 40 + 4 * k : 22 + 2 * k; };
        std::vector<float> left (std::size_t (blocks * c.blockSize), 0.0f), right (left.size(), 0.0f);
        for (int b = 0; b < blocks; ++b)
        {
            synth.beginBlock (c.mode, 0);
            for (int k = 0; k < c.notes; ++k)
            {
                if (b == 0)
                    synth.noteOn (noteOf (k), std::min (127, 40 + 7 * k));
                if (b == 3 && k % 3 == 0)
                    synth.noteOff (noteOf (k));
            }
            if (b == 12)
                synth.noteOn (100, 90);
            synth.render (block, left.data() + b * c.blockSize, right.data() + b * c.blockSize, c.blockSize);
            synth.endBlock();
        }
        left.insert (left.end(), right.begin(), right.end());
        return left;
    };
    const auto wide = play (simd::Build::wide), baseline = play (simd::Build::baseline);
    const auto byVoice = play (simd::Build::reference);
    EXPECT_TRUE (wide == baseline);
    EXPECT_TRUE (wide == byVoice);
    // Three silent buffers would also be equal, so this makes sure that something was played.
    EXPECT_GT (*std::max_element (wide.begin(), wide.end()), 0.01f);
}

// The odd sizes do not divide into runs of eight: 477 leaves 5 samples over, 203 leaves 3 and 13
// leaves 5. The rows with 36 notes ask for four more than the 32 voices in the first block.
INSTANTIATE_TEST_SUITE_P (WavesAndModes, PolyLanes, ::testing::Values (
    PolyLanesCase { Wave::saw, Mode::pad, false }, PolyLanesCase { Wave::pulse, Mode::pluck, false },
    PolyLanesCase { Wave::supersaw, Mode::poly, false }, PolyLanesCase { Wave::tri, Mode::poly, true },
    PolyLanesCase { Wave::subsaw, Mode::pluck, true }, PolyLanesCase { Wave::saw, Mode::acid, false },
    PolyLanesCase { Wave::supersaw, Mode::poly, false, 477, 36 }, PolyLanesCase { Wave::supersaw, Mode::pad, false, 61, 20 },
    PolyLanesCase { Wave::saw, Mode::poly, true, 203, 36 }, PolyLanesCase { Wave::pulse, Mode::pad, false, 13, 8 }),
    [] (const auto& info) { return "case" + std::to_string (info.index); });

} // namespace
} // namespace pelun::sulvo::poly
