// The "aiact" node in the rig: the default script, compiles that fail or succeed while it plays,
// the fade-in, synth voices, control and note programs, program swaps on the audio thread, and
// clean output across its knobs.
#include "customdsp/CustomDspNode.h"
#include "customdsp/DefaultScript.h"

#include "support/NodeRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>

namespace pelun::sulvo
{
namespace
{
using namespace test;
using customdsp::ProgramKind;

const auto kFactory = factoryFor<CustomDspNode>();

DescBuilder scriptDesc (const std::string& code)
{
    auto d = makeDesc ("aiact");
    d.customDspCode = juce::String::fromUTF8 (code.c_str());
    return d;
}

// A sine per voice while the key is held, silent once released.
const std::string kGatedSine = "// @type synth\nout = sin(t * noteHz * twoPi) * gate * 0.3;\n";
// Keeps sounding at 0.01 after the release, so only the 8 s limit ends it.
const std::string kRingingSine = "// @type synth\nout = 0.01 + sin(t * noteHz * twoPi) * gate * 0.3;\n";
// Notes of 0.3 s on every rising edge of a 4 Hz square, while the transport plays.
const std::string kNoteScript = "// @type midi\nemitNote(sqr(4), 64, 0.8, 0.3);\n";

int activeVoices (const CustomDspNode& node)
{
    int count = 0;
    for (const auto& v : node.runningProgram()->voices)
        count += v.active ? 1 : 0;
    return count;
}

TEST (CustomDspNode, ANewNodeRunsTheDefaultScriptAsAnEffectWithItsKnobs)
{
    SharedMusicalContext context;
    CustomDspNode node (context);
    EXPECT_EQ (node.getName(), "Custom Module");
    EXPECT_TRUE (node.acceptsMidi());
    EXPECT_TRUE (node.producesMidi());
    EXPECT_EQ (node.getScript(), customdsp::kDefaultScript);
    EXPECT_FALSE (node.makesSoundOfItsOwn());
    const float knobs[] { 0.65f, 0.25f, 0.40f, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f };
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ (node.paramTarget (k), knobs[k]) << "p" << k + 1;

    const auto result = node.compileScript (juce::String::fromUTF8 (customdsp::kDefaultScript.data(), (int) customdsp::kDefaultScript.size()));
    EXPECT_TRUE ((bool) result["ok"]);
    EXPECT_EQ (result["name"].toString(), "Custom Module");
    EXPECT_EQ (result["subtitle"].toString(), juce::String::fromUTF8 ("Stereo Audio FX \xC2\xB7 Edit or Paste Code"));
    EXPECT_EQ (result["moduleType"].toString(), "fx");

    // Through the rig, with the default script's knobs: the input comes out filtered, driven and echoed.
    NodeRig rig (kFactory, makeDesc ("aiact").withParam ("p1", 0.65f).withParam ("p2", 0.25f).withParam ("p3", 0.4f).withParam ("p4", 1.0f));
    rig.setInput (input::sine (220.0, 0.5f));
    const auto r = rig.render (0.5);
    EXPECT_TRUE (r.isClean (1.5f));
    EXPECT_EQ (rig.node<CustomDspNode>().runningProgram()->kind, ProgramKind::Fx);
    EXPECT_GT (r.rms(), 0.1f);
    EXPECT_NEAR (r.strongestPartialHz(), 220.0, 3.0);
}

TEST (CustomDspNode, AFailingCompileKeepsTheRunningProgramAndAnswersMessageAndLine)
{
    NodeRig rig (kFactory, scriptDesc ("outL = inL * 0.5;\noutR = inR * 0.5;\n"));
    rig.setInput (input::constant (0.8f));
    rig.render (0.05);
    auto& node = rig.node<CustomDspNode>();

    const auto result = node.compileCode ("outL = inL;\noutR = ;\n");
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "Unexpected token ';'");
    EXPECT_EQ (result.errorLine, 2);
    auto r = rig.render (0.05);
    EXPECT_FLOAT_EQ (r.peak(), 0.4f);
    EXPECT_FLOAT_EQ (r.left().front(), 0.4f) << "no fade: the program did not change";

