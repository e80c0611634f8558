// The register form's own cases: a variable that is stored while its earlier value waits on the
// stack, instances the last reset did not prepare, programs too large for the form, and each of its
// combined steps against the instruction-by-instruction pass.
#include "InterpreterFixtures.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <string>

namespace pelun::sulvo::customdsp
{
namespace
{
/** outL of one sample of an effect program's main instance, through the given dispatch. */
float outLeftThrough (CompiledProgram& p, Dispatch form, float inL)
{
    p.dispatch = form;
    const std::array<float, 8> knobs {};
    float l = 0.0f, r = 0.0f, cv = 0.0f;
    p.executeInstance (p.main, inL, 0.0f, knobs.data(), 48000.0f, 1.0f / 48000.0f, 120.0f, 0.0f, 110.0f, 0.0f, 220.0f, 57.0f,
                       0.0f, 0.8f, 0.0f, 0.0f, false, l, r, cv, nullptr, 0, nullptr);
    return l;
}

TEST (RegisterForm, AValueLoadedBeforeAStoreToItsVariableKeepsTheOldValue)
{
    // x (3) is pushed, x = 5 is stored, then the pushed value and the new x are added: 3 + 5.
    CompiledProgram p;
    p.numVars = kNumBuiltinVars + 1;
    p.stateInits = { { static_cast<std::uint16_t> (kNumBuiltinVars), 3.0f } };
    const auto x = static_cast<std::uint16_t> (kNumBuiltinVars);
    p.code = { { OpCode::LoadVar, x, 0, 0.0f }, { OpCode::PushConst, 0, 0, 5.0f }, { OpCode::StoreVar, x, 0, 0.0f },
               { OpCode::LoadVar, x, 0, 0.0f }, { OpCode::Add, 0, 0, 0.0f }, { OpCode::StoreVar, varOutL, 0, 0.0f } };
    p.resetForSampleRate (48000.0);
    ASSERT_FALSE (p.registers.steps.empty());
    EXPECT_EQ (outLeftThrough (p, Dispatch::registers, 0.0f), 8.0f);
    p.resetForSampleRate (48000.0);
    EXPECT_EQ (outLeftThrough (p, Dispatch::stepByStep, 0.0f), 8.0f);
}

TEST (RegisterForm, AnInstanceResetWithoutTheProgramRunsAnotherDispatchWithTheSameResult)
{
    auto compiled = test::compileScript ("outL = inL * 0.25 + 0.5;");
    ASSERT_TRUE (compiled.result.ok);
    auto& p = compiled.program;
    p.resetForSampleRate (48000.0);
    ASSERT_FALSE (p.registers.steps.empty());
    const float expected = outLeftThrough (p, Dispatch::registers, 0.5f);
    EXPECT_EQ (expected, 0.625f);

    // Its spare ids are zero again: the register form's constants are gone, so it must not run.
    p.main.initFromTemplate (p.stateTemplate, p.stateInits, p.bufferMask, 48000.0, 0);
    EXPECT_EQ (outLeftThrough (p, Dispatch::registers, 0.5f), expected);
}

TEST (RegisterForm, AProgramWhoseVariablesAndConstantsExceedTheIdsRunsTheFusedForm)
{
    // 90 variables, then 40 different constants: more than the 128 ids hold together.
    std::string script;
    for (int i = 0; i < 90; ++i)
        script += "v" + std::to_string (i) + " = inL * " + std::to_string (i + 2) + ";\n";
    script += "outL = v0 + v89 * 0.5;\n";
    auto compiled = test::compileScript (script);
    ASSERT_TRUE (compiled.result.ok) << compiled.result.error;
    auto& p = compiled.program;
    p.resetForSampleRate (48000.0);
    ASSERT_TRUE (p.stackVerified);
    EXPECT_TRUE (p.registers.steps.empty());
    EXPECT_FALSE (p.fused.empty());
    EXPECT_EQ (outLeftThrough (p, Dispatch::registers, 1.0f), 2.0f + 91.0f * 0.5f);
}

/** A script whose register form takes one of the combined steps, with the step count that shows it
    did (the end step included). */
struct CombinedStepCase { const char* script; std::size_t steps; };

class RegisterFormCombinedStep : public ::testing::TestWithParam<CombinedStepCase> {};

TEST_P (RegisterFormCombinedStep, GivesTheBitsOfTheInstructionByInstructionPassOnAnyOperands)
{
    const auto [script, steps] = GetParam();
    auto combined = test::compileScript (script), plain = test::compileScript (script);
    ASSERT_TRUE (combined.result.ok) << combined.result.error;
    combined.program.resetForSampleRate (48000.0);
    plain.program.resetForSampleRate (48000.0);
    EXPECT_EQ (combined.program.registers.steps.size(), steps) << script;
    combined.program.dispatch = Dispatch::registers;
    plain.program.dispatch = Dispatch::stepByStep;

    // Overflowing, infinite, NaN and subnormal operands, in every pairing, in one run (units keep state).
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::array<float, 8> values { 0.5f, -3.0f, 3.0e38f, inf, -inf, nan, 1.0e-40f, 0.0f };
    for (const float knob : { 0.25f, 7.0e37f, -inf })
        for (const float inL : values)
            for (const float inR : values)
            {
                std::array<float, 8> knobs {};
                knobs[0] = knob;
                std::array<float, 3> a {}, b {};
                combined.program.executeInstance (combined.program.main, inL, inR, knobs.data(), 48000.0f, 1.0f / 48000.0f,
                                                  120.0f, 0.0f, 110.0f, 0.0f, 220.0f, 57.0f, 0.0f, 0.8f, 0.0f, 0.0f, false,
                                                  a[0], a[1], a[2], nullptr, 0, nullptr);
                plain.program.executeInstance (plain.program.main, inL, inR, knobs.data(), 48000.0f, 1.0f / 48000.0f,
                                               120.0f, 0.0f, 110.0f, 0.0f, 220.0f, 57.0f, 0.0f, 0.8f, 0.0f, 0.0f, false,
                                               b[0], b[1], b[2], nullptr, 0, nullptr);
                for (std::size_t k = 0; k < 3; ++k)
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (a[k]), std::bit_cast<std::uint32_t> (b[k]))
                        << script << "\ninL " << inL << " inR " << inR << " p1 " << knob << " output " << k;
            }
}

INSTANTIATE_TEST_SUITE_P (Steps, RegisterFormCombinedStep, ::testing::Values (
    // A product, sum or difference taken by the next operation as its left or right operand, stored or not.
    CombinedStepCase { "outL = inL * p1 + inR;", 2 }, CombinedStepCase { "outL = inR + inL * p1;", 2 },
    CombinedStepCase { "outL = tanh (inL * p1 + inR);", 3 }, CombinedStepCase { "outL = tanh (0.3 + inL * p1);", 3 },
    CombinedStepCase { "outL = inL * p1 - inR;", 2 }, CombinedStepCase { "outL = inR - inL * p1;", 2 },
    CombinedStepCase { "outL = tanh (inL * p1 - 2);", 3 }, CombinedStepCase { "outL = tanh (2 - inL * p1);", 3 },
    CombinedStepCase { "outL = inL * p1 * inR;", 2 }, CombinedStepCase { "outL = inR * (inL * p1);", 2 },
    CombinedStepCase { "outL = sign (inL * p1 * inR);", 3 }, CombinedStepCase { "outL = sign (inR * (inL * p1));", 3 },
    CombinedStepCase { "outL = (inL + p1) * inR;", 2 }, CombinedStepCase { "outL = inR * (inL + p1);", 2 },
    CombinedStepCase { "outL = sqrt ((inL + p1) * inR);", 3 }, CombinedStepCase { "outL = sqrt (inR * (inL + p1));", 3 },
    CombinedStepCase { "outL = (inL - p1) * inR;", 2 }, CombinedStepCase { "outL = inR * (inL - p1);", 2 },
    CombinedStepCase { "outL = floor ((inL - p1) * inR);", 3 }, CombinedStepCase { "outL = floor (inR * (inL - p1));", 3 },
    // Three operations: only the first two chain, the third takes the chain's result.
    CombinedStepCase { "outL = inL * p1 * inR * 2;", 3 }, CombinedStepCase { "outL = 1 + inL * p1 + inR;", 3 },
    // A unit whose later arguments are constants or named variables checks only its first.
    CombinedStepCase { "outL = lp (inL, 0.4, 0.2);", 2 }, CombinedStepCase { "c = 0.4; outL = lp (inL, c, p1);", 3 },
    CombinedStepCase { "c = inR * 2; outL = adsr (inL, c, 0.1, c, 0.2);", 3 },
    CombinedStepCase { "outL = lp (0.5, inL, 0.2);", 2 }, CombinedStepCase { "outL = delay (inL, inR, 0.5);", 2 },
    // Stores of a named variable or a constant copy without the finite check.
    CombinedStepCase { "x = inL * p1; outL = x; outR = x;", 4 }, CombinedStepCase { "outL = 3; outR = inL;", 3 },
    CombinedStepCase { "state y = 2; outL = y; y = inL; outR = y;", 4 }));

TEST (RegisterForm, ANamedVariableDeclaredNotFiniteIsStillSanitisedWhereItIsStored)
{
    // Scripts cannot declare such a value; a program built by hand can, and x = inf; outL = x gives 0.
    CompiledProgram p;
    const auto x = static_cast<std::uint16_t> (kNumBuiltinVars);
    p.numVars = kNumBuiltinVars + 1;
    p.stateInits = { { x, std::numeric_limits<float>::infinity() } };
    p.code = { { OpCode::LoadVar, x, 0, 0.0f }, { OpCode::StoreVar, varOutL, 0, 0.0f } };
    p.resetForSampleRate (48000.0);
    ASSERT_FALSE (p.registers.steps.empty());
    EXPECT_EQ (outLeftThrough (p, Dispatch::registers, 1.0f), 0.0f);
}

} // namespace
} // namespace pelun::sulvo::customdsp
