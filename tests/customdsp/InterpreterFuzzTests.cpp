// Seeded fuzzing of the interpreter: programs compiled from random scripts with extreme numbers and
// overwritten rates, run with random knobs, inputs and notes. Output stays finite, nothing is read
// outside a buffer (sanitizer build) and nothing touches the heap on the audio thread.
#include "InterpreterFixtures.h"
#include "ScriptGenerator.h"

#include "support/AllocationHook.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <random>

namespace pelun::sulvo::customdsp
{
namespace
{

/** Runs one program for a number of samples as the node would, with random notes; "" or a problem. */
std::string runLikeTheNode (CompiledProgram& p, std::mt19937& rng, int samples)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f), audio (-1.2f, 1.2f);
    std::array<float, 8> params {};
    for (auto& k : params)
        k = unit (rng);
    juce::MidiBuffer midi;
    midi.ensureSize (1 << 16);
    PendingNoteOffList offs;
    const float sr = static_cast<float> (p.sampleRate), dt = 1.0f / sr;
    const bool synth = p.kind == ProgramKind::Synth;

    sulvo::test::ScopedAudioThread audioThread;
    for (int n = 0; n < samples; ++n)
    {
        const float t = static_cast<float> (n) * dt;
        const bool playing = (n / 256) % 3 != 0;
        if (n % 64 == 0)
            midi.clear();
        if (rng() % 97 == 0)
        {
            const int note = static_cast<int> (rng() % 128);
            if (synth)
                p.triggerSynthVoice (note, unit (rng));
            p.lastNote = note;
            p.lastGate = 1.0f;
        }
        if (rng() % 131 == 0)
        {
            for (auto& v : p.voices)
                v.gate = 0.0f;
            p.lastGate = 0.0f;
        }
        for (auto& off : offs)
            --off.samplesLeft;
        while (! offs.empty() && offs[0].samplesLeft <= 0)
            offs.erase (0);

        // Inputs for the main instance only; the right one drawn first, as the arguments always were.
        const float inR = synth ? 0.0f : audio (rng), inL = synth ? 0.0f : audio (rng);
        test::Frame f;
        const bool voicesFinite = test::sampleLikeTheNode (p, params, inL, inR, t, playing, &midi, &offs, n % 64, f,
            [dt] (SynthVoice& v, float l, float r, float cv) {
                if (! std::isfinite (l) || ! std::isfinite (r) || ! std::isfinite (cv))
                    return false;
                v.age += dt;
                if (v.gate < 0.5f && (v.releaseTime += dt) > 0.05f)
                    v.active = false;
                return true;
            });
        if (! voicesFinite)
            return "voice output not finite";
        const auto [l, r, cv] = f;
        if (! std::isfinite (l) || ! std::isfinite (r) || ! std::isfinite (cv))
            return "output not finite at sample " + std::to_string (n);
    }
    return {};
}

TEST (InterpreterFuzz, RandomProgramsRunFiniteWithoutHeapUse)
{
    test::ScriptGenerator generator (3101, true);
    std::mt19937 rng (3102);
    const std::array<double, 4> rates { 48000.0, 44100.0, 8000.0, 96000.0 };
    int ran = 0;
    for (int i = 0; i < 400; ++i)
    {
        const auto script = generator.script();
        auto c = test::compileScript (script);
        if (! c.result.ok)
            continue;
        c.program.resetForSampleRate (rates[static_cast<std::size_t> (i) % rates.size()]);
        ++ran;
        sulvo::test::resetAudioThreadHeapEvents();
        const auto problem = runLikeTheNode (c.program, rng, 3000);
        ASSERT_EQ (problem, "") << script;
        ASSERT_EQ (sulvo::test::audioThreadHeapEvents(), 0u) << script;
    }
    EXPECT_GT (ran, 250);
}

TEST (InterpreterFuzz, ScrambledInstructionListsRunSafely)
{
    // Programs the compiler never makes: random opcodes, operands, slots and jumps.
    std::mt19937 rng (3103);
    for (int i = 0; i < 300; ++i)
    {
        CompiledProgram p;
        p.kind = static_cast<ProgramKind> (rng() % 4);
        for (int u = static_cast<int> (rng() % 8); u > 0; --u)
        {
            StateSlot s;
            s.fn = static_cast<std::uint16_t> (rng() % kStateFns.size());
            p.stateTemplate.push_back (s);
        }
        p.bufferMask = rng() % 256;
        for (int k = static_cast<int> (rng() % 300); k > 0; --k)
        {
            const auto op = static_cast<OpCode> (rng() % 28);
            const float values[] = { 1.0e30f, -3.0e38f, 0.5f, 0.0f, 48000.0f, -1.0f };
            p.code.push_back ({ op, static_cast<std::uint16_t> (rng() % (op == OpCode::CallState ? 24 : 400)),
                                static_cast<std::uint16_t> (rng() % 10), values[rng() % 6] });
        }
        p.resetForSampleRate (22050.0);
        sulvo::test::resetAudioThreadHeapEvents();
        ASSERT_EQ (runLikeTheNode (p, rng, 500), "") << i;
        ASSERT_EQ (sulvo::test::audioThreadHeapEvents(), 0u) << i;
    }
}

} // namespace
} // namespace pelun::sulvo::customdsp
