// The synthesised drum voices and the master stage: every voice in every kit sounds and dies away on
// its own time constant, the clap's bursts, the hats' partials, pitch and the master stage's ends.
#include "modules/drums/DrumKitDsp.h"

#include "DrumTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace pelun::sulvo
{
namespace
{
using namespace test;
using namespace drums;

// kitDesc gives this decay to the pad and voiceCases computes lifetimes from it, so the two sides
// agree as long as both read this one constant.
constexpr float kDecay = 0.3f;
// e^(-t / tau) falls to 1/2000 after ln 2000 = 7.6 time constants, so each lifetime below is its
// tau times 7.6. The closed hat at decay 0.3 has tau 0.018 + 0.065 * 0.3 = 0.0375 s and lasts
// about 0.285 s.
const float kLn2000 = std::log (2000.0f);   // an envelope from 1 to the 0.0005 floor, in time constants

struct VoiceCase { const char* name; int kit; double seconds; };

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VoiceCase; without it a failing case is printed as raw bytes.
void PrintTo (const VoiceCase& c, std::ostream* os) { *os << c.name << " kit " << c.kit; }

// When the longest amplitude envelope of each voice reaches the floor, at decay 0.3.
std::vector<VoiceCase> voiceCases()
{
    std::vector<VoiceCase> cases;
    const float d = kDecay;
    for (int kit = 0; kit < numKits; ++kit)
    {
        const auto& k = kKits[(std::size_t) kit];
        // The kick is the one voice here whose time constant comes from the kit table; the
        // formulas of the others are the same in every kit.
        cases.push_back ({ "kick", kit, (k.kickTauBase + k.kickTauPerDecay * d) * kLn2000 });
        cases.push_back ({ "snare", kit, (0.065f + 0.22f * d) * kLn2000 });   // the noise outlasts the tone
        // The tail's envelope starts after three bursts of 9.5 ms, hence the fixed 28.5 ms in
        // front: 0.0285 + 0.135 * 7.6 is about 1.05 s.
        cases.push_back ({ "clap", kit, 0.0285 + (0.075f + 0.2f * d) * kLn2000 });
        cases.push_back ({ "chat", kit, (0.018f + 0.065f * d) * kLn2000 });
        cases.push_back ({ "ohat", kit, (0.14f + 0.36f * d) * kLn2000 });
        cases.push_back ({ "rim", kit, (0.018f + 0.055f * d) * kLn2000 });
        cases.push_back ({ "tom", kit, (0.08f + 0.32f * d) * kLn2000 });
        cases.push_back ({ "shaker", kit, (0.035f + 0.14f * d) * kLn2000 });
        cases.push_back ({ "perc", kit, (0.04f + 0.24f * d) * kLn2000 });
        cases.push_back ({ "sub808", kit, (0.28f + 1.35f * d) * kLn2000 });
    }
    return cases;
}

DescBuilder kitDesc (const char* voice, int kit, float pitch = 0.0f)
{
    auto pad = drumPad (voice, kDecay);
    pad.pitchSt = pitch;
    auto d = drumsDesc ({ pad }, false);
    // The position in this array is the kit number, so a kit added to kKits needs its mode at the
    // same position here.
    d.synthMode = std::array<const char*, 4> { "", "909", "lofi", "organic" }[(std::size_t) kit];
    return d;
}

class DrumVoiceLife : public ::testing::TestWithParam<VoiceCase> {};

// The renders add up to 0.95 and then 1.05 of the predicted lifetime, so the voice has to stop
// within five percent of it on either side.
TEST_P (DrumVoiceLife, AHitSoundsAndDiesAwayOnItsTimeConstant)
{
    const auto c = GetParam();
    auto rig = drumsRig (kitDesc (c.name, c.kit));
    const auto& voice = rig.node<AnalogDrumsNode>().drumVoice (0);
    rig.noteOn (36, 1.0f);
    const auto early = rig.render (0.05);
    EXPECT_GT (early.peak(), 0.05f) << c.name;
    EXPECT_TRUE (early.isClean (1.0f));

    // The 0.05 s already rendered is taken off, so that this render ends at 0.95 of the lifetime.
    // The shortest formula written out above, the rim's, gives about 0.26 s, which leaves 0.2 s to
    // render here.
    rig.render (0.95 * c.seconds - 0.05);
    EXPECT_TRUE (voice.active) << c.name << " stopped before " << 0.95 * c.seconds << " s";
    rig.render (0.1 * c.seconds);
    EXPECT_FALSE (voice.active) << c.name << " still sounds after " << 1.05 * c.seconds << " s";
    // The first 0.1 s of this render is not measured; from then on the output has to stay under
    // 1e-5, which is -100 dB.
    EXPECT_LT (rig.render (0.2).window (0.1, 0.2).peak(), 1.0e-5f) << c.name;
}

// GoogleTest accepts only letters, digits and underscores in these names and wants each to be
// unique; voice plus kit number gives both, as in sub808Kit3.
INSTANTIATE_TEST_SUITE_P (VoicesAndKits, DrumVoiceLife, ::testing::ValuesIn (voiceCases()),
    [] (const auto& info) { return std::string (info.param.name) + "Kit" + std::to_string (info.param.kit); });

TEST (DrumVoices, TheClapSoundsThreeBurstsNineAndAHalfMillisecondsApartWhateverTheDecay)
{
    // A short and a long decay run through the same checks, because the decay may shape the tail
    // but not the bursts.
    for (const float d : { 0.05f, 1.0f })
    {
        DrumVoice v;
        v.restart (clap, 1.0f, false);
        const auto block = makeVoiceBlock (clap, false, 0, 1.0f, d, 48000.0f);
        // The generator is seeded anew for each decay, so both runs filter the same noise and the
        // result is repeatable.
        juce::Random noise (1);
        std::vector<float> y;
        // 4800 samples are 100 ms, well past the last window measured, which ends at 30.8 ms.
        for (int i = 0; i < 4800; ++i)
            y.push_back (renderVoiceSample (v, block, noise));

        // Each 9.5 ms burst starts loud and falls by e^-260 t: its first 2 ms are about six times
        // louder than its last 2 ms. Filtered noise over 2 ms scatters, so the bound is 2 (no seed
        // in 3000 goes below 2.3).
        const auto rmsOf = [&] (double fromMs, double toMs)
        {
            // At 48 samples per millisecond a 2 ms window holds 96 samples.
            const auto a = (std::size_t) (fromMs * 48.0), b = (std::size_t) (toMs * 48.0);
            return test::metrics::rms (std::vector<float> (y.begin() + (std::ptrdiff_t) a, y.begin() + (std::ptrdiff_t) b));
        };
        for (int burst = 0; burst < 3; ++burst)
        {
            // The windows keep 0.3 ms from the burst's start and 0.2 ms from its end, so neither
            // reaches into a neighbour. Burst 1 starts at 9.5 ms and is measured over 9.8 to 11.8
            // and 16.8 to 18.8 ms.
            const double start = 9.5 * burst;
            EXPECT_GT (rmsOf (start + 0.3, start + 2.3), 2.0f * rmsOf (start + 7.3, start + 9.3)) << "burst " << burst << " decay " << d;
        }
        // The tail starts at 0.78 of the burst level and is louder than a burst's end.
        EXPECT_GT (rmsOf (28.8, 30.8), 2.0f * rmsOf (26.3, 28.3)) << "decay " << d;
    }
}

TEST (DrumVoices, HatsOfTheFirstTwoKitsAddFourSquarePartialsAndTheOthersArePureNoise)
{
    for (int kit = 0; kit < numKits; ++kit)
    {
        const auto block = makeVoiceBlock (closedHat, false, kit, 1.0f, 0.5f, 48000.0f);
        DrumVoice v;
        v.restart (closedHat, 1.0f, false);
        juce::Random noise (1);
        for (int i = 0; i < 100; ++i)
            renderVoiceSample (v, block, noise);
        const bool metallic = kit < 2;
        // A metallicHz of zero marks a hat without partials, and its phases then stay where they
        // were.
        EXPECT_EQ (block.metallicHz, metallic ? 3350.0 : 0.0) << kit;
        // 100 samples of the lowest partial at 3350 Hz.
        EXPECT_EQ (v.metallic[0] != 0.0, metallic) << kit;
        if (metallic)
        {
            // Phases count cycles and wrap at 1: 100 samples at 3350 Hz are 6.979 cycles, which
            // leaves 0.979.
            EXPECT_NEAR (v.metallic[0], std::fmod (100.0 * 3350.0 / 48000.0, 1.0), 1e-9);
        }
    }
}

// Two things open a hit, the flag passed to restart or the open hat voice itself, so the last
// restart opens although its flag is false.
TEST (DrumVoices, AnOpenHitOrAnOpenHatVoiceTakesTheLongDecay)
{
    DrumVoice v;
    v.restart (closedHat, 1.0f, true);
    EXPECT_TRUE (v.open);
    v.restart (closedHat, 1.0f, false);
    EXPECT_FALSE (v.open);
    v.restart (openHat, 1.0f, false);
    EXPECT_TRUE (v.open);
    // At decay 0.5 the open time constant is 0.14 + 0.36 * 0.5 = 0.32 s and the closed one 0.0505
    // s, from the same formulas as the hats in voiceCases. The open flag alone chooses between
    // them, since both calls pass closedHat.
    EXPECT_EQ (makeVoiceBlock (closedHat, true, 0, 1.0f, 0.5f, 48000.0f).decayA, decayFactor (0.14f + 0.18f, 48000.0f));
    EXPECT_EQ (makeVoiceBlock (closedHat, false, 0, 1.0f, 0.5f, 48000.0f).decayA, decayFactor (0.018f + 0.0325f, 48000.0f));
}

TEST (DrumVoices, AHitKeepsTheMetallicPhasesAndResetsEverythingElse)
{
    DrumVoice v;
    // Every field set here differs from its value after a reset, so a reset that is left out shows
    // up below.
    v.metallic = { 0.1, 0.2, 0.3, 0.4 };
    v.phase1 = 0.5;
    v.s3 = 1.0f;
    v.t = 2.0f;
    v.restart (tom, 0.5f, false);
    EXPECT_EQ (v.metallic[2], 0.3);
    EXPECT_EQ (v.phase1, 0.0);
    EXPECT_EQ (v.s3, 0.0f);
    EXPECT_EQ (v.t, 0.0f);
    EXPECT_EQ (v.envD, 1.0f);
    EXPECT_EQ (v.velocity, 0.5f);
}

// hz is the frequency at pitch 0 once the sweep is over, for kit 0, the kit this test uses.
struct DrumPitchCase { const char* voice; double hz; };

class DrumPitch : public ::testing::TestWithParam<DrumPitchCase> {};

TEST_P (DrumPitch, PlusTwelveSemitonesDoublesThePitchedOscillator)
{
    const auto c = GetParam();
    for (const float semitones : { 0.0f, 12.0f })
    {
        auto rig = drumsRig (kitDesc (c.voice, 0, semitones));
        rig.noteOn (36, 1.0f);
        // After the pitch sweeps have settled (their envelopes fall within 0.2 s).
        const auto r = rig.render (0.6).window (0.2, 0.6);
        const auto expected = c.hz * (semitones > 0.0f ? 2.0 : 1.0);
        // Four percent allows the 46 Hz kick to be 1.8 Hz off, far less than the octave being
        // tested.
        EXPECT_NEAR (r.strongestPartialHz (0, 20.0), expected, expected * 0.04) << c.voice << " " << semitones;
    }
}

INSTANTIATE_TEST_SUITE_P (PitchedVoices, DrumPitch, ::testing::Values (
    DrumPitchCase { "tom", 115.0 }, DrumPitchCase { "sub808", 48.0 }, DrumPitchCase { "perc", 175.0 }, DrumPitchCase { "kick", 46.0 }),
    [] (const auto& info) { return std::string (info.param.voice); });

TEST (DrumVoices, PitchedFiltersFollowThePitchAndTheHatFiltersStopAtTheirClamps)
{
    const float sr = 48000.0f;
    // The fourth argument is a frequency ratio, not semitones: 2 is an octave up and 0.5 an octave
    // down.
    const auto up = makeVoiceBlock (closedHat, false, 0, 2.0f, 0.5f, sr);
    EXPECT_EQ (up.filter1, filterCoefficient (12500.0f, sr));
    EXPECT_EQ (up.filter2, filterCoefficient (14000.0f, sr));
    // Half pitch in kit 2 pushes both filters against their lower limits, 4200 and 5500 Hz.
    const auto down = makeVoiceBlock (closedHat, false, 2, 0.5f, 0.5f, sr);
    EXPECT_EQ (down.filter1, filterCoefficient (4200.0f, sr));
    EXPECT_EQ (down.filter2, filterCoefficient (5500.0f, sr));

    // The snare's noise band follows the pitch, its 780 Hz high-pass and the kick's click do not.
    const auto snareUp = makeVoiceBlock (snare, false, 0, 2.0f, 0.5f, sr);
    // Following the pitch at ratio 2, the band is at 4600 Hz, twice its 2300 Hz at ratio 1.
    EXPECT_EQ (snareUp.filter1, filterCoefficient (4600.0f, sr));
    EXPECT_EQ (snareUp.filter2, filterCoefficient (780.0f, sr));
    EXPECT_EQ (makeVoiceBlock (kick, false, 1, 2.0f, 0.5f, sr).filter1, filterCoefficient (2400.0f, sr));
}

TEST (DrumVoices, TheFilterCoefficientHoldsItsFrequencyBetween40HzAndTwoFifthsOfTheRate)
{
    const float sr = 48000.0f;
    EXPECT_EQ (filterCoefficient (10.0f, sr), filterCoefficient (40.0f, sr));
    // In the middle range the coefficient is 2 sin(pi f / rate), about 0.131 for 1000 Hz at 48
    // kHz.
    EXPECT_FLOAT_EQ (filterCoefficient (1000.0f, sr), 2.0f * std::sin (3.14159265f * 1000.0f / sr));
    // 0.4 of the rate gives 2 sin(0.4 pi) = 1.90, held at 0.95.
    EXPECT_EQ (filterCoefficient (30000.0f, sr), 0.95f);
    // 8000 Hz is 0.36 of this rate and inside the frequency limit, yet 2 sin(0.36 pi) is about
    // 1.8, so here the cap on the coefficient itself acts.
    EXPECT_EQ (filterCoefficient (8000.0f, 22050.0f), 0.95f);
}

TEST (DrumMaster, WithDriveZeroAndLevelOneTheStageIsTanhTimes092AndTheMiddleTonePasses)
{
    // One stage handles all the inputs in turn, so at the middle tone nothing left in its filters
    // by one value may colour the next. The channels get opposite signs to show that each is
    // shaped by itself.
    MasterStage m;
    for (const float x : { -2.0f, -0.3f, 0.0f, 0.01f, 0.5f, 3.0f })
    {
        float l = x, r = -x;
        m.process (l, r, 0.5f, 0.0f, 1.0f);
        EXPECT_FLOAT_EQ (l, std::tanh (x) * 0.92f);
        EXPECT_FLOAT_EQ (r, std::tanh (-x) * 0.92f);
    }
}

TEST (DrumMaster, LowToneDarkensAndHighToneLiftsTheHighs)
{
    // A Nyquist-rate square: a low-pass takes it down, the presence lift raises it.
    const auto alternating = [] (float tone)
    {
        MasterStage m;
        float last = 0.0f;
        // 200 samples let the tone filter settle before the last value is read, and each tone gets
        // a fresh stage so that no filter state carries over.
        for (int i = 0; i < 200; ++i)
        {
            float l = (i % 2 == 0) ? 0.2f : -0.2f, r = l;
            m.process (l, r, tone, 0.0f, 1.0f);
            last = std::abs (l);
        }
        return last;
    };
    // This is about 0.182, so the low tone has to end below 0.091 and the high tone above 0.218.
    const auto flat = std::tanh (0.2f) * 0.92f;
    EXPECT_LT (alternating (0.0f), 0.5f * flat);
    EXPECT_FLOAT_EQ (alternating (0.5f), flat);
    EXPECT_GT (alternating (1.0f), 1.2f * flat);
}

TEST (DrumVoices, NamesMapToTheirIndicesAndAnythingElseToTheKick)
{
    // The order is the contract: a name's position is the index that voiceNameToIdx returns.
    const std::array<const char*, 10> names { "kick", "snare", "clap", "chat", "ohat", "rim", "tom", "shaker", "perc", "sub808" };
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (AnalogDrumsNode::voiceNameToIdx (names[(std::size_t) i]), i);
    // Matching is exact in case and spacing. An unknown name shares index 0 with the kick, so a
    // caller cannot tell the two apart from the index.
    for (const char* other : { "", "Kick", "cowbell", "sub 808" })
        EXPECT_EQ (AnalogDrumsNode::voiceNameToIdx (other), 0) << other;
}

} // namespace
} // namespace pelun::sulvo
