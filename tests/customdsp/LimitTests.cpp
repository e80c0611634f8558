// The limits of a program, enforced when they are passed: instructions, variables, state units
// and nesting depth; and scripts of any size or content end in a result.
#include "CompilerFixtures.h"
#include "support/SmallStack.h"

#include <gtest/gtest.h>

#include <random>

namespace pelun::sulvo::customdsp
{
namespace
{
using test::compileScript;
using test::repeat;

// Shared by the nesting tests and the huge scripts, which have to fail with the same words.
const std::string kTooDeep = "Script nested too deeply (max 64 levels)";
// The same 124 at which the interpreter drops pushes: refusing the script here keeps a value from
// being lost at run time.
const std::string kStackTooDeep = "Expression needs more than 124 stack values: split it into shorter statements";

// Just under the size a script may have, so that the parser, not the size check, meets the text.
constexpr int kNearCap = (1 << 20) - 64;

TEST (Limits, AProgramHoldsUpTo2048Instructions)
{
    const auto full = compileScript (repeat ("outL = 1;\n", 1024));
    ASSERT_TRUE (full.result.ok) << full.result.error;
    EXPECT_EQ (full.result.instructionCount, 2048);

    const auto over = compileScript (repeat ("outL = 1;\n", 1024) + "outL = 1;");
    EXPECT_TRUE (test::failsWith (over.result, "Script exceeds maximum 2048 DSP instructions", 1025));
}

TEST (Limits, TheInstructionLimitNamesTheLineOfTheConstructThatPassedIt)
{
    // 2046 instructions, then 1 (2047th, line 1025), 2 (2048th, line 1026) and "+" (line 1025).
    const auto c = compileScript (repeat ("outL = 1;\n", 1023) + "outL =\n 1 +\n 2;");
    EXPECT_TRUE (test::failsWith (c.result, "Script exceeds maximum 2048 DSP instructions", 1025));
}

TEST (Limits, ThePostSectionHasItsOwnInstructionLimit)
{
    const auto voice = "outL = sin(t) * gate;\n";
    const auto full = compileScript (voice + std::string ("// @post\n") + repeat ("outL = inL;\n", 1024));
    ASSERT_TRUE (full.result.ok) << full.result.error;
    EXPECT_EQ (full.result.postInstructionCount, 2048);

    const auto over = compileScript (voice + std::string ("// @post\n") + repeat ("outL = inL;\n", 1024) + "outR = inR;");
    EXPECT_TRUE (test::failsWith (over.result, "Script exceeds maximum 2048 DSP instructions", 1027));
}

// Writes v0, v1 and so on, one to a line, so the variable numbered n from 1 is declared on line n
// and an error's line tells which one was refused.
std::string declareVariables (int count)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += "v" + std::to_string (i) + " = 1;\n";
    return s;
}

TEST (Limits, AProgramHoldsUpTo96UserVariables)
{
    const auto full = compileScript (declareVariables (96) + "outL = v95;");
    ASSERT_TRUE (full.result.ok) << full.result.error;
    EXPECT_EQ (full.program.numVars, kMaxVars);

    const auto over = compileScript (declareVariables (97) + "outL = v96;");
    EXPECT_TRUE (test::failsWith (over.result, "Too many variables (max 96)", 97));
}

// A statement that needs one more variable than the 96 already declared. Of the three cases, two
// name no new variable: a bare call and an assignment to `out` take one as well.
struct HiddenVariableCase { std::string statement; };
class HiddenVariable : public ::testing::TestWithParam<HiddenVariableCase> {};
TEST_P (HiddenVariable, CountsAgainstTheUserVariables)
{
    const auto c = compileScript (declareVariables (96) + "outL = v0;\n" + GetParam().statement);
    EXPECT_TRUE (test::failsWith (c.result, "Too many variables (max 96)", 98));
}
INSTANTIATE_TEST_SUITE_P (Statements, HiddenVariable, ::testing::Values (
    HiddenVariableCase { "sin(1);" }, HiddenVariableCase { "out = 1;" }, HiddenVariableCase { "state extra;" }));

TEST (Limits, AProgramHoldsUpTo64StatefulUnits)
{
    const auto full = compileScript (repeat ("outL = lp(inL, 0.5, 0.1);\n", 64));
    ASSERT_TRUE (full.result.ok) << full.result.error;
    EXPECT_EQ (full.program.stateTemplate.size(), 64u);

    const auto over = compileScript (repeat ("outL = lp(inL, 0.5, 0.1);\n", 64) + "outR =\n  hp(inR, 0.5, 0.1);");
    EXPECT_TRUE (test::failsWith (over.result, "Too many stateful DSP units (max 64)", 66));
}

TEST (Limits, AMiscalledUnitPastTheLimitReportsItsArity)
{
    const auto c = compileScript (repeat ("outL = lp(inL, 0.5, 0.1);\n", 64) + "outR = lp(inR);");
    EXPECT_TRUE (test::failsWith (c.result, "lp() expects 3 arguments, got 1", 65));
}

// Between them the two sections hold 128 units and 191 declared variables, more than one program
// may have. It compiles because each section is counted by itself.
TEST (Limits, TheVoiceAndPostSectionsHaveTheirOwnUnitsAndVariables)
{
    const auto c = compileScript (declareVariables (95) + repeat ("outL = lp(inL, 0.5, 0.1) * gate;\n", 64)
                                  + "// @post\n" + declareVariables (96) + repeat ("outL = hp(inL, 0.5, 0.1);\n", 64));
    ASSERT_TRUE (c.result.ok) << c.result.error;
    // Stops the test if there is no post program, as the lines below dereference it.
    ASSERT_NE (c.program.post, nullptr);
    EXPECT_EQ (c.program.post->stateTemplate.size(), 64u);
    EXPECT_EQ (c.program.post->numVars, kMaxVars);
}

/** A script with `depth` levels of one kind of nesting, the deepest level opening on line 2. */
struct NestingCase
{
    // Also used as the test's name in the list below, so it has to be unique and made of letters,
    // digits or underscores.
    const char* kind;
    // Writes a script for the given depth. A plain function pointer is enough, because the lambdas
    // below capture nothing.
    std::string (*build) (int depth);
};
class Nesting : public ::testing::TestWithParam<NestingCase> {};
TEST_P (Nesting, AllowsTheDeepestNestingAndStopsOneLevelDeeper)
{
    const auto deepest = compileScript (GetParam().build (kMaxNesting));
    EXPECT_TRUE (deepest.result.ok) << deepest.result.error;
    EXPECT_EQ (test::checkProgram (deepest.program), "");

    const auto tooDeep = compileScript (GetParam().build (kMaxNesting + 1));
    EXPECT_TRUE (test::failsWith (tooDeep.result, kTooDeep, 2));
}

// A patch's script may be compiled on a host's thread with a small stack, as the host state is
// restored: the deepest nesting allowed fits in it.
TEST_P (Nesting, TheDeepestAllowedCompilesOnASmallStack)
{
    const auto text = GetParam().build (kMaxNesting);
    const auto onMainStack = compileScript (text).result;
    CompileResult onSmallStack;
    // The compilation starts and ends inside the call, and the result alone is carried out. The
    // comparisons follow afterwards, on the test's own stack.
    sulvo::test::runOnSmallStack ([&] { onSmallStack = compileScript (text).result; });
    EXPECT_EQ (onSmallStack.ok, onMainStack.ok);
    EXPECT_EQ (onSmallStack.error, onMainStack.error);
}
INSTANTIATE_TEST_SUITE_P (Kinds, Nesting, ::testing::Values (
    NestingCase { "parentheses", [] (int d) { return "outL = " + repeat ("(", d - 1) + "\n(1" + repeat (")", d) + ";"; } },
    NestingCase { "calls", [] (int d) { return "outL = " + repeat ("abs(", d - 1) + "\nabs(1" + repeat (")", d) + ";"; } },
    NestingCase { "negation", [] (int d) { return "outL = " + repeat ("-", d - 1) + "\n-1;"; } },
    NestingCase { "not", [] (int d) { return "outL = " + repeat ("!", d - 1) + "\n!1;"; } },
    NestingCase { "plus", [] (int d) { return "outL = " + repeat ("+", d - 1) + "\n+1;"; } },
    NestingCase { "ifBodies", [] (int d) { return repeat ("if (1) ", d - 1) + "\nif (1) outL = 1;"; } },
    NestingCase { "blocks", [] (int d) { return repeat ("if (1) {", d - 1) + "\nif (1) {outL = 1;" + repeat ("}", d); } },
    NestingCase { "elseBodies", [] (int d) { return repeat ("if (1) outL = 1; else {", d - 1) + "\nif (1) outL = 1; else {outL = 2;" + repeat ("}", d); } },
    NestingCase { "conditionalValues", [] (int d) { return "outL = " + repeat ("1 ? ", d - 1) + "\n1 ? 1" + repeat (" : 1", d) + ";"; } },
    // 20 block bodies, 22 negations and 22 parentheses make 64 levels.
    NestingCase { "mixed", [] (int d) {
        const int extra = d - 64;
        return repeat ("if (1) {", 20) + "outL = " + repeat ("-(", 22) + "\n" + repeat ("(", extra) + "1"
             + repeat (")", 22 + extra) + ";" + repeat ("}", 20); } }),
    [] (const auto& info) { return std::string (info.param.kind); });

// The 400 links compile to 401 branches of five instructions and a final two, 2007 in all, which
// stays under the instruction limit.
TEST (Nesting, ChainsOfElseIfAndOfConditionalElseValuesAreNotNesting)
{
    const auto elseIf = compileScript ("if (inL) outL = 1;" + repeat (" else if (inL) outL = 1;", 400) + " else outL = 0;");
    ASSERT_TRUE (elseIf.result.ok) << elseIf.result.error;
    EXPECT_EQ (test::checkProgram (elseIf.program), "");
    // The first branch is load, conditional jump, push and store, so index 4 holds the jump that
    // leaves it. Its target is one past the last instruction: a branch that was taken goes
    // straight to the end and not from link to link.
    EXPECT_EQ (elseIf.program.code[4], test::ins (OpCode::Jump, static_cast<int> (elseIf.program.code.size())));

    // A conditional value keeps its condition and first value on the stack while its else value is
    // worked out: 61 links fit the 124 values, 62 are refused where they pass it, not run wrong.
    const auto conditional = compileScript ("outL = " + repeat ("inL ? 1 : ", 61) + "0;");
    ASSERT_TRUE (conditional.result.ok) << conditional.result.error;
    EXPECT_EQ (test::checkProgram (conditional.program), "");

    const auto tooLong = compileScript ("outL = 1;\noutR = " + repeat ("inL ? 1 :\n", 62) + "0;");
    EXPECT_TRUE (test::failsWith (tooLong.result, kStackTooDeep, 64));
    const auto farTooLong = compileScript ("outL = " + repeat ("inL ? 1 : ", 600) + "0;");
    EXPECT_TRUE (test::failsWith (farTooLong.result, kStackTooDeep, 1));
}

// The texts are made when a case runs: built at registration, megabytes of them would be made and
// copied in every process that only lists or runs one other test.
struct HugeCase
{
    const char* name;
    // Makes the text when called. The expected message is a function too, because one of them
    // quotes a name of 1 MiB.
    std::string (*script)();
    std::string (*message)();
    int line;
};
class HugeScript : public ::testing::TestWithParam<HugeCase> {};
// A parser that recursed without a limit would crash on these texts, so reaching the assertions is
// half of what is tested. The exact message shows which limit stopped the script.
TEST_P (HugeScript, EndsWithAnErrorWithoutExhaustingTheStack)
{
    const auto c = compileScript (GetParam().script());
    EXPECT_FALSE (c.returned);
    EXPECT_TRUE (test::failsWith (c.result, GetParam().message(), GetParam().line));
}
std::string tooDeep() { return kTooDeep; }
std::string tooLong() { return "Script exceeds maximum 2048 DSP instructions"; }
// Expected where the text holds no statement that produces anything, such as a million characters
// of semicolons or an unclosed comment.
std::string noOutput() { return "Assign 'outL/outR = ...;', 'outCV = ...;', or call 'emitNote(...);'"; }
INSTANTIATE_TEST_SUITE_P (Texts, HugeScript, ::testing::Values (
    HugeCase { "parentheses", [] { return "outL = " + repeat ("(", kNearCap); }, tooDeep, 1 },
    HugeCase { "negations", [] { return "outL = " + repeat ("-", kNearCap) + "1;"; }, tooDeep, 1 },
    HugeCase { "ifs", [] { return repeat ("if(1)", kNearCap / 5); }, tooDeep, 1 },
    HugeCase { "conditionalValues", [] { return "outL = " + repeat ("1?", kNearCap / 2); }, tooDeep, 1 },
    HugeCase { "calls", [] { return "outL = " + repeat ("sin(", kNearCap / 4); }, tooDeep, 1 },
    HugeCase { "elseIfChain", [] { return "if (inL) outL = 1;" + repeat ("\nelse if (inL) outL = 1;", 40000); }, tooLong, 410 },
    HugeCase { "conditionalElseChain", [] { return "outL = " + repeat ("inL ? 1 :\n", 100000) + "0;"; }, tooLong, 1025 },
    HugeCase { "statements", [] { return repeat ("x = 1;\n", 140000); }, tooLong, 1025 },
    HugeCase { "nulBytes", [] { return std::string (1 << 20, '\0'); }, [] { return std::string ("Unexpected character '\\x00'"); }, 1 },
    HugeCase { "semicolons", [] { return repeat (";\n", kNearCap / 2); }, noOutput, 1 },
    HugeCase { "comment", [] { return "/*" + repeat ("\n", kNearCap); }, noOutput, 1 },
    HugeCase { "name", [] { return std::string (1 << 20, 'x'); }, [] { return "Expected '=' after '" + std::string (1 << 20, 'x') + "'"; }, 1 },
    HugeCase { "digits", [] { return "outL = " + std::string (kNearCap, '9') + ";"; }, [] { return std::string ("Invalid number literal"); }, 1 },
    HugeCase { "lateError", [] { return repeat ("// fine\n", (1 << 17) - 8) + "outL = inL ~ 2;"; }, [] { return std::string ("Unexpected character '~'"); }, (1 << 17) - 7 },
    HugeCase { "overTheCap", [] { return "outL = inL;" + std::string ((1 << 20) - 10, ' '); }, [] { return std::string ("Script exceeds maximum size of 1 MiB (1048576 bytes)"); }, 1 },
    HugeCase { "fortyMegabytes", [] { return repeat ("outL = inL * 0.5;\n", 40 << 20 >> 4); }, [] { return std::string ("Script exceeds maximum size of 1 MiB (1048576 bytes)"); }, 1 }),
    [] (const auto& info) { return std::string (info.param.name); });

// Declaring the same name again uses no further variable, and a declaration adds no instruction,
// so neither limit applies. Each one is kept as its own entry, in keeping with their being applied
// in order at a reset.
TEST (HugeScript, ManyStateDeclarationsCompile)
{
    const auto c = compileScript (repeat ("state x = 1;\n", 80000) + "outL = x;");
    ASSERT_TRUE (c.result.ok) << c.result.error;
    EXPECT_EQ (c.program.stateInits.size(), 80000u);
}

// What the error says depends on the bytes, so the test asks just for a message and for a line
// that exists in the text. The seed is fixed, so the same bytes are used on each run.
TEST (HugeScript, MegabytesOfRandomBytesEndInAResult)
{
    std::mt19937 rng (29);
    // The distribution is over int because the standard does not allow char as its type; the value
    // is narrowed when stored.
    std::uniform_int_distribution<int> byte (0, 255);
    std::string text (kNearCap, '\0');
    for (auto& ch : text)
        ch = static_cast<char> (byte (rng));
    const auto c = compileScript (text);
    EXPECT_FALSE (c.result.ok);
    EXPECT_FALSE (c.result.error.empty());
    EXPECT_GE (c.result.errorLine, 1);
    EXPECT_LE (c.result.errorLine, test::countLines (text));
}

} // namespace
} // namespace pelun::sulvo::customdsp
