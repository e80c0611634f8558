// The "pluck" string maths on its own: voice choice, loop lengths across rates, retirement.
#include "modules/pluck/KarplusStringDsp.h"

#include "modules/shared/SynthDspFixture.h"

#include <gtest/gtest.h>

#include "dsp/simd/Dispatch.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace pelun::sulvo::pluck
{
namespace
{

// Plays notes on the string synth without a host around it and checks voice state, loop lengths
// and rendered samples against formulas written out here. Tests on the fixture call begin(), then
// send notes, then render(), because mode and pick have to be set before a note starts. The table
// tests call the two settings functions directly, with no voices involved. The last group renders
// the same notes in two builds of the kernel and compares the samples bit for bit.
struct PluckFixture : test::SynthDspFixture<PluckFixture>
{
    static constexpr int blockSize = 512;
    double sampleRate() const { return rate; }
    const auto& voices() const { return strings.getVoices(); }

    KarplusStrings strings { 5 };
    PluckParams params = test::defaultsOf<PluckParams> (kPluckParams);
    Mode mode = Mode::pluck;
    double rate = 48000.0;
    std::vector<float> left, right;

    // The pick knob is handed over here, ahead of the notes, so a change to it needs another
    // begin() to take hold, while render() reads the knobs afresh for its block settings.
    void begin() { strings.beginBlock (mode, 0, params[pickSlot]); }

    // Zeroes both buffers before each block so that nothing of the previous one remains, and
    // returns the peak of the left channel only.
    float render (int n)
    {
        left.assign ((std::size_t) n, 0.0f);
        right.assign ((std::size_t) n, 0.0f);
        strings.render (makePluckBlock (params, mode), left.data(), right.data(), n);
        float peak = 0.0f;
        for (float s : left)
            peak = std::max (peak, std::abs (s));
        return peak;
    }
};

// Both notes have the same pitch, so a count of 2 proves two things at once: the repeat did not
// reuse the sounding string, and neither kind of note-off ended the first one.
TEST_F (PluckFixture, ARepeatedPitchTakesANewVoiceAndNoteOffsChangeNothing)
{
    begin();
    strings.noteOn (60, 100);
    render (512);
    begin();
    strings.noteOff (60);
    strings.allNotesOff();
    strings.noteOn (60, 100);
    render (512);
    EXPECT_EQ (activeCount(), 2);
}

TEST_F (PluckFixture, ANinthNoteReplacesTheOldestString)
{
    for (int n = 0; n < 8; ++n)
    {
        begin();
        strings.noteOn (48 + n, 100);
        render (256);
    }
    // Voice 0 has sounded longest, so it is the one replaced. After this block it has run 256
    // samples and voice 7 has run 512, hence the age comparison. Its loop is now 48000 / 830.6 =
    // 57.8 samples, while voice 1 keeps the 346 samples of note 49.
    begin();
    strings.noteOn (80, 100);
    render (256);
    const auto& v = strings.getVoices();
    EXPECT_EQ (activeCount(), 8);
    EXPECT_LT (v[0].age, v[7].age);                   // voice 0 restarted
    EXPECT_NEAR (v[0].delay, 48000.0 / synth::noteHz (80), 1.0e-6);
    EXPECT_NEAR (v[1].delay, 48000.0 / synth::noteHz (49), 1.0e-6);
}

struct LoopCase { double rate; int note; double expectedDelay; };

// Works out the period independently of the synth's own note table, from note 69 = 440 Hz. For
// note 24 at 48 kHz: 440 * 2^(-45 / 12) = 32.70 Hz, so 1467.8 samples.
double periodSamples (double rate, int note) { return rate / (440.0 * std::pow (2.0, (note - 69) / 12.0)); }

class PluckLoopLength : public PluckFixture, public ::testing::WithParamInterface<LoopCase> {};

TEST_P (PluckLoopLength, LoopLengthIsThePeriodWithinTheRateScaledLimits)
{
    const auto c = GetParam();
    strings.prepare (c.rate);
    begin();
    strings.noteOn (c.note, 100);
    // Read straight after noteOn with no render, since the loop length is fixed when the note
    // starts. The tolerance is relative, so short and long loops are held to the same pitch
    // accuracy.
    EXPECT_NEAR (strings.getVoices()[0].delay, c.expectedDelay, c.expectedDelay * 1.0e-6) << c.rate << " " << c.note;
    EXPECT_LE (strings.getVoices()[0].delay, strings.maxDelay());
}

// The longest loop, 2032 samples at 48 kHz, scales with the rate, so the lowest note keeps its
// pitch at high rates. The shortest is 18 samples at 48 kHz and above and scales down below it:
// notes above 2667 Hz sound in tune at 96 kHz and up, and are held at 2667 Hz below.
INSTANTIATE_TEST_SUITE_P (Rates, PluckLoopLength, ::testing::Values (
    LoopCase { 48000.0, 24, periodSamples (48000.0, 24) },
    LoopCase { 96000.0, 24, periodSamples (96000.0, 24) },
    LoopCase { 192000.0, 24, periodSamples (192000.0, 24) },
    LoopCase { 22050.0, 24, periodSamples (22050.0, 24) },
    LoopCase { 48000.0, 12, periodSamples (48000.0, 24) },   // below the lowest note: clamped to 24
    LoopCase { 48000.0, 102, 18.0 },
    LoopCase { 44100.0, 102, 18.0 * 44100.0 / 48000.0 },
    LoopCase { 22050.0, 102, 18.0 * 22050.0 / 48000.0 },
    LoopCase { 96000.0, 101, periodSamples (96000.0, 101) },  // 34.4 samples
    LoopCase { 96000.0, 102, periodSamples (96000.0, 102) },
    LoopCase { 192000.0, 127, periodSamples (192000.0, 102) },  // clamped to note 102
    LoopCase { 48000.0, 93, periodSamples (48000.0, 93) }));

//==============================================================================
struct PluckBlockCase
{
    Mode mode;
    PluckParams knobs;                          // damp, decay, pick, body
    double lowpass, feedback, body, bridgeLevel;
};

class PluckBlockTable : public ::testing::TestWithParam<PluckBlockCase> {};

TEST_P (PluckBlockTable, FollowsTheModeAndKnobFormulas)
{
    const auto& c = GetParam();
    const auto b = makePluckBlock (c.knobs, c.mode);
    EXPECT_EQ (b.mode, c.mode);
    EXPECT_TRUE (test::isNear (b.lowpass, c.lowpass));
    EXPECT_TRUE (test::isNear (b.feedback, c.feedback));
    // A one-pole low-pass with coefficient c delays low frequencies by (1 - c) / c samples. The
    // first row has c = 0.6 * 0.64 + 0.22 = 0.604, which gives 0.656 samples.
    EXPECT_TRUE (test::isNear (b.lowpassDelay, (1.0 - c.lowpass) / c.lowpass));
    EXPECT_TRUE (test::isNear (b.body, c.body));
    EXPECT_TRUE (test::isNear (b.bridgeLevel, c.bridgeLevel));
}

// Harp, koto and sitar add 0.34 to the low-pass coefficient where pluck adds 0.22: koto with damp
// at 0 expects 0.34, sitar at 0.5 expects 0.3 + 0.34. Feedback runs from 0.945 to 0.995 in each
// mode.
INSTANTIATE_TEST_SUITE_P (Modes, PluckBlockTable, ::testing::Values (
    PluckBlockCase { Mode::pluck, { 0.64f, 0.68f, 0.52f, 0.48f }, 0.6 * 0.64 + 0.22, 0.945 + 0.05 * 0.68, 0.48, 0.35 * 0.64 + 0.48 },
    PluckBlockCase { Mode::harp, { 1.0f, 1.0f, 0.0f, 1.0f }, 0.94, 0.995, 1.0, 0.83 },
    PluckBlockCase { Mode::koto, { 0.0f, 0.0f, 1.0f, 0.0f }, 0.34, 0.945, 0.0, 0.48 },
    PluckBlockCase { Mode::sitar, { 0.5f, 0.5f, 0.5f, 0.3f }, 0.64, 0.97, 0.3, 0.35 * 0.5 + 0.48 },
    PluckBlockCase { Mode::pluck, { 1.5f, -1.0f, 0.5f, 2.0f }, 0.82, 0.945, 1.0, 0.83 }));   // knobs held to 0..1

struct ExcitationCase { Mode mode; float pick; double smoothing, pickFraction, comb; };

class PluckExcitationTable : public ::testing::TestWithParam<ExcitationCase> {};

TEST_P (PluckExcitationTable, FollowsTheModeAndPickFormulas)
{
    const auto& c = GetParam();
    const auto e = makePluckExcitation (c.mode, c.pick);
    EXPECT_TRUE (test::isNear (e.smoothing, c.smoothing));
    EXPECT_TRUE (test::isNear (e.pickFraction, c.pickFraction));
    EXPECT_TRUE (test::isNear (e.comb, c.comb));
}

// Koto has its own pick position and comb depth: at full pick it expects 0.23, where the formula
// of the pluck and sitar rows would give 0.48.
INSTANTIATE_TEST_SUITE_P (Modes, PluckExcitationTable, ::testing::Values (
    ExcitationCase { Mode::pluck, 0.52f, 0.42 * 0.52 + 0.14, 0.36 * 0.52 + 0.12, 0.42 },
    ExcitationCase { Mode::harp, 0.0f, 0.28, 0.12, 0.42 },
    ExcitationCase { Mode::koto, 1.0f, 0.96, 0.23, 0.55 },
    ExcitationCase { Mode::sitar, 0.5f, 0.52 * 0.5 + 0.42, 0.36 * 0.5 + 0.12, 0.42 }));

// The first check falls at 0.2 s, inside the protected 0.25 s, and the second at 0.4 s, beyond it.
// Shortening or lengthening either render could put both checks on the same side of the limit.
TEST_F (PluckFixture, ASilentStringIsNotRetiredInItsFirstQuarterSecond)
{
    begin();
    strings.noteOn (60, 1);            // a near-silent burst
    params[decaySlot] = 0.0f;
    renderSeconds (0.2);
    EXPECT_EQ (activeCount(), 1);
    renderSeconds (0.2);
    EXPECT_EQ (activeCount(), 0);
}

TEST_F (PluckFixture, EveryModeRingsAndDiesAwayToSilence)
{
    for (const auto m : { Mode::pluck, Mode::harp, Mode::koto, Mode::sitar })
    {
        mode = m;
        strings.prepare (rate);
        begin();
        strings.noteOn (52, 127);
        // Proves that the string sounded at all; without this, a mode that produced nothing would
        // pass the silence checks below.
        EXPECT_GT (render (512), 0.05f) << int (m);
        // Loop gain at most 0.9965 per 157 samples, plus the loop low-pass: down by far more
        // than 80 dB within 20 s.
        renderSeconds (20.0);
        EXPECT_EQ (activeCount(), 0) << int (m);
        begin();
        EXPECT_EQ (render (512), 0.0f);
    }
}

TEST_F (PluckFixture, TheSameSeedGivesTheSameStringAndAnotherSeedAnotherBurst)
{
    const auto run = [this] (std::uint64_t seed) {
        strings.prepare (rate);
        // Seeding on each run makes the burst independent of the random numbers that earlier runs
        // used up. The lambda returns a copy of left, because the next run overwrites that buffer.
        strings.setSeed (seed);
        begin();
        strings.noteOn (57, 100);
        render (2048);
        return left;
    };
    const auto a = run (9), b = run (9), c = run (10);
    EXPECT_EQ (a, b);
    EXPECT_NE (a, c);
}

// The strings render two at a time; the reference build renders them one after the other, the
// general form. Notes start between blocks, so the pairs change as strings come in.
struct PluckPairCase { Mode mode; int strings; int blockSize; };

class PluckPairs : public ::testing::TestWithParam<PluckPairCase> {};

TEST_P (PluckPairs, RenderAsTheStringsOneAfterTheOtherBitForBit)
{
    const auto [mode, strings, blockSize] = GetParam();
    const auto renderAll = [&] (simd::Build build)
    {
        // Selects the build for as long as this object lives, so it has to stay in scope until the
        // last block is rendered.
        const simd::ScopedBuild only (build);
        // A fresh synth with the same seed for each build gives both the same bursts, which a
        // bitwise comparison depends on.
        KarplusStrings voices { 3 };
        voices.prepare (48000.0);
        const auto block = makePluckBlock (test::defaultsOf<PluckParams> (kPluckParams), mode);
        std::vector<float> left, right;
        for (int b = 0; b < 40; ++b)
        {
            voices.beginBlock (mode, 0, 0.52f);
            // One string joins per block until the case's count is reached, so three strings start
            // in blocks 0, 1 and 2. Odd counts leave a string without a partner.
            if (b < strings)
                voices.noteOn (40 + 7 * b, 60 + 8 * b);
            // The offset is kept rather than a pointer, since resize() may move the buffer. The
            // new samples are zero, as in the fixture.
            const auto start = left.size();
            left.resize (start + (std::size_t) blockSize, 0.0f);
            right.resize (start + (std::size_t) blockSize, 0.0f);
            voices.render (block, left.data() + start, right.data() + start, blockSize);
        }
        left.insert (left.end(), right.begin(), right.end());
        return left;
    };
    const auto reference = renderAll (simd::Build::reference), paired = renderAll (simd::Build::wide);
    ASSERT_EQ (reference.size(), paired.size());
    // Comparing the bit patterns also tells 0.0 from -0.0, which a float comparison would treat as
    // equal.
    for (std::size_t i = 0; i < reference.size(); ++i)
        ASSERT_EQ (std::bit_cast<std::uint32_t> (reference[i]), std::bit_cast<std::uint32_t> (paired[i])) << i;
}

INSTANTIATE_TEST_SUITE_P (Strings, PluckPairs, ::testing::Values (
    PluckPairCase { Mode::pluck, 1, 512 }, PluckPairCase { Mode::pluck, 2, 64 }, PluckPairCase { Mode::harp, 5, 333 },
    PluckPairCase { Mode::koto, 8, 512 }, PluckPairCase { Mode::sitar, 3, 128 }, PluckPairCase { Mode::sitar, 8, 1000 }));

} // namespace
} // namespace pelun::sulvo::pluck
