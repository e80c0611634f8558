// The eight-mode distortion: each mode's harmonics, the oversampling, the mix, DC and mode changes.
#include "effects/distortion/WorldClassDistortion.h"
#include "effects/slot/EffectSlotNode.h"
#include "support/NodeRig.h"
#include "effects/FxSignalTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace pelun::sulvo::fx::test
{
namespace
{

using pelun::sulvo::test::makeDesc;
using pelun::sulvo::test::NodeRig;
namespace input = pelun::sulvo::test::input;

constexpr const char* kModeNames[] { "default", "tape", "overdrive", "diode", "fuzz", "fold", "rectify", "scream" };

struct Knobs
{
    float drive = 0.6f, bias = 0.5f, punch = 0.0f, tone = 1.0f, lowcut = 0.0f, sub = 0.0f, mix = 1.0f;
};

void run (WorldClassDistortion& d, Stereo& s, const Knobs& k, int mode)
{
    for (int start = 0; start < s.size(); start += 512)
    {
        const auto n = std::min (512, s.size() - start);
        d.process (s.left.data() + start, s.right.data() + start, n, k.drive, k.bias, k.punch, k.tone, k.lowcut, k.sub,
                   k.mix, mode);
    }
}

Stereo shaped (int mode, const Knobs& k, double hz, float amplitude, int n = 48000)
{
    WorldClassDistortion d;
    d.setSampleRate (kRate);
    auto s = sine (n, hz, kRate, amplitude);
    run (d, s, k, mode);
    return s;
}

double mean (const std::vector<float>& x, int start, int end)
{
    double sum = 0.0;
    for (int i = start; i < end; ++i)
        sum += x[static_cast<std::size_t> (i)];
    return sum / (end - start);
}

//==============================================================================
// With the bias centred, the shapers that treat both half-waves alike (tape, fuzz, fold, scream)
// make odd harmonics only; the others bend the halves differently and add even ones.
struct SignatureCase { int mode; bool evenHarmonics; };

class DistortionSignature : public ::testing::TestWithParam<SignatureCase> {};

TEST_P (DistortionSignature, ASineGainsTheModesHarmonics)
{
    const auto c = GetParam();
    constexpr double hz = 375.0;                             // 128 samples a period
    const auto s = shaped (c.mode, {}, hz, 0.5f);
    ASSERT_TRUE (allFinite (s.left));
    const auto h = [&] (int k) { return toneAmplitude (s.left, 24000, 128 * 150, hz * k, kRate); };
    const auto h1 = h (1), h2 = h (2), h3 = h (3), h4 = h (4);
    EXPECT_GT (h1 + h2, 0.05) << kModeNames[c.mode];                // rectify moves most to the octave
    EXPECT_GT (h3 + h (5), 0.02 * h1) << kModeNames[c.mode];       // it really distorts
    if (c.evenHarmonics)
        EXPECT_GT (h2 + h4, 0.003 * h1) << kModeNames[c.mode];
    else
        EXPECT_LT (h2 + h4, 1.0e-4 * h1) << kModeNames[c.mode];
}

INSTANTIATE_TEST_SUITE_P (Modes, DistortionSignature, ::testing::Values (
    SignatureCase { 0, true }, SignatureCase { 1, false }, SignatureCase { 2, true }, SignatureCase { 3, true },
    SignatureCase { 4, false }, SignatureCase { 5, false }, SignatureCase { 6, true }, SignatureCase { 7, false }));

TEST (Distortion, AnOffCentreBiasBringsEvenHarmonicsToTheSymmetricModes)
{
    Knobs k;
    k.bias = 0.8f;
    for (const auto mode : { 1, 4, 5, 7 })
    {
        const auto s = shaped (mode, k, 375.0, 0.5f);
        const auto h1 = toneAmplitude (s.left, 24000, 128 * 150, 375.0, kRate);
        const auto h2 = toneAmplitude (s.left, 24000, 128 * 150, 750.0, kRate);
        EXPECT_GT (h2, 0.01 * h1) << kModeNames[mode];
    }
}

//==============================================================================
/** Energy of the aliases of a 7 kHz tone against the fundamental's. At 48 kHz the tone repeats
    every 48 samples, so everything it holds sits on whole kilohertz: the harmonics at 7 and 14,
    the aliases on the rest. */
double aliasRatio (const std::vector<float>& x)
{
    constexpr int start = 16384, count = 48 * 300;
    double aliases = 0.0;
    for (int khz = 1; khz <= 20; ++khz)
        if (khz % 7 != 0)
            aliases += std::pow (toneAmplitude (x, start, count, 1000.0 * khz, kRate), 2.0);
    return aliases / std::pow (toneAmplitude (x, start, count, 7000.0, kRate), 2.0);
}

TEST (Distortion, OversamplingKeepsTheAliasesOfAHighSineWellBelowAPlainShaper)
{
    Knobs k;
    k.drive = 0.9f;
    for (const auto mode : { 0, 4, 7 })
    {
        const auto s = shaped (mode, k, 7000.0, 0.5f, 32768);
        // The same shaper at the plain rate, driven as hard, for comparison.
        WorldClassDistortion plain;
        plain.setSampleRate (kRate);
        auto x = sine (32768, 7000.0, kRate, 0.5f);
        const std::array<float, 8> driveAt09 { 13.01f, 0.0f, 0.0f, 0.0f, 49.12f, 0.0f, 0.0f, 30.46f };   // G at drive 0.9
        for (auto& v : x.left)
            v = plain.shapeSample (v, driveAt09[static_cast<std::size_t> (mode)], 0.0f, 0.0f, mode, 0, 0.0187f, 0.146f, 0.237f);
        const auto ours = aliasRatio (s.left), naive = aliasRatio (x.left);
        // The half-band chains reject the folding harmonics by 28 dB and more; a hard fuzz's
        // harmonics above twice the rate still fold inside the shaper, so it gains least.
        EXPECT_LT (ours, 0.01) << kModeNames[mode];              // below -20 dB
        EXPECT_LT (ours, 0.2 * naive) << kModeNames[mode];       // at least 7 dB better than without
    }
}

//==============================================================================
TEST (Distortion, MixBlendsTheWetWithTheDryDelayedByThreeSamples)
{
    constexpr int n = 4800;
    const auto dry = sine (n, 440.0, kRate, 0.4f);
    Knobs k;
    const auto wet = shaped (2, k, 440.0, 0.4f, n);
    for (const auto mix : { 0.25f, 0.5f, 0.9f })
    {
        k.mix = mix;
        const auto out = shaped (2, k, 440.0, 0.4f, n);
        const auto dg = std::cos (mix * kHalfPi), wg = std::sin (mix * kHalfPi);
        float most = 0.0f;
        for (int i = 3; i < n; ++i)
        {
            const auto k2 = static_cast<std::size_t> (i);
            most = std::max (most, std::abs (out.left[k2] - (dry.left[k2 - 3] * dg + wet.left[k2] * wg)));
        }
        EXPECT_LT (most, 1.0e-5f) << mix;
    }
}

TEST (Distortion, MixAtZeroPassesTheInputUntouchedAndUndelayed)
{
    Knobs k;
    k.mix = 0.0005f;
    const auto in = sine (2048, 440.0, kRate, 0.4f);
    for (int mode = 0; mode < 8; ++mode)
    {
        const auto out = shaped (mode, k, 440.0, 0.4f, 2048);
        EXPECT_EQ (out.left, in.left) << kModeNames[mode];
    }
}

TEST (Distortion, AsymmetricShapingLeavesNoDcBehind)
{
    Knobs k;
    k.bias = 1.0f;
    k.drive = 0.8f;
    for (const auto mode : { 0, 3, 6 })
    {
        const auto s = shaped (mode, k, 375.0, 0.5f);
        // Rectified, the wave would sit a third of its swing off centre; the output's own
        // saturation after the blocker leaves a trace only.
        EXPECT_LT (std::abs (mean (s.left, 24000, 24000 + 128 * 150)), 0.01) << kModeNames[mode];
    }
}

TEST (Distortion, ToneAtTheTopBypassesTheFilterAndLowerDarkensTheSound)
{
    Knobs bright, dark;
    dark.tone = 0.2f;
    const auto a = shaped (4, bright, 375.0, 0.5f), b = shaped (4, dark, 375.0, 0.5f);
    const auto high = [] (const Stereo& s) { return bandEnergy (s.left, 24000, 13, 4000.0, 20000.0, kRate); };
    const auto low = [] (const Stereo& s) { return bandEnergy (s.left, 24000, 13, 300.0, 450.0, kRate); };
    EXPECT_LT (high (b) / low (b), 0.05 * high (a) / low (a));
}

TEST (Distortion, SubAddsTheLowBandOfTheInput)
{
    // Undriven and quiet the chain is nearly linear: the sub band adds a second copy of a low tone.
    Knobs none, full;
    none.drive = full.drive = 0.0f;
    full.sub = 1.0f;
    const auto a = shaped (0, none, 60.0, 0.1f), b = shaped (0, full, 60.0, 0.1f);
    EXPECT_GT (toneAmplitude (b.left, 24000, 24000, 60.0, kRate), 1.5 * toneAmplitude (a.left, 24000, 24000, 60.0, kRate));
}

//==============================================================================
TEST (DistortionPair, ModeChangesCrossfadeWithoutAClickAndCompleteAtAnyBlockSize)
{
    for (const auto& blocks : kChangeBlockPatterns)
    {
        WorldClassDistortionDual pair;
        pair.prepare (kRate);
        ToneThroughBlocks tone (blocks, kRate, 250.0, 0.25f, 5);
        const auto render = [&] (int n, int mode, float ms) {
            return tone.render (n, [&] (float* l, float* r, int size) {
                pair.process (l, r, size, 0.6f, 0.5f, 0.34f, 0.74f, 0.14f, 0.25f, 1.0f, mode, ms);
            });
        };
        const auto steady = render (24000, 0, 450.0f);
        float most = 0.0f;
        for (const auto& [mode, next] : { std::pair { 5, 2 }, { 6, 3 }, { 1, 0 }, { 4, 7 }, { 2, 5 } })
        {
            most = std::max (most, render (2400, mode, 450.0f));
            most = std::max (most, render (2400, next, 450.0f));   // asked during the fade: waits
            EXPECT_EQ (pair.currentMode(), mode) << blocks.name;
            most = std::max (most, render (48000, next, 450.0f));
            EXPECT_EQ (pair.currentMode(), next) << blocks.name;
            EXPECT_FALSE (pair.isCrossfading()) << blocks.name;
        }
        // A fold's own steepest steps are its fast edges; a cut would jump by the whole swing.
        EXPECT_LT (most, std::max (1.5f * steady, 0.5f)) << blocks.name;

        render (100, 2, 0.5f);
        EXPECT_EQ (pair.currentMode(), 2) << blocks.name;            // a short transition switches at once
        EXPECT_FALSE (pair.isCrossfading()) << blocks.name;
    }
}

TEST (DistortionNode, TheSubModeAndKnobsReachTheShaperThroughTheSlot)
{
    auto desc = makeDesc ("fx");
    desc.fxEngine = "distortion";
    desc.fxSubMode = "rectify";
    desc.withParam ("tone", 1.0f).withParam ("sub", 0.0f).withParam ("lowcut", 0.0f).withParam ("punch", 0.0f);
    auto rig = NodeRig::make<EffectSlotNode> (desc);
    rig.setInput (input::sine (375.0, 0.5f));
    const auto r = rig.render (1.0);
    EXPECT_TRUE (r.isClean (1.2f));
    // Rectify doubles the tone: the second harmonic stands out.
    const auto& x = r.left();
    EXPECT_GT (toneAmplitude (x, 24000, 128 * 150, 750.0, kRate), 0.1 * toneAmplitude (x, 24000, 128 * 150, 375.0, kRate));
}

} // namespace
} // namespace pelun::sulvo::fx::test
