// The stem library's own rules: request rates, the cache, fallbacks, determinism, the plucked-note
// writer and the normaliser.
#include "deck/BuiltinAudioStemLibrary.h"

#include "StemTestSupport.h"
#include "support/SignalMetrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace pelun::sulvo
{
namespace
{

using Library = BuiltinAudioStemLibrary;
using test::bitIdentical;
using test::StemBuffer;

// Holds the stem library to exact numbers: which sample rate a request is served at, which cached
// object and audio it gets, and what the note writer and the final level stage do to a buffer. The
// cache tests keep object identity apart from equal audio, comparing pointers for the first and
// samples from a direct synthesizeStem call for the second. The note tests start from a cleared
// one-second buffer and a generator with a fixed seed, so silence and unused random draws can be
// checked exactly. The finaliser is compared with a formula worked out here sample by sample.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct RateCase
{
    double requested;
    int served;
};

class StemRate : public ::testing::TestWithParam<RateCase> {};

// Zero, negative, infinite and NaN requests get 48000, while a positive one below 22050 is raised
// to it. 1e300 is held at INT_MAX / 16 = 134217727, a rate at which 16 seconds of samples still
// count in an int.
TEST_P (StemRate, IsRoundedHalfUpAndKeptAtOrAbove22050)
{
    EXPECT_EQ (Library::stemRateFor (GetParam().requested), GetParam().served);
}

INSTANTIATE_TEST_SUITE_P (Requests, StemRate, ::testing::Values (
    RateCase { 48000.0, 48000 }, RateCase { 96000.0, 96000 }, RateCase { 44100.5, 44101 },
    RateCase { 44100.49, 44100 }, RateCase { 22049.5, 22050 }, RateCase { 22050.0, 22050 },
    RateCase { 16000.0, 22050 }, RateCase { 1.0, 22050 }, RateCase { 0.0, 48000 }, RateCase { -44100.0, 48000 },
    RateCase { nan, 48000 }, RateCase { inf, 48000 }, RateCase { -inf, 48000 },
    RateCase { 1e300, std::numeric_limits<int>::max() / 16 }));

struct CacheCase
{
    const char* name;
    double requestedRate;
    int servedRate;
    // Length at the served rate: 6 seconds for felt-tape (44100 * 6 = 264600), 5 for rain-field
    // (44101 * 5 = 220505).
    int samples;
    const char* audioOf;   // the stem whose audio this request plays
};

class StemCacheRequest : public ::testing::TestWithParam<CacheCase> {};

// Entries go by the served rate and not the requested one: 44100.5 and 44101 must lead to one
// object, and NaN to the one for 48000.
TEST_P (StemCacheRequest, GivesTheStemAtTheServedRateAndTheSameObjectAgain)
{
    const auto& c = GetParam();
    const auto stem = Library::getOrCreate (c.name, c.requestedRate);

    ASSERT_NE (stem, nullptr);
    EXPECT_EQ (stem->getNumChannels(), 2);
    EXPECT_EQ (stem->getNumSamples(), c.samples);
    EXPECT_EQ (Library::getOrCreate (c.name, c.servedRate), stem);
    EXPECT_EQ (Library::getOrCreate (c.name, c.requestedRate), stem);
    // synthesizeStem makes a buffer of its own, so this compares audio and not pointers; for an
    // unknown name it must be the fallback's audio.
    EXPECT_TRUE (bitIdentical (*stem, *Library::synthesizeStem (c.audioOf, c.servedRate)));
}

INSTANTIATE_TEST_SUITE_P (Requests, StemCacheRequest, ::testing::Values (
    CacheCase { "", 44100.0, 44100, 264600, "felt-tape" },
    CacheCase { "no-such-stem", 48000.0, 48000, 288000, "felt-tape" },
    CacheCase { "Rain-Field", 48000.0, 48000, 288000, "felt-tape" },   // names are case-sensitive
    CacheCase { "rain-field", 0.0, 48000, 240000, "rain-field" },
    CacheCase { "rain-field", nan, 48000, 240000, "rain-field" },
    CacheCase { "rain-field", 16000.0, 22050, 110250, "rain-field" },
    CacheCase { "rain-field", 44100.5, 44101, 220505, "rain-field" }));

// Pointers are compared, since two separate entries with equal audio would also pass a comparison
// of samples.
TEST (StemCache, AnEmptyNameSharesTheFallbackStemsEntry)
{
    EXPECT_EQ (Library::getOrCreate ("", 22050.0), Library::getOrCreate ("felt-tape", 22050.0));
}

// No other request here uses 22051, so both threads can find the entry missing at once. They may
// then each get a buffer of their own; what must hold is that the audio is equal and that a later
// request gets one of the two.
TEST (StemCache, TwoThreadsMissingOneStemTogetherGetEqualAudioAndOneOfThemStays)
{
    Library::SharedStem first, second;
    std::thread a ([&] { first = Library::getOrCreate ("kalimba-dew", 22051.0); });
    std::thread b ([&] { second = Library::getOrCreate ("kalimba-dew", 22051.0); });
    // Each thread writes only its own pointer, and both are joined before either is read.
    a.join();
    b.join();

    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_TRUE (bitIdentical (*first, *second));
    const auto kept = Library::getOrCreate ("kalimba-dew", 22051.0);
    EXPECT_TRUE (kept == first || kept == second);
}

// getOrCreate falls back to felt-tape for unknown names, but synthesizeStem wants an exact match,
// with case, spaces and hyphens included, and returns null otherwise.
TEST (StemSynthesis, NamesOutsideTheSetGiveNothing)
{
    for (const char* name : { "", "felt-tape ", "Felt-Tape", "felt_tape", "stem" })
        EXPECT_EQ (Library::synthesizeStem (name, 48000), nullptr) << name;
}

// Another stem is made in between, so noise drawn from a generator shared by the calls would
// change the second result. The pointers must differ, or the later call could be handing back the
// first buffer and the comparison would show nothing.
TEST (StemSynthesis, DependsOnlyOnNameAndRateNotOnWhatCameBefore)
{
    const auto first = Library::synthesizeStem ("radio-ghosts", 22050);
    Library::synthesizeStem ("dub-break", 22050);
    const auto again = Library::synthesizeStem ("radio-ghosts", 22050);

    ASSERT_NE (first, nullptr);
    EXPECT_NE (first, again);
    EXPECT_TRUE (bitIdentical (*first, *again));
}

// ---------------------------------------------------------------------------------------------

/** A plucked string's upper harmonics can outweigh its fundamental: the lowest strong partial. */
double fundamentalHz (const std::vector<float>& x, double rate)
{
    // With partials at 440, 220 and 660 Hz this gives 220. Five are asked for so that a weaker
    // fundamental can still make the list; an empty list gives 0, which fails the pitch checks.
    const auto partials = test::metrics::strongestPartialsHz (x, rate, 5);
    return partials.empty() ? 0.0 : *std::min_element (partials.begin(), partials.end());
}

// Notes go into one second of stereo at 48000 Hz, and their noise comes from the fixture's own
// generator.
struct KarplusFixture : ::testing::Test
{
    static constexpr int rate = 48000;
    static constexpr juce::int64 seed = 1234;

    StemBuffer buffer { 2, rate };   // one second
    juce::Random random { seed };

    // A new JUCE buffer has undefined contents, and silent() needs exact zeros wherever the note
    // wrote nothing.
    KarplusFixture() { buffer.clear(); }

    void add (double startSeconds, double durationSeconds, double hz, double pan = 0.0, double bend = 0.0)
    {
        // The plain numbers are the same for every note here, so the tests vary only time, pitch,
        // pan and bend.
        Library::addKarplusNote (buffer, rate, startSeconds, durationSeconds, hz, 0.5, pan, 0.5, 0.996, bend, random);
    }

    bool silent (int channel) const
    {
        return buffer.getMagnitude (channel, 0, buffer.getNumSamples()) == 0.0f;
    }

    /** True when the note drew nothing from the generator. */
    bool randomUntouched()
    {
        // The check itself draws from random, so it can be made once, after the note.
        juce::Random fresh { seed };
        return random.nextInt() == fresh.nextInt();
    }
};

// Some rows do add a note, to hold the pitch and length limits from both sides: 30 Hz and 17
// samples sound, 25 Hz and 16 samples do not.
struct SkippedNote
{
    const char* what;
    double startSeconds, durationSeconds, hz;
    bool adds;
};

class KarplusGuard : public KarplusFixture, public ::testing::WithParamInterface<SkippedNote> {};

// A skipped note must also leave the generator where it was; a draw would shift the noise of every
// later note that shares it.
TEST_P (KarplusGuard, AddsNothingForInaudibleOrTooShortNotes)
{
    const auto& c = GetParam();
    add (c.startSeconds, c.durationSeconds, c.hz);

    EXPECT_EQ (silent (0) && silent (1), ! c.adds);
    EXPECT_EQ (randomUntouched(), ! c.adds);
}

// Lengths carry an extra half sample, so rounding in the division by 48000 cannot push them across
// a whole number: 16.5 counts as 16. In the same way the start (48000 - 16 + 0.5) / 48000 falls on
// sample 47984 and leaves 16.
INSTANTIATE_TEST_SUITE_P (Notes, KarplusGuard, ::testing::Values (
    SkippedNote { "below 30 Hz", 0.0, 0.5, 25.0, false },
    SkippedNote { "at 30 Hz", 0.0, 0.5, 30.0, true },
    SkippedNote { "not a number", 0.0, 0.5, nan, false },
    SkippedNote { "starting at the end", 1.0, 0.5, 220.0, false },
    SkippedNote { "starting past the end", 3.0, 0.5, 220.0, false },
    SkippedNote { "16 samples long", 0.0, 16.5 / 48000.0, 220.0, false },
    SkippedNote { "17 samples long", 0.0, 17.5 / 48000.0, 220.0, true },
    SkippedNote { "16 samples left in the buffer", (48000.0 - 16.0 + 0.5) / 48000.0, 0.5, 220.0, false },
    SkippedNote { "starting before the buffer", -0.5, 0.6, 220.0, true }));

TEST_F (KarplusFixture, SoundsItsPitchAndLeavesTheBufferBeforeItsStartAlone)
{
    add (0.25, 0.75, 220.0);

    EXPECT_EQ (buffer.getMagnitude (0, 0, rate / 4), 0.0f);
    EXPECT_NEAR (fundamentalHz (test::channelOf (buffer, 0), rate), 220.0, 220.0 * 0.015);
}

// The note would end at 2.4 s but the buffer stops at 1 s, so the fade has to be counted back from
// the buffer's end.
TEST_F (KarplusFixture, ANoteCutAtTheEndStillFadesOutOverItsLastTwelfthOfASecond)
{
    add (0.5, 1.9, 220.0);

    const int release = rate / 12;
    // Samples 42000 to 43999, the last 2000 before the 4000-sample release.
    const float beforeRelease = buffer.getMagnitude (0, rate - release - 2000, 2000);
    const float lastHundred = buffer.getMagnitude (0, rate - 100, 100);
    EXPECT_GT (beforeRelease, 0.01f);
    EXPECT_LT (lastHundred, beforeRelease * 0.05f);   // the gain there is at most 100 / 4000
}

// Hard left must give exact zeros on the right, while hard right is held only to a tiny bound on
// the left.
TEST_F (KarplusFixture, PanSendsAHardLeftNoteOnlyLeftAndAHardRightNoteAlmostOnlyRight)
{
    add (0.0, 0.5, 220.0, -1.0);
    EXPECT_TRUE (silent (1));
    EXPECT_GT (buffer.getMagnitude (0, 0, rate), 0.05f);

    // Otherwise the hard-left note would still sound in the left channel.
    buffer.clear();
    add (0.0, 0.5, 220.0, 1.0);
    EXPECT_LT (buffer.getMagnitude (0, 0, rate), 1e-12f);   // cos (π/2) is not quite 0
    EXPECT_GT (buffer.getMagnitude (1, 0, rate), 0.05f);
}

// Each slice is 8192 samples, about 0.17 s. The early one takes in the start of the bend; the late
// one ends at 0.77 s, before the closing fade begins.
TEST_F (KarplusFixture, ABentNoteStartsFlatAndSettlesOnItsPitch)
{
    add (0.0, 1.0, 440.0, 0.0, -1.2);

    const auto early = test::sliceOf (buffer, 0, rate, 0.0, 8192.0 / rate);
    const auto late = test::sliceOf (buffer, 0, rate, 0.6, 8192.0 / rate);
    const double earlyHz = fundamentalHz (early, rate);
    const double lateHz = fundamentalHz (late, rate);
    EXPECT_NEAR (lateHz, 440.0, 440.0 * 0.015);
    // With lateHz at 440 the early pitch has to lie between about 410.5 and 432.4 Hz.
    EXPECT_LT (earlyHz, lateHz * std::pow (2.0, -0.3 / 12.0));   // on average over half a semitone flat
    EXPECT_GT (earlyHz, lateHz * std::pow (2.0, -1.2 / 12.0));   // and never beyond the bend
}

// ---------------------------------------------------------------------------------------------

struct FinalizeCase
{
    int samples;
    // The level is a constant input, positive on the left and negative on the right. The target is
    // what the loudest sample reaches if a gain of 3 is enough.
    float level, targetPeak;
    int expectedFade;
};

class StereoFinalize : public ::testing::TestWithParam<FinalizeCase> {};

// The order matters: fade first, then tanh, then one gain for both channels, taken from the
// saturated peak. Level 0.5 gives tanh 0.4621 and a gain of 0.8 / 0.4621 = 1.73; level 0.05 would
// need 16, stops at 3 and peaks near 0.15.
TEST_P (StereoFinalize, FadesSaturatesAndBringsThePeakToTheTargetWithAtMostGainThree)
{
    const auto& c = GetParam();
    constexpr int rate = 48000;
    StemBuffer buffer (2, c.samples);
    for (int i = 0; i < c.samples; ++i)
    {
        buffer.setSample (0, i, c.level);
        buffer.setSample (1, i, -c.level);
    }

    Library::finalizeStereoBuffer (buffer, rate, c.targetPeak);

    const double saturated = std::tanh ((double) c.level);
    // Silence has no peak to divide by; the gain put here does not matter, as 3 times 0 is still
    // 0.
    const double gain = c.level > 0.0f ? std::min (c.targetPeak / saturated, 3.0) : 3.0;
    for (int i = 0; i < c.samples; ++i)
    {
        double fade = 1.0;
        // Both ends reach 0: of 80 samples with a fade of 10, sample 5 is at 0.5, 70 at 0.9 and 79
        // at 0. With an expectedFade of 0 neither branch is taken, so nothing divides by it.
        if (i < c.expectedFade)
            fade = (double) i / c.expectedFade;
        else if (i > c.samples - 1 - c.expectedFade)
            fade = (double) (c.samples - 1 - i) / c.expectedFade;
        const double expected = gain * std::tanh (c.level * fade);
        ASSERT_NEAR (buffer.getSample (0, i), expected, 1e-6) << "sample " << i;
        ASSERT_NEAR (buffer.getSample (1, i), -expected, 1e-6) << "sample " << i;
    }
    // The middle lies outside both fades, so the peak over the two channels is the full saturated
    // level times the gain.
    EXPECT_NEAR (buffer.getMagnitude (0, c.samples), gain * saturated, 1e-6);
}

INSTANTIATE_TEST_SUITE_P (Buffers, StereoFinalize, ::testing::Values (
    FinalizeCase { 48000, 0.5f, 0.8f, 1680 },   // 35 ms
    FinalizeCase { 80, 0.5f, 0.8f, 10 },        // at most an eighth of the buffer
    FinalizeCase { 7, 0.5f, 0.8f, 0 },          // too short to fade
    FinalizeCase { 48000, 0.05f, 0.8f, 1680 },  // quiet: gain 3, below the target
    FinalizeCase { 48000, 0.0f, 0.8f, 1680 })); // silence stays silent

} // namespace
} // namespace pelun::sulvo
