// The control-rate sources: chaos generators, LFOs, macro panels and XY pads, ticked as the engine
// ticks them, against values worked out from their equations.
#include "engine/ModulationSources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace pelun::sulvo::test
{
namespace
{
// Absolute, not relative: the sources hold floats while the expected values are worked out in
// doubles, so an exact comparison would fail on rounding alone.
constexpr double kTolerance = 1.0e-5;

// Knobs that are not listed stay absent from params, which is how the tests reach a source's own
// defaults. Writing a 0 instead would be a different case.
ModuleDesc source (const char* type, std::initializer_list<std::pair<const char*, float>> knobs = {})
{
    ModuleDesc m;
    m.id = "src";
    m.type = type;
    for (const auto& [key, value] : knobs)
        m.params[key] = value;
    return m;
}

//==============================================================================================
TEST (BeatPhase, AdvancesByTheTicksShareOfABeatAndWraps)
{
    // 120 bpm is 2 beats per second, so 0.05 s covers 0.1 of a beat.
    EXPECT_NEAR (advanceBeatPhase (0.0, 0.05f, 120.0), 0.1, kTolerance);
    // 0.95 + 0.1 gives 1.05, and only the fraction 0.05 is kept.
    EXPECT_NEAR (advanceBeatPhase (0.95, 0.05f, 120.0), 0.05, kTolerance);
    // At 40 bpm a beat lasts 1.5 s, so the tick covers about 0.033 of it. Without the floor, 10
    // bpm would give about 0.008.
    EXPECT_NEAR (advanceBeatPhase (0.0, 0.05f, 10.0), 0.05 / 1.5, kTolerance);   // tempo floored at 40
}

// cyclesPerSecond is the expected speed. The synced rows write it as one over the cycle length in
// seconds, the unsynced rows as a frequency.
struct SpeedCase { const char* name; bool synced; float rate; double bpm; double cyclesPerSecond; };

// GoogleTest finds PrintTo by argument-dependent lookup and uses it in failure messages. Without
// it the struct would be dumped as raw bytes.
void PrintTo (const SpeedCase& c, std::ostream* os) { *os << c.name; }

class LfoSpeed : public ::testing::TestWithParam<SpeedCase> {};

// A fresh runtime is ticked once, so its phase afterwards is the increment itself. The fastest
// case runs at 8 cycles per second and moves 0.08, far from wrapping.
TEST_P (LfoSpeed, MovesThePhaseByDtTimesItsSpeed)
{
    const auto& c = GetParam();
    auto m = source ("lfo", { { "rate", c.rate } });
    m.synced = c.synced;
    ModRuntime rt;
    juce::Random random (1);
    tickLfo (rt, m, 0.01f, c.bpm, random);
    // Tighter than kTolerance because the slowest case moves the phase by only 0.0006, where an
    // error of 1e-5 would already be more than one per cent.
    EXPECT_NEAR (rt.phase, 0.01 * c.cyclesPerSecond, 1.0e-6);
}

// At 120 bpm a beat lasts 0.5 s, so a dotted quarter is 0.75 s, a sixteenth 0.125 s and sixteen
// beats 8 s. At 60 bpm the dotted quarter doubles to 1.5 s. Unsynced, the speed is 5 * rate^2 +
// 0.06 whatever the tempo, so rate 0 still creeps at 0.06 and rate 0.5 gives 1.31.
INSTANTIATE_TEST_SUITE_P (Rates, LfoSpeed, ::testing::Values (
    SpeedCase { "synced_half_rate_is_a_dotted_quarter", true, 0.5f, 120.0, 1.0 / 0.75 },
    SpeedCase { "synced_low_rate_is_a_sixteenth", true, 0.1f, 120.0, 1.0 / 0.125 },
    SpeedCase { "synced_full_rate_is_four_bars", true, 1.0f, 120.0, 1.0 / 8.0 },
    SpeedCase { "synced_follows_the_tempo", true, 0.5f, 60.0, 1.0 / 1.5 },
    SpeedCase { "unsynced_rate_0", false, 0.0f, 120.0, 0.06 },
    SpeedCase { "unsynced_rate_1", false, 1.0f, 120.0, 5.06 },
    SpeedCase { "unsynced_ignores_the_tempo", false, 0.5f, 60.0, 5.0 * 0.25 + 0.06 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================================
struct ShapeCase { const char* shape; double phase; float phaseKnob; bool bipolar; double expected; };

// These cases get no name generator, so this text is what tells them apart in a failure message.
void PrintTo (const ShapeCase& c, std::ostream* os)
{
    *os << c.shape << " at " << c.phase << " + " << c.phaseKnob << (c.bipolar ? "" : " unipolar");
}

class LfoShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P (LfoShape, GivesItsValueAtAKnownPhase)
{
    const auto& c = GetParam();
    // Depth 1 and no smoothing: the output is the shape itself.
    auto m = source ("lfo", { { "depth", 1.0f }, { "smooth", 0.0f }, { "phase", c.phaseKnob } });
    m.lfoShape = c.shape;
    m.bipolar = c.bipolar;
    ModRuntime rt;
    // The starting phase is planted in the runtime, while the knob is an offset added when the
    // shape is read. Phase 0 with knob 0.75 therefore reads the sine at 0.75, which is -1.
    rt.phase = c.phase;
    juce::Random random (1);
    // A dt of 0 leaves the phase where it was planted, so neither rate nor tempo affects the
    // result.
    tickLfo (rt, m, 0.0f, 120.0, random);
    EXPECT_NEAR (rt.value, c.expected, kTolerance);
}

// The saw is 1 - 2p and the ramp 2p - 1, so the saw at 0.75 and the ramp at 0.25 both give -0.5.
// The square is 1 below half a cycle and -1 from 0.5 on; 0.6 + 0.5 wraps to 0.1 and so reads 1.
// Unipolar output maps v to (v + 1) / 2, which turns the sine's -1 into 0 and leaves the saw's 1
// at 1.
INSTANTIATE_TEST_SUITE_P (Shapes, LfoShape, ::testing::Values (
    ShapeCase { "sin", 0.25, 0.0f, true, 1.0 },
    ShapeCase { "sin", 0.0, 0.75f, true, -1.0 },
    ShapeCase { "tri", 0.0, 0.0f, true, 0.0 },
    ShapeCase { "tri", 0.25, 0.0f, true, 1.0 },
    ShapeCase { "tri", 0.5, 0.0f, true, 0.0 },
    ShapeCase { "tri", 0.75, 0.0f, true, -1.0 },
    ShapeCase { "tri", 0.125, 0.0f, true, 0.5 },
    ShapeCase { "saw", 0.0, 0.0f, true, 1.0 },
    ShapeCase { "saw", 0.75, 0.0f, true, -0.5 },
    ShapeCase { "ramp", 0.25, 0.0f, true, -0.5 },
    ShapeCase { "sqr", 0.0, 0.5f, true, -1.0 },
    ShapeCase { "sqr", 0.49, 0.0f, true, 1.0 },
    ShapeCase { "sqr", 0.6, 0.5f, true, 1.0 },            // the offset phase wraps
    ShapeCase { "sin", 0.75, 0.0f, false, 0.0 },
    ShapeCase { "saw", 0.0, 0.0f, false, 1.0 },
    ShapeCase { "sqr", 0.5, 0.0f, false, 0.0 }));

TEST (Lfo, DepthScalesAndSmoothingEasesTowardsTheShape)
{
    auto m = source ("lfo", { { "depth", 0.5f } });   // the default smoothing, 0.18
    // At phase 0 the square is 1, and with dt 0 it stays there, so smoothing has a constant target
    // to approach.
    m.lfoShape = "sqr";
    ModRuntime rt;
    juce::Random random (1);
    tickLfo (rt, m, 0.0f, 120.0, random);
    // The share of the remaining distance covered per tick: 1 - 0.92 * 0.18 = 0.8344. The first
    // tick goes from 0 to 0.8344, the second to 0.1656 * 0.8344 + 0.8344, about 0.9726.
    const double e = 1.0 - 0.92 * 0.18;
    EXPECT_NEAR (rt.smoothed, e, kTolerance);
    // Depth is applied after smoothing: rt.smoothed keeps the undamped 0.8344 while the output is
    // half of it, 0.4172.
    EXPECT_NEAR (rt.value, 0.5 * e, kTolerance);
    tickLfo (rt, m, 0.0f, 120.0, random);
    EXPECT_NEAR (rt.smoothed, (1.0 - e) * e + e, kTolerance);

    // Without a depth knob the output is scaled by 0.64.
    m.params.erase ("depth");
    // A new runtime starts smoothing from 0 again. The old one is already near 0.97, so its next
    // value would not be 0.64 * e.
    ModRuntime fresh;
    tickLfo (fresh, m, 0.0f, 120.0, random);
    EXPECT_NEAR (fresh.value, 0.64 * e, kTolerance);
}

class LfoRange : public ::testing::TestWithParam<const char*> {};

TEST_P (LfoRange, UnipolarOutputsStayIn0To1AndBipolarOnesReachBelowZero)
{
    for (const bool bipolar : { false, true })
    {
        auto m = source ("lfo", { { "depth", 1.0f }, { "smooth", 0.0f }, { "rate", 0.8f } });
        m.lfoShape = GetParam();
        m.bipolar = bipolar;
        ModRuntime rt;
        juce::Random random (3);
        // Both start outside -1..1 on the wrong side, so the first tick replaces them.
        float lowest = 2.0f, highest = -2.0f;
        // About 33 s at 5 * 0.8^2 + 0.06 = 3.26 cycles per second, or some 108 cycles. The random
        // shapes need that many draws to come near both ends of their range.
        for (int tick = 0; tick < 2000; ++tick)
        {
            tickLfo (rt, m, 1.0f / 60.0f, 120.0, random);
            lowest = std::min (lowest, rt.value);
            highest = std::max (highest, rt.value);
        }
        EXPECT_LE (highest, 1.0f);
        // The upper bound alone would pass for an output stuck at 0. This check and the ones on
        // lowest make the shape really use its range.
        EXPECT_GT (highest, 0.5f);
        if (bipolar)
        {
            EXPECT_LT (lowest, -0.5f);
        }
        else
        {
            EXPECT_GE (lowest, 0.0f);
            EXPECT_LT (lowest, 0.5f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Shapes, LfoRange, ::testing::Values ("sin", "tri", "saw", "ramp", "sqr", "sh", "glide"));

TEST (Lfo, SampleAndHoldTakesFourValuesPerCycleAndHoldsThem)
{
    auto m = source ("lfo", { { "depth", 1.0f }, { "smooth", 0.0f }, { "rate", 0.0f } });   // 0.06 Hz
    m.lfoShape = "sh";
    ModRuntime rt;
    juce::Random random (1);
    std::set<float> values;
    // No sample falls in quarter -1, so the first pass skips the comparison with heldInQuarter,
    // which has no drawn value yet.
    int quarter = -1;
    float heldInQuarter = 0.0f;
    // 1/64 is exact in binary, so the sum gathers no error: there are 64 passes, 16 in each
    // quarter, and the quarters begin exactly at 0.25, 0.5 and 0.75.
    for (double p = 0.0; p < 1.0; p += 1.0 / 64.0)
    {
        // The phase is set by hand and dt is 0, so the loop decides where in the cycle each tick
        // lands.
        rt.phase = p;
        tickLfo (rt, m, 0.0f, 120.0, random);
        // Within a quarter the value must be bit for bit the same, hence EXPECT_EQ on floats.
        if ((int) std::floor (4.0 * p) == quarter)
        {
            EXPECT_EQ (rt.value, heldInQuarter);
        }
        quarter = (int) std::floor (4.0 * p);
        heldInQuarter = rt.value;
        values.insert (rt.value);
    }
    // Relies on the four draws being distinct, which the fixed seed makes repeatable.
    EXPECT_EQ (values.size(), 4u);
}

TEST (Lfo, TrailKeepsTheNewest64Values)
{
    auto m = source ("lfo");
    ModRuntime rt;
    juce::Random random (1);
    // More ticks than the trail can hold, so old values have to be dropped on the way.
    for (int tick = 0; tick < 100; ++tick)
        tickLfo (rt, m, 0.02f, 120.0, random);
    // ASSERT rather than EXPECT, because back() on an empty trail would be undefined behaviour.
    ASSERT_EQ (rt.trail.size(), kTrailLength);
    EXPECT_EQ (rt.trail.back(), rt.value);
}

//==============================================================================================
struct ChaosOutputCase { const char* name; float depth; std::optional<float> bias; float expected; };

void PrintTo (const ChaosOutputCase& c, std::ostream* os) { *os << c.name; }

class ChaosDepthAndBias : public ::testing::TestWithParam<ChaosOutputCase> {};

// Depth 0 cancels the motion and leaves the offset, bias - 0.5: 0.8 gives 0.3, and -0.9 gives
// -1.4, which is clamped to -1. A missing bias acts as 0.5 and adds nothing. The result must be
// the same in every listed mode, whatever state its 30 ticks have reached.
TEST_P (ChaosDepthAndBias, SetTheOutputAroundTheSmoothedMotion)
{
    const auto& c = GetParam();
    for (const char* mode : { "lorenz", "rossler", "sineerr", "woggle", "pendulum" })
    {
        auto m = source ("chaos", { { "depth", c.depth } });
        if (c.bias.has_value())
            m.params["bias"] = *c.bias;
        m.chaosMode = mode;
        ModRuntime rt;
        juce::Random random (1);
        for (int tick = 0; tick < 30; ++tick)
            tickChaos (rt, m, 1.0f / 60.0f, 120.0, random);
        EXPECT_NEAR (rt.value, c.expected, kTolerance) << mode;
    }
}

INSTANTIATE_TEST_SUITE_P (Outputs, ChaosDepthAndBias, ::testing::Values (
    ChaosOutputCase { "depth_0_bias_0_8", 0.0f, 0.8f, 0.3f },
    ChaosOutputCase { "depth_0_bias_1_5_clamps", 0.0f, 1.5f, 1.0f },
    ChaosOutputCase { "depth_0_bias_neg_clamps", 0.0f, -0.9f, -1.0f },
    ChaosOutputCase { "depth_0_no_bias", 0.0f, std::nullopt, 0.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

struct ChaosResetCase { const char* mode; double x, y, z; };

void PrintTo (const ChaosResetCase& c, std::ostream* os) { *os << c.mode; }

class ChaosModeChange : public ::testing::TestWithParam<ChaosResetCase> {};

// Each case starts in Lorenz and lets 20 ticks build up state and pairs, then switches mode.
// Lorenz itself is not among the cases because going from Lorenz to Lorenz is no change.
TEST_P (ChaosModeChange, RestartsTheModesStateAndEmptiesThePairTrail)
{
    const auto& c = GetParam();
    auto m = source ("chaos");
    m.chaosMode = "lorenz";
    ModRuntime rt;
    juce::Random random (1);
    for (int tick = 0; tick < 20; ++tick)
        tickChaos (rt, m, 1.0f / 60.0f, 120.0, random);
    // Without pairs in the trail beforehand, the emptiness checked at the end would prove nothing.
    ASSERT_EQ (rt.chaosTrail.size(), 20u);

    // Frozen, so the state is exactly the mode's start.
    m.chaosMode = c.mode;
    m.frozen = true;
    tickChaos (rt, m, 1.0f / 60.0f, 120.0, random);
    // The runtime remembers the mode's name as given, even an unknown one. The next tick compares
    // against it to tell whether the mode changed.
    EXPECT_EQ (rt.mode, juce::String (c.mode));
    EXPECT_DOUBLE_EQ (rt.x, c.x);
    EXPECT_DOUBLE_EQ (rt.y, c.y);
    EXPECT_DOUBLE_EQ (rt.z, c.z);
    EXPECT_TRUE (rt.chaosTrail.empty());
}

// Sineerr, woggle and names that are not known share one start, 1.0, 0.6, 22.0. Rossler and
// pendulum have their own.
INSTANTIATE_TEST_SUITE_P (Modes, ChaosModeChange, ::testing::Values (
    ChaosResetCase { "rossler", 1.5, 0.4, 0.2 },
    ChaosResetCase { "pendulum", 0.8, 0.1, 0.0 },
    ChaosResetCase { "sineerr", 1.0, 0.6, 22.0 },
    ChaosResetCase { "woggle", 1.0, 0.6, 22.0 },
    ChaosResetCase { "unheard-of", 1.0, 0.6, 22.0 }));

TEST (Chaos, ChangingBackToLorenzRestartsItToo)
{
    auto m = source ("chaos");
    ModRuntime rt;
    juce::Random random (1);
    m.chaosMode = "rossler";
    for (int tick = 0; tick < 10; ++tick)
        tickChaos (rt, m, 1.0f / 60.0f, 120.0, random);
    m.chaosMode = "lorenz";
    // Freezing stops the integration but not the restart, so the exact start values can be read
    // after the tick.
    m.frozen = true;
    tickChaos (rt, m, 1.0f / 60.0f, 120.0, random);
    EXPECT_EQ (rt.x, 1.2);
    EXPECT_EQ (rt.y, 0.8);
    EXPECT_EQ (rt.z, 24.0);
    EXPECT_TRUE (rt.chaosTrail.empty());

    // An empty mode is the Lorenz system: no restart.
    m.chaosMode = "";
    m.frozen = false;
    tickChaos (rt, m, 1.0f / 60.0f, 120.0, random);
    // The restart left the trail empty, and the frozen tick added nothing. This unfrozen tick
    // contributes the single pair.
    EXPECT_EQ (rt.chaosTrail.size(), 1u);
}

// Follows one runtime through running, frozen, kicked and running again. A kick changes the state
// at once, but while frozen neither the output nor the pair trail reacts to it.
TEST (Chaos, AKickWhileFrozenMirrorsXAndLeavesTheOutputUntilUnfrozen)
{
    auto m = source ("chaos", { { "bias", 0.6f } });
    m.chaosMode = "lorenz";
    ModRuntime rt;
    juce::Random random (7);
    for (int tick = 0; tick < 40; ++tick)
        tickChaos (rt, m, 1.0f / 60.0f, 120.0, random);

    m.frozen = true;
    // The snapshot below is taken after a tick that is already frozen, so the kick is the only
    // difference between it and the next one.
    tickChaos (rt, m, 1.0f / 60.0f, 120.0, random);
    const auto value = rt.value;
    const auto x = rt.x, y = rt.y, z = rt.z;
    const auto pairs = rt.chaosTrail.size();

    // The kick is a counter, not a flag: a tick acts when it differs from rt.lastKick and then
    // stores it, so a descriptor handed over again does not kick twice.
    m.chaosKick = 1;
    tickChaos (rt, m, 1.0f / 60.0f, 120.0, random);
    // x := 8r - x with r in -1..1: the old and new x sit around 4r.
    EXPECT_LE (std::abs ((rt.x + x) / 2.0), 4.0);
    EXPECT_NE (rt.x, x);
    EXPECT_NE (rt.y, y);
    EXPECT_EQ (rt.z, z);
    EXPECT_EQ (rt.value, value);
    EXPECT_EQ (rt.chaosTrail.size(), pairs);
    EXPECT_EQ (rt.lastKick, 1);

    // The same counter kicks once; frozen, the output still follows depth and bias.
    const auto kickedX = rt.x;
    m.params["depth"] = 0.0f;
    tickChaos (rt, m, 1.0f / 60.0f, 120.0, random);
    EXPECT_EQ (rt.x, kickedX);
    // Depth 0 leaves only the bias offset, 0.6 - 0.5 = 0.1.
    EXPECT_NEAR (rt.value, 0.1f, kTolerance);

    m.params.erase ("depth");
    m.frozen = false;
    tickChaos (rt, m, 1.0f / 60.0f, 120.0, random);
    EXPECT_NE (rt.x, kickedX);
    // Holds only while the trail is below kChaosTrailLength. With many more warm-up ticks it would
    // be full, and its size could not grow.
    EXPECT_EQ (rt.chaosTrail.size(), pairs + 1);
}

TEST (Chaos, WoggleStepsFourTimesPerCycleAndHoldsBetween)
{
    for (const float chaos : { 0.2f, 0.9f })
    {
        auto m = source ("chaos", { { "rate", 0.5f }, { "chaos", chaos }, { "smooth", 0.0f }, { "depth", 1.0f } });
        m.chaosMode = "woggle";
        ModRuntime rt;
        juce::Random random (5);
        // Unsynced chaos speed is 4.8 * rate^2 + 0.08, here 1.28 cycles per second. The chaos knob
        // has no part in it, so both passes expect the same number of steps.
        const double speed = 4.8 * 0.25 + 0.08;
        const float dt = 1.0f / 60.0f;
        int steps = 0, changes = 0;
        std::pair<float, float> last { rt.target, rt.held };
        int lastStep = rt.step;
        const int ticks = 1200;
        for (int tick = 0; tick < ticks; ++tick)
        {
            tickChaos (rt, m, dt, 120.0, random);
            const bool stepped = rt.step != lastStep;
            const bool changed = std::make_pair (rt.target, rt.held) != last;
            // Target and held value may change only in a tick where the step does, and must change
            // there. One tick covers about 0.021 of a cycle, so it cannot skip a quarter.
            EXPECT_EQ (stepped, changed) << "tick " << tick;
            steps += stepped ? 1 : 0;
            changes += changed ? 1 : 0;
            last = { rt.target, rt.held };
            lastStep = rt.step;
            EXPECT_LE (std::abs (rt.target), 1.0f);
            EXPECT_LE (std::abs (rt.held), 1.0f);
        }
        const double cycles = ticks * dt * speed;
        // 1200 ticks are 20 s, or 25.6 cycles, which makes 102.4 steps. The count is whole, so it
        // may be off by up to one.
        EXPECT_NEAR (changes, 4.0 * cycles, 1.0) << chaos;
    }
}

struct GuardCase { const char* mode; double x, y, z; };

void PrintTo (const GuardCase& c, std::ostream* os) { *os << c.mode; }

class ChaosDivergence : public ::testing::TestWithParam<GuardCase> {};

TEST_P (ChaosDivergence, RestartsTheStateInTheSameTick)
{
    const auto& c = GetParam();
    auto m = source ("chaos");
    m.chaosMode = c.mode;
    ModRuntime rt;
    // Names the mode in advance, so the tick sees no mode change. Otherwise that restart would
    // overwrite the planted x and the divergence guard would never be exercised.
    rt.mode = c.mode;
    rt.x = 1.0e6;
    juce::Random random (1);
    tickChaos (rt, m, 1.0f / 60.0f, 120.0, random);
    // Exact equality also shows that the restart comes after the integration step: a further step
    // in this tick would have moved the state off its start.
    EXPECT_EQ (rt.x, c.x);
    EXPECT_EQ (rt.y, c.y);
    EXPECT_EQ (rt.z, c.z);
    EXPECT_TRUE (std::isfinite (rt.value));
}

INSTANTIATE_TEST_SUITE_P (Modes, ChaosDivergence, ::testing::Values (
    GuardCase { "lorenz", 1.2, 0.8, 24.0 },
    GuardCase { "rossler", 1.5, 0.4, 0.2 },
    GuardCase { "sineerr", 1.0, 0.6, 22.0 },
    GuardCase { "pendulum", 0.8, 0.1, 0.0 }));

class ChaosStress : public ::testing::TestWithParam<const char*> {};

// Each mode runs eight combinations of sync, rate and chaos for 3000 ticks of 0.05 s, three times
// the usual tick length, at 240 bpm. Smooth is set to -1, below its normal range, and a kick comes
// every 37 ticks, the first at tick 0.
TEST_P (ChaosStress, ExtremeKnobsAndKicksNeverLeaveTheRange)
{
    for (const bool synced : { false, true })
        for (const float rate : { 0.0f, 1.0f })
            for (const float chaos : { 0.0f, 1.0f })
            {
                auto m = source ("chaos", { { "rate", rate }, { "chaos", chaos }, { "depth", 1.0f }, { "smooth", -1.0f } });
                m.chaosMode = GetParam();
                m.chaosAxis = "mix";
                m.synced = synced;
                ModRuntime rt;
                juce::Random random (11);
                for (int tick = 0; tick < 3000; ++tick)
                {
                    if (tick % 37 == 0)
                        ++m.chaosKick;
                    tickChaos (rt, m, 0.05f, 240.0, random);
                    // ASSERT stops at the first bad tick. A NaN would carry on through the state
                    // and repeat the failure thousands of times.
                    ASSERT_TRUE (std::isfinite (rt.value) && std::abs (rt.value) <= 1.0f) << tick;
                    ASSERT_TRUE (std::isfinite (rt.x) && std::isfinite (rt.y) && std::isfinite (rt.z)) << tick;
                }
                EXPECT_LE (rt.trail.size(), kChaosTrailLength);
                EXPECT_LE (rt.chaosTrail.size(), kChaosTrailLength);
            }
}

INSTANTIATE_TEST_SUITE_P (Modes, ChaosStress, ::testing::Values ("lorenz", "rossler", "sineerr", "woggle", "pendulum"));

TEST (Chaos, UnipolarOutputStaysAboveZeroAndAxesDiffer)
{
    std::map<juce::String, std::vector<float>> byAxis;
    for (const char* axis : { "x", "y", "z", "mix" })
    {
        auto m = source ("chaos", { { "depth", 1.0f }, { "smooth", 0.0f }, { "rate", 0.8f } });
        m.chaosAxis = axis;
        m.bipolar = false;
        ModRuntime rt;
        // Every axis gets the same seed and knobs, so a difference between the recorded series can
        // only come from the axis.
        juce::Random random (1);
        for (int tick = 0; tick < 600; ++tick)
        {
            tickChaos (rt, m, 1.0f / 60.0f, 120.0, random);
            ASSERT_GE (rt.value, 0.0f) << axis;
            ASSERT_LE (rt.value, 1.0f) << axis;
            byAxis[axis].push_back (rt.value);
        }
        // 600 ticks are enough to fill both trails, so the sizes must equal the cap here, not
        // merely stay under it.
        EXPECT_EQ (rt.trail.size(), kChaosTrailLength);
        EXPECT_EQ (rt.chaosTrail.size(), kChaosTrailLength);
    }
    EXPECT_NE (byAxis["x"], byAxis["y"]);
    EXPECT_NE (byAxis["x"], byAxis["z"]);
    EXPECT_NE (byAxis["x"], byAxis["mix"]);
}

TEST (Chaos, SmoothingFollowsItsCoefficient)
{
    // smooth 0.5: coefficient 0.5^2.2 of the step towards the axis value each tick.
    auto m = source ("chaos", { { "depth", 1.0f }, { "smooth", 0.5f } });
    ModRuntime rt;
    juce::Random random (1);
    tickChaos (rt, m, 1.0f / 60.0f, 120.0, random);
    const auto [x, y] = rt.chaosTrail.back();
    // Smoothing starts from 0, so one tick leaves 0.5^2.2, about 0.218, of the axis value. That
    // value is read back from the x of the newest pair.
    EXPECT_NEAR (rt.smoothed, x * std::pow (0.5, 2.2), kTolerance);
    juce::ignoreUnused (y);
}

//==============================================================================================
struct PanelCase { const char* type; std::optional<float> knob; float expected; };

// Prints -1 for a knob that is not set, which no case uses as a real knob value.
void PrintTo (const PanelCase& c, std::ostream* os) { *os << c.type << " " << (c.knob ? *c.knob : -1.0f); }

class ControlPanels : public ::testing::TestWithParam<PanelCase> {};

TEST_P (ControlPanels, MapTheirMainKnobToMinus1To1)
{
    const auto& c = GetParam();
    auto m = source (c.type);
    if (c.knob.has_value())
        m.params[juce::String (c.type) == "macros" ? "tension" : "x"] = *c.knob;
    // Wrapped in juce::String because comparing two const char* with == would compare addresses,
    // not text.
    const auto value = juce::String (c.type) == "macros" ? macrosValue (m) : xypadValue (m);
    EXPECT_NEAR (value, c.expected, kTolerance);
}

// Macros give 0.9 * (2 * tension - 1): 0.36 becomes -0.28 * 0.9 = -0.252, the same as with no
// knob, so 0.36 is the default. The pad gives 2x - 1, with x at 0.5 when absent.
INSTANTIATE_TEST_SUITE_P (Panels, ControlPanels, ::testing::Values (
    PanelCase { "macros", std::nullopt, -0.252f },
    PanelCase { "macros", 0.36f, -0.252f },
    PanelCase { "macros", 1.0f, 0.9f },
    PanelCase { "macros", 0.0f, -0.9f },
    PanelCase { "xypad", std::nullopt, 0.0f },
    PanelCase { "xypad", 0.75f, 0.5f },
    PanelCase { "xypad", 1.0f, 1.0f },
    PanelCase { "xypad", 0.0f, -1.0f }));

TEST (NodeReadings, AreTakenAsPublishedAndTrailed)
{
    ModRuntime rt;
    takeNodeReading (rt, { 0.7f, 3.0 });
    EXPECT_EQ (rt.value, 0.7f);
    EXPECT_EQ (rt.phase, 3.0);
    // A reading without a phase leaves the last one in place, so 3.0 survives. The phase is not
    // wrapped to 0..1 either.
    takeNodeReading (rt, { 1.4f, std::nullopt });   // no clamp
    EXPECT_EQ (rt.value, 1.4f);
    EXPECT_EQ (rt.phase, 3.0);
    for (int i = 0; i < 80; ++i)
        takeNodeReading (rt, {});
    EXPECT_EQ (rt.trail.size(), kTrailLength);
    // A null node reads as 0 instead of being dereferenced.
    EXPECT_EQ (readNodeControlValue (nullptr).value, 0.0f);
}

} // namespace
} // namespace pelun::sulvo::test
