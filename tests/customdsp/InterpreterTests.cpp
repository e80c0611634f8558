// The interpreter: every opcode's rule, the pure functions, the stack limits, resets and voices.
#include "InterpreterFixtures.h"
#include "ScriptGenerator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cmath>
#include <limits>
#include <random>

namespace pelun::sulvo::customdsp
{
namespace
{
using test::ProgramRunner;

// Copies the four bytes of the float into an integer with memcpy, which is defined behaviour where
// a pointer cast is not. Comparing patterns is stricter than ==: 0.0 and -0.0 differ, and two NaNs
// with the same bits count as equal instead of failing.
std::uint32_t bits (float v)
{
    std::uint32_t u;
    std::memcpy (&u, &v, sizeof u);
    return u;
}

// A NaN made on the stack: stored values are sanitised, stack values are not.
#define NAN_EXPR "(1e30 * 1e30 - 1e30 * 1e30)"

struct OpCase
{
    const char* script;
    // Left input of the single sample that is run. The cases with 0.3 make it plain whether the
    // script replaced the input or let it through.
    float inL;
    float expectedL;
};

class Opcodes : public ::testing::TestWithParam<OpCase> {};

// Runs one sample on a newly built program per row, with the right input fixed at 0.25.
// EXPECT_FLOAT_EQ allows a few units in the last place for library functions such as pow and exp,
// and it fails on NaN, so a NaN reaching the output shows up.
TEST_P (Opcodes, ComputeWhatTheLanguageSays)
{
    const auto& c = GetParam();
    ProgramRunner run (c.script);
    const auto f = run.runMain (c.inL, 0.25f);
    EXPECT_FLOAT_EQ (f.left, c.expectedL) << c.script;
}

// The end points that mtof is held to: note 69 is 440 Hz, so note 0 lies 69 semitones below it
// (about 8.18 Hz) and note 127 lies 58 above (about 12544 Hz). mtof(-5) and mtof(200) must land on
// these.
const float note0Hz = 440.0f * std::exp2 (-69.0f / 12.0f);
const float note127Hz = 440.0f * std::exp2 (58.0f / 12.0f);

// Several rows pin a limit through their number. dbtoa(100) gives 10^1.2, so decibels stop at 24
// (24 / 20 = 1.2). pow(2, 20) gives 4096 = 2^12, with pow(-2, 2) adding nothing. clamp(5, 3, 1)
// gives 3, so the lower bound wins when the bounds are crossed. 1 != 1.0000001 is 0 although the
// two differ as floats, so equality has a tolerance. Where two results are added, the factor 10
// keeps them apart: 11 means both were 1.
INSTANTIATE_TEST_SUITE_P (Table, Opcodes, ::testing::Values (
    OpCase { "outCV = 0.5;", 0.3f, 0.3f },                    // an effect passes the audio it does not write
    OpCase { "outL = 1 / 0;", 0.3f, 0.0f },
    OpCase { "outL = 1 / 0.00000001;", 0.3f, 0.0f },
    OpCase { "outL = 7 % 0;", 0.3f, 0.0f },
    OpCase { "outL = 7 % 0.00000001;", 0.3f, 0.0f },
    OpCase { "outL = -7 % 3;", 0.3f, -1.0f },
    OpCase { "outL = 7.5 % -2;", 0.3f, 1.5f },
    OpCase { "outL = 1e30 * 1e30;", 0.3f, 0.0f },              // infinity is stored as 0
    OpCase { "outL = 1e30 * 1e30 * 0 + 2;", 0.3f, 0.0f },      // NaN on the stack stays NaN until stored
    OpCase { "outL = mtof(69);", 0.0f, 440.0f },
    OpCase { "outL = mtof(-5);", 0.0f, note0Hz },
    OpCase { "outL = mtof(200);", 0.0f, note127Hz },
    OpCase { "outL = dbtoa(-100);", 0.0f, 1.0e-4f },
    OpCase { "outL = dbtoa(0);", 0.0f, 1.0f },
    OpCase { "outL = dbtoa(100);", 0.0f, std::pow (10.0f, 1.2f) },
    OpCase { "outL = exp(100);", 0.0f, std::exp (18.0f) },
    OpCase { "outL = log(0);", 0.0f, std::log (1.0e-6f) },
    OpCase { "outL = sqrt(-4);", 0.0f, 0.0f },
    OpCase { "outL = fract(-0.25);", 0.0f, 0.75f },
    OpCase { "outL = sign(-3) + 10 * sign(0);", 0.0f, -1.0f },
    OpCase { "outL = pow(-2, 2) + pow(2, 20);", 0.0f, 4096.0f },
    OpCase { "outL = clamp(5, 3, 1);", 0.0f, 3.0f },
    OpCase { "outL = lerp(0, 10, 2) + mix(0, 10, -1);", 0.0f, 10.0f },
    OpCase { "outL = panL(1, -1) + 10 * panR(1, 1);", 0.0f, 11.0f },
    OpCase { "outL = 1 < 2 < 3;", 0.0f, 1.0f },
    OpCase { "outL = (0.1 + 0.2 == 0.3) + 10 * (1 != 1.0000001);", 0.0f, 1.0f },
    OpCase { "outL = " NAN_EXPR " < 1;", 0.3f, 0.0f },
    OpCase { "outL = " NAN_EXPR " >= 1;", 0.3f, 0.0f },
    OpCase { "outL = " NAN_EXPR " == " NAN_EXPR ";", 0.3f, 0.0f },
    OpCase { "outL = " NAN_EXPR " != 1;", 0.3f, 0.0f },
    OpCase { "outL = " NAN_EXPR " ? 2 : 3;", 0.3f, 2.0f },     // NaN counts as true
    OpCase { "outL = (" NAN_EXPR " && 1) + 10 * (" NAN_EXPR " || 0);", 0.3f, 11.0f },
    OpCase { "outL = !" NAN_EXPR ";", 0.3f, 0.0f },
    OpCase { "outL = 4; if (" NAN_EXPR ") outL = 5;", 0.3f, 5.0f },
    OpCase { "outL = 4; if (0) outL = 5; else outL = 6;", 0.3f, 6.0f },
    OpCase { "outL = sin(" NAN_EXPR ") + 1;", 0.3f, 1.0f },     // function results are sanitised
    OpCase { "state n = -2; n = n + 1; outL = n;", 0.0f, -1.0f }));

// The counterpart of the first table row: a synth output starts from 0, not from an input. The
// right side reads 0.5 + 1 = 1.5 because the trigger sets the gate to 1. The trigger has to come
// before runVoice (0), as it is what puts the note in voice 0.
TEST (Interpreter, ASynthVoiceThatNeverWritesLeftAddsNothingThere)
{
    ProgramRunner run ("// @type synth\noutR = 0.5 + gate;");
    run.program.triggerSynthVoice (60, 1.0f);
    const auto f = run.runVoice (0);
    EXPECT_EQ (f.left, 0.0f);
    EXPECT_EQ (f.right, 1.5f);
}

// Each output reads itself before it is written, which exposes its starting value: outCV begins at
// 0 and outL at the left input. If a sample's result were carried over, the second pass would give
// 0.5 for the CV instead of 0.25.
TEST (Interpreter, BuiltinsReachTheProgramAndOutputsStartEachSampleAfresh)
{
    ProgramRunner run ("outCV = outCV + 0.25; outL = outL + sr + p8 * 1000; outR = playing;");
    // Script parameters count from 1 and the array from 0, so p8 is params[7]. It contributes 0.5
    // * 1000 = 500 to the left output.
    run.params[7] = 0.5f;
    run.playing = true;
    for (int i = 0; i < 3; ++i)
    {
        const auto f = run.runMain (1.0f, 0.0f);
        EXPECT_EQ (f.cv, 0.25f);
        EXPECT_EQ (f.left, 1.0f + 48000.0f + 500.0f);
        EXPECT_EQ (f.right, 1.0f);
    }
}

/** Hand-built instruction lists: what the compiler never emits still runs safely. */
struct RawProgram
{
    CompiledProgram p;
    // The position of a unit in `units` is the slot number that a CallState instruction names. Bit
    // n of `mask` asks for buffer n, so 1u gives buffer 0.
    explicit RawProgram (std::vector<Instruction> code, std::vector<StateFn> units = {}, std::uint32_t mask = 0)
    {
        p.code = std::move (code);
        for (auto fn : units)
        {
            StateSlot s;
            s.fn = static_cast<std::uint16_t> (fn);
            p.stateTemplate.push_back (s);
        }
        p.bufferMask = mask;
        // Comes last because the reset builds the running instance from the code, the slot
        // template and the buffer mask set above. Anything changed afterwards would not be
        // reflected in `main`.
        p.resetForSampleRate (48000.0);
    }
    // Runs one sample with the right input at 0.5 and the parameters at 0. The frame is new for
    // each call, while `p.main` keeps its state between calls. A test that expects an untouched
    // output must therefore look for `inL` on the left and 0.5 on the right.
    test::Frame run (float inL = 0.25f)
    {
        test::Frame f;
        const std::array<float, 8> params {};
        p.executeInstance (p.main, inL, 0.5f, params.data(), 48000.0f, 1.0f / 48000.0f, 120.0f, 0.0f, 130.0f, 0.0f, 261.0f,
                           60.0f, 0.0f, 0.8f, 0.0f, 0.0f, false, f.left, f.right, f.cv, nullptr, 0, nullptr);
        return f;
    }
};

using test::ins;

// Covers both ends of the value stack with lists that fail verification and so take the checked
// path. A dropped push leaves the values below it as they were, and an instruction that finds too
// few values leaves the stack unchanged.
TEST (Interpreter, PushesBeyond124AreDroppedAndUnderflowsDoNothing)
{
    std::vector<Instruction> code;
    // The pushed value equals its position, so the stored result tells how many pushes were kept:
    // 125 to 130 are dropped and 124 is left on top.
    for (int i = 1; i <= 130; ++i)
        code.push_back (ins (OpCode::PushConst, 0, 0, static_cast<float> (i)));
    code.push_back (ins (OpCode::StoreVar, varOutL));                  // the 124th push is on top
    RawProgram overflow (code);
    EXPECT_FALSE (overflow.p.stackVerified);
    EXPECT_EQ (overflow.run().left, 124.0f);

    // The first six instructions meet an empty stack. The jump goes to index 6, the PushConst, so
    // the outcome is the same whether it is taken or not. The second Add then finds one value
    // where it needs two and must leave the 3 in place for the last store.
    RawProgram underflow ({ ins (OpCode::Add), ins (OpCode::Select), ins (OpCode::Neg), ins (OpCode::StoreVar, varOutL),
                            ins (OpCode::JumpIfFalse, 6), ins (OpCode::CallPure3, 1),
                            ins (OpCode::PushConst, 0, 0, 3.0f), ins (OpCode::Add), ins (OpCode::StoreVar, varOutR) });
    EXPECT_FALSE (underflow.p.stackVerified);
    const auto f = underflow.run (0.25f);
    EXPECT_EQ (f.left, 0.25f);     // nothing stored over the input
    EXPECT_EQ (f.right, 3.0f);
}

// The forward-only rule is what guarantees that a program ends: the jump back to index 1 would
// otherwise repeat for ever.
TEST (Interpreter, JumpsOnlyGoForwardAndUnknownOpcodesAreSkipped)
{
    // Variable 30 serves as scratch. LoadVar 158 wraps to 158 - 128 = 30 and fetches the 1 stored
    // there, which goes to the left output. The jump to 500 leaves a list of nine instructions, so
    // the 9 is not stored. A result of 1 thus needs every one of these rules to hold.
    RawProgram p ({ ins (OpCode::PushConst, 0, 0, 1.0f), ins (OpCode::StoreVar, 30),
                    ins (OpCode::Jump, 1),                          // backwards: ignored
                    ins (static_cast<OpCode> (77)),                 // unknown: skipped
                    ins (OpCode::LoadVar, 30 + 128),                // variable ids wrap at 128
                    ins (OpCode::StoreVar, varOutL),
                    ins (OpCode::Jump, 500),                        // beyond the end: the program ends
                    ins (OpCode::PushConst, 0, 0, 9.0f), ins (OpCode::StoreVar, varOutL) });
    EXPECT_EQ (p.run().left, 1.0f);
}

TEST (Interpreter, AUnitShortOfArgumentsTakesThePresentValuesAsItsLast)
{
    // bufWrite (buffer, x) with one value: x = 0.7 into buffer 0 (the default).
    RawProgram p ({ ins (OpCode::PushConst, 0, 0, 0.7f), ins (OpCode::CallState, static_cast<int> (StateFn::bufWrite), 0),
                    ins (OpCode::StoreVar, varOutL),
                    ins (OpCode::CallState, static_cast<int> (StateFn::emitNote), 1), ins (OpCode::StoreVar, varOutR),
                    ins (OpCode::CallState, 40, 0), ins (OpCode::CallState, 0, 9) },   // unknown unit, missing slot
                  { StateFn::bufWrite, StateFn::emitNote }, 1u);
    const auto f = p.run();
    EXPECT_EQ (f.left, 0.7f);
    // The right output started at 0.5, so 0 shows that emitNote, called with an empty stack, still
    // pushed a result for the store to take.
    EXPECT_EQ (f.right, 0.0f);
    EXPECT_EQ (p.p.main.buffers[0][0], 0.7f);
    // One write at position 0 moved the write position on by one. The two invalid calls at the end
    // of the list did not disturb it.
    EXPECT_EQ (p.p.main.bufferPos[0], 1);
}

// Runs generated scripts through both ways of executing a program and compares the outputs as bit
// patterns. The seeds are fixed, so a failing script comes back on the next run, and it is printed
// with the failure.
TEST (Interpreter, TheUncheckedPathGivesTheCheckedPathsResultsBitForBit)
{
    test::ScriptGenerator generator (3001, true);
    std::mt19937 rng (3002);
    std::uniform_real_distribution<float> input (-1.5f, 1.5f);
    int compared = 0;
    for (int i = 0; i < 600; ++i)
    {
        const auto script = generator.script();
        // Compiled twice so that each copy has its own variables, slots and buffers. With one
        // shared program the second run would start from the state left by the first.
        auto fast = test::compileScript (script), checked = test::compileScript (script);
        if (! fast.result.ok || fast.program.kind == ProgramKind::Synth)
            continue;
        // Both copies are reset to the rate that is passed to executeInstance below, so their
        // buffer lengths and state start out alike.
        fast.program.resetForSampleRate (44100.0);
        checked.program.resetForSampleRate (44100.0);
        if (! fast.program.stackVerified)
            continue;
        // Clearing the flag on this copy sends it down the checked path, while the other keeps the
        // unchecked one. Without this line the test would compare a path with itself.
        checked.program.stackVerified = false;
        ++compared;
        const std::array<float, 8> params { 0.1f, 0.9f, 0.3f, 0.5f, 0.0f, 1.0f, 0.7f, 0.2f };
        for (int n = 0; n < 200; ++n)
        {
            // Drawn once per sample, outside the inner loop, so both copies hear the same input.
            // State carries over the 200 samples, which lets a small difference in a filter or
            // delay surface later.
            const float l = input (rng), r = input (rng);
            test::Frame a, b;
            for (auto* run : { &a, &b })
            {
                auto& prog = run == &a ? fast.program : checked.program;
                prog.executeInstance (prog.main, l, r, params.data(), 44100.0f, 1.0f / 44100.0f, 120.0f, 0.5f, 110.0f,
                                      n / 44100.0f, 220.0f, 57.0f, 1.0f, 0.8f, 0.1f, 0.0f, false, run->left, run->right,
                                      run->cv, nullptr, n, nullptr);
            }
            ASSERT_EQ (bits (a.left), bits (b.left)) << script;
            ASSERT_EQ (bits (a.right), bits (b.right)) << script;
            ASSERT_EQ (bits (a.cv), bits (b.cv)) << script;
        }
    }
    // Scripts that fail to compile, synths and unverified programs are skipped above. This keeps
    // the test from passing with next to nothing compared.
    EXPECT_GT (compared, 100);
}

//==============================================================================
TEST (Reset, BufferLengthsFollowTheRateInDoublePrecision)
{
    // The expected lengths fit a span in seconds, cut to whole samples, plus 8. At 44100 the
    // comb's is 0.16 x 44100 + 8 = 7064 and the ring's 2.02 x 44100 + 8 = 89090. At 8000 the comb
    // formula would give 1288, but the length is 2048, a lower bound. Rounded to single precision,
    // 2.05 x 48000 becomes 98400 and the delay length 98408, one more than the 98407 expected
    // here.
    struct Case { double rate; std::size_t delay, comb, ring; };
    for (const auto& c : { Case { 44100.0, 90412, 7064, 89090 }, Case { 8000.0, 16408, 2048, 16168 },
                           Case { 48000.0, 98407, 7688, 96968 } })
    {
        // Slots are numbered in the order the units appear: delay 0, comb 1, allpass 2. bufWrite
        // names buffer 3, so that ring is allocated while buffer 0 stays empty.
        ProgramRunner run ("a = delay(inL, 10, 0); b = comb(inL, 100, 0); c = allpass(inL, 5, 0); bufWrite(3, inL); out = a + b + c;", c.rate);
        const auto& m = run.program.main;
        EXPECT_EQ (m.slots[0].buffer.size(), c.delay) << c.rate;
        EXPECT_EQ (m.slots[1].buffer.size(), c.comb) << c.rate;
        EXPECT_EQ (m.slots[2].buffer.size(), c.comb) << c.rate;
        EXPECT_EQ (m.buffers[3].size(), c.ring) << c.rate;
        EXPECT_TRUE (m.buffers[0].empty());
        EXPECT_EQ (run.program.sampleRate, c.rate);
    }
}

// A NaN fails every ordered comparison and infinity passes a plain "greater than 0", so both need
// their own case beside zero and the negative rate. The delay length is checked too, because the
// buffers must be sized from the replaced rate and not from the one passed in.
TEST (Reset, ARateThatIsNotPositiveAndFiniteMeans48k)
{
    for (const double r : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        ProgramRunner run ("outL = delay(inL, 10, 0);", r);
        EXPECT_EQ (run.program.sampleRate, 48000.0);
        EXPECT_EQ (run.program.main.slots[0].buffer.size(), 98407u);   // 2.05 x 48000 is just below 98400 in double
    }
}

// Different seeds keep two noise units in one script, and the same unit in two voices, from
// producing identical signals.
TEST (Reset, NoiseSeedsDependOnSlotAndInstanceOnly)
{
    ProgramRunner run ("// @type synth\na = noise(); b = noise(); out = (a + b) * gate;");
    const auto& p = run.program;
    EXPECT_EQ (p.main.slots[0].seed, 8u);       // 9E3779B1 XOR 9E3779B9
    EXPECT_NE (p.main.slots[1].seed, p.main.slots[0].seed);
    EXPECT_NE (p.voices[0].instance.slots[0].seed, p.main.slots[0].seed);
    EXPECT_NE (p.voices[1].instance.slots[0].seed, p.voices[0].instance.slots[0].seed);

    ProgramRunner fx ("outL = noise();");
    std::vector<float> first;
    for (int i = 0; i < 64; ++i)
        first.push_back (fx.runMain (0.0f).left);
    // The reset must restart the generator, or the next value would be the 65th of the sequence.
    // The rate is changed as well, to show that it plays no part in the seed.
    fx.program.resetForSampleRate (96000.0);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (fx.runMain (0.0f).left, first[static_cast<std::size_t> (i)]) << i;
}

TEST (Reset, StateDeclarationsApplyInOrderAndVoicesBeyondTheBudgetStayEmpty)
{
    ProgramRunner run ("// @type synth\nstate a = 3; state a = -4; a = a * 2; x = delay(gate, 10, 0); y = delay(x, 10, 0); out = a + y;");
    ASSERT_EQ (run.program.maxVoices, 4);
    // The later of the two declarations wins. The body's `a = a * 2` has not run yet, as a reset
    // applies declarations and does not execute code, so the value is -4 and not -8.
    EXPECT_EQ (run.program.main.vars[26], -4.0f);
    EXPECT_EQ (run.program.voices[3].instance.slots.size(), 2u);
    // With a budget of four, voices 0 to 3 own slots and voice 4 has none. Starting a voice past
    // the budget would run it without its units.
    EXPECT_TRUE (run.program.voices[4].instance.slots.empty());
}

//==============================================================================
class Voices : public ::testing::Test
{
protected:
    // The left output counts samples from the declared 5, and the right output is the gate after a
    // short delay. Together they show whether a voice's variables and its delay line were kept or
    // started again.
    ProgramRunner run { "// @type synth\nstate c = 5; c = c + 1; d = delay(gate, 1, 0); outL = c; outR = d;" };
    // Refers into `run`, so it has to be declared after it: members are initialised in the order
    // of declaration.
    CompiledProgram& p = run.program;

