// The "noise" node in the rig: it sounds only while the transport runs, its four modes colour the
// noise differently, its cutoff stays inside 140..14000 Hz and below Nyquist at every rate, and it
// renders cleanly and reproducibly.
#include "modules/noise/NoiseLabNode.h"

#include "support/NodeRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pelun::sulvo
{
namespace
{
using namespace test;

const auto kNoiseLabFactory = factoryFor<NoiseLabNode> (std::uint64_t (29));

DescBuilder noiseDesc (const char* mode = "pink")
{
    auto d = makeDesc ("noise");
    d.noiseMode = mode;
    return d;
}

Render renderMode (const char* mode, float reso = 0.24f)
{
    NodeRig rig (kNoiseLabFactory, noiseDesc (mode).withParam ("drift", 0.0f).withParam ("reso", reso));
    rig.startTransport (120.0);
    return rig.render (3.0).window (0.2, 3.0);
}

double zeroCrossingsPerSecond (const Render& r)
{
    const auto& x = r.left();
    int crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        crossings += (x[i - 1] < 0.0f) != (x[i] < 0.0f) ? 1 : 0;
    return crossings * r.sampleRate / double (x.size());
}

TEST (NoiseNode, ItsModesColourTheNoiseEachTheirOwnWay)
{
    const auto pink = renderMode ("pink"), rain = renderMode ("rain"), crackle = renderMode ("crackle"),
               wind = renderMode ("wind");
    for (const auto* r : { &pink, &rain, &crackle, &wind })
        EXPECT_TRUE (r->isClean (1.0f));
    // Rain is band-passed around 2.9 kHz, wind around 770 Hz; pink is low-passed brownish noise.
    EXPECT_GT (zeroCrossingsPerSecond (rain), 1.5 * zeroCrossingsPerSecond (wind));
    EXPECT_GT (zeroCrossingsPerSecond (wind), 1.5 * zeroCrossingsPerSecond (pink));
    // Crackle is the pink noise at a quarter with clicks on top: its peaks stand far above its level.
    EXPECT_GT (crackle.peak (0) / crackle.rms (0), 2.0f * pink.peak (0) / pink.rms (0));
    // The right channel's crackle is 0.8 of the left's; its filter sees extra white noise.
    EXPECT_NE (pink.left(), pink.right());
}

TEST (NoiseNode, WindRingsAtItsCutoff)
{
    // color 0.46: 260 + 2400 × 0.46² = 768 Hz; resonance 10.2 at reso 1.
    const auto wind = renderMode ("wind", 1.0f);
    EXPECT_NEAR (wind.strongestPartialHz (0, 100.0), 767.84, 767.84 * 0.1);
}

struct SettingCase { noise::Mode mode; float color; float reso; double drift; double cutoff; double resonance; bool bandPass; };

class NoiseFilterSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P (NoiseFilterSetting, FollowsTheModeTheKnobsAndTheDriftWithin140To14000Hz)
{
    const auto& c = GetParam();
    const auto s = noise::filterSetting (c.mode, c.color, c.reso, c.drift);
    EXPECT_NEAR (s.cutoffHz, c.cutoff, 1.0e-3);
    EXPECT_NEAR (s.resonance, c.resonance, 1.0e-6);
    EXPECT_EQ (s.bandPass, c.bandPass);
}

INSTANTIATE_TEST_SUITE_P (Cases, NoiseFilterSetting, ::testing::Values (
    SettingCase { noise::Mode::pink, 0.5f, 0.0f, 1.0, 2120.0, 0.65, false },
    SettingCase { noise::Mode::crackle, 1.0f, 1.0f, 1.0, 7520.0, 3.65, false },
    SettingCase { noise::Mode::rain, 0.5f, 0.5f, 1.0, 3100.0, 2.15, true },
    SettingCase { noise::Mode::wind, 0.5f, 0.5f, 1.0, 860.0, 6.2, true },
    SettingCase { noise::Mode::pink, 0.0f, 0.0f, 0.58, 185.6, 0.65, false },
    SettingCase { noise::Mode::wind, 0.0f, 0.0f, 0.5, 140.0, 2.2, true },             // floor
    SettingCase { noise::Mode::rain, 1.0f, 0.0f, 1.42, 7526.0, 0.65, true },
    SettingCase { noise::Mode::pink, 1.0f, 0.0f, 1.42, 10678.4, 0.65, false },
    SettingCase { noise::Mode::pink, 1.0f, 0.0f, 2.0, 14000.0, 0.65, false }));      // ceiling

struct NoiseRateCase { double sampleRate; const char* mode; };

class NoiseAtEveryRate : public ::testing::TestWithParam<NoiseRateCase> {};

TEST_P (NoiseAtEveryRate, KeepsTheCutoffBelowNyquistAndStaysClean)
{
    const auto& c = GetParam();
    NodeRig rig (kNoiseLabFactory, noiseDesc (c.mode).withParam ("color", 1.0f).withParam ("drift", 1.0f).withParam ("reso", 1.0f),
                 c.sampleRate);
    rig.watch ("cutoff", [&] { return (float) rig.node<NoiseLabNode>().lastCutoffHz(); });
    rig.startTransport (120.0);
    const auto r = rig.render (4.0);
    EXPECT_TRUE (r.isClean (1.0f));
    EXPECT_GT (r.rms(), 1.0e-3f);
    for (const auto cutoff : r.probes.at ("cutoff"))
    {
        EXPECT_GE (cutoff, std::min (140.0, 0.45 * c.sampleRate) - 1.0e-3);
        EXPECT_LE (cutoff, std::min (14000.0, 0.45 * c.sampleRate) + 1.0e-3);
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, NoiseAtEveryRate, ::testing::Values (
    NoiseRateCase { 8000.0, "pink" }, NoiseRateCase { 22050.0, "pink" }, NoiseRateCase { 22050.0, "rain" },
    NoiseRateCase { 22050.0, "wind" }, NoiseRateCase { 44100.0, "crackle" }, NoiseRateCase { 192000.0, "rain" }));

class NoiseKnobs : public ::testing::TestWithParam<const char*> {};

TEST_P (NoiseKnobs, StayCleanAcrossTheirRange)
{
    SweepOptions options;
    options.transport = true;
    options.maxPeak = 1.0f;
    EXPECT_TRUE (parameterSweep (kNoiseLabFactory, noiseDesc (GetParam()), noise::kParams, options));
}

INSTANTIATE_TEST_SUITE_P (Modes, NoiseKnobs, ::testing::Values ("pink", "rain", "crackle", "wind"));

} // namespace
} // namespace pelun::sulvo
