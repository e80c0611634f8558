// The draw recipes against the standard MT19937 stream they are written on, and the word count.
#include "harmony/RandomRecipes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>

using namespace Qord;

TEST (RandomRecipes, GeneratorIsTheStandardMersenneTwisterWithOneWordSeeding)
{
    // 5489 is also the default seed of std::mt19937. The 10000th word depends on the seeding and
    // on many state updates, so one value checks both.
    Rng rng { 5489u };
    std::uint32_t w = 0;
    for (int i = 0; i < 10000; ++i)
        w = rng.word();
    EXPECT_EQ (w, 4123659995u);   // the 10000th output the C++ standard fixes for this seed
    EXPECT_EQ (rng.wordsDrawn(), 10000u);
}

TEST (RandomRecipes, UnitFloatIsOneWordInSinglePrecision)
{
    Rng rng { 77u };
    std::mt19937 ref { 77u };
    for (int i = 0; i < 2000; ++i)
    {
        // The conversion to float rounds the word to 24 significant bits before scaling. Words
        // from 4294967168 up become 2^32 and give exactly 1.0, which is why the upper check below
        // allows equality.
        const float expected = static_cast<float> (ref()) * (1.0f / 4294967296.0f);
        const float u = rng.unitFloat();
        ASSERT_EQ (u, expected) << i;
        ASSERT_GE (u, 0.0f);
        ASSERT_LE (u, 1.0f);
    }
    EXPECT_EQ (rng.wordsDrawn(), 2000u);
}

TEST (RandomRecipes, UnitDoubleTakesTheFirstWordAsTheLowHalf)
{
    Rng rng { 1234u };
    std::mt19937 ref { 1234u };
    for (int i = 0; i < 2000; ++i)
    {
        // Initialisers within one declaration run from left to right, so w1 is certain to be the
        // earlier word. Two calls inside one expression would have no fixed order.
        const double w1 = ref(), w2 = ref();
        // This is the 64-bit number w2:w1 divided by 2^64. With w1 = 0 and w2 = 2^31 it gives 0.5.
        const double expected = (w2 * 4294967296.0 + w1) / 18446744073709551616.0;
        ASSERT_EQ (rng.unitDouble(), expected) << i;
    }
    EXPECT_EQ (rng.wordsDrawn(), 4000u);
}

TEST (RandomRecipes, PlusMinusFourRedrawsNibblesAboveEight)
{
    Rng rng { 99u };
    std::mt19937 ref { 99u };
    std::set<int> seen;
    std::uint64_t refWords = 0;
    for (int i = 0; i < 5000; ++i)
    {
        std::uint32_t nibble = 0;
        // Redrawing 9 to 15 keeps the nine results equally likely, whereas a modulo by 9 would
        // favour the low ones. A result takes 16/9 words on average.
        do { nibble = ref() & 0xfu; ++refWords; } while (nibble > 8);
        const int r = rng.plusMinusFour();
        ASSERT_EQ (r, static_cast<int> (nibble) - 4);
        seen.insert (r);
    }
    EXPECT_EQ (seen, (std::set<int> { -4, -3, -2, -1, 0, 1, 2, 3, 4 }));
    // The word count matters as much as the values, because one word more or less shifts every
    // later draw from the same generator.
    EXPECT_EQ (rng.wordsDrawn(), refWords);
    EXPECT_GT (refWords, 5000u);   // some nibbles were redrawn
}

TEST (RandomRecipes, PickIsTheWordModuloTheListSizeAndAlwaysTakesAWord)
{
    Rng rng { 5u };
    std::mt19937 ref { 5u };
    for (std::size_t n : { 1u, 2u, 3u, 7u, 100u })
        EXPECT_EQ (rng.pick (n), ref() % n);
    // An empty list must not reach the modulo, yet it still uses a word: five picks above plus
    // this one make six.
    EXPECT_EQ (rng.pick (0), 0u);
    EXPECT_EQ (rng.wordsDrawn(), 6u);
}

