// The effect algorithms beyond the line-based ones, each on its own: duck, aiact, autopan, degrade,
// the grain and slice algorithms, and the tool algorithms (dusk, abyss, eq3, comp, utility).
#include "effects/abyss/AbyssFx.h"
#include "effects/aiact/AiactFx.h"
#include "effects/autopan/AutopanFx.h"
#include "effects/bloom/BloomFx.h"
#include "effects/bounce/BounceFx.h"
#include "effects/comp/CompFx.h"
#include "effects/crystals/CrystalsFx.h"
#include "effects/degrade/DegradeFx.h"
#include "effects/duck/DuckFx.h"
#include "effects/dusk/DuskFx.h"
#include "effects/eq3/Eq3Fx.h"
#include "effects/prism/PrismFx.h"
#include "effects/stutter/StutterFx.h"
#include "effects/utility/UtilityFx.h"
#include "FxSignalTools.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>

namespace pelun::sulvo::fx::test
{
namespace
{


// The fixed seed makes any random draws repeat from one test run to the next. Two calls at the
// same rate give states that start alike, which the DegradeRuns comparison depends on.
FxShared sharedFor (double sampleRate = kRate)
{
    FxShared shared;
    shared.prepare (sampleRate);
    shared.seed (1);
    return shared;
}

// Fills p from the front and leaves the rest, like synced, bpm and transportEpoch, at FxBlock's
// defaults; tests that need those set them afterwards. The list must not hold more values than p,
// since nothing checks the index.
FxBlock blockOf (std::initializer_list<float> p, int subMode = 0, double sampleRate = kRate)
{
    FxBlock b;
    b.sampleRate = sampleRate;
    std::size_t i = 0;
    for (auto v : p)
        b.p[i++] = v;
    b.subMode = subMode;
    return b;
}

Stereo constant (int n, float value)
{
    Stereo s (n);
    std::fill (s.left.begin(), s.left.end(), value);
    std::fill (s.right.begin(), s.right.end(), value);
    return s;
}

// Processes the whole signal in place as one block, so a test that compares with its input copies
// it first. State stays in fx and shared: a second run with the same objects carries on where the
// first ended.
template <class Fx>
void run (Fx& fx, FxShared& shared, const FxBlock& block, Stereo& s)
{
    fx.process (shared, block, s.left.data(), s.right.data(), s.size());
}

// For amplitude ratios, not power: 0.5 gives about -6.02 dB. The ratio must be above zero for a
// finite result.
double dbOf (double ratio) { return 20.0 * std::log10 (ratio); }

//==============================================================================
// Duck
TEST (DuckFx, TightCurveDropsToATenthAtTheWrapAndRecoversExponentially)
{
    auto shared = sharedFor();
    DuckFx duck;
    const auto block = blockOf ({ 0.0f, 1.0f, 0.0f, 0.0f });   // 0.4 Hz, full depth, no glue, no saturation
    auto s = constant (4800, 0.5f);
    run (duck, shared, block, s);
    const auto step = 0.4 / kRate;
    for (const int i : { 0, 100, 1000, 4799 })
    {
        // The phase has already advanced by one step when a sample is rendered, hence i + 1. At i
        // = 4799 it is 4800 × 0.4 / 48000 = 0.04, so the gain is 1 - 0.9 × exp(-0.208) = 0.269 and
        // the output about 0.1345.
        const auto phase = (i + 1) * step;
        EXPECT_NEAR (s.left[(std::size_t) i], 0.5 * (1.0 - 0.9 * std::exp (-5.2 * phase)), 1.0e-4) << i;
        EXPECT_EQ (s.left[(std::size_t) i], s.right[(std::size_t) i]);
    }
}

TEST (DuckFx, DepthZeroOnlyGluesAndSaturates)
{
    auto shared = sharedFor();
    DuckFx duck;
    auto s = constant (2400, 0.1f);   // under the glue threshold
    run (duck, shared, blockOf ({ 0.34f, 0.0f, 0.34f, 0.0f }), s);
    // With depth and saturation both at zero, what remains below the threshold is the glue's fixed
    // gain: 0.1 × (1 + 0.32 × 0.34) = 0.11088.
    EXPECT_NEAR (s.left.back(), 0.1f * (1.0f + 0.32f * 0.34f), 1.0e-6f);
}

TEST (DuckFx, SyncedDuckRestartsWithTheTransportAndFreeOneRunsOn)
{
    for (const bool synced : { true, false })
    {
        auto shared = sharedFor();
        DuckFx duck;
        auto block = blockOf ({ 0.3f, 1.0f, 0.0f, 0.0f });
        block.synced = synced;
        block.bpm = 120.0;
        block.transportEpoch = 1;
        if (synced)
            EXPECT_NEAR (DuckFx::rateHz (0.3f, true, 120.0), 1.0 / 0.375, 1.0e-9);   // a dotted eighth
        // Long enough to move the phase well away from zero: synced, 10000 samples at 2.667 Hz
        // reach about 0.556, so a duck that failed to restart could not pass for one that did.
        auto s = constant (10000, 0.5f);
        run (duck, shared, block, s);
        const auto before = duck.phase();
        block.transportEpoch = 2;
        // One sample is enough: after a restart the phase must be exactly one step, while the free
        // duck must stand one step past its earlier phase, wrapped at 1.
        auto t = constant (1, 0.5f);
        run (duck, shared, block, t);
        const auto step = DuckFx::rateHz (0.3f, synced, 120.0) / kRate;
        EXPECT_NEAR (duck.phase(), synced ? step : std::fmod (before + step, 1.0), 1.0e-9) << synced;
    }
}

TEST (DuckFx, MeterShowsTheChopDepthWhileTheGlueIsIdle)
{
    auto shared = sharedFor();
    DuckFx duck;
    auto s = constant (1000, 0.01f);
    run (duck, shared, blockOf ({ 0.0f, 0.58f, 0.34f, 0.66f }, static_cast<int> (DuckCurve::chop)), s);
    // The input is quiet enough that the glue adds nothing to the meter, which leaves the chop's
    // own depth: 0.58 × 0.9 × 0.92 = 0.48024.
    EXPECT_NEAR (duck.meterValue(), 0.58 * 0.9 * 0.92, 1.0e-5);
}

//==============================================================================
// Aiact
TEST (AiactFx, ChoosesTheChordNoteAndItsPartsByBits)
{
    FxChord chord;   // D major 9 on note 50
    EXPECT_NEAR (AiactFx::tunedHz (0.0f, chord), 146.832, 0.01);
    // Half way up the control lands on the fifth one octave up: 50 + 7 + 12 = 69, so the exponent
    // is zero and the pitch is 440 Hz.
    EXPECT_NEAR (AiactFx::tunedHz (0.5f, chord), 440.0 * std::pow (2.0, (50 + 7 + 12 - 69) / 12.0), 1.0e-6);

    // The comb alone rings at the note: its loop period.
    auto shared = sharedFor();
    AiactFx fx;
    Stereo s (9600);
    // A single impulse excites the comb, so whatever periodicity follows comes from its loop and
    // not from the input.
    s.left[0] = s.right[0] = 1.0f;
    run (fx, shared, blockOf ({ 0.0f, 0.48f, 0.0f, 1.0f }, AiactFx::combBit), s);
    // The smoothing inside the loop adds a sample or two to the line's delay.
    const auto period = strongestPeriod (s.left, 1000, 4000, 200, 500);
    // The expected period is 48000 / 146.832, about 327 samples, and the 2 % tolerance allows some
    // 6.5 samples for the loop's smoothing.
    EXPECT_NEAR (period, kRate / 146.832, 0.02 * kRate / 146.832);
}

TEST (AiactFx, CrushHoldsEachValueOnAGridOfLevels)
{
    auto shared = sharedFor();
    AiactFx fx;
    auto s = sine (4800, 220.0, kRate, 0.5f);
    const float p1 = 0.5f;
    run (fx, shared, blockOf ({ 0.3f, p1, 0.0f, 1.0f }, AiactFx::crushBit), s);
    // The number of levels falls with the square of the control and stops at 4. Here it is 80 ×
    // 0.55 × 0.55 = 24.2; at p1 = 1 the formula alone would give 0.8, so the floor takes over.
    const auto levels = std::max (80.0f * (1.0f - 0.9f * p1) * (1.0f - 0.9f * p1), 4.0f);
    // A value on the grid is a whole number of steps of 1 / levels, so multiplying by levels must
    // give an integer. This looks at the value still held when the run ends.
    const auto held = shared.held.left * levels;
    EXPECT_NEAR (held, std::round (held), 1.0e-4f);
}

//==============================================================================
// Autopan
TEST (AutopanFx, SineLanesHalfACycleApartPanAndPublishThePosition)
{
    auto shared = sharedFor();
    AutopanFx pan;
    pan.prepare (kRate);
    const auto block = blockOf ({ 0.38f, 1.0f, 1.0f, 0.5f });
    auto s = constant (3000, 1.0f);
    run (pan, shared, block, s);
    const auto step = AutopanFx::rateHz (0.38f, false, 120.0) / kRate;
    for (const int i : { 0, 777, 2999 })
    {
        const auto ph = (i + 1) * step;
        // Each lane swings between 1 at the sine's top and 1 - 0.92 = 0.08 at its bottom. The
        // right lane is half a cycle on, so one channel is loudest as the other is quietest.
        const auto gl = 1.0 - 0.46 * (1.0 - std::sin (kTwoPi * ph));
        const auto gr = 1.0 - 0.46 * (1.0 - std::sin (kTwoPi * (ph + 0.5)));
        EXPECT_NEAR (s.left[(std::size_t) i], gl, 1.0e-5) << i;
        EXPECT_NEAR (s.right[(std::size_t) i], gr, 1.0e-5) << i;
        // The published position belongs to the last sample of the block, so it can be compared at
        // that index alone.
        if (i == 2999)
            EXPECT_NEAR (pan.panPosition(), gr - gl, 1.0e-5);
    }
}

TEST (AutopanFx, PhaseZeroIsATremoloAndWidthZeroIsMono)
{
    auto shared = sharedFor();
    AutopanFx pan;
    pan.prepare (kRate);
    auto s = constant (2000, 1.0f);
    run (pan, shared, blockOf ({ 0.38f, 1.0f, 0.0f, 0.5f }), s);
    EXPECT_EQ (pan.panPosition(), 0.0f);
    EXPECT_EQ (s.left, s.right);

    // The right channel is the inverse of the left, so equal outputs cannot come from an input
    // that was mono already; width zero has to fold the two together. The pan object keeps its
    // phase from the run above, which this check does not depend on.
    auto t = sine (2000, 300.0, kRate, 0.5f);
    for (auto& v : t.right)
        v = -v;
    run (pan, shared, blockOf ({ 0.38f, 0.5f, 1.0f, 0.0f }), t);
    EXPECT_EQ (t.left, t.right);
}

TEST (AutopanFx, OrbitWithoutDepthAndWidthHalfPassesTheInput)
{
    auto shared = sharedFor();
    AutopanFx pan;
    pan.prepare (kRate);
    auto s = sine (2000, 300.0, kRate, 0.5f);
    // Kept because run overwrites s. Depth zero and width one half are the neutral settings, so
    // even the orbit wave must leave each sample as it was.
    const auto in = s;
    run (pan, shared, blockOf ({ 0.38f, 0.0f, 1.0f, 0.5f }, static_cast<int> (PanWave::orbit)), s);
    for (std::size_t i = 0; i < in.left.size(); ++i)
        ASSERT_NEAR (s.left[i], in.left[i], 1.0e-6f) << i;
}

TEST (AutopanFx, BassMonoFoldsTheLowsToTheMiddle)
{
    auto shared = sharedFor();
    AutopanFx pan;
    pan.prepare (kRate);
    const auto block = blockOf ({ 0.38f, 0.0f, 1.0f, 0.5f });
    // Depth zero and width one half change nothing by themselves, so any loss of side signal
    // measured below is due to this switch.
    pan.setBassMono (true);
    auto s = sine (48000, 40.0, kRate, 0.5f);
    for (auto& v : s.right)
        v = -v;                                 // all side
    run (pan, shared, block, s);
    // 40 Hz is well under the 140 Hz split: its side almost vanishes.
    EXPECT_LT (toneAmplitude (s.left, 24000, 24000, 40.0, kRate), 0.15);
}

//==============================================================================
// Degrade
TEST (DegradeFx, LevelsAndHoldStepFollowTheirControls)
{
    // The scale runs from 2 to the power 15 down to 2 to the power 0.5, but not evenly in bits:
    // the middle gives about 4.8 bits, where an even sweep would give 7.75. Most of the resolution
    // is lost in the first half of the control.
    EXPECT_EQ (DegradeFx::levels (0.0f), 32768.0);
    EXPECT_NEAR (DegradeFx::levels (0.5f), 28.07, 0.01);
    EXPECT_NEAR (DegradeFx::levels (1.0f), std::sqrt (2.0), 1.0e-9);
    // The step is the share of a hold period that passes per sample. 1.0 takes a new value every
    // sample; 400 / 48000 = 0.00833 keeps each value for 120 samples.
    EXPECT_EQ (DegradeFx::holdStep (0.0f, kRate), 1.0);
    EXPECT_NEAR (DegradeFx::holdStep (0.5f, kRate), 0.0875, 1.0e-4);
    EXPECT_NEAR (DegradeFx::holdStep (1.0f, kRate), 400.0 / kRate, 1.0e-12);
}

struct QuantiseCase { float bits; float amplitude; bool silent; };

class DegradeBits : public ::testing::TestWithParam<QuantiseCase> {};

// Crush mode has no dither: a tone under half a step rounds to silence, one above does not.
TEST_P (DegradeBits, ToneUnderHalfAStepRoundsAway)
{
    const auto c = GetParam();
    auto shared = sharedFor();
    DegradeFx fx;
    auto s = sine (9600, 300.0, kRate, c.amplitude);
    run (fx, shared, blockOf ({ c.bits, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f }, static_cast<int> (DegradeMode::crush)), s);
    // The start is skipped so that the settled tone is judged. The signed maximum is enough for a
    // sine, whose positive and negative peaks are alike.
    const auto peak = *std::max_element (s.left.begin() + 1000, s.left.end());
    if (c.silent)
        EXPECT_EQ (peak, 0.0f);
    else
        EXPECT_GT (peak, 0.5f * c.amplitude);
}

INSTANTIATE_TEST_SUITE_P (Cases, DegradeBits, ::testing::Values (
    QuantiseCase { 1.0f, 0.3f, true },     // 1.41 levels: steps of 0.707
    QuantiseCase { 1.0f, 0.6f, false },
    QuantiseCase { 0.5f, 0.015f, true },   // 28.07 levels: steps of 0.0356
    QuantiseCase { 0.5f, 0.05f, false },
    QuantiseCase { 0.0f, 0.015f, false }));

TEST (DegradeFx, RateReductionFoldsAToneDownAroundTheHoldRate)
{
    // Returns the energy at the folded tone relative to what is left at 1000 Hz, so the effect's
    // overall gain cancels out. The bit control stays at zero, which leaves the hold rate as the
    // difference between the two calls.
    const auto foldedEnergy = [] (float rate)
    {
        auto shared = sharedFor();
        DegradeFx fx;
        auto s = sine (16384, 1000.0, kRate, 0.1f);
        run (fx, shared, blockOf ({ 0.0f, rate, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f }, static_cast<int> (DegradeMode::crush)), s);
        // Held at 400 Hz, 1000 Hz folds to 200 Hz.
        return bandEnergy (s.left, 8192, 13, 180.0, 220.0, kRate) / bandEnergy (s.left, 8192, 13, 980.0, 1020.0, kRate);
    };
    EXPECT_GT (foldedEnergy (1.0f), 0.05);
    EXPECT_LT (foldedEnergy (0.0f), 1.0e-4);
}

TEST (DegradeFx, WithoutModulationTheWetIsTheDryDelayedTenMilliseconds)
{
    auto shared = sharedFor();
    DegradeFx fx;
    Stereo s (2000);
    s.left[0] = s.right[0] = 1.0f;
    run (fx, shared, blockOf ({ 0.0f, 0.0f, 0.0f, 0.3f, 0.0f, 0.64f, 0.0f }), s);   // mix 0: all dry
    // Ten milliseconds are 0.01 × 48000 = 480 samples. The impulse must arrive whole at that
    // index, with nothing one sample earlier: the dry path is a whole-sample delay without
    // interpolation.
    EXPECT_EQ (s.left[480], 1.0f);
    EXPECT_EQ (s.left[479], 0.0f);
}

// The degrade writes a run's input first and reads its taps, saturator and output stage in passes;
// runs of one sample are the plain per-sample order. Both must give the same bits in every mode,
// with and without the crusher's and the noise's random draws, at block sizes that split runs
// anywhere and across the lines' end.
struct DegradeRunCase { int mode; std::array<float, 7> p; };

class DegradeRuns : public ::testing::TestWithParam<DegradeRunCase> {};

TEST_P (DegradeRuns, MatchSampleBySampleRenderingBitForBit)
{
    const auto c = GetParam();
    const auto block = [&]
    {
        FxBlock b;
        b.sampleRate = kRate;
        std::copy (c.p.begin(), c.p.end(), b.p.begin());
        b.subMode = c.mode;
        return b;
    }();
    // Each effect gets its own shared state, because both write to the lines and draw random
    // numbers. The equal seeds keep those draws the same on both sides.
    auto runs = sharedFor(), samples = sharedFor();
    // Both start 9000 samples before the end of the lines, so the 30000 samples rendered below
    // cross it. The two positions must match, or the renderings would not be comparable.
    runs.lines.write = samples.lines.write = runs.lines.length() - 9000;
    DegradeFx a, b;
    // Makes b the reference that renders one sample at a time; a keeps its default run length.
    b.setRunLength (1);
    std::mt19937 random (41);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::uniform_int_distribution<int> sizes (1, 600);
    Stereo x (30000);
    for (int i = 0; i < x.size(); ++i)
    {
        x.left[(std::size_t) i] = noise (random);
        x.right[(std::size_t) i] = noise (random);
    }
    // Copied before any processing, as both effects work in place and must start from identical
    // noise.
    auto y = x;
    for (int start = 0; start < x.size();)
    {
        // Both effects get the same block size in each turn, so the run length stays the one
        // difference between them. The minimum trims the last block to end exactly at the signal's
        // end.
        const auto n = std::min (sizes (random), x.size() - start);
        a.process (runs, block, x.left.data() + start, x.right.data() + start, n);
        b.process (samples, block, y.left.data() + start, y.right.data() + start, n);
        start += n;
    }
    for (int i = 0; i < x.size(); ++i)
    {
        // Comparing the bits is stricter than comparing floats: 0.0 and -0.0 count as different,
        // and a NaN matches the same NaN instead of failing against itself.
        ASSERT_EQ (std::bit_cast<std::uint32_t> (x.left[(std::size_t) i]), std::bit_cast<std::uint32_t> (y.left[(std::size_t) i])) << i;
        ASSERT_EQ (std::bit_cast<std::uint32_t> (x.right[(std::size_t) i]), std::bit_cast<std::uint32_t> (y.right[(std::size_t) i])) << i;
    }
}

// Defaults; deep wow, drive and noise; the crusher quantising and holding; no modulation.
INSTANTIATE_TEST_SUITE_P (ModesAndSettings, DegradeRuns, ::testing::Values (
    DegradeRunCase { 0, { 0.0f, 0.0f, 0.34f, 0.3f, 0.22f, 0.64f, 1.0f } },
    DegradeRunCase { 0, { 0.6f, 0.5f, 1.0f, 0.9f, 0.9f, 0.3f, 0.7f } },
    DegradeRunCase { 1, { 0.0f, 0.0f, 1.0f, 1.0f, 0.6f, 0.64f, 0.8f } },
    DegradeRunCase { 1, { 0.7f, 0.6f, 0.5f, 0.5f, 0.3f, 0.9f, 1.0f } },
    DegradeRunCase { 2, { 0.0f, 0.0f, 1.0f, 0.6f, 1.0f, 0.5f, 0.6f } },
    DegradeRunCase { 2, { 0.3f, 0.8f, 0.0f, 0.4f, 0.5f, 0.7f, 1.0f } },
    DegradeRunCase { 3, { 0.0f, 0.0f, 1.0f, 0.8f, 0.9f, 0.4f, 1.0f } },
    DegradeRunCase { 3, { 0.5f, 0.3f, 0.7f, 0.2f, 0.0f, 0.6f, 0.5f } }));

// Silence in, and without noise a steady output (VHS keeps the offset of its head bias).
TEST (DegradeFx, NoNoiseLeavesSilenceSteadyInEveryMode)
{
    for (int mode = 0; mode < 4; ++mode)
        for (const float noise : { 0.0f, 0.8f })
        {
            // Fresh state for each combination, so that noise or tails from one mode cannot leak
            // into the next.
            auto shared = sharedFor();
            DegradeFx fx;
            Stereo s (48000);
            run (fx, shared, blockOf ({ 0.0f, 0.0f, 0.34f, 0.3f, noise, 0.64f, 1.0f }, mode), s);
            // Looks at the second half alone, when the filters have settled. The noisy case is the
            // counter-check: it shows that this measure does notice movement when there is some.
            const auto jump = largestJump (s.left, 24000, 48000);
            if (noise == 0.0f)
                EXPECT_LT (jump, 1.0e-7f) << mode;
            else
                EXPECT_GT (jump, 1.0e-4f) << mode;
            if (noise == 0.0f && mode != static_cast<int> (DegradeMode::vhs))
                EXPECT_EQ (s.left.back(), 0.0f) << mode;
            EXPECT_TRUE (allFinite (s.left) && allFinite (s.right)) << mode;
        }
}

//==============================================================================
// Stutter
TEST (StutterFx, RepeatsTheSliceOnTheBeatGrid)
{
    for (const int mode : { 0, 1 })
    {
        auto shared = sharedFor();
        StutterFx fx;
        fx.prepare (kRate);
        auto block = blockOf ({ 0.5f, 1.0f, 0.0f, 1.0f }, mode);   // a sixteenth at 120 BPM, always
        block.synced = true;
        block.bpm = 120.0;
        constexpr int S = 6000;
        ASSERT_EQ (StutterFx::sliceSamples (block, 57600), S);
        Stereo s (4 * S);
        // The sine on top of a ramp does not repeat, so a slice read from the wrong place or in
        // the wrong direction gives other values.
        for (int i = 0; i < s.size(); ++i)
            s.left[(std::size_t) i] = s.right[(std::size_t) i] = std::sin (0.001f * (float) i) + 0.001f * (float) i;
        const auto in = s;
        run (fx, shared, block, s);
        for (int k = 0; k < S - 1; k += 7)
        {
            if (k < 24 || k > S - 25)
                continue;   // the fades at the slice's ends
            const auto j = mode == 0 ? k : S - 1 - k;
            // The first repeat starts at index S - 1. For k = 28, the first one past the fade,
            // output 6027 must equal input 28 in mode 0 and input 5971 in mode 1; the next line
            // expects the same again one slice later, at 12027.
            ASSERT_EQ (s.left[(std::size_t) (S - 1 + k)], in.left[(std::size_t) j]) << mode << " " << k;
            ASSERT_EQ (s.left[(std::size_t) (2 * S - 1 + k)], in.left[(std::size_t) j]) << mode << " " << k;
        }
    }
}

TEST (StutterFx, LowChanceNeverStuttersAndChopGatesTheSecondHalf)
{
    auto shared = sharedFor();
    StutterFx fx;
    fx.prepare (kRate);
    auto s = sine (48000, 300.0, kRate, 0.5f);
    const auto in = s;
    run (fx, shared, blockOf ({ 0.0f, 0.04f, 0.0f, 1.0f }), s);
    EXPECT_EQ (s.left, in.left);

    StutterFx chop;
    chop.prepare (kRate);
    // With a constant 1 at the input, the output can be read directly as the gate's gain.
    auto c = constant (4000, 1.0f);
    run (chop, shared, blockOf ({ 0.0f, 1.0f, 0.0f, 1.0f }, static_cast<int> (StutterMode::chop)), c);
    const auto S = StutterFx::sliceSamples (blockOf ({ 0.0f }), 57600);   // 0.025 s: 1200 samples
    ASSERT_EQ (S, 1200);
    EXPECT_EQ (c.left[(std::size_t) (S - 1 + 10)], 1.0f);
    // The gate closes half a slice in: index 1199 + 600 + 10 = 1809 holds the closed gain of 0.05,
    // while 1209 above is still open. The ten samples keep both readings clear of the edges.
    EXPECT_EQ (c.left[(std::size_t) (S - 1 + S / 2 + 10)], 0.05f);
}

TEST (StutterFx, KeepsFiringWhenItsSliceShrinks)
{
    auto shared = sharedFor();
    StutterFx fx;
    fx.prepare (kRate);
    auto s = sine (30000, 300.0, kRate, 0.5f);
    // Leaves the effect in the middle of a long slice, so that the next run may find more already
    // recorded than its shorter slices hold. It must still find a slice end instead of waiting for
    // one that has gone by.
    run (fx, shared, blockOf ({ 1.0f, 0.0f, 0.0f, 1.0f }), s);   // long slices, recording only
    // 4000 samples cover three whole slices of 1200, so slice ends do fall inside this run.
    auto t = sine (4000, 300.0, kRate, 0.5f);
    run (fx, shared, blockOf ({ 0.0f, 1.0f, 0.0f, 1.0f }), t);   // 1200-sample slices, always
    EXPECT_TRUE (fx.isStuttering());
}

//==============================================================================
// Grains and phaser
TEST (GrainFx, LengthsFollowTheirControls)
{
    auto block = blockOf ({ 0.36f });
    // Lengths are fractional sample counts, not rounded: 18201.6 samples are 0.3792 s and the 8640
    // below are 0.18 s.
    EXPECT_NEAR (CrystalsFx::grainSamples (block, 120000), 18201.6, 1.0e-3);
    EXPECT_NEAR (BloomFx::baseSamples (0.0f, kRate, 120000), 8640.0, 1.0e-6);
    EXPECT_NEAR (PrismFx::cornerHz (0.0f, 1.0f), 220.0 * std::pow (2.0, 0.6), 1.0e-9);
}

TEST (BounceFx, TapsLandAtTheirTimesWithTheirGains)
{
    auto shared = sharedFor();
    BounceFx fx;
    Stereo s (40000);
    s.left[0] = s.right[0] = 0.1f;
    run (fx, shared, blockOf ({ 0.5f, 0.0f, 1.0f, 1.0f }), s);   // no feedback, brightest tone
    // The first left tap at 0.21 × 1.225 s, through a one-pole of 0.94.
    const auto at = static_cast<int> (std::round (0.21 * 1.225 * kRate));
    // The wet gain at full mix: the sine reaches 1, leaving 1.1. The tap expected below is then
    // 0.1 × 0.74 × 0.45 × 0.94 × 1.1, about 0.0344, at sample 12348.
    const auto wet = 1.1 * std::sin (kPi / 2.0);
    EXPECT_NEAR (s.left[(std::size_t) at], 0.1 * 0.74 * 0.45 * 0.94 * wet, 2.0e-3);
    // Just before the tap there must be silence, which catches a tap that comes early or is
    // smeared over several samples.
    EXPECT_NEAR (s.left[(std::size_t) (at - 5)], 0.0, 1.0e-6);
}

// Grains read backwards: at rate 2 at the input's speed (same pitch), at rate 3 at twice it.
TEST (CrystalsFx, FifthModeReadsBackwardsAnOctaveUpAndTheDefaultAtPitch)
{
    for (const int mode : { 0, 1 })
    {
        auto shared = sharedFor();
        CrystalsFx fx;
        auto s = sine (65536, 220.0, kRate, 0.3f);
        run (fx, shared, blockOf ({ 0.1f, 0.0f, 1.0f, 1.0f }, mode), s);
        // While the input is written one sample forward, a grain at rate r moves by 1 - r: -1 at
        // rate 2, which keeps 220 Hz, and -2 at rate 3, which doubles it to 440 Hz. The two bands
        // measured are centred on those tones.
        const auto at = bandEnergy (s.left, 32768, 15, 200.0, 240.0, kRate);
        const auto up = bandEnergy (s.left, 32768, 15, 420.0, 460.0, kRate);
        if (mode == 0)
            EXPECT_GT (at, 10.0 * up);
        else
            EXPECT_GT (up, 10.0 * at);
    }
}

//==============================================================================
// Tools
TEST (DuskFx, SoftensATransientAndRecovers)
{
    auto shared = sharedFor();
    DuskFx fx;
    fx.prepare (kRate);
    Stereo s (48000);
    // A burst of about 4 ms followed by nearly a second of silence, or some twelve release times.
    // The gain must come back close to 1 and yet stay just below it, which proves that it was
    // reduced at all.
    for (int i = 0; i < 200; ++i)
        s.left[(std::size_t) i] = s.right[(std::size_t) i] = 0.9f;
    run (fx, shared, blockOf ({ 0.0f, 0.0f, 0.42f, 0.86f }), s);
    EXPECT_LT (fx.currentGain(), 1.0f);
    EXPECT_GT (fx.currentGain(), 0.99f);   // recovered within a second (release 80 ms)
    // Here the gain is read while the signal is still loud, so the reduction itself is seen. A new
    // DuskFx keeps the first one's recovery out of the result.
    auto loud = constant (400, 0.9f);
    DuskFx fresh;
    fresh.prepare (kRate);
    run (fresh, shared, blockOf ({ 0.0f, 0.0f, 0.42f, 0.86f }), loud);
    EXPECT_LT (fresh.currentGain(), 0.9f);
}

TEST (AbyssFx, AddsAMonoSubOctave)
{
    auto shared = sharedFor();
    AbyssFx fx;
    auto s = sine (96000, 110.0, kRate, 0.5f);
    // The inverted right channel cancels the left in a plain sum, so the 55 Hz tone found below,
    // half of 110 Hz, cannot come from following that sum. The equal channels at the end are not
    // inherited from the input either.
    for (auto& v : s.right)
        v = -v;
    run (fx, shared, blockOf ({ 1.0f, 0.34f, 0.42f, 1.0f }), s);   // all wet
    EXPECT_GT (toneAmplitude (s.left, 48000, 48000, 55.0, kRate), 0.05);
    for (std::size_t i = 0; i < s.left.size(); ++i)
        ASSERT_EQ (s.left[i], s.right[i]);
}

// The first three controls are the low, mid and high gains, flat at 0.5 and reaching 12 dB either
// way at their ends; the fourth is the high-pass. hz is both the tone sent in and the frequency
// measured.
struct EqCase { std::array<float, 4> p; double hz; double expectedDb; double toleranceDb; };

class Eq3Gain : public ::testing::TestWithParam<EqCase> {};

TEST_P (Eq3Gain, AnswersAtTheBandCentres)
{
    const auto c = GetParam();
    auto shared = sharedFor();
    Eq3Fx fx;
    fx.prepare (kRate);
    auto s = sine (48000, c.hz, kRate, 0.25f);
    run (fx, shared, blockOf ({ c.p[0], c.p[1], c.p[2], c.p[3] }), s);
    // Measured over the second half, once the filters have settled, and divided by the input
    // amplitude of 0.25 so that an unchanged tone reads 0 dB.
    EXPECT_NEAR (dbOf (toneAmplitude (s.left, 24000, 24000, c.hz, kRate) / 0.25), c.expectedDb, c.toleranceDb)
        << c.p[0] << " " << c.p[1] << " " << c.p[2] << " " << c.p[3] << " at " << c.hz;
}

INSTANTIATE_TEST_SUITE_P (Cases, Eq3Gain, ::testing::Values (
    EqCase { { 0.5f, 0.5f, 0.5f, 0.0f }, 1000.0, 0.0, 0.01 },
    EqCase { { 0.5f, 1.0f, 0.5f, 0.0f }, 1150.0, 12.0, 0.1 },
    EqCase { { 0.5f, 0.0f, 0.5f, 0.0f }, 1150.0, -12.0, 0.1 },
    EqCase { { 1.0f, 0.5f, 0.5f, 0.0f }, 120.0, 6.0, 0.2 },      // a shelf is half way at its corner
    EqCase { { 1.0f, 0.5f, 0.5f, 0.0f }, 25.0, 12.0, 0.5 },
    EqCase { { 0.5f, 0.5f, 0.0f, 0.0f }, 6200.0, -6.0, 0.2 },
    EqCase { { 0.5f, 0.5f, 0.0f, 0.0f }, 20000.0, -12.0, 0.6 },
    EqCase { { 0.5f, 0.5f, 0.5f, 1.0f }, 440.0, -3.01, 0.05 }));

TEST (Eq3Fx, HighPassReachesFourHundredFortyHertz)
{
    EXPECT_NEAR (Eq3Fx::highPassHz (1.0f), 440.0, 1.0e-3);
    EXPECT_NEAR (Eq3Fx::highPassHz (0.0f), 20.0, 1.0e-6);
}

// thresh and ratio are control positions that CompFx turns into dB and a ratio; level is a linear
// amplitude.
struct CompCase { float thresh, ratio, level; };

class CompReduction : public ::testing::TestWithParam<CompCase> {};

// A steady level: the follower settles on it and the reduction is (level - threshold) × (1 - 1/ratio).
TEST_P (CompReduction, FollowsThresholdAndRatio)
{
    const auto c = GetParam();
    auto shared = sharedFor();
    CompFx fx;
    auto s = constant (48000, c.level);
    const auto block = blockOf ({ c.thresh, c.ratio, 0.0f, 0.25f });   // no drive, 0 dB makeup
    run (fx, shared, block, s);
    const auto levelDb = dbOf (c.level);
    // The maximum keeps a level under the threshold from being raised. For example, 12 dB over at
    // a ratio of 4 gives 12 × 0.75 = 9 dB of reduction, which the meter shows as 9 / 18 = 0.5.
    const auto reduction = std::max (levelDb - CompFx::thresholdDb (c.thresh), 0.0) * (1.0 - 1.0 / CompFx::ratio (c.ratio));
    // The output passes a tanh even without drive or reduction, so the last case, 0.9 under a 0 dB
    // threshold, ends at tanh(0.9) = 0.716 and not at 0.9.
    EXPECT_NEAR (s.left.back(), std::tanh (c.level * std::pow (10.0, -reduction / 20.0)), 1.0e-4);
    EXPECT_NEAR (fx.meterValue(), std::min (reduction / 18.0, 1.0), 1.0e-3);
}

INSTANTIATE_TEST_SUITE_P (Cases, CompReduction, ::testing::Values (
    CompCase { 0.5f, 0.0f, 0.5f },
    CompCase { 0.5f, 1.0f, 0.5f },
    CompCase { 0.2f, 0.38f, 0.8f },
    CompCase { 1.0f, 0.5f, 0.9f }));    // threshold 0 dB: no reduction

TEST (CompFx, MeterDecaysToZeroInSilence)
{
    auto shared = sharedFor();
    CompFx fx;
    auto loud = constant (4800, 0.8f);
    run (fx, shared, blockOf ({ 0.2f, 0.5f, 0.0f, 0.25f }), loud);
    ASSERT_GT (fx.meterValue(), 0.1f);
    // 200 blocks of 512 samples are about 2.1 s of silence. The meter must then be exactly zero,
    // not merely small.
    for (int b = 0; b < 200; ++b)
    {
        Stereo quiet (512);
        run (fx, shared, blockOf ({ 0.2f, 0.5f, 0.0f, 0.25f }), quiet);
    }
    EXPECT_EQ (fx.meterValue(), 0.0f);
}

struct UtilityCase { std::array<float, 4> p; int bits; float inL, inR; float outL, outR; };

class UtilityGains : public ::testing::TestWithParam<UtilityCase> {};

TEST_P (UtilityGains, AppliesGainPanWidthAndBits)
{
    const auto c = GetParam();
    auto shared = sharedFor();
    UtilityFx fx;
    // Just 16 samples are run and the last is read, so a new UtilityFx has to reach its target
    // gains within them.
    Stereo s (16);
    std::fill (s.left.begin(), s.left.end(), c.inL);
    std::fill (s.right.begin(), s.right.end(), c.inR);
    run (fx, shared, blockOf ({ c.p[0], c.p[1], c.p[2], c.p[3] }, c.bits), s);
    EXPECT_NEAR (s.left.back(), c.outL, 1.0e-4f);
    EXPECT_NEAR (s.right.back(), c.outR, 1.0e-4f);
}

constexpr float kUnity = 0.99985f;   // 1.414 × cos(π/4)
// The two ends of the gain control, factors of about 0.063 and 3.98. Unity sits at 0.5 although
// the middle of -24 and +12 dB would be -6, so the control is not one straight line in dB.
const float kMinus24 = std::pow (10.0f, -24.0f / 20.0f);
const float kPlus12 = std::pow (10.0f, 12.0f / 20.0f);

// For inputs 0.3 and -0.2 the mid is 0.05 and the side 0.25. Width 0 leaves 0.05 on both channels;
// width 1 doubles the side, giving 0.55 and -0.45. Bit 4 forces mono even at full width, and bits
// 1 and 2 together swap the channels and invert them.
INSTANTIATE_TEST_SUITE_P (Cases, UtilityGains, ::testing::Values (
    UtilityCase { { 0.5f, 0.5f, 0.5f, 0.0f }, 0, 0.3f, -0.2f, 0.3f * kUnity, -0.2f * kUnity },
    UtilityCase { { 0.0f, 0.5f, 0.5f, 0.0f }, 0, 0.3f, -0.2f, 0.3f * kUnity * kMinus24, -0.2f * kUnity * kMinus24 },
    UtilityCase { { 1.0f, 0.5f, 0.5f, 0.0f }, 0, 0.1f, -0.2f, 0.1f * kUnity * kPlus12, -0.2f * kUnity * kPlus12 },
    UtilityCase { { 0.5f, 0.5f, 0.5f, 0.0f }, 1 | 2, 0.3f, -0.2f, 0.2f * kUnity, -0.3f * kUnity },
    UtilityCase { { 0.5f, 0.5f, 0.0f, 0.0f }, 0, 0.3f, -0.2f, 0.05f * kUnity, 0.05f * kUnity },
    UtilityCase { { 0.5f, 0.5f, 1.0f, 0.0f }, 4, 0.3f, -0.2f, 0.05f * kUnity, 0.05f * kUnity },
    UtilityCase { { 0.5f, 0.5f, 1.0f, 0.0f }, 0, 0.3f, -0.2f, 0.55f * kUnity, -0.45f * kUnity },
    UtilityCase { { 0.5f, 0.0f, 0.5f, 0.0f }, 0, 0.3f, 0.3f, 0.3f * 1.414f, 0.0f }));

TEST (UtilityFx, HighPassRemovesSteadyOffset)
{
    auto shared = sharedFor();
    UtilityFx fx;
    // A constant is pure offset, so with the high-pass fully up one second must be enough for it
    // to decay to nothing.
    auto s = constant (48000, 0.5f);
    run (fx, shared, blockOf ({ 0.5f, 0.5f, 0.5f, 1.0f }), s);
    EXPECT_NEAR (s.left.back(), 0.0f, 1.0e-5f);
}

} // namespace
} // namespace pelun::sulvo::fx::test
