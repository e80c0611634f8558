// Run-time cost of compiled scripts: the interpreter against the same DSP written in C++, the
// heaviest program the limits allow, and the note-on of a voice with 64 delay lines.
#include "customdsp/CustomDspCompiler.h"
#include "customdsp/CustomDspUnits.h"

#include "BenchAlternation.h"
#include "BenchCounters.h"
#include "LimitScripts.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

namespace pelun::sulvo::customdsp
{
namespace
{
using bench::kBlock;
constexpr float kRate = 48000.0f;

std::unique_ptr<CompiledProgram> compileFor (const std::string& script, benchmark::State& state)
{
    auto program = std::make_unique<CompiledProgram>();
    CompileResult result;
    if (! Compiler::compile (script, *program, result))
    {
        state.SkipWithError (("compile failed: " + result.error).c_str());
        return nullptr;
    }
    program->resetForSampleRate (kRate);
    return program;
}

std::vector<float> testInput()
{
    std::vector<float> in (kBlock);
    for (int i = 0; i < kBlock; ++i)
        in[static_cast<std::size_t> (i)] = 0.5f * std::sin (0.031f * static_cast<float> (i)) + 0.1f * std::sin (0.71f * static_cast<float> (i));
    return in;
}

const std::array<float, 8> kKnobs { 0.5f, 0.3f, 0.4f, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f };

//==============================================================================
// The effect: a one-pole low-pass, a delay with feedback and a tanh saturation.
const char* const kEffectScript =
    "state y = 0;\n"
    "y = y + (inL - y) * 0.2;\n"
    "d = delay(y, 250, 0.4);\n"
    "outL = tanh((y + d) * 2);\n"
    "outR = outL;\n";

void Interpreter_Effect (benchmark::State& state)
{
    auto p = compileFor (kEffectScript, state);
    if (p == nullptr)
        return;
    const auto in = testInput();
    float sink = 0.0f;
    for (auto _ : state)
        for (int i = 0; i < kBlock; ++i)
        {
            float l, r, cv;
            p->executeInstance (p->main, in[static_cast<std::size_t> (i)], in[static_cast<std::size_t> (i)], kKnobs.data(),
                                kRate, 1.0f / kRate, 120.0f, 0.0f, 130.0f, 0.0f, 261.6f, 60.0f, 0.0f, 0.8f, 0.0f, 0.0f,
                                true, l, r, cv, nullptr, i, nullptr);
            sink += l + r;
        }
    benchmark::DoNotOptimize (sink);
    state.counters["sample"] = bench::timePer (state, kBlock);
}
BENCHMARK (Interpreter_Effect);

/** The effect as straight C++: the same filter, delay line (glide, interpolated read, tanh write) and shaper. */
struct CompiledEffect
{
    float y = 0.0f, length = 0.0f;
    std::vector<float> line = std::vector<float> (98407, 0.0f);
    int writePos = 0;

    float process (float x) noexcept
    {
        y += (x - y) * 0.2f;
        length += (0.25f * kRate - length) * 0.004f;
        const int n = static_cast<int> (line.size());
        const float d = std::min (std::max (length, 2.0f), static_cast<float> (n - 3));
        float pos = static_cast<float> (writePos) - d;
        if (pos < 0.0f)
            pos += static_cast<float> (n);
        const int i = static_cast<int> (pos) % n;
        const float frac = pos - std::floor (pos);
        const float echo = (1.0f - frac) * line[static_cast<std::size_t> (i)] + frac * line[static_cast<std::size_t> (i + 1 == n ? 0 : i + 1)];
        line[static_cast<std::size_t> (writePos)] = std::tanh (0.4f * echo + y);
        writePos = writePos + 1 == n ? 0 : writePos + 1;
        return std::tanh ((y + echo) * 2.0f);
    }
};

void Compiled_Effect (benchmark::State& state)
{
    CompiledEffect fx;
    const auto in = testInput();
    float sink = 0.0f;
    for (auto _ : state)
        for (int i = 0; i < kBlock; ++i)
        {
            const float l = fx.process (in[static_cast<std::size_t> (i)]);
            sink += l + l;
        }
    benchmark::DoNotOptimize (sink);
    state.counters["sample"] = bench::timePer (state, kBlock);
}
BENCHMARK (Compiled_Effect);

//==============================================================================
// The synth voice: two detuned saws, a resonant low-pass and an ADSR on cutoff and level.
const char* const kVoiceScript =
    "// @type synth\n"
    "o = saw(noteHz) + saw(noteHz * 1.005);\n"
    "e = adsr(gate, 0.01, 0.2, 0.6, 0.3);\n"
    "out = lp(o * 0.5, 0.3 + 0.5 * e, 0.3) * e * vel;\n";

const VoiceRun kVoiceRun { kKnobs.data(), kRate, 1.0f / kRate, 120.0f, 130.0f, true };

/** One block of held voice 0 as the node runs it: its built-ins written once a span, then the span. */
void runVoiceBlock (CompiledProgram& p, float* l, float* r) noexcept
{
    static constexpr std::array<float, kVoiceSpan> zeros {};
    for (int start = 0; start < kBlock; start += kVoiceSpan)
    {
        float age = 0.1f;       // as before: the voice's age held still, each span alike
        p.beginVoiceRun (0, kVoiceRun);
        p.runVoiceSpan (p.voices[0].instance, { zeros.data(), zeros.data(), 0.0f, std::min (kVoiceSpan, kBlock - start), l + start, r + start }, age);
    }
}

void Interpreter_SynthVoice (benchmark::State& state)
{
    auto p = compileFor (kVoiceScript, state);
    if (p == nullptr)
        return;
    if (! p->voicesRunInRuns)
    {
        state.SkipWithError ("the voice does not run in spans");
        return;
    }
    p->triggerSynthVoice (57, 0.9f);
    std::array<float, kBlock> l {}, r {};
    float sink = 0.0f;
    for (auto _ : state)
    {
        runVoiceBlock (*p, l.data(), r.data());
        sink += l[0] + r[kBlock - 1];
    }
    benchmark::DoNotOptimize (sink);
    state.counters["sample"] = bench::timePer (state, kBlock);
}
BENCHMARK (Interpreter_SynthVoice);

/** The voice as straight C++, with the same oscillator, filter and envelope arithmetic. */
struct CompiledVoice
{
    double phase1 = 0.0, phase2 = 0.0;
    float level = 0.0f, wasOn = 0.0f;
    int stage = 0;
    float z1 = 0.0f, z2 = 0.0f, lastCutoff = -1.0f, g = 0.1f;