    // The same text from a patch: kept as the module's script, not compiled again, sound unchanged.
    rig.sync (scriptDesc ("outL = inL;\noutR = ;\n"));
    EXPECT_EQ (node.getScript(), "outL = inL;\noutR = ;\n");
    r = rig.render (0.05);
    EXPECT_FLOAT_EQ (r.left().front(), 0.4f);
    EXPECT_FLOAT_EQ (r.peak(), 0.4f);

    // A prepare starts the running program afresh and leaves the adopted text alone.
    rig.prepare (48000.0, 512);
    EXPECT_EQ (node.getScript(), "outL = inL;\noutR = ;\n");
    EXPECT_FLOAT_EQ (rig.render (0.05).left().back(), 0.4f);
}

TEST (CustomDspNode, AfterACompileTheFirstBlockFadesFromDryToWetOver576SamplesAt48k)
{
    NodeRig rig (kFactory, scriptDesc ("out = inL;\n"), 48000.0, 1024);
    rig.setInput (input::constant (1.0f));
    rig.render (0.05);
    ASSERT_TRUE (rig.node<CustomDspNode>().compileCode ("out = 0;\n").ok);

    // dry 1, wet 0: the output is 1 - fade, and the fade rises by 1/576 per sample.
    const auto r = rig.renderSamples (1024);
    for (const int k : { 0, 100, 287, 574 })
        EXPECT_NEAR (r.left()[(std::size_t) k], 1.0f - float (k + 1) / 576.0f, 1.0e-4f) << k;
    EXPECT_NEAR (r.left()[575], 0.0f, 1.0e-5f);
    for (const int k : { 600, 1023 })
        EXPECT_EQ (r.left()[(std::size_t) k], 0.0f) << k;
}

TEST (CustomDspNode, ThirteenNotesOnABudgetOfTwelveStealTheOldestVoice)
{
    NodeRig rig (kFactory, scriptDesc (kGatedSine));
    auto& node = rig.node<CustomDspNode>();
    rig.render (0.01);
    ASSERT_EQ (node.runningProgram()->voiceBudget(), 12);
    for (int k = 0; k < 12; ++k)
        rig.noteOn (48 + k, 0.8f, k);      // voice 0 is the oldest
    rig.noteOn (72, 0.8f, 20);
    const auto r = rig.render (0.05);
    EXPECT_TRUE (r.isClean (1.5f));
    EXPECT_EQ (activeVoices (node), 12);
    EXPECT_EQ (node.runningProgram()->voices[0].note, 72);
    for (int k = 1; k < 12; ++k)
        EXPECT_EQ (node.runningProgram()->voices[(std::size_t) k].note, 48 + k);
    for (std::size_t k = 12; k < node.runningProgram()->voices.size(); ++k)
        EXPECT_FALSE (node.runningProgram()->voices[k].active);
}

// Seconds after the release, and the voices still active then.
struct ReleaseCase { const char* name; const std::string* script; std::vector<std::pair<double, int>> checkpoints; };

void PrintTo (const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class CustomDspRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P (CustomDspRelease, AReleasedVoiceEndsByTheReleaseRule)
{
    const auto& c = GetParam();
    NodeRig rig (kFactory, scriptDesc (*c.script), 48000.0, 64);
    auto& node = rig.node<CustomDspNode>();
    rig.noteOn (60);
    rig.render (0.1);
    rig.noteOff (60);
    double elapsed = 0.0;
    for (const auto& [seconds, active] : c.checkpoints)
    {
        rig.render (seconds - elapsed);
        elapsed = seconds;
        EXPECT_EQ (activeVoices (node), active) << seconds << " s after the release";
    }
    EXPECT_EQ (rig.render (0.05).window (0.01, 1.0).peak(), 0.0f);
}

// Silent once released: the peak starts at 1 and falls by 0.9992 per sample, below 4e-4 after 9777
// samples (0.204 s), later than the 60 ms minimum. Still sounding: the 8 s limit, counted in float
// steps of 1/48000 that end it a little early.
INSTANTIATE_TEST_SUITE_P (Voices, CustomDspRelease, ::testing::Values (
    ReleaseCase { "Silent", &kGatedSine, { { 0.06, 1 }, { 0.2, 1 }, { 0.21, 0 } } },
    ReleaseCase { "StillSounding", &kRingingSine, { { 7.9, 1 }, { 8.0, 0 } } }),
    [] (const auto& info) { return std::string (info.param.name); });

// The same voices, once in spans (the script writes no built-in) and once sample by sample (the
// extra line stores a knob into itself, which changes no value but forbids the spans).
TEST (CustomDspNode, VoicesRunInSpansSoundAsVoicesRunSampleBySample)
{
    const std::string body =
        "e = adsr(gate, 0.005, 0.04, 0.5, 0.03);\n"
        "out = (saw(noteHz) * 0.5 + noise() * 0.1 + sin(t * 3) * 0.1 + beatPhase * 0.05 + voiceAge * 0.1) * e * vel;\n"
        "// @post\noutL = inL + lp(inL, 0.5, 0.2) * 0.3;\noutR = inR;\n";
    NodeRig spans (kFactory, scriptDesc ("// @type synth\n" + body), 48000.0, 100);
    NodeRig samples (kFactory, scriptDesc ("// @type synth\np8 = p8;\n" + body), 48000.0, 100);
    for (auto* rig : { &spans, &samples })
    {
        rig->startTransport (97.0);
        rig->render (0.01);
        // Notes and releases inside blocks and spans, overlapping.
        for (const auto& [note, on, off] : { std::tuple { 48, 30, 9000 }, std::tuple { 55, 130, 2500 },
                                             std::tuple { 60, 131, 16000 }, std::tuple { 64, 4100, 4163 } })
        {
            rig->noteOn (note, 0.7f, on);
            rig->noteOff (note, off);
        }
    }
    ASSERT_TRUE (spans.node<CustomDspNode>().runningProgram()->voicesRunInRuns);
    ASSERT_FALSE (samples.node<CustomDspNode>().runningProgram()->voicesRunInRuns);
    const auto a = spans.render (0.6), b = samples.render (0.6);
    EXPECT_GT (a.window (0.0, 0.6).peak(), 0.01f);
    for (std::size_t c = 0; c < 2; ++c)
        EXPECT_EQ (a.channels[c], b.channels[c]) << "channel " << c;
    EXPECT_EQ (activeVoices (spans.node<CustomDspNode>()), 0);     // every release ran its course
}

struct CvCase { const char* script; float expected; };

class CustomDspControl : public ::testing::TestWithParam<CvCase> {};

TEST_P (CustomDspControl, AModProgramPassesItsAudioAndPublishesItsControlValueClamped)
{
    const auto c = GetParam();
    NodeRig rig (kFactory, scriptDesc (c.script).withParam ("p1", 0.25f));
    rig.setInput (input::noise (0.5f, 9));
    const auto r = rig.render (0.1);
    auto& node = rig.node<CustomDspNode>();
    EXPECT_EQ (node.runningProgram()->kind, ProgramKind::Mod);
    EXPECT_FLOAT_EQ (node.getOutputCv(), c.expected);
    EXPECT_FLOAT_EQ (rolesOf (&node).scripted->getOutputCv(), c.expected);

    std::vector<float> expected ((std::size_t) r.numSamples());
    for (int ch = 0; ch < 2; ++ch)
    {
        input::noise (0.5f, 9) (expected.data(), ch, 0, (int) expected.size(), r.sampleRate);
        EXPECT_EQ (r.channels[(std::size_t) ch], expected) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (Values, CustomDspControl, ::testing::Values (
    CvCase { "outCV = p1 * 2 - 1;", -0.5f }, CvCase { "outCV = 3;", 1.0f }, CvCase { "outCV = -7;", -1.0f },
    CvCase { "// @type mod\noutCV = p1;\noutL = 0;", 0.25f }));

TEST (CustomDspNode, AMidiProgramSendsItsOwnNotesOnlyWhileTheTransportPlays)
{
    NodeRig rig (kFactory, scriptDesc (kNoteScript));
    rig.noteOn (72);
    rig.noteOn (40, 0.8f, 9000);
    const auto stopped = rig.render (0.6);
    EXPECT_TRUE (stopped.midi.empty()) << "incoming notes are not forwarded, and nothing plays while stopped";

    rig.startTransport (120.0);
    rig.noteOff (72);
    const auto playing = rig.render (1.0);
    const auto ons = playing.noteOns();
    ASSERT_EQ (ons.size(), 4u) << "a 4 Hz square rises four times a second";
    for (const auto& e : playing.midi)
    {
        EXPECT_EQ (e.message.getNoteNumber(), 64);
        EXPECT_EQ (e.message.getChannel(), 1);
    }
    // Each note ends 0.3 s after it started.
    const auto offs = playing.noteOffs();
    ASSERT_GE (offs.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_EQ (offs[k].sample - ons[k].sample, 14400);
}

TEST (CustomDspNode, KnobFourFollowsMixWhenThePatchHasNoP4)
{
    struct KnobCase { std::map<std::string, float> params; std::map<std::string, float> offsets; float p4; };
    const KnobCase cases[] {
        { {}, {}, 0.72f },
        { { { "mix", 0.3f } }, {}, 0.3f },
        { { { "mix", 0.3f }, { "p4", 0.9f } }, {}, 0.9f },
        { { { "mix", 0.3f } }, { { "mix", 0.2f } }, 0.5f },
        { { { "mix", 0.9f } }, { { "mix", 0.5f } }, 1.0f },
    };
    for (const auto& c : cases)
    {
        auto desc = makeDesc ("aiact");
        for (const auto& [key, value] : c.params)
            desc.withParam (key, value);
        for (const auto& [key, value] : c.offsets)
            desc.withModOffset (key, value);
        SharedMusicalContext context;
        CustomDspNode node (context);
        node.syncFromDesc (desc, false);
        EXPECT_FLOAT_EQ (node.paramTarget (3), c.p4);
        EXPECT_FLOAT_EQ (node.paramTarget (0), 0.5f) << "knobs the patch lacks sync to 0.5";
        node.syncModulatedParams (desc, false);
        EXPECT_FLOAT_EQ (node.paramTarget (3), c.p4);
    }
}

TEST (CustomDspNode, APrepareRestartsTheClockAndEndsTheNotesOfAMidiProgram)
{
    NodeRig rig (kFactory, scriptDesc ("// @type midi\nemitNote(1, 60, 0.8, 2.0);\noutCV = t / 10;\n"));
    rig.startTransport (120.0);
    auto r = rig.render (0.5);
    ASSERT_EQ (r.noteOns().size(), 1u);
    EXPECT_TRUE (r.noteOffs().empty());
    EXPECT_NEAR (rig.node<CustomDspNode>().getOutputCv(), 0.05f, 1.0e-3f);

    rig.prepare (44100.0, 256);
    r = rig.renderSamples (256);
    ASSERT_EQ (r.noteOffs().size(), 1u) << "the note the program left on ends at the next block";
    EXPECT_EQ (r.noteOffs()[0].sample, 0);
    EXPECT_EQ (r.noteOffs()[0].message.getNoteNumber(), 60);
    EXPECT_NEAR (rig.node<CustomDspNode>().getOutputCv(), 255.0f / 44100.0f / 10.0f, 1.0e-5f);
}

// The flood once seen: a script that sets `sr` to 1 and toggles 64 note units every sample. Notes
// last their length in the node's own rate, and what the block has no room for is dropped: the rig's
// allocation hook fails the render if the MIDI output grows on the audio thread.
TEST (CustomDspNode, ANoteFloodKeepsItsLengthsInTheNodesRateAndNeverGrowsTheMidiOutput)
{
    std::string script = "// @type midi\nsr = 1;\nstate k = 0;\nk = 1 - k;\n";
    for (int i = 0; i < 64; ++i)
        script += "emitNote(k, " + std::to_string (40 + i) + ", 0.8, 0.001);\n";
    NodeRig rig (kFactory, scriptDesc (script), 48000.0, 512);
    rig.startTransport (120.0);

    const auto first = rig.renderSamples (512);
    EXPECT_EQ (first.noteOns().size(), customdsp::kMaxPendingNoteOffs);   // the pending list is full at once
    EXPECT_TRUE (first.noteOffs().empty());                               // 0.015 s is 720 samples

    const auto later = rig.renderSamples (48000);
    const auto shortest = (std::int64_t) (0.015 * 48000.0);
    std::map<int, std::int64_t> started;
    for (const auto& on : first.noteOns())
        started[on.message.getNoteNumber()] = on.sample;
    for (const auto& off : later.noteOffs())
        if (const auto found = started.find (off.message.getNoteNumber()); found != started.end())
        {
            EXPECT_GE (off.sample + 512 - found->second, shortest - 1) << off.message.getNoteNumber();
            started.erase (found);
        }
    EXPECT_TRUE (started.empty());
    EXPECT_LE (later.noteOns().size(), (std::size_t) (48000 / (shortest - 1) + 1) * customdsp::kMaxPendingNoteOffs);
}

TEST (CustomDspNode, ABusyProgramLockKeepsTheRunningProgramForThatBlock)
{
    NodeRig rig (kFactory, scriptDesc ("out = inL * 0.5;"));
    rig.setInput (input::constant (1.0f));
    rig.render (0.05);
    auto& node = rig.node<CustomDspNode>();
    ASSERT_TRUE (node.compileCode ("out = inL * 0.25;").ok);
    {
        const juce::SpinLock::ScopedLockType busy (node.programLockForTests());
        EXPECT_FLOAT_EQ (rig.renderSamples (512).peak(), 0.5f);
    }
    EXPECT_FLOAT_EQ (rig.render (0.05).left().back(), 0.25f);
}

TEST (CustomDspNode, MutedNodesAreSilentAndEndTheirNotes)
{
    NodeRig rig (kFactory, scriptDesc ("// @type midi\nemitNote(1, 60, 0.8, 2.0);\n"));
    rig.startTransport (120.0);
    ASSERT_EQ (rig.render (0.1).noteOns().size(), 1u);
    rig.sync (DescBuilder { rig.desc() }.withMuted());
    const auto r = rig.render (0.1);
    ASSERT_EQ (r.noteOffs().size(), 1u);
    EXPECT_EQ (r.noteOffs()[0].sample, 0);
    EXPECT_TRUE (r.noteOns().empty());
    EXPECT_EQ (rig.node<CustomDspNode>().getOutputCv(), 0.0f);

    NodeRig synth (kFactory, scriptDesc (kGatedSine).withMuted());
    synth.holdNote (60);
    EXPECT_EQ (synth.render (0.1).peak(), 0.0f);
}

//==============================================================================
// Swaps while rendering at random block sizes.

TEST (CustomDspSwaps, EffectProgramsSwappedMidStreamStepNoFurtherThanTheirCrossFade)
{
    // Every script follows its input closely, so a swap may step only by the difference of the
    // old output and the dry input (at most 0.1 of the 0.5 sine here) plus the sine's own step.
    const std::string scripts[] {
        "out = inL;", "out = inL * 0.9;", "out = inL * 1.1;",
        "outL = lp(inL, 0.9, 0.1); outR = lp(inR, 0.9, 0.1);",
    };
    NodeRig rig (kFactory, scriptDesc (scripts[0]), 48000.0, 512);
    rig.setInput (input::sine (220.0, 0.5f));
    auto& node = rig.node<CustomDspNode>();
    std::vector<float> left;
    for (std::uint32_t k = 0; k < 24; ++k)
    {
        const auto r = rig.renderRandomBlocks (1500 + 97 * k, k + 1);
        EXPECT_EQ (r.heapEvents, 0u);
        left.insert (left.end(), r.left().begin(), r.left().end());
        ASSERT_TRUE (node.compileCode (scripts[(k + 1) % std::size (scripts)] + "\n// " + std::to_string (k)).ok);
    }
    const auto sineStep = float (2.0 * M_PI * 220.0 / 48000.0 * 0.5);
    EXPECT_LT (metrics::largestJump (left).size, 0.055f + sineStep);
    EXPECT_LE (node.retainedProgramCount(), 2u) << "replaced programs are freed on the message thread";
}

TEST (CustomDspSwaps, SynthProgramsSwappedWhilePlayingFadeInAndStayClean)
{
    NodeRig rig (kFactory, scriptDesc (kGatedSine), 48000.0, 256);
    rig.holdNotes ({ 48, 55, 60 });
    auto& node = rig.node<CustomDspNode>();
    for (std::uint32_t k = 0; k < 12; ++k)
    {
        const auto r = rig.renderRandomBlocks (2400, k + 11);
        EXPECT_TRUE (r.isClean (1.5f));
        const auto post = k % 2 == 0 ? std::string ("// @post\nout = inL * 0.5;\n") : std::string();
        ASSERT_TRUE (node.compileCode (kGatedSine + post).ok);
        // A new synth program starts with no voice: the held notes do not sound again. Only the
        // spatial placement's short memory of the last block remains.
        const auto after = rig.renderRandomBlocks (600, k + 50);
        EXPECT_EQ (activeVoices (node), 0);
        EXPECT_LT (after.window (0.005, 1.0).peak(), 1.0e-4f);
    }
}

TEST (CustomDspSwaps, AMidiProgramSwappedMidNoteLeavesNoNoteHanging)
{
    const std::string scripts[] {
        "// @type midi\nemitNote(sqr(6), 60 + floor(t * 7) % 5, 0.8, 0.4);\n",
        "// @type midi\nemitNote(sqr(3), 67, 0.8, 0.9);\nemitNote(sqr(5), 48, 0.8, 0.2);\n",
    };
    NodeRig rig (kFactory, scriptDesc (scripts[0]), 48000.0, 512);
    rig.startTransport (128.0);
    auto& node = rig.node<CustomDspNode>();
    std::vector<TimedMidi> all;
    for (std::uint32_t k = 0; k < 16; ++k)
    {
        const auto r = rig.renderRandomBlocks (7000 + 331 * k, k + 3);
        EXPECT_EQ (r.heapEvents, 0u);
        all.insert (all.end(), r.midi.begin(), r.midi.end());
        ASSERT_TRUE (node.compileCode (scripts[(k + 1) % 2] + "// " + std::to_string (k)).ok);
    }
    ASSERT_TRUE (node.compileCode ("out = inL;").ok);
    const auto r = rig.render (0.1);
    all.insert (all.end(), r.midi.begin(), r.midi.end());

    std::map<int, int> sounding;
    int ons = 0;
    for (const auto& e : all)
    {
        if (e.message.isNoteOn())
        {
            ++sounding[e.message.getNoteNumber()];
            ++ons;
        }
        else if (e.message.isNoteOff())
        {
            EXPECT_GT (sounding[e.message.getNoteNumber()]--, 0) << "a note-off without its note-on";
        }
    }
    EXPECT_GT (ons, 20);
    for (const auto& [note, count] : sounding)
        EXPECT_EQ (count, 0) << "note " << note << " hangs";
}

//==============================================================================
TEST (CustomDspSweep, TheDefaultScriptStaysCleanAcrossItsKnobs)
{
    EXPECT_TRUE (parameterSweep (kFactory, makeDesc ("aiact"), kCustomDspParams));
}

TEST (CustomDspSweep, ASynthScriptWithAPostSectionStaysCleanAcrossItsKnobs)
{
    const std::string synth =
        "// @type synth\n"
        "e = adsr(gate, p1 * 0.1, p2, p3, p5);\n"
        "o = saw(noteHz * (1 + p6)) + sqr(noteHz * 0.5) * p7;\n"
        "out = lp(sat(o * e, 1 + p8 * 8), p4, p5 * 0.96);\n"
        "// @post\n"
        "outL = delay(inL, 100 + p2 * 400, p3 * 0.9);\n"
        "outR = delay(inR, 150 + p2 * 400, p3 * 0.9);\n"
        "outCV = inL;\n";
    SweepOptions options;
    options.maxPeak = 1.4f;    // the soft clip's ceiling
    EXPECT_TRUE (parameterSweep (kFactory, scriptDesc (synth), kCustomDspParams, options));
}

} // namespace
} // namespace pelun::sulvo