// The recipe as written: normalise, running sums without the last, count those not above u.
static int referenceChoice (const std::vector<float>& w, double u)
{
    double total = 0.0;
    for (float x : w)
        total += x;
    double running = 0.0;
    int index = 0;
    // Leaving out the last sum keeps the index at or below size - 1 even if rounding leaves the
    // sums short of 1. For { 3, 1 } the only threshold is 0.75: u = 0.5 gives 0 and u = 0.75 gives
    // 1.
    for (std::size_t i = 0; i + 1 < w.size(); ++i)
    {
        running += w[i] / total;
        // Counting equality as passed lets u = 0 step over a leading zero weight.
        index += running <= u ? 1 : 0;
    }
    return index;
}

TEST (RandomRecipes, WeightedChoiceFollowsTheRunningSums)
{
    const std::vector<std::vector<float>> tables {
        { 0.1f, 0.2f, 0.3f, 0.1f, 0.1f, 0.1f, 0.1f },
        { 0.0f, 0.5f, 0.0f, 0.25f, 0.0f, 0.25f, 0.0f },
        { 3.0f, 1.0f },                                // unnormalised
        { 1.0f },
    };
    for (const auto& w : tables)
    {
        // Both generators start from one seed and must stay in step, so a choice that drew more or
        // less than one double would break the match on later rounds.
        Rng rng { 31u };
        Rng ref { 31u };
        std::vector<int> counts (w.size(), 0);
        for (int i = 0; i < 4000; ++i)
        {
            const int got = rng.weightedChoice (w.data(), static_cast<int> (w.size()));
            ASSERT_EQ (got, referenceChoice (w, ref.unitDouble()));
            ++counts[static_cast<std::size_t> (got)];
        }
        EXPECT_EQ (rng.wordsDrawn(), 8000u);
        for (std::size_t i = 0; i < w.size(); ++i)
        {
            if (w[i] == 0.0f)
            {
                EXPECT_EQ (counts[i], 0) << "a zero weight is never chosen";
            }
        }
    }
}

TEST (RandomRecipes, WeightedChoiceWithoutAPositiveTotalTakesItsDrawAndGivesZero)
{
    // Each of the three calls takes one double, so six words in all, even for a count of 0. The
    // NaN makes the whole total NaN, which is not positive either.
    const float zeros[3] = { 0.0f, 0.0f, 0.0f };
    const float broken[2] = { NAN, 1.0f };
    Rng rng { 8u };
    EXPECT_EQ (rng.weightedChoice (zeros, 3), 0);
    EXPECT_EQ (rng.weightedChoice (broken, 2), 0);
    EXPECT_EQ (rng.weightedChoice (zeros, 0), 0);
    EXPECT_EQ (rng.wordsDrawn(), 6u);
}

TEST (RandomRecipes, StandardDistributionsDrawThroughTheCountedWords)
{
    // A standard distribution may redraw and its algorithm differs between libraries, so only the
    // range and a lower bound on the words are checked.
    Rng rng { 3u };
    std::uniform_int_distribution<int> dist (0, 9);
    for (int i = 0; i < 100; ++i)
    {
        const int v = dist (rng);
        ASSERT_GE (v, 0);
        ASSERT_LE (v, 9);
    }
    EXPECT_GE (rng.wordsDrawn(), 100u);
}

TEST (RandomRecipes, GivenSeedsAreSaltedAndZeroTakesAFreshOne)
{
    // The salts are written out as literals so that a changed constant, which would alter the
    // result for every saved seed, fails here.
    EXPECT_EQ (seedFor (1u, kTimelineSalt), 1u ^ 0x9e3779b9u);
    EXPECT_EQ (seedFor (0xffffffffu, kHumaniseSalt), 0xffffffffu ^ 0x85ebca6bu);
    EXPECT_EQ (seedFor (42u, 0u), 42u);
    // Three fresh seeds that all agree would be a 1 in 2^64 event.
    const auto a = seedFor (0u, 0u), b = seedFor (0u, 0u), c = seedFor (0u, 0u);
    EXPECT_FALSE (a == b && b == c);
}
