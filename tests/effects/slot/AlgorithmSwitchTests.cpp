// The effect node's algorithm changes: fade lengths, phases, and requests arriving mid-switch.
#include "effects/slot/AlgorithmSwitch.h"
#include "effects/FxSignalTools.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::fx::test
{
namespace
{

using Phase = AlgorithmSwitch::Phase;
constexpr FxChoice echo { 1, 0 }, shimmer { 3, 0 }, comb { 4, 0 };

/** Runs one chunk of n samples through the switch with a constant rendered value and dry value,
    returning the blended output's first and last samples. */
struct Chunk { float first, last; AlgorithmSwitch::Step step; };
Chunk run (AlgorithmSwitch& s, FxChoice request, int n, float rendered = 1.0f, float dry = 0.0f,
           bool selfFading = false, float ms = 450.0f)
{
    const auto step = s.choose (request, selfFading, ms, 48000.0);
    std::vector<float> l (static_cast<std::size_t> (n), rendered), r = l, dl (static_cast<std::size_t> (n), dry), dr = dl;
    if (step.crossfading)
        s.crossfade (dl.data(), dr.data(), l.data(), r.data(), n);
    return { l.front(), l.back(), step };
}

struct LengthCase { float ms; float fadeOut, fadeIn; };

TEST (AlgorithmSwitch, SplitsTheClampedTransitionTimeIntoFadeOutAndFadeIn)
{
    for (const auto c : { LengthCase { 450.0f, 5335.2f, 8704.8f }, LengthCase { 3000.0f, 6931.2f, 11308.8f },
                          LengthCase { 10.0f, 638.4f, 1041.6f } })
    {
        AlgorithmSwitch s;
        run (s, echo, 64, 1.0f, 0.0f, false, c.ms);
        run (s, comb, 64, 1.0f, 0.0f, false, c.ms);
        EXPECT_NEAR (s.fadeOutSamples(), c.fadeOut, 0.01f) << c.ms;
        EXPECT_NEAR (s.fadeInSamples(), c.fadeIn, 0.01f) << c.ms;
    }
}

TEST (AlgorithmSwitch, TakesTheFirstRequestAndShortTransitionsAtOnce)
{
    AlgorithmSwitch s;
    EXPECT_FALSE (run (s, echo, 64).step.crossfading);
    EXPECT_EQ (s.active().type, echo.type);
    const auto immediate = run (s, comb, 64, 1.0f, 0.0f, false, 0.5f);
    EXPECT_FALSE (immediate.step.crossfading);
    EXPECT_EQ (immediate.step.render.type, comb.type);
    EXPECT_EQ (s.phase(), Phase::idle);
}

TEST (AlgorithmSwitch, FadesTheOldOutToDryThenTheNewIn)
{
    AlgorithmSwitch s;
    run (s, echo, 64);
    const auto out = run (s, comb, 5336);            // fade-out of 5335.2 samples
    EXPECT_EQ (out.step.render.type, echo.type);
    EXPECT_TRUE (out.step.fadeOutStarted);
    EXPECT_FLOAT_EQ (out.first, 1.0f);               // the old algorithm at full gain at first
    EXPECT_NEAR (out.last, 0.0f, 1.0e-4f);           // ... and dry at the end
    EXPECT_EQ (s.phase(), Phase::fadingIn);
    const auto in = run (s, comb, 8705);
    EXPECT_EQ (in.step.render.type, comb.type);
    EXPECT_FLOAT_EQ (in.first, 0.0f);
    EXPECT_NEAR (in.last, 1.0f, 1.0e-4f);
    EXPECT_EQ (s.phase(), Phase::idle);
    EXPECT_EQ (s.active().type, comb.type);
}

TEST (AlgorithmSwitch, SubModeChangesFadeUnlessTheAlgorithmFadesThemItself)
{
    AlgorithmSwitch duck;
    run (duck, { 7, 1 }, 64);
    EXPECT_TRUE (run (duck, { 7, 2 }, 64).step.crossfading);     // duck curve wave to chop

    AlgorithmSwitch filter;
    run (filter, { 0, 0 }, 64, 1.0f, 0.0f, true);
    const auto step = run (filter, { 0, 2 }, 64, 1.0f, 0.0f, true).step;
    EXPECT_FALSE (step.crossfading);
    EXPECT_EQ (step.render.subMode, 2);
}

TEST (AlgorithmSwitch, TheLatestRequestDuringTheFadeOutIsWhatFadesIn)
{
    AlgorithmSwitch s;
    run (s, echo, 64);
    run (s, comb, 1000);
    run (s, shimmer, 1000);
    run (s, echo, 4000);                              // back to the active one: both phases still run
    EXPECT_EQ (s.phase(), Phase::fadingIn);
    EXPECT_EQ (s.active().type, echo.type);
}

TEST (AlgorithmSwitch, ANewRequestDuringTheFadeInTurnsRoundWithoutAJump)
{
    AlgorithmSwitch s;
    run (s, echo, 64);
    run (s, comb, 5336);
    const auto partway = run (s, comb, 3000);        // comb a third of the way in
    EXPECT_EQ (s.phase(), Phase::fadingIn);
    const auto turned = run (s, shimmer, 100);
    EXPECT_TRUE (turned.step.fadeOutStarted);
    EXPECT_EQ (turned.step.render.type, comb.type);  // the comb fades back out, not swapped away
    EXPECT_NEAR (turned.first, partway.last, 1.0e-3f);
    run (s, shimmer, 6000);
    EXPECT_EQ (s.phase(), Phase::fadingIn);
    EXPECT_EQ (s.active().type, shimmer.type);
}

} // namespace
} // namespace pelun::sulvo::fx::test
