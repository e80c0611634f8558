// Synth voices run a span of samples at a time, their built-ins written once a span and the span
// in one call or one call a sample, against the same voices run through executeInstance sample by
// sample: generated scripts give the same bits through every dispatch.
#include "InterpreterFixtures.h"
#include "ScriptGenerator.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>

namespace pelun::sulvo::customdsp
{
namespace
{
// Compiles each synth script twice and plays the same notes through both programs, one taking its
// voices span by span through a chosen dispatch, the other stepping them through executeInstance
// sample by sample. compareRuns does the work and returns the first difference as text, while its
// two counters let the tests show that scripts really were compared and not just skipped. Notes
// change only between spans, since a span's built-ins are written once at its start. A last table
// checks which scripts may run in spans at all.
constexpr float kRate = 48000.0f;

/** Notes for both programs alike: a note-on or a release of every voice at the start of a span. */
void changeNotes (std::mt19937& rng, CompiledProgram& a, CompiledProgram& b)
{
    // Rolls 0 and 1 start a note, 2 releases the voices, and 3 and 4 leave the notes alone, so
    // some spans carry straight on from the one before.
    const auto roll = rng() % 5;
    if (roll < 2)
    {
        const int note = static_cast<int> (rng() % 128);
        const float velocity = static_cast<float> (rng() % 128) / 127.0f;
        // Note and velocity are drawn once and given to both programs; a draw for each would set
        // them apart before any dispatch ran.
        a.triggerSynthVoice (note, velocity);
        b.triggerSynthVoice (note, velocity);
    }
    else if (roll == 2)
        for (auto* p : { &a, &b })
            for (auto& v : p->voices)
                v.gate = 0.0f;
}

/** Runs one script's voices both ways over spans of random length with notes between them, the
    spans through form; an empty text where every output matched, else what differed. Counts
    whether the script ran in spans. */
std::string compareRuns (const std::string& script, Dispatch form, std::mt19937& rng, int& compared, int& inRuns)
{
    // Two compilations, so that neither run can touch the other's voices and state.
    auto spans = test::compileScript (script), samples = test::compileScript (script);
    // A script that fails to compile or is no synth returns before compared is raised, so it
    // counts neither for nor against.
    if (! spans.result.ok || spans.program.kind != ProgramKind::Synth)
        return {};
    auto& a = spans.program;
    auto& b = samples.program;
    a.resetForSampleRate (kRate);
    b.resetForSampleRate (kRate);
    a.dispatch = form;
    b.dispatch = Dispatch::stepByStep;
    ++compared;
    if (! a.voicesRunInRuns)
        return {};
    ++inRuns;

    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::array<float, 8> knobs {};
    for (auto& k : knobs)
        k = unit (rng);
    // These must be the values handed to executeInstance below: tempo 120, root 110 and playing
    // true.
    const VoiceRun run { knobs.data(), kRate, 1.0f / kRate, 120.0f, 110.0f, true };
    int sample = 0;
    for (int span = 0; span < 24; ++span)
    {
        changeNotes (rng, a, b);
        // 1 to 64 samples, which have to fit the kVoiceSpan arrays below.
        const int length = 1 + static_cast<int> (rng() % 64);
        for (int k = 0; k < a.voiceBudget(); ++k)
        {
            auto& v = a.voices[static_cast<std::size_t> (k)];
            auto& w = b.voices[static_cast<std::size_t> (k)];
            if (! v.active)
                continue;
            std::array<float, kVoiceSpan> times {}, beats {}, lefts {}, rights {};
            for (int i = 0; i < length; ++i)
            {
                times[static_cast<std::size_t> (i)] = static_cast<float> (sample + i) / kRate;
                // A fresh random phase for each sample, so a run that kept the span's first phase
                // would be noticed by scripts that read it.
                beats[static_cast<std::size_t> (i)] = unit (rng);
            }
            a.beginVoiceRun (k, run);
            // Even spans go out in one call, odd ones in a call a sample, both on the same voice
            // instance, so state left by one form is taken up by the other.
            const bool inOneCall = span % 2 == 0;
            // The age is not advanced by the test in this form: the call has to do it, and the
            // check after the span depends on that.
            if (inOneCall)
                a.runVoiceSpan (v.instance, { times.data(), beats.data(), 1.0f / kRate, length, lefts.data(), rights.data() }, v.age);
            for (int i = 0; i < length; ++i)
            {
                const auto at = static_cast<std::size_t> (i);
                const float t = times[at], beat = beats[at];
                float left = lefts[at], right = rights[at], l = 0.0f, r = 0.0f, cv = 0.0f;
                if (! inOneCall)
                {
                    a.runVoiceSample (v.instance, t, beat, v.age, left, right);
                    v.age += 1.0f / kRate;
                }
                b.executeInstance (w.instance, 0.0f, 0.0f, knobs.data(), kRate, 1.0f / kRate, 120.0f, beat, 110.0f, t,
                                   w.noteHz, static_cast<float> (w.note), w.gate, w.velocity, w.age,
                                   static_cast<float> (k), true, l, r, cv, nullptr, 0, nullptr);
                // Bits and not ==, under which NaN would differ from itself and -0 would equal 0.
                if (std::bit_cast<std::uint32_t> (left) != std::bit_cast<std::uint32_t> (l)
                    || std::bit_cast<std::uint32_t> (right) != std::bit_cast<std::uint32_t> (r))
                    return "voice " + std::to_string (k) + " differs at sample " + std::to_string (sample + i);
                w.age += 1.0f / kRate;
            }
            // Float additions of 1/48000 round at each step, so the age must come from the same
            // repeated addition; the start plus length / 48000 could end on other bits.
            if (std::bit_cast<std::uint32_t> (v.age) != std::bit_cast<std::uint32_t> (w.age))
                return "voice " + std::to_string (k) + " aged otherwise over the span";
        }
        sample += length;
    }
    return {};
}

struct VoiceRunCase { std::uint32_t seed; bool hostile; Dispatch form; };

class VoiceRuns : public ::testing::TestWithParam<VoiceRunCase> {};

TEST_P (VoiceRuns, GiveTheBitsOfOneCallPerSample)
{
    const auto [seed, hostile, form] = GetParam();
    test::ScriptGenerator generator (seed, hostile);
    std::mt19937 rng (seed + 1);
    int compared = 0, inRuns = 0;
    for (int s = 0; s < 150; ++s)
    {
        const auto script = "// @type synth\n" + generator.script();
        const auto fault = compareRuns (script, form, rng, compared, inRuns);
        // The text is also empty for a script that was skipped, which is why the counts are
        // checked after the loop.
        ASSERT_TRUE (fault.empty()) << fault << "\n" << script;
    }
    // Of 150 scripts more than 100 must compile as synths, and more than half of those must run in
    // spans: with 121 compared, at least 61.
    EXPECT_GT (compared, 100);
    EXPECT_GT (inRuns, compared / 2);      // most scripts write no built-in but the outputs
}

INSTANTIATE_TEST_SUITE_P (Corpus, VoiceRuns, ::testing::Values (
    VoiceRunCase { 4101, false, Dispatch::registers }, VoiceRunCase { 4201, true, Dispatch::registers },
    VoiceRunCase { 4301, false, Dispatch::registers }, VoiceRunCase { 4401, true, Dispatch::registers },
    VoiceRunCase { 4501, false, Dispatch::fused }, VoiceRunCase { 4601, true, Dispatch::stepByStep }));

// The first script sums the built-ins, so a wrong one shows in the outputs. In the second, a phase
// of 0.75 writes only outL and 0.25 only outR; the other output must still match executeInstance,
// whose l and r start at 0 for each sample.
TEST (VoiceRuns, SeeEveryBuiltinAndOutputsThatOnlySomeSamplesWrite)
{
    std::mt19937 rng (77);
    int compared = 0, inRuns = 0;
    for (const char* body : {
             "outL = inL + inR + p1 + p2 + p3 + p4 + p5 + p6 + p7 + p8 + sr * 0.001 + dt * 1000 + bpm;\n"
             "outR = beatPhase + rootHz + t + noteHz + noteMidi + gate + vel + voiceAge + voiceIdx + playing;\n"
             "outCV = outL + outR;",
             "if (beatPhase > 0.5) { outL = 1; } if (beatPhase < 0.5) outR = saw (noteHz);" })
    {
        const auto script = std::string ("// @type synth\n") + body;
        const auto fault = compareRuns (script, Dispatch::registers, rng, compared, inRuns);
        EXPECT_TRUE (fault.empty()) << fault << "\n" << script;
    }
    // Both scripts have to take the span path, or the empty texts above would prove nothing.
    EXPECT_EQ (inRuns, 2);
}

struct BuiltinStoreCase { const char* script; bool inRuns; };

class VoiceRunsAllowed : public ::testing::TestWithParam<BuiltinStoreCase> {};

// No sample is run: the flag is read right after compiling and the reset.
TEST_P (VoiceRunsAllowed, OnlyWhereNoBuiltinButTheOutputsIsStored)
{
    const auto [script, inRuns] = GetParam();
    auto compiled = test::compileScript (std::string ("// @type synth\n") + script);
    ASSERT_TRUE (compiled.result.ok) << compiled.result.error;
    compiled.program.resetForSampleRate (kRate);
    EXPECT_EQ (compiled.program.voicesRunInRuns, inRuns) << script;
}

// A built-in written once a span would keep what the script stored in it: with noteHz = noteHz *
// 2, 220 would become 440 and then 880 within one span. A store counts even inside an if, while a
// script's own variable such as x is free.
INSTANTIATE_TEST_SUITE_P (Scripts, VoiceRunsAllowed, ::testing::Values (
    BuiltinStoreCase { "out = saw (noteHz);", true },
    BuiltinStoreCase { "outL = saw (noteHz); outR = outL; outCV = gate;", true },
    BuiltinStoreCase { "x = noteHz * 2; out = saw (x) * vel;", true },
    BuiltinStoreCase { "sr = 1000; out = saw (noteHz);", false },
    BuiltinStoreCase { "if (gate > 0.5) { dt = 0; } out = saw (noteHz);", false },
    BuiltinStoreCase { "noteHz = noteHz * 2; out = saw (noteHz);", false },
    BuiltinStoreCase { "p1 = 0.5; out = lp (saw (noteHz), p1, 0.2);", false }));

} // namespace
} // namespace pelun::sulvo::customdsp
