// In-process A/B of the interpreter's dispatch: a synth voice and an effect through the register
// form against the fused form (and the fused form against the instruction-by-instruction pass), and
// a voice run in spans against one call per sample, one block of each in turn, outputs compared bit
// for bit.
#include "customdsp/CustomDspCompiler.h"
#include "customdsp/CustomDspUnits.h"

#include "BenchAlternation.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <memory>

namespace pelun::sulvo::customdsp
{
namespace
{
// The voice and the effect of InterpreterBench.cpp.
const char* const kDispatchVoice =
    "// @type synth\n"
    "o = saw(noteHz) + saw(noteHz * 1.005);\n"
    "e = adsr(gate, 0.01, 0.2, 0.6, 0.3);\n"
    "out = lp(o * 0.5, 0.3 + 0.5 * e, 0.3) * e * vel;\n";
const char* const kDispatchEffect =
    "state y = 0;\n"
    "y = y + (inL - y) * 0.2;\n"
    "d = delay(y, 250, 0.4);\n"
    "outL = tanh((y + d) * 2);\n"
    "outR = outL;\n";
const std::array<float, 8> kDispatchKnobs { 0.5f, 0.3f, 0.4f, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f };

std::unique_ptr<CompiledProgram> dispatchProgram (const char* script, Dispatch form)
{
    auto program = std::make_unique<CompiledProgram>();
    CompileResult result;
    if (! Compiler::compile (script, *program, result))
        return nullptr;
    program->resetForSampleRate (48000.0);
    program->dispatch = form;
    if (program->kind == ProgramKind::Synth)
        program->triggerSynthVoice (57, 0.9f);
    return program;
}

void runDispatch (CompiledProgram& p, float* l, float* r, int n) noexcept
{
    const bool synth = p.kind == ProgramKind::Synth;
    auto& instance = synth ? p.voices[0].instance : p.main;
    const float hz = p.voices[0].noteHz;
    for (int i = 0; i < n; ++i)
    {
        float cv = 0.0f;
        p.executeInstance (instance, l[i], r[i], kDispatchKnobs.data(), 48000.0f, 1.0f / 48000.0f, 120.0f, 0.0f, 130.0f,
                           0.0f, hz, 57.0f, 1.0f, 0.9f, 0.1f, 0.0f, true, l[i], r[i], cv, nullptr, 0, nullptr);
    }
}

void InterpreterDispatchAB (benchmark::State& state, const char* script, Dispatch newForm, Dispatch oldForm)
{
    auto next = dispatchProgram (script, newForm), previous = dispatchProgram (script, oldForm);
    if (next == nullptr || previous == nullptr)
    {
        state.SkipWithError ("the script does not compile");
        return;
    }
    bench::alternateOnNoise (state, 512, [&] (float* l, float* r, int n) { runDispatch (*next, l, r, n); },
                             [&] (float* l, float* r, int n) { runDispatch (*previous, l, r, n); });
    state.counters["instructions"] = (double) next->code.size();
    state.counters["fused_steps"] = (double) next->fused.size();
    state.counters["register_steps"] = (double) next->registers.steps.size();
}

void Interpreter_SynthVoiceDispatchAB (benchmark::State& state) { InterpreterDispatchAB (state, kDispatchVoice, Dispatch::fused, Dispatch::stepByStep); }
void Interpreter_EffectDispatchAB (benchmark::State& state) { InterpreterDispatchAB (state, kDispatchEffect, Dispatch::fused, Dispatch::stepByStep); }
void Interpreter_SynthVoiceRegistersAB (benchmark::State& state) { InterpreterDispatchAB (state, kDispatchVoice, Dispatch::registers, Dispatch::fused); }
void Interpreter_EffectRegistersAB (benchmark::State& state) { InterpreterDispatchAB (state, kDispatchEffect, Dispatch::registers, Dispatch::fused); }
/** The voice run as the node runs a held one now, its built-ins written once a span and the span in
    one call, against one executeInstance call per sample; both through the register form. */
void Interpreter_SynthVoiceSpansAB (benchmark::State& state)
{
    auto spans = dispatchProgram (kDispatchVoice, Dispatch::registers), samples = dispatchProgram (kDispatchVoice, Dispatch::registers);
    if (spans == nullptr || samples == nullptr || ! spans->voicesRunInRuns)
    {
        state.SkipWithError ("the voice does not compile or run in spans");
        return;
    }
    const VoiceRun run { kDispatchKnobs.data(), 48000.0f, 1.0f / 48000.0f, 120.0f, 130.0f, true };
    static constexpr std::array<float, kVoiceSpan> zeros {};
    bench::alternateOnNoise (state, 512, [&] (float* l, float* r, int n) {
        for (int start = 0; start < n; start += kVoiceSpan)
        {
            float age = 0.1f;   // runDispatch holds the age still too
            spans->beginVoiceRun (0, run);
            spans->runVoiceSpan (spans->voices[0].instance, { zeros.data(), zeros.data(), 0.0f, std::min (kVoiceSpan, n - start), l + start, r + start }, age);
        }
    }, [&] (float* l, float* r, int n) { runDispatch (*samples, l, r, n); });
}
BENCHMARK (Interpreter_SynthVoiceSpansAB);
BENCHMARK (Interpreter_SynthVoiceDispatchAB);
BENCHMARK (Interpreter_EffectDispatchAB);
BENCHMARK (Interpreter_SynthVoiceRegistersAB);
BENCHMARK (Interpreter_EffectRegistersAB);

} // namespace
} // namespace pelun::sulvo::customdsp
