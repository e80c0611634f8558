// The fused and register forms of a proven program against the instruction-by-instruction pass:
// generated scripts, plain and hostile, give the same bits through each, sample by sample, with
// voices, notes, post sections and emitted MIDI.
#include "InterpreterFixtures.h"
#include "ScriptGenerator.h"

#include "customdsp/CustomDspUnits.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <bit>
#include <random>

namespace pelun::sulvo::customdsp
{
namespace
{
/** A program with its MIDI buffer and note-offs, run a sample at a time as the node runs it. */
struct Lockstep
{
    // Held by reference, so the program must outlive this object. Each run has its own buffer and
    // note-off list, which keeps the emitted events of the two programs apart.
    CompiledProgram& p;
    juce::MidiBuffer midi;
    PendingNoteOffList offs;

    // Room for 65536 bytes is reserved up front.
    explicit Lockstep (CompiledProgram& program) : p (program) { midi.ensureSize (1 << 16); }

    // The callback only ages the voice by one sample and returns true, so no voice is ended or
    // refused here, and a non-finite output still reaches the comparison. The offset n % 64 places
    // emitted MIDI within a 64-sample block.
    std::array<float, 3> sample (const std::array<float, 8>& params, float inL, float inR, float t, bool playing, int n)
    {
        test::Frame f;
        test::sampleLikeTheNode (p, params, inL, inR, t, playing, &midi, &offs, n % 64, f,
                                 [dt = 1.0f / static_cast<float> (p.sampleRate)] (SynthVoice& v, float, float, float) {
                                     v.age += dt;
                                     return true;
                                 });
        return { f.left, f.right, f.cv };
    }
};

// The post section is a program of its own with its own dispatch field. Setting just the outer one
// would leave the post code running in whatever form it had.
void setDispatch (CompiledProgram& p, Dispatch form)
{
    p.dispatch = form;
    if (p.post != nullptr)
        p.post->dispatch = form;
}

/** Steps of the form a program runs, where it has one. */
std::size_t formSteps (const CompiledProgram& p, Dispatch form)
{
    // Any form other than fused is answered with the register step count, and the steps of a post
    // section are not included.
    return form == Dispatch::fused ? p.fused.size() : p.registers.steps.size();
}

struct FusedCase { std::uint32_t seed; bool hostile; Dispatch form; };

class FusedDispatch : public ::testing::TestWithParam<FusedCase> {};

TEST_P (FusedDispatch, GivesTheBitsOfTheInstructionByInstructionPass)
{
    const auto [seed, hostile, form] = GetParam();
    test::ScriptGenerator generator (seed, hostile);
    std::mt19937 rng (seed + 1);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f), audio (-1.2f, 1.2f);
    int compared = 0, withForm = 0, formStepCount = 0, instructions = 0;
    for (int i = 0; i < 200; ++i)
    {
        const auto script = generator.script();
        // Compiled twice so that each run owns its voices, slots and buffers; a shared program
        // would be advanced twice per sample.
        auto fused = test::compileScript (script), plain = test::compileScript (script);
        if (! fused.result.ok)
            continue;
        fused.program.resetForSampleRate (48000.0);
        plain.program.resetForSampleRate (48000.0);
        // Unproven programs are skipped before the count, so they weigh on none of the ratios
        // checked at the end.
        if (! fused.program.stackVerified)
            continue;
        setDispatch (fused.program, form);
        setDispatch (plain.program, Dispatch::stepByStep);
        ++compared;
        // A program without the form is still compared, but its instructions stay out of the
        // total, so both sums cover the same programs.
        if (formSteps (fused.program, form) > 0)
        {
            ++withForm;
            formStepCount += static_cast<int> (formSteps (fused.program, form));
            instructions += static_cast<int> (fused.program.code.size());
        }

        Lockstep a (fused.program), b (plain.program);
        std::array<float, 8> params {};
        for (auto& k : params)
            k = unit (rng);
        for (int n = 0; n < 1500; ++n)
        {
            // The random values are drawn once, outside the loop over the programs, so both
            // receive the same note. Drawing inside the loop would make them diverge.
            if (rng() % 97 == 0)
            {
                const int note = static_cast<int> (rng() % 128);
                const float velocity = unit (rng);
                for (auto* p : { &fused.program, &plain.program })
                {
                    if (p->kind == ProgramKind::Synth)
                        p->triggerSynthVoice (note, velocity);
                    p->lastNote = note;
                    p->lastGate = 1.0f;
                }
            }
            if (rng() % 131 == 0)
                for (auto* p : { &fused.program, &plain.program })
                {
                    // The gates fall but the voices stay active, so their release is compared too.
                    for (auto& v : p->voices)
                        v.gate = 0.0f;
                    p->lastGate = 0.0f;
                }
            const float inL = audio (rng), inR = audio (rng), t = static_cast<float> (n) / 48000.0f;
            const bool playing = (n / 256) % 3 != 0;
            // Cleared before the block's first sample, so an event emitted at offset 0 is kept and
            // the counts below grow over one block.
            if (n % 64 == 0)
            {
                a.midi.clear();
                b.midi.clear();
            }
            const auto x = a.sample (params, inL, inR, t, playing, n), y = b.sample (params, inL, inR, t, playing, n);
            // Comparing bits tells -0 from +0 and lets identical NaNs pass, neither of which a
            // float comparison would do.
            for (std::size_t k = 0; k < 3; ++k)
                ASSERT_EQ (std::bit_cast<std::uint32_t> (x[k]), std::bit_cast<std::uint32_t> (y[k]))
                    << "sample " << n << " output " << k << "\n" << script;
            ASSERT_EQ (a.midi.getNumEvents(), b.midi.getNumEvents()) << "sample " << n << "\n" << script;
        }
    }
    EXPECT_GT (compared, 100);
    // Integer arithmetic: with 150 programs compared the bound is 135, so at least 136 must have
    // the form.
    EXPECT_GT (withForm, compared * 9 / 10);    // nearly every proven program has the form
    EXPECT_LT (formStepCount, instructions);    // pairs were fused, or pushes became operands
}

INSTANTIATE_TEST_SUITE_P (Corpus, FusedDispatch, ::testing::Values (
    FusedCase { 3101, true, Dispatch::fused }, FusedCase { 3201, false, Dispatch::fused },
    FusedCase { 3301, false, Dispatch::fused }, FusedCase { 3401, true, Dispatch::fused },
    FusedCase { 3501, true, Dispatch::registers }, FusedCase { 3601, false, Dispatch::registers },
    FusedCase { 3701, false, Dispatch::registers }, FusedCase { 3801, true, Dispatch::registers }));

} // namespace
} // namespace pelun::sulvo::customdsp
