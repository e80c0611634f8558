// The "pluck" string maths on its own: voice choice, loop lengths across rates, retirement.
#include "modules/pluck/KarplusStringDsp.h"

#include "modules/shared/SynthDspFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace pelun::sulvo::pluck
{
namespace
{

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

    void begin() { strings.beginBlock (mode, 0, params[pickSlot]); }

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

double periodSamples (double rate, int note) { return rate / (440.0 * std::pow (2.0, (note - 69) / 12.0)); }

class PluckLoopLength : public PluckFixture, public ::testing::WithParamInterface<LoopCase> {};

TEST_P (PluckLoopLength, LoopLengthIsThePeriodWithinTheRateScaledLimits)
{
    const auto c = GetParam();
    strings.prepare (c.rate);
    begin();
    strings.noteOn (c.note, 100);
    EXPECT_NEAR (strings.getVoices()[0].delay, c.expectedDelay, c.expectedDelay * 1.0e-6) << c.rate << " " << c.note;
    EXPECT_LE (strings.getVoices()[0].delay, strings.maxDelay());
}

// The limits of 18..2032 samples at 48 kHz scale with the rate: the lowest note keeps its pitch at
// high rates, and the highest notes are held at about 2667 Hz at every rate.
INSTANTIATE_TEST_SUITE_P (Rates, PluckLoopLength, ::testing::Values (
    LoopCase { 48000.0, 24, periodSamples (48000.0, 24) },
    LoopCase { 96000.0, 24, periodSamples (96000.0, 24) },
    LoopCase { 192000.0, 24, periodSamples (192000.0, 24) },
    LoopCase { 22050.0, 24, periodSamples (22050.0, 24) },
    LoopCase { 48000.0, 12, periodSamples (48000.0, 24) },   // below the lowest note: clamped to 24
    LoopCase { 48000.0, 102, 18.0 },
    LoopCase { 44100.0, 102, 18.0 * 44100.0 / 48000.0 },
    LoopCase { 192000.0, 127, 72.0 },
    LoopCase { 48000.0, 93, periodSamples (48000.0, 93) }));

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

} // namespace
} // namespace pelun::sulvo::pluck
