// The master output: gain staging, limiter, mute, dim, mono, act fade, meters and the tap.
#include "modules/master/MasterOutputNode.h"
#include "support/NodeRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace pelun::sulvo
{
namespace
{
using namespace test;

// The defaults of 48 kHz and 512 samples are what later tests count on when they render multiples
// of 512 and expect one meter step or tap call per block.
NodeRig masterRig (const ModuleDesc& desc, double sampleRate = 48000.0, int blockSize = 512)
{
    return NodeRig::make<MasterOutputNode> (desc, sampleRate, blockSize);
}

// All three are knob positions from 0 to 1, not decibels. Gain 0.5 gives a pre-gain of 0.72 and
// each end lies 12 dB away; limiter 0 puts the threshold at -1 dB, limiter 1 at -15 dB.
DescBuilder masterDesc (float gain, float limiter, float volume)
{
    return makeDesc ("master").withParam ("gain", gain).withParam ("limiter", limiter).withParam ("volume", volume);
}

float db (float v) { return std::pow (10.0f, v / 20.0f); }

/** Left and right from two signals. */
InputSignal stereo (InputSignal left, InputSignal right)
{
    // The two signals are captured by value, so the returned function stays valid after the
    // arguments are gone. Any channel other than 0 gets the right signal.
    return [left, right] (float* dest, int channel, std::int64_t start, int n, double sr)
    {
        (channel == 0 ? left : right) (dest, channel, start, n, sr);
    };
}

//==============================================================================
struct StagingCase { const char* name; float gain, limiter, volume, inputPeak, expectedPeak; };
class MasterStaging : public ::testing::TestWithParam<StagingCase> {};

// A settled sine's output peak: the pre-gained peak, held at the limiter threshold when above it,
// times the volume. The per-sample attack lags a little at each crest, so a limited peak may
// overshoot the threshold by a few percent, never undershoot it.
TEST_P (MasterStaging, SettledSinePeakIsPreGainLimitedThenScaledByVolume)
{
    const auto c = GetParam();
    auto rig = masterRig (masterDesc (c.gain, c.limiter, c.volume));
    rig.setInput (input::sine (440.0, c.inputPeak));
    const auto r = rig.render (1.0);
    EXPECT_TRUE (r.isClean (0.99f));
    // Only the second half is measured: the limiter starts at 1 and lets the first crests through
    // too loud before it settles.
    const auto peak = r.window (0.5, 1.0).peak();
    EXPECT_GE (peak, c.expectedPeak * 0.995f) << c.name;
    EXPECT_LE (peak, c.expectedPeak * 1.05f) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Knobs, MasterStaging, ::testing::Values (
    StagingCase { "defaults",                0.5f, 0.38f, 0.76f, 1.0f, db (-14.0f * 0.38f - 1.0f) * 0.76f },
    StagingCase { "hot gain, light limiter", 1.0f, 0.0f,  1.0f,  0.5f, db (-1.0f) },
    StagingCase { "hardest limiter",         0.5f, 1.0f,  1.0f,  1.0f, db (-15.0f) },
    StagingCase { "below the threshold",     0.5f, 0.0f,  1.0f,  0.5f, 0.72f * 0.5f },
    StagingCase { "quietest gain",           0.0f, 0.0f,  1.0f,  1.0f, 0.72f * db (-12.0f) }));

TEST (MasterOutput, OutputNeverLeavesTheSafetyRangeWhateverTheKnobsAndInput)
{
    // The sweep options are built in place by a lambda called at once: the peak ceiling is the
    // clip level of 0.99 and no notes are held.
    EXPECT_TRUE (parameterSweep (factoryFor<MasterOutputNode>(), makeDesc ("master"), kMasterParams,
                                 [] { SweepOptions o; o.maxPeak = 0.99f; o.heldNotes = {}; return o; }()));

    // With noise up to 1000 the limiter needs a gain near 0.0003, but it closes only about 15
    // percent of the gap per sample. For dozens of samples the product is far above 0.99, so the
    // peak must sit exactly on the clip.
    auto rig = masterRig (masterDesc (1.0f, 0.0f, 1.0f));
    rig.setInput (input::noise (1000.0f, 5));
    const auto r = rig.render (0.2);
    EXPECT_TRUE (r.isClean (0.99f));
    EXPECT_NEAR (r.peak(), 0.99f, 1e-6f);   // the clip catches the limiter's first samples
}

TEST (MasterOutput, StaysCleanAtEveryRateAndBlockSize)
{
    for (const auto sampleRate : kRigSampleRates)
        for (const auto blockSize : kRigBlockSizes)
        {
            auto rig = masterRig (masterDesc (1.0f, 0.2f, 1.0f), sampleRate, blockSize);
            // The 30 ms ramp falls inside the 100 ms render, so fade, limiter and clip all work at
            // once at each rate and block size.
            rig.node<MasterOutputNode>().setActFade (0.5f, 30.0f);
            rig.setInput (input::noise (2.0f, 4));
            EXPECT_TRUE (rig.render (0.1).isClean (0.99f)) << sampleRate << " Hz, blocks of " << blockSize;
        }
}

TEST (MasterOutput, NonFiniteInputBecomesSilenceAndTheLimiterStaysFinite)
{
    auto rig = masterRig (masterDesc (0.5f, 0.38f, 1.0f));
    const auto bad = [] (float* dest, int, std::int64_t start, int n, double sr)
    {
        // The sine is written first and single samples are then overwritten. Positions count from
        // the start of the render, not of the block, so 700 and 900 are hit however the render is
        // cut.
        input::sine (300.0, 0.9f) (dest, 0, start, n, sr);
        for (int i = 0; i < n; ++i)
            if (start + i == 700) dest[i] = std::numeric_limits<float>::quiet_NaN();
            else if (start + i == 900) dest[i] = std::numeric_limits<float>::infinity();
    };
    // Only the left channel carries bad samples; the right keeps feeding the shared limiter with
    // finite peaks.
    rig.setInput (stereo (bad, input::sine (300.0, 0.9f)));
    const auto r = rig.render (0.1);
    EXPECT_TRUE (r.isClean (0.99f));
    EXPECT_EQ (r.left()[700], 0.0f);
    EXPECT_EQ (r.left()[900], 0.0f);
    // The limiter feeds its last value into the next one, so a NaN that got in would stay. This
    // window starts at sample 2400, well after both bad samples, and must still carry signal.
    EXPECT_GT (r.window (0.05, 0.1).peak (0), 0.1f);
}

//==============================================================================
TEST (MasterOutput, MutedMasterOutputsSilenceWhileMetersFallAndTheTapStillRuns)
{
    auto rig = masterRig (makeDesc ("master"));
    auto& master = rig.node<MasterOutputNode>();
    int tapCalls = 0, tapSamples = 0;
    float tapPeak = 0.0f;
    // The tap keeps a running maximum over its calls, so the counters and the peak have to be
    // reset before the muted part is measured.
    master.onStereoTap = [&] (const float* l, const float* r, int n)
    {
        ++tapCalls;
        tapSamples += n;
        for (int i = 0; i < n; ++i)
            tapPeak = std::max ({ tapPeak, std::abs (l[i]), std::abs (r[i]) });
    };
    rig.setInput (input::noise (0.5f, 2));
    rig.render (0.1);
    // The loud level is kept as the starting point for the decay checked at the end of the test.
    const auto meter = master.meterL.load();
    EXPECT_GT (meter, 0.5f);
    EXPECT_GT (tapPeak, 0.1f);

    // The solo logic's force-mute is not for the master; its own "muted" is.
    master.syncFromDesc (makeDesc ("master"), true);
    EXPECT_FALSE (master.muted.load());
    rig.sync (makeDesc ("master").withMuted());
    tapCalls = tapSamples = 0;
    tapPeak = 0.0f;
    rig.watch ("meterL", [&] { return master.meterL.load(); });
    rig.watch ("meterR", [&] { return master.meterR.load(); });
    // Four blocks at the rig's size: the tap must be called once for each, with silence, so it
    // hears the signal as it is after the mute.
    const auto r = rig.renderSamples (512 * 4);
    EXPECT_EQ (r.peak(), 0.0f);
    EXPECT_EQ (tapCalls, 4);
    EXPECT_EQ (tapSamples, 512 * 4);
    EXPECT_EQ (tapPeak, 0.0f);
    // The first muted block already lowers the meter once, hence the exponent k + 1: the factors
    // are 0.86, 0.74, 0.636 and 0.547.
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_NEAR (r.probes.at ("meterL")[k], meter * std::pow (0.86f, (float) k + 1.0f), 1e-5f) << k;
}

TEST (MasterOutput, MeterMapsMinusFortyEightToZeroDecibelsOntoZeroToOne)
{
    // A constant c: level = max (0.72 c, 1.4 c) = 1.4 c after the pre-gain of 0.72 and volume 1.
    struct { float in; float expected; } cases[] { { 0.25f, 0.0f }, { 1e-4f, 0.0f } };
    // For 0.25 the level is 0.252, or about -12 dB, which reads (48 - 12) / 48 = 0.75. The second
    // case lies near -80 dB, under the meter's floor, and must read 0 rather than a negative
    // value.
    cases[0].expected = (20.0f * std::log10 (1.4f * 0.25f * 0.72f) + 48.0f) / 48.0f;
    for (const auto& c : cases)
    {
        auto rig = masterRig (masterDesc (0.5f, 0.0f, 1.0f));
        rig.setInput (input::constant (c.in));
        // One block is enough, because the meter takes on a higher level at once and only its fall
        // is spread over blocks.
        rig.renderSamples (512);
        EXPECT_NEAR (rig.node<MasterOutputNode>().meterR.load(), c.expected, 1e-4f) << c.in;
    }
}

TEST (MasterOutput, DimQuartersTheVolumeAndMonoFoldsLeftIntoBothAtHalf)
{
    // Each description gets a rig of its own, so no limiter or fade state passes from one run to
    // the next. Signal on the left alone makes the fold to mono visible on the right.
    const auto run = [] (const ModuleDesc& desc)
    {
        auto rig = masterRig (desc);
        rig.setInput (stereo (input::sine (500.0, 0.2f), input::silence()));
        return rig.render (0.2);
    };
    const auto plain = run (masterDesc (0.5f, 0.38f, 0.8f));
    const auto dimmed = run (masterDesc (0.5f, 0.38f, 0.8f).with ([] (ModuleDesc& d) { d.dimmed = true; }));
    const auto mono = run (masterDesc (0.5f, 0.38f, 0.8f).with ([] (ModuleDesc& d) { d.mono = true; }));

    EXPECT_NEAR (plain.peak (0), 0.2f * 0.72f * 0.8f, 1e-4f);   // below the threshold: no limiting
    EXPECT_EQ (plain.peak (1), 0.0f);
    EXPECT_NEAR (dimmed.peak (0), plain.peak (0) * 0.25f, 1e-5f);
    // The 500 Hz sine has a period of 96 samples, so a stride of 97 moves one sample further
    // through the period each time and covers its phases.
    for (std::size_t i = 0; i < plain.left().size(); i += 97)
    {
        EXPECT_NEAR (mono.left()[i], plain.left()[i] * 0.5f, 1e-6f);
        EXPECT_EQ (mono.right()[i], mono.left()[i]);
    }
}

//==============================================================================
struct FadeCase { double sampleRate; float ms; bool throughSetter; int rampSamples; };
// rampSamples is the length the ramp must have after the minimums are applied, and throughSetter
// chooses whether the setter's own minimum takes part.
class MasterFade : public ::testing::TestWithParam<FadeCase> {};

TEST_P (MasterFade, RampsAlongTheSmoothStepOverTheFadeTime)
{
    const auto [sampleRate, ms, throughSetter, rampSamples] = GetParam();
    auto rig = masterRig (masterDesc (0.5f, 0.0f, 1.0f), sampleRate);
    auto& master = rig.node<MasterOutputNode>();
    // With a constant input the output traces the fade gain itself.
    rig.setInput (input::constant (0.1f));
    if (throughSetter)
        master.setActFade (0.0f, ms);
    else
    {
        // Storing the values directly bypasses the setter's 1 ms minimum, which is the way to
        // reach the ramp's own floor of 16 samples.
        master.actFadeMs.store (ms);
        master.actFadeTarget.store (0.0f);
    }
    const auto r = rig.renderSamples (rampSamples + 600);

    const auto full = 0.1 * 0.72;   // below the threshold, so the limiter stays at 1
    for (const auto frac : { 0.1, 0.25, 0.5, 0.8 })
    {
        const auto i = (std::size_t) (frac * rampSamples);
        // The fade moves one step before it is applied, so sample i has taken i + 1 steps. For
        // 4800 samples at a quarter, i = 1200, w = 0.7498 and the smooth step gives 0.8435 of the
        // full level.
        const auto w = 1.0 - (double) (i + 1) / rampSamples;
        EXPECT_NEAR (r.left()[i], full * w * w * (3.0 - 2.0 * w), 2e-4) << "sample " << i;
    }
    // Searching the reversed output for its first nonzero sample counts the zeros at the end. The
    // last step lands on 0 at index rampSamples - 1, so that many samples sound, give or take one
    // for rounding in the summed steps.
    const auto trailingZeros = metrics::onsetIndex ({ r.left().rbegin(), r.left().rend() }, 0.0f);
    EXPECT_NEAR ((double) ((std::int64_t) r.left().size() - trailingZeros), (double) rampSamples - 1.0, 1.0);

    // The way back goes through the setter in each case. Where the fall took 16 samples with 0 ms
    // at 48 kHz, the rise takes 48, which the 64 extra samples cover.
    master.setActFade (1.0f, ms);
    EXPECT_NEAR (rig.renderSamples (rampSamples + 64).left().back(), full, 1e-5);
}

// The lengths are milliseconds times rate: 100 ms at 48 kHz is 4800. In the last case 1 ms at 8
// kHz is only 8 samples, so the floor raises it to 16.
INSTANTIATE_TEST_SUITE_P (Times, MasterFade, ::testing::Values (
    FadeCase { 48000.0, 100.0f, true, 4800 },
    FadeCase { 48000.0, 0.0f, true, 48 },        // the setter keeps at least 1 ms
    FadeCase { 48000.0, 0.0f, false, 16 },       // the ramp itself never takes under 16 samples
    FadeCase { 8000.0, 1.0f, true, 16 }));

TEST (MasterOutput, NewMasterStartsAtTheCurrentFadeLevel)
{
    auto rig = masterRig (masterDesc (0.5f, 0.0f, 1.0f));
    // The reset moves the current level as well as the target. A mere change of target would ramp
    // down from 1 and let the first samples sound.
    rig.node<MasterOutputNode>().resetActFade (0.0f);
    rig.setInput (input::constant (0.1f));
    EXPECT_EQ (rig.render (0.05).peak(), 0.0f);
}

TEST (MasterOutput, OutputIsSampleAccurateAcrossBlockSizes)
{
    auto rig = masterRig (masterDesc (0.9f, 0.5f, 0.9f));
    // A fade that is under way and a working limiter both carry state over block edges, so a cut
    // that lost or repeated a step would show.
    rig.node<MasterOutputNode>().setActFade (0.3f, 20.0f);
    rig.setInput (input::noise (0.8f, 9));
    EXPECT_TRUE (rig.chunkingMatches (0.3));
}

TEST (MasterOutput, OneChannelBlockIsLeftUntouchedWithoutATapCall)
{
    auto rig = masterRig (makeDesc ("master"));
    auto& master = rig.node<MasterOutputNode>();
    int tapCalls = 0;
    master.onStereoTap = [&] (const float*, const float*, int) { ++tapCalls; };
    juce::AudioBuffer<float> mono (1, 64);
    mono.clear();
    // 3.0 lies above the clip level, so any processing at all would change this sample.
    mono.setSample (0, 5, 3.0f);
    juce::MidiBuffer midi;
    master.processBlock (mono, midi);
    // Two channels but no samples: the other shape of block for which the node must return early,
    // with no tap call and no meter reading.
    juce::AudioBuffer<float> empty (2, 0);
    master.processBlock (empty, midi);
    EXPECT_EQ (mono.getSample (0, 5), 3.0f);
    EXPECT_EQ (tapCalls, 0);
    EXPECT_EQ (master.meterL.load(), 0.0f);
}

TEST (MasterOutput, StartsWithTheDefaultKnobsAndNoWaveform)
{
    auto rig = masterRig (makeDesc ("master"));
    auto& master = rig.node<MasterOutputNode>();
    // The slots follow the order of kMasterParams, so each target is compared with the default at
    // the same index.
    for (std::size_t slot = 0; slot < kMasterParams.size(); ++slot)
        EXPECT_EQ (master.paramTarget (slot), kMasterParams[slot].def);
    EXPECT_EQ (master.getName(), "Master Output");
    EXPECT_FALSE (master.producesMidi());
    rig.setInput (input::noise (0.5f));
    rig.render (0.05);
    EXPECT_EQ (master.energy.load(), 0.0f);   // it runs no part of the block-end pass
}

//==============================================================================
// The node runs its block in passes (staging and wanted gains vectorised, the followers alone, the
// clip vectorised); this reference is the plain per-sample form, which it must match bit for bit.
// longRests: long quiet stretches and silences, where the limiter comes to rest at a fixed point
// and whole runs skip its recursion, and bursts and swells that take it out of there.
struct MasterExactCase { float gain, limiter, volume; bool mono, dimmed; float fadeTo, fadeMs; bool longRests = false; };
class MasterMatchesReference : public ::testing::TestWithParam<MasterExactCase> {};

TEST_P (MasterMatchesReference, BitForBitThroughLimitingFadesAndBadSamples)
{
    const auto c = GetParam();
    constexpr double rate = 48000.0;
    // The release closes 0.08 percent of the gap per sample. After 2500 samples some 13 percent is
    // left; after 30000 the gap is below float resolution and the limiter stands still.
    const std::int64_t stretch = c.longRests ? 30000 : 2500;
    // The value depends on nothing but channel and position, so the rig's input and the reference
    // loop can each call this and see identical samples however the blocks fall.
    const auto sample = [&c, stretch] (int channel, std::int64_t n) {
        // The remainder runs from 0 to 2000 and maps onto -1 to 1: sample 1 on the left gives
        // 1916, so 0.916.
        const float noise = (float) (((n * 7919 + channel * 104729) % 2001) - 1000) / 1000.0f;
        // 3.0e38 is finite, but a pre-gain above about 1.13 makes it overflow, so this tests that
        // the finite check comes after the gain. With long rests both channels get NaN instead, as
        // one huge peak would pull the limiter out of its rest.
        if (n % 991 == 5)
            return channel == 0 || c.longRests ? std::numeric_limits<float>::quiet_NaN() : 3.0e38f;
        if (n % 1511 == 9) return std::numeric_limits<float>::infinity();
        switch ((n / stretch) % 4)
        {
            case 0:  return c.longRests && n % stretch >= 400 ? 0.05f * noise  // a burst, then the release
                                                              : 1.5f * noise;  // deep into the limiter
            case 1:  return 0.05f * noise;                                  // under it: the release
            // The two signs of zero are equal as numbers but differ in their bits, so the output
            // must keep the sign of the right channel's zero.
            case 2:  return channel == 0 ? 0.0f : -0.0f;
            default: return noise * (float) ((n % stretch) / (double) stretch);   // a swell through the threshold
        }
    };
    auto rig = masterRig (masterDesc (c.gain, c.limiter, c.volume), rate);
    auto& master = rig.node<MasterOutputNode>();
    master.mono.store (c.mono);
    master.dimmed.store (c.dimmed);
    master.setActFade (c.fadeTo, c.fadeMs);
    rig.setInput ([&] (float* dest, int channel, std::int64_t start, int n, double) {
        for (int i = 0; i < n; ++i)
            dest[i] = sample (channel, start + i);
    });
    // Eight stretches run the four-part cycle twice, the second time with the state the first has
    // left.
    const std::int64_t length = 8 * stretch;
    const auto r = rig.renderRandomBlocks (length, 11);

    const float preGain = 0.72f * std::pow (10.0f, (c.gain - 0.5f) * 24.0f / 20.0f);
    const float threshold = std::pow (10.0f, (-14.0f * c.limiter - 1.0f) / 20.0f);
    const float volume = c.dimmed ? c.volume * 0.25f : c.volume;
    // Target and time are read back from the node, so the reference uses the values the setter
    // really stored.
    const float target = master.actFadeTarget.load();
    const float fadeSamples = master.actFadeMs.load() * (float) rate * 0.001f;
    const float step = 1.0f / std::max (fadeSamples, 16.0f);
    float fade = 1.0f, limiter = 1.0f;
    std::int64_t atRest = 0;   // samples where the limiter stays where it is
    // Very small products must flush to zero here as they do in the node, or the bits would
    // differ. The object has to live through the whole loop.
    const juce::ScopedNoDenormals flushLikeTheNode;
    for (std::int64_t n = 0; n < length; ++n)
    {
        if (fade != target)
            fade = fade < target ? std::min (fade + step, target) : std::max (fade - step, target);
        const float shape = fade * fade * (3.0f - 2.0f * fade);
        float l = sample (0, n) * preGain, rr = sample (1, n) * preGain;
        // Bad samples are zeroed before the mono fold, so a bad left sample still leaves half of
        // the right one.
        if (! std::isfinite (l)) l = 0.0f;
        if (! std::isfinite (rr)) rr = 0.0f;
        if (c.mono)
            l = rr = (l + rr) * 0.5f;
        const float peak = std::max (std::abs (l), std::abs (rr));
        // One gain serves both channels, taken from the louder. The strict comparison also keeps
        // silence from dividing by zero. At the default knobs a sample of 1.08 against 0.483 wants
        // 0.447.
        const float wanted = peak > threshold ? threshold / peak : 1.0f;
        const float before = limiter;
        // Attack and release differ widely: from 1 towards 0.447 one sample leads to 0.917, while
        // the way back adds 0.0008 of the gap.
        limiter = limiter > wanted ? 0.85f * limiter + 0.15f * wanted : 0.9992f * limiter + 0.0008f * wanted;
        // Rest means that nothing needs limiting and the release step is too small to change the
        // float, even if the limiter sits slightly short of 1.
        atRest += wanted == 1.0f && limiter == before ? 1 : 0;
        const float g = limiter * volume * shape;
        // Comparing bit patterns tells 0 from -0, which float equality does not. The assertion
        // stops at the first difference, since an error in the limiter would carry on into the
        // samples after it.
        ASSERT_EQ (std::bit_cast<std::uint32_t> (r.left()[(std::size_t) n]),
                   std::bit_cast<std::uint32_t> (std::clamp (l * g, -0.99f, 0.99f))) << n;
        ASSERT_EQ (std::bit_cast<std::uint32_t> (r.right()[(std::size_t) n]),
                   std::bit_cast<std::uint32_t> (std::clamp (rr * g, -0.99f, 0.99f))) << n;
    }
    // Without this check the long cases could pass while the skipped runs were hardly used.
    if (c.longRests)
        EXPECT_GT (atRest, length / 2);
}

INSTANTIATE_TEST_SUITE_P (Settings, MasterMatchesReference, ::testing::Values (
    MasterExactCase { 0.5f, 0.38f, 0.8f, false, false, 1.0f, 50.0f },    // the defaults, fade settled
    MasterExactCase { 0.9f, 1.0f, 1.0f, false, false, 0.2f, 120.0f },    // hot, lowest threshold, fading down
    MasterExactCase { 0.2f, 0.0f, 0.5f, true, false, 0.0f, 3.0f },       // mono, a fast fade to silence
    MasterExactCase { 0.7f, 0.6f, 0.9f, false, true, 1.0f, 50.0f },      // dimmed
    MasterExactCase { 0.5f, 0.38f, 0.8f, false, false, 1.0f, 50.0f, true },    // the defaults, resting
    MasterExactCase { 0.9f, 0.0f, 0.7f, true, false, 0.3f, 3000.0f, true }));  // hot, mono, resting while fading

} // namespace
} // namespace pelun::sulvo