    // Sets the budget the stealing tests count on, whatever the compiler worked out for this
    // script.
    void SetUp() override { p.maxVoices = 4; }
    // Fills voices 0 to 3 with notes 60 to 63, relying on a free voice being taken in index order.
    // The age is written after the trigger because a trigger sets it to 0. With ages 2, 1, 4 and 3
    // the oldest is voice 2, neither the first nor the last, so a choice by index alone would be
    // noticed.
    void holdFour()
    {
        for (int k = 0; k < 4; ++k)
        {
            p.triggerSynthVoice (60 + k, 0.8f);
            p.voices[static_cast<std::size_t> (k)].age = std::array<float, 4> { 2.0f, 1.0f, 4.0f, 3.0f }[static_cast<std::size_t> (k)];
        }
    }
};

TEST_F (Voices, AFreeVoiceIsTakenFirst)
{
    p.triggerSynthVoice (60, 0.5f);
    p.triggerSynthVoice (64, 0.5f);
    EXPECT_TRUE (p.voices[0].active);
    EXPECT_TRUE (p.voices[1].active);
    EXPECT_EQ (p.voices[1].note, 64);
    // Note 64 lies five semitones below 69, hence -5 / 12 of an octave.
    EXPECT_FLOAT_EQ (p.voices[1].noteHz, 440.0f * std::exp2 (-5.0f / 12.0f));
    EXPECT_EQ (p.voices[1].peak, 1.0f);
    EXPECT_EQ (p.voices[1].gate, 1.0f);
}

TEST_F (Voices, WithAllHeldTheOldestIsStolen)
{
    holdFour();
    p.triggerSynthVoice (72, 0.9f);
    EXPECT_EQ (p.voices[2].note, 72);
    // The age restarts with the new note. Otherwise the same voice would remain the oldest and be
    // stolen again by the next one.
    EXPECT_EQ (p.voices[2].age, 0.0f);
    EXPECT_FALSE (p.voices[4].active);      // never beyond the budget
}

TEST_F (Voices, AReleasedVoiceIsStolenBeforeTheOldest)
{
    holdFour();
    p.voices[1].gate = 0.0f;
    p.voices[1].peak = 0.3f;
    p.voices[3].gate = 0.0f;
    p.voices[3].peak = 0.2f;                // the quieter released voice
    // Voice 2 is the oldest but still held, so it is passed over for a released voice.
    // Retriggering makes voice 3 held again, which leaves voices 0 and 1 as the released pair for
    // the tie below.
    p.triggerSynthVoice (72, 0.9f);
    EXPECT_EQ (p.voices[3].note, 72);
    p.voices[0].gate = 0.0f;
    p.voices[0].peak = 0.3f;                // ties go to the lower index
    p.triggerSynthVoice (74, 0.9f);
    EXPECT_EQ (p.voices[0].note, 74);
}

TEST_F (Voices, AFreshVoiceStartsFromItsDeclarationsAndSilentUnits)
{
    // With a budget of one, every trigger has to reuse voice 0, first by stealing it and then by
    // starting it afresh.
    p.maxVoices = 1;
    p.triggerSynthVoice (60, 0.8f);
    float lastDelayed = 0.0f;
    for (int i = 0; i < 3000; ++i)
        lastDelayed = run.runVoice (0).right;
    EXPECT_NEAR (lastDelayed, std::tanh (1.0f), 1e-6f);   // the gate came through the delay

    // Stolen while sounding: the count and the delay line carry on.
    p.triggerSynthVoice (62, 0.8f);
    const auto stolen = run.runVoice (0);
    // The count began at 5 and gained 1 in each of 3000 samples, plus 1 in this one.
    EXPECT_EQ (stolen.left, 5.0f + 3001.0f);
    EXPECT_NEAR (stolen.right, std::tanh (1.0f), 1e-6f);

    // Freed and started again: back to the declared value and a line that reads as silence,
    // although its memory still holds the old note's samples.
    p.voices[0].active = false;
    p.voices[0].gate = 0.0f;
    p.triggerSynthVoice (64, 0.8f);
    const auto fresh = run.runVoice (0);
    // The declared 5 plus the one sample just run.
    EXPECT_EQ (fresh.left, 6.0f);
    EXPECT_EQ (fresh.right, 0.0f);
    // While this flag is false, positions the new note has not written read as silence, so the
    // line need not be cleared when a note starts.
    EXPECT_EQ (p.voices[0].instance.slots[0].wrapped, false);
}

TEST_F (Voices, AFreshVoiceHearsTheSameAsWithAZeroedLine)
{
    // Old samples must not leak through once the read position passes beyond what the new note wrote.
    ProgramRunner a ("// @type synth\noutL = delay(noteMidi == 60 ? 0.9 : 0.1, 1000, 0.5);");
    auto& prog = a.program;
    prog.maxVoices = 1;
    prog.triggerSynthVoice (60, 1.0f);
    // 150000 samples exceed the 98407 positions of the line at 48 kHz, so every position holds
    // something from the first note.
    for (int i = 0; i < 150000; ++i)
        a.runVoice (0);                     // the line wraps and fills with the first note's echoes
    ASSERT_TRUE (prog.voices[0].instance.slots[0].wrapped);
    // Marks the voice as free, so the next trigger starts it fresh. Left active, it would be
    // stolen and its echoes would carry on, as in the test above.
    prog.voices[0].active = false;
    prog.triggerSynthVoice (61, 1.0f);

    ProgramRunner b ("// @type synth\noutL = delay(noteMidi == 60 ? 0.9 : 0.1, 1000, 0.5);");
    b.program.maxVoices = 1;
    b.program.triggerSynthVoice (61, 1.0f);
    // A delay of 1000 ms is 48000 samples at this rate, so 60000 go past the point where the new
    // note starts to hear itself. The first note fed 0.9 and this one feeds 0.1, so an old sample
    // would stand out.
    for (int i = 0; i < 60000; ++i)
        ASSERT_EQ (a.runVoice (0).left, b.runVoice (0).left) << i;
}

} // namespace
} // namespace pelun::sulvo::customdsp
