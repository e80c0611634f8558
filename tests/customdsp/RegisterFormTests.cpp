// The register form's own cases: a variable that is stored while its earlier value waits on the
// stack, instances the last reset did not prepare, and programs too large for the form.
#include "InterpreterFixtures.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace pelun::sulvo::customdsp
