// Compile time of custom DSP scripts: the page compiles on every edit, so a compile must stay far
// below a frame even for the largest script the limits allow.
#include "customdsp/CustomDspCompiler.h"
#include "customdsp/DefaultScript.h"

#include "LimitScripts.h"

#include <benchmark/benchmark.h>

#include <string>

namespace pelun::sulvo::customdsp
{
namespace
{

void compileEachIteration (benchmark::State& state, const std::string& script, int expectedInstructions)
{
    for (auto _ : state)
    {
        CompiledProgram program;
        CompileResult result;
        benchmark::DoNotOptimize (Compiler::compile (script, program, result));
        if (! result.ok || result.instructionCount + result.postInstructionCount != expectedInstructions)
        {
            state.SkipWithError (("unexpected compile: " + result.error).c_str());
            break;
        }
    }
    state.counters["bytes"] = double (script.size());
}

void Compiler_DefaultScript (benchmark::State& state)
{
    compileEachIteration (state, std::string (kDefaultScript), 74);
}
BENCHMARK (Compiler_DefaultScript)->Unit (benchmark::kMicrosecond);

void Compiler_LargestSynthWithPost (benchmark::State& state)
{
    static const auto script = sectionAtTheLimits (true) + "// @post\n" + sectionAtTheLimits (false);
    compileEachIteration (state, script, 2 * int (kMaxInstructions));
}
BENCHMARK (Compiler_LargestSynthWithPost)->Unit (benchmark::kMicrosecond);

} // namespace
} // namespace pelun::sulvo::customdsp