    float process (float hz, float gate, float vel) noexcept
    {
        const double dt = 1.0 / kRate;
        phase1 += hz * dt;
        phase1 -= std::floor (phase1);
        phase2 += hz * 1.005f * dt;
        phase2 -= std::floor (phase2);
        const float o = static_cast<float> (2.0 * phase1 - 1.0) + static_cast<float> (2.0 * phase2 - 1.0);

        const bool on = gate > 0.5f;
        if (on && wasOn < 0.5f)
            stage = 1;
        wasOn = on ? 1.0f : 0.0f;
        if (! on && stage != 0)
            stage = 4;
        switch (stage)
        {
            case 1: level += 1.0f / (0.01f * kRate); if (level >= 1.0f) { level = 1.0f; stage = 2; } break;
            case 2: level = (level - 0.6f) * std::exp (-3.5f / (0.2f * kRate)) + 0.6f;
                    if (std::fabs (level - 0.6f) < 0.002f) { level = 0.6f; stage = 3; } break;
            case 3: level += (0.6f - level) * 0.004f; break;
            case 4: level *= std::exp (-4.0f / (0.3f * kRate)); if (level < 4e-4f) { level = 0.0f; stage = 0; } break;
            default: break;
        }

        const float c = 0.3f + 0.5f * level;
        if (std::fabs (c - lastCutoff) > 1e-4f)
        {
            g = std::tan (kPi * std::min (35.0f * std::pow (460.0f, c), 0.42f * kRate) / kRate);
            lastCutoff = c;
        }
        const float k = 2.0f - 1.88f * 0.3f;
        const float a1 = 1.0f / (1.0f + g * (g + k)), a2 = g * a1, a3 = g * a2;
        const float x = o * 0.5f, u = x - z2;
        const float band = a1 * z1 + a2 * u, low = z2 + a2 * z1 + a3 * u;
        z1 = 2.0f * band - z1;
        z2 = 2.0f * low - z2;
        return low * level * vel;
    }
};

void Compiled_SynthVoice (benchmark::State& state)
{
    CompiledVoice voice;
    const float hz = 440.0f * std::exp2 (-12.0f / 12.0f);
    float sink = 0.0f;
    for (auto _ : state)
        for (int i = 0; i < kBlock; ++i)
        {
            const float l = voice.process (hz, 1.0f, 0.9f);
            sink += l + l;
        }
    benchmark::DoNotOptimize (sink);
    state.counters["sample"] = bench::timePer (state, kBlock);
}
BENCHMARK (Compiled_SynthVoice);

/** The ratio the machine's noise spoils least: the interpreted voice, run as the node runs it, and
    its C++ twin, one block of each in turn; new_over_old is interpreted / compiled. Only timed: the twin's phases step by the
    double 1/48000 s, the script's by its float dt, so the two drift apart over millions of samples.
    The argument picks the dispatch: 0 register form, 1 fused, 2 instruction by instruction. */
void Interpreter_SynthVoiceAgainstCompiled (benchmark::State& state)
{
    auto p = compileFor (kVoiceScript, state);
    if (p == nullptr)
        return;
    p->dispatch = std::array { Dispatch::registers, Dispatch::fused, Dispatch::stepByStep }[static_cast<std::size_t> (state.range (0))];
    p->triggerSynthVoice (57, 0.9f);
    CompiledVoice twin;
    const float hz = 440.0f * std::exp2 (-12.0f / 12.0f);
    auto compiled = [&] (float* l, float* r) {
        for (int i = 0; i < kBlock; ++i)
            l[i] = r[i] = twin.process (hz, 1.0f, 0.9f);
    };
    auto interpreted = [&] (float* l, float* r) { runVoiceBlock (*p, l, r); };
    bench::alternate (state, kBlock, compiled, interpreted, [] (float*, float*) {}, 1.0e9f);
}
BENCHMARK (Interpreter_SynthVoiceAgainstCompiled)->DenseRange (0, 2);

//==============================================================================
/** Voice and post sections at 2048 instructions each, four voices sounding, as the node runs them. */
void Interpreter_HeaviestProgramFourVoicesAndPost (benchmark::State& state)
{
    auto p = compileFor (sectionAtTheLimits (true) + "// @post\n" + sectionAtTheLimits (false), state);
    if (p == nullptr)
        return;
    p->maxVoices = 4;                  // the most a 2048-instruction voice program may get
    p->resetForSampleRate (kRate);
    for (int k = 0; k < 4; ++k)
        p->triggerSynthVoice (48 + 7 * k, 0.8f);
    float sink = 0.0f;
    for (auto _ : state)
        for (int i = 0; i < kBlock; ++i)
        {
            float sumL = 0.0f, sumR = 0.0f, l, r, cv;
            for (int k = 0; k < 4; ++k)
            {
                auto& v = p->voices[static_cast<std::size_t> (k)];
                p->executeInstance (v.instance, 0.0f, 0.0f, kKnobs.data(), kRate, 1.0f / kRate, 120.0f, 0.0f, 130.0f, 0.0f,
                                    v.noteHz, static_cast<float> (v.note), 1.0f, 0.8f, 0.1f, static_cast<float> (k), true,
                                    l, r, cv, nullptr, 0, nullptr);
                sumL += l;
                sumR += r;
            }
            p->post->executeInstance (p->post->main, sumL * 0.42f, sumR * 0.42f, kKnobs.data(), kRate, 1.0f / kRate, 120.0f,
                                      0.0f, 130.0f, 0.0f, 261.6f, 60.0f, 1.0f, 0.8f, 0.1f, 0.0f, true, l, r, cv, nullptr, i, nullptr);
            sink += l + r;
        }
    benchmark::DoNotOptimize (sink);
    state.counters["sample"] = bench::timePer (state, kBlock);
    // Share of one core at 48 kHz: seconds of work per second of audio.
    state.counters["coreAt48k"] = benchmark::Counter (double (state.iterations()) * kBlock / kRate,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (Interpreter_HeaviestProgramFourVoicesAndPost)->Unit (benchmark::kMillisecond);

//==============================================================================
/** A note-on that restarts a silent voice holding 64 delay lines that a previous note filled. */
void Interpreter_NoteOnWith64DelayLines (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    std::string script = "// @type synth\n";
    for (int i = 0; i < 64; ++i)
        script += "d" + std::to_string (i) + " = delay(gate * inL, " + std::to_string (10 + i) + ", 0.3);\n";
    script += "out = d0 * gate;\n";
    auto p = compileFor (script, state);
    if (p == nullptr)
        return;
    p->resetForSampleRate (rate);
    for (auto& slot : p->voices[0].instance.slots)     // as if a long note had run through every line
    {
        std::fill (slot.buffer.begin(), slot.buffer.end(), 0.25f);
        slot.writePos = static_cast<std::int32_t> (slot.buffer.size() / 2);
        slot.wrapped = true;
    }
    for (auto _ : state)
    {
        p->voices[0].active = false;
        p->triggerSynthVoice (60, 0.8f);
        benchmark::ClobberMemory();
    }
    state.counters["lineSamples"] = double (p->voices[0].instance.slots[0].buffer.size());
}
BENCHMARK (Interpreter_NoteOnWith64DelayLines)->Arg (48000)->Arg (192000)->Unit (benchmark::kNanosecond);

/** For comparison: what zeroing all 64 lines whole on each note-on would cost. */
void Reference_ZeroingAll64DelayLines (benchmark::State& state)
{
    const auto n = static_cast<std::size_t> (2.05 * static_cast<double> (state.range (0))) + 8;
    std::vector<std::vector<float>> lines (64, std::vector<float> (n, 0.25f));
    for (auto _ : state)
    {
        for (auto& line : lines)
            std::fill (line.begin(), line.end(), 0.0f);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (Reference_ZeroingAll64DelayLines)->Arg (48000)->Arg (192000)->Unit (benchmark::kMicrosecond);

} // namespace
} // namespace pelun::sulvo::customdsp
