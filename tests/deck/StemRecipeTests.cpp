// The 32 built-in stems: their lengths, silent ends and range, and spot checks of single recipes
// measured against what each recipe is meant to play.
#include "deck/BuiltinAudioStemLibrary.h"
#include "deck/StemSynthesis.h"

#include "StemTestSupport.h"
#include "support/SignalMetrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace pelun::sulvo
{
namespace
{

using Library = BuiltinAudioStemLibrary;

struct StemCase
{
    const char* name;
    double seconds;
    float finalPeak;   // the normaliser's target, or 0 where tanh alone bounds the stem
};

// The built-in names as deck tracks store them, with their lengths.
const StemCase kStems[] = {
    { "felt-tape", 6, 0 },      { "rain-field", 5, 0 },     { "bowed-glass", 6, 0 },     { "vinyl-perc", 4, 0 },
    { "cello-bow", 8, 0 },      { "kalimba-dew", 4, 0 },    { "tape-choir", 8, 0 },      { "forest-wind", 8, 0 },
    { "glacier-harp", 6, 0 },   { "analog-brass", 8, 0 },   { "foley-clicks", 4, 0 },    { "ocean-surf", 10, 0 },
    { "rhodes-chords", 8, 0 },  { "nylon-arp", 6, 0.8f },   { "dub-break", 4, 0 },       { "afro-perc", 4, 0 },
    { "vocal-chops", 6, 0 },    { "koto-phrase", 6, 0.82f }, { "jazz-bass", 6, 0 },      { "shoegaze-gtr", 8, 0 },
    { "buchla-plucks", 6, 0 },  { "gamelan-bells", 6, 0 },  { "shakuhachi-air", 8, 0 },  { "vibes-jazz", 6, 0 },
    { "tabla-groove", 4, 0 },   { "modular-blip", 4, 0 },   { "organ-gospel", 8, 0 },    { "synthwave-arp", 4, 0 },
    { "celesta-box", 6, 0 },    { "string-quartet", 8, 0 }, { "sub-reese", 6, 0 },       { "radio-ghosts", 8, 0 },
};

void PrintTo (const StemCase& c, std::ostream* out) { *out << c.name; }

class EveryStem : public ::testing::TestWithParam<std::tuple<StemCase, int>> {};

TEST_P (EveryStem, HasItsLengthStartsAndEndsAtZeroAndStaysFiniteAndInRange)
{
    const auto& [stem, rate] = GetParam();
    const auto buffer = Library::getOrCreate (stem.name, rate);

    ASSERT_EQ (buffer->getNumChannels(), 2);
    ASSERT_EQ (buffer->getNumSamples(), (int) (stem.seconds * rate));
    const int last = buffer->getNumSamples() - 1;
    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (buffer->getSample (ch, 0), 0.0f);
        EXPECT_EQ (buffer->getSample (ch, last), 0.0f);
        EXPECT_EQ (test::metrics::badSamples (test::channelOf (*buffer, ch)).total(), 0u);
        EXPECT_GT (buffer->getRMSLevel (ch, 0, last), 0.01f);
        peak = std::max (peak, buffer->getMagnitude (ch, 0, last + 1));
    }
    if (stem.finalPeak > 0.0f)
        EXPECT_NEAR (peak, stem.finalPeak, 1e-6f);
    else
        EXPECT_LE (peak, 1.0f);
}

INSTANTIATE_TEST_SUITE_P (Stems, EveryStem, ::testing::Combine (::testing::ValuesIn (kStems), ::testing::Values (22050, 48000)),
                          [] (const auto& info) { return test::stemCaseName (std::get<0> (info.param).name, std::get<1> (info.param)); });

TEST (StemRecipe, FeltTapePlaysItsSixWowingNotesWithLateTailsWrappingToTheStart)
{
    constexpr int rate = 44100;
    const auto buffer = Library::getOrCreate ("felt-tape", rate);
    constexpr int notes[] = { 63, 67, 70, 74, 77, 79 };

    // The recipe evaluated directly; wrap false lets notes sound only after their onsets.
    const auto expected = [&] (int ch, double t, bool wrap) {
        double sum = 0.0;
        for (int k = 0; k < 6; ++k)
        {
            const double onset = 0.94 * k + (ch == 1 ? 0.012 : 0.0);
            const double a = wrap ? std::fmod (t - onset + 6.0, 6.0) : t - onset;
            if (a < 0.0)
                continue;
            const double e = std::min (1.0, 65.0 * a) * std::exp (-1.8 * a);
            const double f = 440.0 * std::pow (2.0, (notes[k] - 69) / 12.0) * (1.0 + 0.0025 * std::sin (2.0 * t + k));
            sum += e * (0.68 * std::sin (2.0 * M_PI * f * t) + 0.22 * std::sin (2.0 * M_PI * 2.0 * f * t));
        }
        return std::tanh (0.35 * sum);
    };

    for (int ch = 0; ch < 2; ++ch)
        for (int i : { 1800, 2205, 30000, 41500, 150000, 262000 })   // outside the 40 ms edge fades
            EXPECT_NEAR (buffer->getSample (ch, i), expected (ch, (double) i / rate, true), 1e-6) << ch << " " << i;

    const double t = 2205.0 / rate;   // 50 ms in: notes 3 to 5 still ring from the loop's end
    EXPECT_GT (std::abs (expected (0, t, true) - expected (0, t, false)), 1e-3);
}

TEST (StemRecipe, DubBreaksSwungKickOnStepFourteenSoundsOnlyInTheSecondBar)
{
    constexpr int rate = 48000;
    const auto buffer = Library::getOrCreate ("dub-break", rate);
    // Kick energy: the hats are high-passed noise, so a low-pass leaves the drum.
    const auto kickLevel = [&] (double start) {
        return test::metrics::rms (test::lowPassed (test::sliceOf (*buffer, 0, rate, start, 0.05), rate, 150.0));
    };

    EXPECT_GT (kickLevel (3.75), 0.2f);                    // step 14 of the second bar
    EXPECT_LT (kickLevel (1.75), kickLevel (3.75) * 0.05f); // step 14 of the first bar: hat only
    // Step 7 lies on the off-beat half of the fourth quarter: it starts 155 ms after 0.75 s.
    EXPECT_LT (kickLevel (0.85), kickLevel (3.75) * 0.05f);
    const auto lowAroundStep7 = test::lowPassed (test::sliceOf (*buffer, 0, rate, 0.85, 0.1), rate, 150.0);
    const auto onset = test::metrics::onsetIndex (lowAroundStep7, 0.05f);
    EXPECT_GE (onset, std::lround ((0.905 - 0.85) * rate));
    EXPECT_LE (onset, std::lround ((0.905 - 0.85 + 0.005) * rate));
}

TEST (StemRecipe, AfroPercsPingsRingAtTheirOwnPitchOnEachSideAlsoAt22050)
{
    for (const int rate : { 22050, 48000 })
        for (const auto& [ch, expectedHz] : { std::pair { 0, 1240.0 }, std::pair { 1, 1300.0 } })
        {
            const auto buffer = Library::getOrCreate ("afro-perc", rate);
            // Steps 3, 6, 10 and 12 hold pings; summing them keeps the shaker noise from biasing the estimate.
            double bestHz = 0.0, best = 0.0;
            for (double hz = 900.0; hz <= 1700.0; hz += 2.0)
            {
                double amplitude = 0.0;
                for (double start : { 0.375, 0.75, 1.25, 1.5, 2.375, 2.75, 3.25, 3.5 })
                    amplitude += test::amplitudeAt (test::sliceOf (*buffer, ch, rate, start, 0.02), rate, hz);
                if (amplitude > best)
                    std::tie (best, bestHz) = std::pair { amplitude, hz };
            }
            EXPECT_NEAR (bestHz, expectedHz, 20.0) << "rate " << rate << ", channel " << ch;

            // Step 1 has no drum, bell or ping: the resonator is silent there.
            const auto between = test::sliceOf (*buffer, ch, rate, 0.125, 0.02);
            EXPECT_LT (test::amplitudeAt (between, rate, expectedHz) * 8.0, best * 0.2);
        }
}

TEST (StemRecipe, NoiseStemsDrawTheirRightChannelFurtherAlongTheSequence)
{
    // With one sequence restarted per channel the two sides would be nearly the same noise.
    for (const char* name : { "rain-field", "ocean-surf", "tape-choir" })
    {
        const auto buffer = Library::getOrCreate (name, 48000);
        EXPECT_LT (std::abs (test::correlation (test::channelOf (*buffer, 0), test::channelOf (*buffer, 1))), 0.1) << name;
    }
}

// ---------------------------------------------------------------------------------------------

struct BandPassCase
{
    double centreHz;
    int rate;
    double servedHz;
};

class StemBandPass : public ::testing::TestWithParam<BandPassCase> {};

TEST_P (StemBandPass, KeepsItsCentreBetween35HzAnd042TimesTheRateWithUnitPeakGain)
{
    const auto& c = GetParam();
    EXPECT_DOUBLE_EQ (stems::BandPass::clampCentre (c.centreHz, c.rate), c.servedHz);

    const auto gainAt = [&] (double hz) {
        stems::BandPass filter;
        const auto coefficients = stems::BandPass::make (c.centreHz, 4.0, c.rate);
        double peak = 0.0;
        for (int i = 0; i < c.rate; ++i)   // one second: long settled at Q 4
        {
            const double y = filter (std::sin (2.0 * M_PI * hz * i / c.rate), coefficients);
            if (i >= c.rate / 2)
                peak = std::max (peak, std::abs (y));
        }
        return peak;
    };
    EXPECT_NEAR (gainAt (c.servedHz), 1.0, 0.01);
    EXPECT_LT (gainAt (c.servedHz * 0.5), 0.5);
}

INSTANTIATE_TEST_SUITE_P (Centres, StemBandPass, ::testing::Values (
    BandPassCase { 1300.0, 22050, 1300.0 }, BandPassCase { 20000.0, 22050, 0.42 * 22050 },
    BandPassCase { 20000.0, 96000, 20000.0 }, BandPassCase { 10.0, 48000, 35.0 }, BandPassCase { -200.0, 48000, 35.0 }));

} // namespace
} // namespace pelun::sulvo
