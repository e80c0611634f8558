// The code the parser emits for each construct, the state units and ring buffers it allocates.
#include "CompilerFixtures.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::customdsp
{
namespace
{
using test::compileScript;
using test::ins;
using Op = OpCode;

// Slot numbers as they appear in LoadVar and StoreVar. Outputs can be read as well as written:
// "outL *= 0.5" starts by loading outL.
constexpr int inL = varInL, inR = varInR, outL = varOutL, outR = varOutR, outCV = varOutCV;
// Script variables take slots straight after the built-in ones, in order of first appearance.
// Hidden variables draw from the same pool, so "out = inL;" uses user0 for its temporary and
// "sin(1)" uses user0 to discard its result. A new hidden variable placed ahead of a script's own
// names would shift the numbers expected below.
constexpr int user0 = kNumBuiltinVars, user1 = kNumBuiltinVars + 1, user2 = kNumBuiltinVars + 2, user3 = kNumBuiltinVars + 3;

struct CodeCase
{
    std::string script;
    // The whole program in order, not an excerpt. An instruction's position in this list is its
    // address, which is what the jump operands refer to.
    std::vector<Instruction> code;
};
class EmittedCode : public ::testing::TestWithParam<CodeCase> {};
// Compiles one script and compares the full instruction list, so an extra, missing or reordered
// instruction fails just as a wrong operand does.
TEST_P (EmittedCode, IsExactlyTheStackCodeOfTheConstruct)
{
    const auto& c = GetParam();
    const auto compiled = compileScript (c.script);
    // Stops here on a compile error and prints the parser's message, since comparing code after a
    // failed compile would only add noise.
    ASSERT_TRUE (compiled.result.ok) << compiled.result.error;
    EXPECT_EQ (compiled.program.code, c.code);
    // A second check on the program as a whole, next to the literal comparison. Both are EXPECTs,
    // so a code mismatch does not hide what checkProgram reports.
    EXPECT_EQ (test::checkProgram (compiled.program), "");
}
// Jump operands are absolute instruction indices and may equal the code size, meaning the end of
// the program. In "if (inL) outL = 1; else outL = 2;" the false jump at 1 goes to 5, just past the
// Jump at 4, and that Jump goes to 7, one past the last StoreVar at 6. In an else-if chain both
// finished branches jump straight to 12. An empty then body still gets its Jump, while a lone
// semicolon emits nothing. Compound assignment loads the target before the right-hand side, which
// matters for Sub.
INSTANTIATE_TEST_SUITE_P (Statements, EmittedCode, ::testing::Values (
    // if: the condition, a jump past the body when false, the body.
    CodeCase { "if (inL) outL = 1;", { ins (Op::LoadVar, inL), ins (Op::JumpIfFalse, 4), ins (Op::PushConst, 0, 0, 1), ins (Op::StoreVar, outL) } },
    // if/else: the false jump lands on the first else instruction, the then body jumps past the else body.
    CodeCase { "if (inL) outL = 1; else outL = 2;", {
        ins (Op::LoadVar, inL), ins (Op::JumpIfFalse, 5), ins (Op::PushConst, 0, 0, 1), ins (Op::StoreVar, outL),
        ins (Op::Jump, 7), ins (Op::PushConst, 0, 0, 2), ins (Op::StoreVar, outL) } },
    CodeCase { "if (inL) outL = 1; else if (inR) outL = 2; else outL = 3;", {
        ins (Op::LoadVar, inL), ins (Op::JumpIfFalse, 5), ins (Op::PushConst, 0, 0, 1), ins (Op::StoreVar, outL), ins (Op::Jump, 12),
        ins (Op::LoadVar, inR), ins (Op::JumpIfFalse, 10), ins (Op::PushConst, 0, 0, 2), ins (Op::StoreVar, outL), ins (Op::Jump, 12),
        ins (Op::PushConst, 0, 0, 3), ins (Op::StoreVar, outL) } },
    // A dangling else belongs to the inner if.
    CodeCase { "if (inL) if (inR) outL = 1; else outL = 2;", {
        ins (Op::LoadVar, inL), ins (Op::JumpIfFalse, 9), ins (Op::LoadVar, inR), ins (Op::JumpIfFalse, 7),
        ins (Op::PushConst, 0, 0, 1), ins (Op::StoreVar, outL), ins (Op::Jump, 9), ins (Op::PushConst, 0, 0, 2), ins (Op::StoreVar, outL) } },
    CodeCase { "if (inL > 0) { outL = 1;; outR = 2; } outCV = 3;", {
        ins (Op::LoadVar, inL), ins (Op::PushConst, 0, 0, 0), ins (Op::Gt), ins (Op::JumpIfFalse, 8),
        ins (Op::PushConst, 0, 0, 1), ins (Op::StoreVar, outL), ins (Op::PushConst, 0, 0, 2), ins (Op::StoreVar, outR),
        ins (Op::PushConst, 0, 0, 3), ins (Op::StoreVar, outCV) } },
    CodeCase { "if (inL) {} else { outL = 2; }", {
        ins (Op::LoadVar, inL), ins (Op::JumpIfFalse, 3), ins (Op::Jump, 5), ins (Op::PushConst, 0, 0, 2), ins (Op::StoreVar, outL) } },
    // "out =" stores once and copies to both channels.
    CodeCase { "out = inL;", {
        ins (Op::LoadVar, inL), ins (Op::StoreVar, user0), ins (Op::LoadVar, user0), ins (Op::StoreVar, outL),
        ins (Op::LoadVar, user0), ins (Op::StoreVar, outR) } },
    CodeCase { "outL *= 0.5; outR += 1; outCV -= 2;", {
        ins (Op::LoadVar, outL), ins (Op::PushConst, 0, 0, 0.5f), ins (Op::Mul), ins (Op::StoreVar, outL),
        ins (Op::LoadVar, outR), ins (Op::PushConst, 0, 0, 1), ins (Op::Add), ins (Op::StoreVar, outR),
        ins (Op::LoadVar, outCV), ins (Op::PushConst, 0, 0, 2), ins (Op::Sub), ins (Op::StoreVar, outCV) } },
    // The leading declaration words are ignored; state declarations emit nothing.
    CodeCase { "let a = 1; var b = 2\nconst c = 3; float d = 4; state e = 5; outL = a;", {
        ins (Op::PushConst, 0, 0, 1), ins (Op::StoreVar, user0), ins (Op::PushConst, 0, 0, 2), ins (Op::StoreVar, user1),
        ins (Op::PushConst, 0, 0, 3), ins (Op::StoreVar, user2), ins (Op::PushConst, 0, 0, 4), ins (Op::StoreVar, user3),
        ins (Op::LoadVar, user0), ins (Op::StoreVar, outL) } },
    // A call statement's value goes to the hidden discard variable; semicolons are optional.
    CodeCase { "sin(1) outL = inL", {
        ins (Op::PushConst, 0, 0, 1), ins (Op::CallPure1, 0), ins (Op::StoreVar, user0), ins (Op::LoadVar, inL), ins (Op::StoreVar, outL) } },
    CodeCase { "emitNote(1, 60, 1, 0.5);", {
        ins (Op::PushConst, 0, 0, 1), ins (Op::PushConst, 0, 0, 60), ins (Op::PushConst, 0, 0, 1), ins (Op::PushConst, 0, 0, 0.5f),
        ins (Op::CallState, 20, 0), ins (Op::StoreVar, user0) } }));

// Operands are pushed left to right and the operator follows, so precedence shows only in
// instruction order: 4 / 5 % 6 becomes Div then Rem, that is (4 / 5) % 6. Nothing is folded: -1
// stays PushConst 1 and Neg, and unary plus emits nothing. And, Or and Select use no jumps, so
// both sides are evaluated, including stateful calls. Call operands are function table positions,
// so inserting a name ahead of others in a table changes the numbers here.
INSTANTIATE_TEST_SUITE_P (Expressions, EmittedCode, ::testing::Values (
    CodeCase { "outL = 1 + 2 * 3 - 4 / 5 % 6;", {
        ins (Op::PushConst, 0, 0, 1), ins (Op::PushConst, 0, 0, 2), ins (Op::PushConst, 0, 0, 3), ins (Op::Mul), ins (Op::Add),
        ins (Op::PushConst, 0, 0, 4), ins (Op::PushConst, 0, 0, 5), ins (Op::Div), ins (Op::PushConst, 0, 0, 6), ins (Op::Rem),
        ins (Op::Sub), ins (Op::StoreVar, outL) } },
    CodeCase { "outL = -inL * !inR + +2 - --1;", {
        ins (Op::LoadVar, inL), ins (Op::Neg), ins (Op::LoadVar, inR), ins (Op::Not), ins (Op::Mul), ins (Op::PushConst, 0, 0, 2),
        ins (Op::Add), ins (Op::PushConst, 0, 0, 1), ins (Op::Neg), ins (Op::Neg), ins (Op::Sub), ins (Op::StoreVar, outL) } },
    CodeCase { "outL = inL || inR && 1 == 2;", {
        ins (Op::LoadVar, inL), ins (Op::LoadVar, inR), ins (Op::PushConst, 0, 0, 1), ins (Op::PushConst, 0, 0, 2), ins (Op::Eq),
        ins (Op::And), ins (Op::Or), ins (Op::StoreVar, outL) } },
    // A chain compares the 0/1 result with the next operand: (1 < 2) < 3.
    CodeCase { "outCV = 1 < 2 < 3;", {
        ins (Op::PushConst, 0, 0, 1), ins (Op::PushConst, 0, 0, 2), ins (Op::Lt), ins (Op::PushConst, 0, 0, 3), ins (Op::Lt),
        ins (Op::StoreVar, outCV) } },
    CodeCase { "outL = (1 <= 2) + (1 > 2) * (1 >= 2) - (1 != 2);", {
        ins (Op::PushConst, 0, 0, 1), ins (Op::PushConst, 0, 0, 2), ins (Op::Le), ins (Op::PushConst, 0, 0, 1), ins (Op::PushConst, 0, 0, 2),
        ins (Op::Gt), ins (Op::PushConst, 0, 0, 1), ins (Op::PushConst, 0, 0, 2), ins (Op::Ge), ins (Op::Mul), ins (Op::Add),
        ins (Op::PushConst, 0, 0, 1), ins (Op::PushConst, 0, 0, 2), ins (Op::Ne), ins (Op::Sub), ins (Op::StoreVar, outL) } },
    CodeCase { "outL = inL || inR ? 1 : 2;", {
        ins (Op::LoadVar, inL), ins (Op::LoadVar, inR), ins (Op::Or), ins (Op::PushConst, 0, 0, 1), ins (Op::PushConst, 0, 0, 2),
        ins (Op::Select), ins (Op::StoreVar, outL) } },
    // Right-associative: both chains evaluate every value before the Selects choose.
    CodeCase { "outL = inL ? 1 : inR ? 2 : 3;", {
        ins (Op::LoadVar, inL), ins (Op::PushConst, 0, 0, 1), ins (Op::LoadVar, inR), ins (Op::PushConst, 0, 0, 2),
        ins (Op::PushConst, 0, 0, 3), ins (Op::Select), ins (Op::Select), ins (Op::StoreVar, outL) } },
    CodeCase { "outL = inL ? inR ? 1 : 2 : 3;", {
        ins (Op::LoadVar, inL), ins (Op::LoadVar, inR), ins (Op::PushConst, 0, 0, 1), ins (Op::PushConst, 0, 0, 2), ins (Op::Select),
        ins (Op::PushConst, 0, 0, 3), ins (Op::Select), ins (Op::StoreVar, outL) } },
    CodeCase { "outL = pi + PI * twoPi - TAU;", {
        ins (Op::PushConst, 0, 0, 3.1415927f), ins (Op::PushConst, 0, 0, 3.1415927f), ins (Op::PushConst, 0, 0, 6.2831855f),
        ins (Op::Mul), ins (Op::Add), ins (Op::PushConst, 0, 0, 6.2831855f), ins (Op::Sub), ins (Op::StoreVar, outL) } },
    // "mix" is knob 4 as a name and the interpolation as a call.
    CodeCase { "outL = mix * p4;", { ins (Op::LoadVar, varP4), ins (Op::LoadVar, varP4), ins (Op::Mul), ins (Op::StoreVar, outL) } },
    CodeCase { "outL = mix(inL, inR, mix);", {
        ins (Op::LoadVar, inL), ins (Op::LoadVar, inR), ins (Op::LoadVar, varP4), ins (Op::CallPure3, 1), ins (Op::StoreVar, outL) } },
    CodeCase { "outL = clamp(lerp(inL, inR, 0.5), -1, 1);", {
        ins (Op::LoadVar, inL), ins (Op::LoadVar, inR), ins (Op::PushConst, 0, 0, 0.5f), ins (Op::CallPure3, 1),
        ins (Op::PushConst, 0, 0, 1), ins (Op::Neg), ins (Op::PushConst, 0, 0, 1), ins (Op::CallPure3, 0), ins (Op::StoreVar, outL) } },
    CodeCase { "outL = dbtoa(mtof(sign(inL))) + panR(inL, max(inR, 0));", {
        ins (Op::LoadVar, inL), ins (Op::CallPure1, 10), ins (Op::CallPure1, 11), ins (Op::CallPure1, 12),
        ins (Op::LoadVar, inL), ins (Op::LoadVar, inR), ins (Op::PushConst, 0, 0, 0), ins (Op::CallPure2, 1), ins (Op::CallPure2, 4),
        ins (Op::Add), ins (Op::StoreVar, outL) } },
    CodeCase { "outL = noise() * adsr(gate, 0.01, 0.1, 0.5, 0.2);", {
        ins (Op::CallState, 16, 0), ins (Op::LoadVar, varGate), ins (Op::PushConst, 0, 0, 0.01f), ins (Op::PushConst, 0, 0, 0.1f),
        ins (Op::PushConst, 0, 0, 0.5f), ins (Op::PushConst, 0, 0, 0.2f), ins (Op::CallState, 17, 1), ins (Op::Mul), ins (Op::StoreVar, outL) } }));

// Builds one script per table entry, so a name added to these tables is covered without editing
// the test. The id expected in the instruction is the entry's own index.
TEST (Emitter, EveryFunctionNameResolvesToItsTableIdAndArity)
{
    // The single argument is one LoadVar at index 0, which puts the call at index 1.
    for (std::size_t id = 0; id < kPure1.size(); ++id)
    {
        const auto c = compileScript ("outL = " + std::string (kPure1[id]) + "(inL);");
        // An ASSERT inside the loop ends the test at the first name that fails to compile, before
        // code is indexed. The name is printed because the loop has no separate test case per
        // function.
        ASSERT_TRUE (c.result.ok) << kPure1[id] << ": " << c.result.error;
        EXPECT_EQ (c.program.code[1], ins (Op::CallPure1, int (id))) << kPure1[id];
    }
    // Two one-instruction arguments come first, so the call sits at index 2.
    for (std::size_t id = 0; id < kPure2.size(); ++id)
    {
        const auto c = compileScript ("outL = " + std::string (kPure2[id]) + "(inL, inR);");
        ASSERT_TRUE (c.result.ok) << kPure2[id] << ": " << c.result.error;
        EXPECT_EQ (c.program.code[2], ins (Op::CallPure2, int (id))) << kPure2[id];
    }
    // Stateful functions differ in arity, so the argument list is built from each entry's own
    // count.
    for (std::size_t id = 0; id < kStateFns.size(); ++id)
    {
        const auto& fn = kStateFns[id];
        std::string args;
        // Arity 0 leaves the list empty and arity 3 gives "inL, 1, 1". Each argument compiles to
        // exactly one instruction, which is what lets the arity serve as the index of the call
        // below.
        for (int a = 0; a < fn.arity; ++a)
            args += a == 0 ? "inL" : ", 1";
        const auto c = compileScript ("outL = " + std::string (fn.name) + "(" + args + ");");
        ASSERT_TRUE (c.result.ok) << fn.name << ": " << c.result.error;
        // The second operand is the state unit. It is 0 because each script is compiled on its own
        // and contains one stateful call.
        EXPECT_EQ (c.program.code[static_cast<std::size_t> (fn.arity)], ins (Op::CallState, int (id), 0)) << fn.name;
        // Guards the access to element 0 on the next line.
        ASSERT_EQ (c.program.stateTemplate.size(), 1u);
        EXPECT_EQ (c.program.stateTemplate[0].fn, id);
    }
}

// Two textually identical lp calls must not share a unit, or filtering b would disturb the memory
// behind a. The unit number counts calls across all stateful functions, so saw gets unit 2 here,
// not a count of its own.
TEST (Emitter, EachStatefulCallIsItsOwnUnitInTextOrder)
{
    const auto c = compileScript ("a = lp(inL, 0.5, 0.1);\nb = lp(inL, 0.5, 0.1);\noutL = a + b + saw(2);");
    ASSERT_TRUE (c.result.ok) << c.result.error;
    ASSERT_EQ (c.program.stateTemplate.size(), 3u);
    EXPECT_EQ (c.program.stateTemplate[0].fn, static_cast<std::uint16_t> (StateFn::lp));
    EXPECT_EQ (c.program.stateTemplate[1].fn, static_cast<std::uint16_t> (StateFn::lp));
    EXPECT_EQ (c.program.stateTemplate[2].fn, static_cast<std::uint16_t> (StateFn::saw));
    // Each lp assignment takes five instructions: three arguments, the call and the store. The
    // calls therefore land at 3 and 8. Loading a and b, adding them and pushing 2 fill 10 to 13,
    // leaving saw at 14.
    EXPECT_EQ (c.program.code[3], ins (Op::CallState, 0, 0));
    EXPECT_EQ (c.program.code[8], ins (Op::CallState, 0, 1));
    EXPECT_EQ (c.program.code[14], ins (Op::CallState, 8, 2));
    EXPECT_EQ (test::checkProgram (c.program), "");
}

// Declaring x again reuses its slot but appends another record, so three variables give four
// records. Applied in order, the last one leaves x at 2.5.
TEST (Emitter, StateDeclarationsAreRecordedInTextOrderEvenTwice)
{
    // Also covers a declaration without a value, one ended by a newline instead of a semicolon,
    // and an initial value placed on the following line.
    const auto c = compileScript ("state x = -0.5; mem y\nstate x = 2.5;\nstate z =\n  -1e-3\noutCV = x + y;");
    ASSERT_TRUE (c.result.ok) << c.result.error;
    ASSERT_EQ (c.program.stateInits.size(), 4u);
    // A missing initial value is recorded as 0. The minus sign is part of the recorded number,
    // unlike in an expression, where it becomes a Neg instruction.
    const std::vector<std::pair<int, float>> expected { { user0, -0.5f }, { user1, 0.0f }, { user0, 2.5f }, { user2, -1e-3f } };
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (c.program.stateInits[i].varId, expected[i].first);
        EXPECT_EQ (c.program.stateInits[i].value, expected[i].second);
    }
    // The program starts directly with the outCV assignment; the initial values exist only in
    // stateInits.
    EXPECT_EQ (c.program.code, (std::vector<Instruction> { ins (Op::LoadVar, user0), ins (Op::LoadVar, user1), ins (Op::Add), ins (Op::StoreVar, outCV) }));
    // Three new slots for x, y and z; the repeated x adds none.
    EXPECT_EQ (c.program.numVars, kNumBuiltinVars + 3);
}

struct MaskCase
{
    std::string script;
    // Bit n stands for ring buffer n: index 3 gives 1 << 3 = 8, and buffers 0 and 7 together give
    // 1 + 128 = 129. All eight buffers make 255.
    std::uint32_t mask;
};
class RingBufferMask : public ::testing::TestWithParam<MaskCase> {};
TEST_P (RingBufferMask, MarksTheBuffersALiteralIndexNamesOrAllOfThem)
{
    // The added assignment touches no ring buffer, so the mask comes from the case's script alone.
    // The newline keeps it a separate statement.
    const auto c = compileScript (GetParam().script + "\noutL = inL;");
    ASSERT_TRUE (c.result.ok) << c.result.error;
    EXPECT_EQ (c.program.bufferMask, GetParam().mask);
}
// An index that does not begin with a number from 0 up to but not including 8 marks all buffers,
// because the one used is known only at run time. That covers names, an opening parenthesis and a
// leading minus. Masks of several calls are combined, so one such call raises 8 to 255. Numbers
// passed first to lp or delay do not count as buffer indices.
INSTANTIATE_TEST_SUITE_P (Scripts, RingBufferMask, ::testing::Values (
    MaskCase { "bufWrite(3, inL);", 8u },
    MaskCase { "x = bufRead(3, 10);", 8u },
    MaskCase { "bufWrite(0, inL); x = bufRead(7, 10);", 129u },
    MaskCase { "k = 2; bufWrite(k, inL);", 255u },
    MaskCase { "bufWrite(2 + p1, inL);", 4u },          // only the first token is looked at
    MaskCase { "bufWrite((3), inL);", 255u },
    MaskCase { "bufWrite(-1, inL);", 255u },
    MaskCase { "bufWrite(7.9, inL);", 128u },            // truncated to 7
    MaskCase { "bufWrite(0.5, inL);", 1u },
    MaskCase { "bufWrite(8, inL);", 255u },
    MaskCase { "bufWrite(1e30, inL);", 255u },           // far out of range, no integer conversion
    MaskCase { "bufWrite(3, inL); x = bufRead(inR, 10);", 255u },
    MaskCase { "x = lp(3, 0.5, 0.1) + delay(2, 10, 0);", 0u }));

// A script that must be rejected, with the message expected for it.
struct StatementErrorCase
{
    std::string script;
    std::string message;
};
class MisplacedWord : public ::testing::TestWithParam<StatementErrorCase> {};
TEST_P (MisplacedWord, FailsWithTheStatementRulesMessage)
{
    EXPECT_TRUE (test::failsWith (compileScript (GetParam().script).result, GetParam().message, 1));
}
// A following parenthesis decides how a leading word is read. After state or mem a name is
// required, and both report 'state'. "let(" is taken as a call to a function named let, whereas
// "let x(1)" is a declaration, so its error names x. A stray else is treated as an assignment
// target. In the message with hex escapes, the space after \x94 is needed: a hex escape swallows
// following hex digits, and the c of "click" is one.
INSTANTIATE_TEST_SUITE_P (Scripts, MisplacedWord, ::testing::Values (
    StatementErrorCase { "state(x) = 1;", "Expected variable name after 'state'" },
    StatementErrorCase { "mem(x) = 1;", "Expected variable name after 'state'" },
    StatementErrorCase { "let(1);", "Unknown function 'let()' \xE2\x80\x94 click Guide for supported DSP functions" },
    StatementErrorCase { "else outL = 1;", "Expected '=' after 'else'" },
    StatementErrorCase { "if (inL) outL = 1; else else outL = 2;", "Expected '=' after 'else'" },
    StatementErrorCase { "let x(1);", "Expected '=' after 'x'" }));

} // namespace
} // namespace pelun::sulvo::customdsp
