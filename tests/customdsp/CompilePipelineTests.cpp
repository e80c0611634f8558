// The compile pipeline: error messages and their lines, the post section, kind inference and the
// synth voice budget.
#include "CompilerFixtures.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::customdsp
{
namespace
{
using test::compileScript;

// Compiles short scripts with compileScript and checks both of its outputs, the result meant for
// the caller and the program meant to run. Failing scripts are compared by message and line,
// succeeding ones by kind, instruction counts, variable numbers and voice limit. The kind comes
// first in importance: only a script found to be a synth is split at the post marker and given a
// voice budget. Instruction counts serve as evidence throughout, so the scripts are built from
// statements whose cost in instructions is known.
const std::string kOutputMessage = "Assign 'outL/outR = ...;', 'outCV = ...;', or call 'emitNote(...);'";
const std::string kPostOutputMessage = "In // @post section, assign 'outL/outR = ...;' (or 'out = ...;')";
const std::string kStateValueMessage = "'state' initial value must be a constant number (e.g. state x = 0.0;)";
const std::string kStatementMessage = "Expected statement (assignment, 'state', 'if', or function call)";

// Lines are counted from 1 at the top of the whole script.
struct ErrorCase
{
    std::string script;
    std::string message;
    int line;
};
class CompileError : public ::testing::TestWithParam<ErrorCase> {};
TEST_P (CompileError, ReportsTheFirstErrorAndItsLine)
{
    const auto& c = GetParam();
    const auto compiled = compileScript (c.script);
    // The compiler's own return value must agree with the failure recorded in the result.
    EXPECT_FALSE (compiled.returned);
    EXPECT_TRUE (test::failsWith (compiled.result, c.message, c.line));
}
// The line is that of the token found where something else was expected: for "if (inL", a line
// break and "outL = 1;" it is 2, where outL stands in place of the bracket. At the end of the text
// it is the last line reached, so three line breaks give 4. A wrong argument count is reported at
// the function's name, even when the call runs over three lines. Arguments are compiled before the
// name is looked up, so reverb(wet) complains about wet and reverb(inR) about reverb.
INSTANTIATE_TEST_SUITE_P (Messages, CompileError, ::testing::Values (
    ErrorCase { "outL = inL;\noutR = inR @ 1;", "Unexpected character '@'", 2 },
    ErrorCase { "outL = inL & inR;", "Expected '&&'", 1 },
    ErrorCase { "outL = inL\n | inR;", "Expected '||'", 2 },
    ErrorCase { "outL = inL;\n\noutR = 1e39;", "Invalid number literal", 3 },
    ErrorCase { "outL = inL;\nstate\n(x) = 1;", "Expected variable name after 'state'", 2 },
    ErrorCase { "mem 5", "Expected variable name after 'state'", 1 },
    ErrorCase { "state", "Expected variable name after 'state'", 1 },
    ErrorCase { "state x =\n  y;", kStateValueMessage, 2 },
    ErrorCase { "state x = - -1;", kStateValueMessage, 1 },
    ErrorCase { "state x = pi;", kStateValueMessage, 1 },
    ErrorCase { "state x = +1;", kStateValueMessage, 1 },
    ErrorCase { "if\n  inL) outL = 1;", "Expected '(' after 'if'", 2 },
    ErrorCase { "if (inL\n  outL = 1;", "Missing ')' after if condition", 2 },
    ErrorCase { "if (inL) {\n  outL = 1;\n", "Missing closing '}'", 3 },
    ErrorCase { "outL = inL;\n42;", kStatementMessage, 2 },
    ErrorCase { "outL = inL;\n}", kStatementMessage, 2 },
    ErrorCase { "if (inL) ;", kStatementMessage, 1 },
    ErrorCase { "let 5 = 1;", kStatementMessage, 1 },
    ErrorCase { "outL\n  inL;", "Expected '=' after 'outL'", 2 },
    ErrorCase { "outL = inL;\noutR", "Expected '=' after 'outR'", 2 },
    ErrorCase { "outL = inL;\nlevel += 1;", "Cannot use compound assignment on undeclared variable 'level'", 2 },
    ErrorCase { "outL = inL > 0 ? 1\n  2;", "Expected ':' in ternary expression", 2 },
    ErrorCase { "outL = (inL + 1\n;", "Missing closing ')'", 2 },
    ErrorCase { "outL = inL;\noutR = inR * gain;", "Unknown variable 'gain' (declare persistent memory with 'state gain = 0;')", 2 },
    ErrorCase { "outL = ;", "Unexpected token ';'", 1 },
    ErrorCase { "outL = )", "Unexpected token ')'", 1 },
    ErrorCase { "outL = inL;\noutR =\n\n", "Unexpected token ''", 4 },
    ErrorCase { "outL = max(inL\n  inR);", "Missing ')' after arguments to max()", 2 },
    ErrorCase { "outL = max(inL, );", "Unexpected token ')'", 1 },
    ErrorCase { "outL = max(inL);", "max() expects 2 arguments, got 1", 1 },
    ErrorCase { "outL = sin(inL, inR);", "sin() expects 1 argument, got 2", 1 },
    ErrorCase { "outL = sin();", "sin() expects 1 argument, got 0", 1 },
    ErrorCase { "outL = noise(1);", "noise() expects 0 arguments, got 1", 1 },
    ErrorCase { "outL = adsr(gate, 0.1);", "adsr() expects 5 arguments, got 2", 1 },
    ErrorCase { "outL = clamp(inL, 0);", "clamp() expects 3 arguments, got 2", 1 },
    ErrorCase { "outL = max(\n  inL,\n  inR, 1);", "max() expects 2 arguments, got 3", 1 },
    ErrorCase { "outL = inL;\noutR = reverb(inR);", "Unknown function 'reverb()' \xE2\x80\x94 click Guide for supported DSP functions", 2 },
    ErrorCase { "outL = reverb(wet);", "Unknown variable 'wet' (declare persistent memory with 'state wet = 0;')", 1 },
    ErrorCase { "x = inL;", kOutputMessage, 1 },
    ErrorCase { "", kOutputMessage, 1 },
    ErrorCase { "\n\n// only a comment\n/* and a block */\n", kOutputMessage, 1 },
    ErrorCase { "y = inL;\n// @post\noutL = y;\n", kOutputMessage, 1 },
    // Lines inside the post section count from the top of the whole script.
    ErrorCase { "outL = sin(t) * gate;\n// @post\nx = inL;\n", kPostOutputMessage, 3 },
    ErrorCase { "outL = sin(t) * gate;\n\n// @post\noutL = inL;\noutR = inR *;\n", "Unexpected token ';'", 5 },
    ErrorCase { "outL = sin(t) * gate;\n// @post\n/* a\n b */ outL = inL # 2;", "Unexpected character '#'", 4 },
    ErrorCase { "outL = sin(t) * gate;\n// @post\noutR =", "Unexpected token ''", 3 },
    ErrorCase { "outL = sin(t) * gate;\n// @post\n;;\n", kPostOutputMessage, 3 },      // not only comments
    ErrorCase { "outL = sin(t) * gate +;\n// @post\noutL = inL;", "Unexpected token ';'", 1 },
    // The main section ends at the marker line.
    ErrorCase { "if (gate) {\n  outL = 1;\n// @post\noutL = inL;\n", "Missing closing '}'", 3 },
    // A non-synth script is compiled whole: the text after the marker is ordinary code.
    ErrorCase { "outL = inL;\n// @post\n}", kStatementMessage, 3 }));

// The expected kind and the four flags are listed separately, since scripts of the same kind can
// differ in what they write and read.
struct KindCase
{
    std::string script;
    std::string moduleType;
    bool writesAudio, writesCv, writesMidi, readsMidi;
};
class KindInference : public ::testing::TestWithParam<KindCase> {};
TEST_P (KindInference, FollowsWhatTheProgramWritesAndReads)
{
    const auto& c = GetParam();
    const auto compiled = compileScript (c.script);
    ASSERT_TRUE (compiled.result.ok) << compiled.result.error;
    EXPECT_EQ (compiled.result.moduleType, c.moduleType);
    // The kind is held twice, as text in the result and as a value in the program, and the two
    // must not drift apart.
    EXPECT_EQ (programKindName (compiled.program.kind), c.moduleType);
    EXPECT_EQ (compiled.result.writesAudio, c.writesAudio);
    EXPECT_EQ (compiled.result.writesCv, c.writesCv);
    EXPECT_EQ (compiled.result.writesMidi, c.writesMidi);
    EXPECT_EQ (compiled.result.readsMidi, c.readsMidi);
}
// Audio output with notes read makes a synth, and audio output without them an effect, even if it
// also emits notes or writes a control value. Without audio, emitNote makes a midi module, and a
// control output alone a mod. Reading gate, noteHz or noteMidi counts as reading notes, also
// inside a condition or an argument; reading vel alone does not, so "outL = inL * vel;" stays an
// effect.
INSTANTIATE_TEST_SUITE_P (Scripts, KindInference, ::testing::Values (
    KindCase { "outL = inL * vel;", "fx", true, false, false, false },
    KindCase { "outL = sin(t) * gate;", "synth", true, false, false, true },
    KindCase { "outR = sin(noteHz * t);", "synth", true, false, false, true },
    KindCase { "out = noteMidi;", "synth", true, false, false, true },
    KindCase { "out = inL;", "fx", true, false, false, false },
    KindCase { "emitNote(beatPhase < 0.5, 60, 0.8, 0.2);", "midi", false, false, true, false },
    KindCase { "emitNote(gate, 60, 0.8, 0.2);", "midi", false, false, true, true },
    KindCase { "emitNote(gate, 60, 0.8, 0.2); outL = inL;", "synth", true, false, true, true },
    KindCase { "emitNote(1, 60, 0.8, 0.2); outL = inL;", "fx", true, false, true, false },
    KindCase { "emitNote(1, 60, 0.8, 0.2); outCV = 1;", "midi", false, true, true, false },
    KindCase { "outCV = lfo(2);", "mod", false, true, false, false },
    KindCase { "outCV = gate;", "mod", false, true, false, true },
    KindCase { "outCV = 1; outR = inR;", "fx", true, true, false, false },
    KindCase { "if (gate) outCV = 1;", "mod", false, true, false, true },
    KindCase { "x = 1; x += 1; outL = x;", "fx", true, false, false, false }));

TEST (CompilePipeline, ANewVariableCannotReadItselfInItsFirstAssignmentButAStateOneCan)
{
    // A name becomes known only once the right side of its first assignment has been compiled, so
    // the count on the right is still unknown here.
    const auto selfReference = compileScript ("count = count + 1;\noutCV = count;");
    EXPECT_TRUE (test::failsWith (selfReference.result, "Unknown variable 'count' (declare persistent memory with 'state count = 0;')", 1));

    const auto declared = compileScript ("state count = 0;\ncount = count + 1;\noutCV = count;");
    ASSERT_TRUE (declared.result.ok) << declared.result.error;
    ASSERT_EQ (declared.program.stateInits.size(), 1u);
    // Built-in variables take the numbers from 0 up, so the first one a script declares gets
    // kNumBuiltinVars.
    EXPECT_EQ (declared.program.stateInits[0].varId, kNumBuiltinVars);
}

TEST (CompilePipeline, OnlyThePlainFormAssignsOut)
{
    // In the compound form out is looked up like an ordinary variable, and none of that name has
    // been declared.
    const auto c = compileScript ("out += inL;");
    EXPECT_TRUE (test::failsWith (c.result, "Cannot use compound assignment on undeclared variable 'out'", 1));
}

// The voice section: 5 instructions reading notes; the post section: 3 instructions.
const std::string kVoice = "outL = sin(t) * gate;";
// Loading inL, applying tanh and storing outL make the 3. It reads no notes, so adding it to the
// voice section does not change the script's kind.
const std::string kPost = "outL = tanh(inL);";

// The counts show how a script was split: 5 and 3 when the marker is recognised, 8 and 0 when both
// sections were compiled as one.
struct SplitCase
{
    std::string script;
    std::string moduleType;
    int instructions, postInstructions;
};
class PostSection : public ::testing::TestWithParam<SplitCase> {};
TEST_P (PostSection, SplitsSynthsAtTheFirstMarker)
{
    const auto& c = GetParam();
    const auto compiled = compileScript (c.script);
    ASSERT_TRUE (compiled.result.ok) << compiled.result.error;
    EXPECT_EQ (compiled.result.moduleType, c.moduleType);
    EXPECT_EQ (compiled.result.instructionCount, c.instructions);
    EXPECT_EQ (compiled.result.postInstructionCount, c.postInstructions);
    // A post section without instructions leaves no program at all, so a null post is the sign
    // that there is nothing to run.
    EXPECT_EQ (compiled.program.post != nullptr, c.postInstructions > 0);
    // Both helpers answer with text that must be empty: the first looks at the program alone, the
    // second compares it with the result.
    EXPECT_EQ (test::checkProgram (compiled.program), "");
    EXPECT_EQ (test::checkResult (compiled.program, compiled.result), "");
}
// The marker ignores case, and blanks before the slashes or none after them do no harm. The word
// must end there: a colon, blank, tab or slash may follow, but a letter or an underscore makes it
// another word. A second marker is a plain comment inside the post section, which then has 3 + 2 =
// 5 instructions. In the last two cases the script is no synth, so the parts are added up: 2 + 2 =
// 4 and 3 + 2 = 5.
INSTANTIATE_TEST_SUITE_P (Markers, PostSection, ::testing::Values (
    SplitCase { kVoice + "\n// @post\n" + kPost, "synth", 5, 3 },
    SplitCase { kVoice + "\n// @POST\n" + kPost, "synth", 5, 3 },
    SplitCase { kVoice + "\n  //@Post: mix bus  \r\n" + kPost, "synth", 5, 3 },
    SplitCase { kVoice + "\n// @post - bus\n" + kPost, "synth", 5, 3 },
    SplitCase { kVoice + "\n// @post/bus\n" + kPost, "synth", 5, 3 },
    SplitCase { kVoice + "\n// @post\tbus\n" + kPost, "synth", 5, 3 },
    SplitCase { kVoice + "\n// @postfx\n" + kPost, "synth", 8, 0 },          // not a marker
    SplitCase { kVoice + "\n// @post_bus\n" + kPost, "synth", 8, 0 },
    SplitCase { kVoice + "\n/// @post\n" + kPost, "synth", 8, 0 },           // the rest starts with "/"
    SplitCase { kVoice + "\n// post\n" + kPost, "synth", 8, 0 },
    SplitCase { kVoice + "\n// @post\n// only comments\n\n/* here */\n", "synth", 5, 0 },
    SplitCase { kVoice + "\n// @post\n", "synth", 5, 0 },
    SplitCase { kVoice + "\n// @post", "synth", 5, 0 },
    SplitCase { kVoice + "\n// @post\n" + kPost + "\n// @post\noutR = inR;", "synth", 5, 5 },
    SplitCase { "outL = inL;\n// @post\noutR = inR;", "fx", 4, 0 },
    SplitCase { "outCV = lfo(1);\n// @post\noutCV = 0.5;", "mod", 5, 0 }));

TEST (CompilePipeline, ANonSynthScriptIsCompiledWholeAndReadsHeadersAfterTheMarker)
{
    // Of two name headers the later one wins, here the one after the marker. A parameter in slot
    // p6 makes the list six long although no other is declared. The instructions are 2 for the
    // first assignment and 4 for the second: load, constant, multiply, store.
    const auto c = compileScript ("// @name Before\noutL = inL;\n// @post\n// @name After\n// @param p6 late 20%\noutR = inR * 0.5;");
    ASSERT_TRUE (c.result.ok) << c.result.error;
    EXPECT_EQ (c.result.name, "After");
    EXPECT_EQ (c.result.params.size(), 6u);
    EXPECT_EQ (c.result.instructionCount, 6);
    EXPECT_EQ (c.program.post, nullptr);
}

TEST (CompilePipeline, ThePostSectionHasItsOwnVariablesAndMayWriteTheControlOutput)
{
    // The voice section's level does not exist after the marker, where names start again from the
    // built-in ones.
    const auto shared = compileScript ("level = gate;\noutL = sin(t) * level;\n// @post\noutL = level;");
    EXPECT_TRUE (test::failsWith (shared.result, "Unknown variable 'level' (declare persistent memory with 'state level = 0;')", 4));

    const auto c = compileScript ("level = gate;\noutL = sin(t) * level;\n// @post\nbus = inL;\noutCV = bus;");
    ASSERT_TRUE (c.result.ok) << c.result.error;
    // A control output written only in the post section still counts for the script as a whole.
    EXPECT_TRUE (c.result.writesCv);
    ASSERT_NE (c.program.post, nullptr);
    EXPECT_EQ (c.program.post->kind, ProgramKind::Fx);
    // Instruction 0 loads inL and instruction 1 stores bus, which gets the first free number
    // although level has that number in the voice section.
    EXPECT_EQ (c.program.post->code[1], test::ins (OpCode::StoreVar, kNumBuiltinVars));   // numbered afresh
    // Each program counts its own variables: the built-in ones plus level here, and plus bus in
    // the post section.
    EXPECT_EQ (c.program.numVars, kNumBuiltinVars + 1);
    EXPECT_EQ (c.program.post->numVars, kNumBuiltinVars + 1);
}

/** A synth of exactly n instructions with `heavy` delay units (n >= 5 + 5 * heavy, not 6 more). */
std::string synthOf (int n, int heavy, std::string_view heavyCall = "delay(inL, 10, 0.5)")
{
    std::string s = "outL = sin(t) * gate;\n";
    // The first line costs 5 instructions; the rest is made up below from statements of 5, 3 and
    // 2.
    int left = n - 5;
    // With the default call each line costs 5: three arguments, the call and the store.
    for (int i = 0; i < heavy; ++i, left -= 5)
        s += "d" + std::to_string (i) + " = " + std::string (heavyCall) + ";\n";
    // Plain filler lines cost 2 and cannot fill an odd remainder, so one line of 3 (constant,
    // negate, store) makes it even first. For n = 140, 135 are left: 3 here and 66 lines of 2. A
    // remainder of 1 cannot be met, as 1 - 3 leaves -2 and the script comes out two too long.
    if (left % 2 != 0)
    {
        s += "y = -1;\n";
        left -= 3;
    }
    for (; left > 0; left -= 2)
        s += "x = 1;\n";
    return s;
}

struct BudgetCase
{
    int instructions, heavyUnits;
    int voices;
    bool heavyWarning;
};
class VoiceBudget : public ::testing::TestWithParam<BudgetCase> {};
TEST_P (VoiceBudget, ShrinksForLongOrDelayHeavySynths)
{
    const auto& c = GetParam();
    const auto compiled = compileScript (synthOf (c.instructions, c.heavyUnits));
    ASSERT_TRUE (compiled.result.ok) << compiled.result.error;
    // Guards the script builder: if a statement came to cost a different number of instructions,
    // the limits below would be tested at the wrong lengths.
    ASSERT_EQ (compiled.result.instructionCount, c.instructions);
    EXPECT_EQ (compiled.result.maxVoices, c.voices);
    EXPECT_EQ (compiled.program.maxVoices, c.voices);
    EXPECT_EQ (compiled.result.heavyWarning, c.heavyWarning);
}
// Length allows 12 voices up to 140 instructions, 8 up to 240, 6 up to 380 and 4 beyond. One delay
// unit allows 6, two or three allow 4, and four allow 3. The lower of the two limits holds: 200
// instructions with one unit give 6, 400 with one give 4. The warning starts at 241 instructions
// or at two delay units, so 30 instructions with two units already carry it.
INSTANTIATE_TEST_SUITE_P (Synths, VoiceBudget, ::testing::Values (
    BudgetCase { 5, 0, 12, false }, BudgetCase { 140, 0, 12, false }, BudgetCase { 141, 0, 8, false },
    BudgetCase { 240, 0, 8, false }, BudgetCase { 241, 0, 6, true }, BudgetCase { 300, 0, 6, true },
    BudgetCase { 380, 0, 6, true }, BudgetCase { 381, 0, 4, true }, BudgetCase { 2048, 0, 4, true },
    BudgetCase { 30, 1, 6, false }, BudgetCase { 200, 1, 6, false }, BudgetCase { 300, 1, 6, true },
    BudgetCase { 400, 1, 4, true },
    BudgetCase { 30, 2, 4, true }, BudgetCase { 30, 3, 4, true }, BudgetCase { 30, 4, 3, true },
    BudgetCase { 400, 4, 3, true }));

TEST (VoiceBudget, CountsEveryDelayLineAndRingBufferButNoOtherUnit)
{
    // About 40 instructions are far below the first length limit of 140, so a drop to 4 voices can
    // only come from the two calls. Calls with fewer arguments make the script a little shorter
    // than 40, which changes nothing here.
    const auto heavy = [] (std::string_view call) { return compileScript (synthOf (40, 2, call)).result.maxVoices; };
    EXPECT_EQ (heavy ("delay(inL, 10, 0.5)"), 4);
    EXPECT_EQ (heavy ("comb(inL, 100, 0.5)"), 4);
    EXPECT_EQ (heavy ("allpass(inL, 10, 0.5)"), 4);
    EXPECT_EQ (heavy ("bufWrite(1, inL)"), 4);
    EXPECT_EQ (heavy ("bufRead(1, 10)"), 4);
    EXPECT_EQ (heavy ("lp(inL, 0.5, 0.1)"), 12);
    EXPECT_EQ (heavy ("smooth(inL, 2)"), 12);
}

TEST (VoiceBudget, IgnoresThePostSectionAndAppliesOnlyToSynths)
{
    // Four delay lines in the voice section would bring the limit down to 3 voices with a warning;
    // after the marker they leave it at 12.
    const auto withPost = compileScript (kVoice + "\n// @post\n" + test::repeat ("d = delay(inL, 10, 0.5);\n", 4) + "outL = d;");
    ASSERT_TRUE (withPost.result.ok) << withPost.result.error;
    EXPECT_EQ (withPost.result.maxVoices, 12);
    EXPECT_FALSE (withPost.result.heavyWarning);

    // This comes to 4 × 5 + 200 × 2 + 2 = 422 instructions with four delay lines, enough to lower
    // a synth to 3 voices with a warning. As an effect it gets a single voice and no warning.
    const auto effect = compileScript (test::repeat ("d = delay(inL, 10, 0.5);\n", 4) + test::repeat ("x = 1;\n", 200) + "outL = d;");
    ASSERT_TRUE (effect.result.ok) << effect.result.error;
    EXPECT_EQ (effect.result.moduleType, "fx");
    EXPECT_EQ (effect.result.maxVoices, 1);
    EXPECT_EQ (effect.program.maxVoices, 1);
    EXPECT_FALSE (effect.result.heavyWarning);
}

TEST (CompilePipeline, AFailedCompileKeepsTheDefaultsOfWhatItDidNotReach)
{
    // The error is on the last line, after a line that reads gate and writes audio. The result
    // still shows neither: the kind stays "fx", nothing is counted as written, and the 12 voices
    // are the default rather than a computed budget.
    const auto c = compileScript ("// @name Broken\noutL = sin(t) * gate;\noutR = ;");
    EXPECT_FALSE (c.result.ok);
    EXPECT_EQ (c.result.moduleType, "fx");
    EXPECT_EQ (c.result.instructionCount, 0);
    EXPECT_EQ (c.result.maxVoices, 12);
    EXPECT_FALSE (c.result.writesAudio);
}

} // namespace
} // namespace pelun::sulvo::customdsp
