// The harmony node's notes in the engine: the four stem routers, the plug-in's MIDI output, harmony
// cables by port, the audition a new harmony connection brings, and notes that always end.
#include "catalogue/ModuleCatalogue.h"
#include "MidiRecorderNode.h"
#include "PatchEngine.h"
#include "modules/harmony/HarmonyStemFilterNode.h"
#include "modules/harmony/QordHarmonyNode.h"
#include "support/NoteBalance.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pelun::sulvo::test
{
namespace
{
using Qord::PerformedNote;
using Qord::StemType;
using Snapshot = QordHarmonyNode::Snapshot;

// Plays the harmony node inside whole engines and follows its notes to the plug-in's MIDI output,
// to recorder nodes standing in the place of poly and pluck, and into the telemetry. Most tests
// put a hand-made snapshot into the node, sync a patch, start the transport and render blocks.
// Note times are counted in samples from the start of the run, so events from separate calls can
// be joined and checked for notes that never end. A long random run closes the file with the
// built-in synths.
std::unique_ptr<juce::AudioProcessor> makeSeededHarmony (const NodeBuildContext& build)
{
    return std::make_unique<QordHarmonyNode> (build.context, std::uint64_t (23));
}

// Returns a table in which the harmony row builds the seeded node, working on a copy of the row.
// The base table must have a harmony row, since the result of find is dereferenced unchecked.
ModuleTypeTable withSeededHarmony (const ModuleTypeTable& base)
{
    auto row = *base.find ("harmony");
    row.fixedNode = &makeSeededHarmony;
    return base.with (row);
}

/** One note per stem, all starting at beat 0 and lasting two beats. */
std::shared_ptr<Snapshot> oneNotePerStem()
{
    // Each stem has its own pitch, 60 for chords, 40 for bass and 84 for topline, so a heard pitch
    // tells which stem it came from.
    auto s = std::make_shared<Snapshot>();
    s->notes = { { 60, 100, 0.0, 2.0, StemType::chords, 0 }, { 40, 90, 0.0, 2.0, StemType::bass, 0 },
                 { 84, 80, 0.0, 2.0, StemType::topline, 0 } };
    // The notes end at beat 2 of 16, and no test using this snapshot renders as far as the end.
    s->totalBeats = 16.0;
    return s;
}

/** One host block of n samples; the plug-in's MIDI output goes into out at its samples. */
void hostBlock (SulvoEngine& engine, int n, std::int64_t& rendered, std::vector<NoteEvent>& out)
{
    juce::AudioBuffer<float> buffer (2, n);
    buffer.clear();
    juce::MidiBuffer midi;
    engine.processHostBlock (buffer, midi, nullptr);
    // The events must be appended before the counter moves on, as rendered is still the block's
    // first sample here. An event at sample 10 of the third block of 512 gets time 1034.
    appendNoteEvents (out, midi, rendered);
    rendered += n;
}

/** An engine whose synth modules record what they hear, with a seeded harmony node. */
struct HarmonyPatchEngine
{
    HarmonyPatchEngine() : engine (true, false, types) {}

    QordHarmonyNode& harmony() { return dynamic_cast<QordHarmonyNode&> (*SulvoEngineProbe (engine).harmonyNode()->getProcessor()); }
    MidiRecorderNode& recorder (const char* id)
    {
        // The cast works for poly and pluck modules, whose factories are replaced below; another
        // module type throws.
        return dynamic_cast<MidiRecorderNode&> (*SulvoEngineProbe (engine).getModuleNodes().at (id)->getProcessor());
    }

    /** Host blocks of n samples; returns the plug-in's MIDI output as note events. */
    std::vector<NoteEvent> blocks (int count, int n = 512)
    {
        // The list is new on each call but the sample counter is not, so the first event after two
        // blocks of 512 can have time 1024.
        std::vector<NoteEvent> out;
        for (int b = 0; b < count; ++b)
            hostBlock (engine, n, rendered, out);
        return out;
    }

    Lines connections() const
    {
        Lines lines;
        for (const auto& line : SulvoEngineProbe (engine).describeConnections())
            lines.push_back (line.toStdString());
        return lines;
    }

    bool has (const std::string& line) const
    {
        const auto lines = connections();
        return std::find (lines.begin(), lines.end(), line) != lines.end();
    }

    // Members are initialised in the order of declaration, so types has to stand before the
    // engine, whose constructor takes it.
    const ModuleTypeTable types = withSeededHarmony (moduleTestTypes().withFactory ("poly", &makeMidiRecorderNode)
                                                                      .withFactory ("pluck", &makeMidiRecorderNode));
    SulvoEngine engine;
    std::int64_t rendered = 0;
};

TEST (EngineHarmonyPlayback, TheProductsEngineBuildsFourStemRoutersAfterTheHarmonyNode)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    ASSERT_NE (SulvoEngineProbe (engine).harmonyNode(), nullptr);
    for (int stem = 0; stem < 4; ++stem)
    {
        const auto& node = SulvoEngineProbe (engine).stemRouterNodes()[(std::size_t) stem];
        ASSERT_NE (node, nullptr);
        auto* router = dynamic_cast<HarmonyStemFilterNode*> (node->getProcessor());
        ASSERT_NE (router, nullptr);
        // The array index and the router's stem must agree, because cables and the MIDI output
        // pick a router by this index.
        EXPECT_EQ (router->getStem(), stem);
        // Graph node ids rise as nodes are added, so a larger id shows that the router was built
        // after the harmony node.
        EXPECT_GT (node->nodeID.uid, SulvoEngineProbe (engine).harmonyNode()->nodeID.uid);
    }
    // The first rebuild wires the node to every router, and nothing else for an empty patch.
    engine.syncModulesAndCables ({}, {}, false);
    // This list is already in sorted order, so just the engine's lines are sorted before the
    // comparison.
    const Lines expected { "@harmony:n>@router0:n", "@harmony:n>@router1:n", "@harmony:n>@router2:n", "@harmony:n>@router3:n" };
    Lines lines;
    for (const auto& line : SulvoEngineProbe (engine).describeConnections())
        lines.push_back (line.toStdString());
    EXPECT_EQ (sorted (lines), expected);
}

//==================================================================================================

struct MidiOutputCase
{
    const char* name;
    std::vector<ModuleDesc> modules;
    // Says whether router 0 should be connected to the MIDI output, and so whether notes should
    // arrive there.
    bool wired;
};

void PrintTo (const MidiOutputCase& c, std::ostream* os) { *os << c.name; }

class HarmonyMidiOutput : public ::testing::TestWithParam<MidiOutputCase> {};

TEST_P (HarmonyMidiOutput, CarriesRouterZeroOnlyWhileAnUnmutedHarmonyModuleExists)
{
    const auto& c = GetParam();
    HarmonyPatchEngine e;
    e.engine.syncModulesAndCables (c.modules, {}, false);
    e.harmony().replaceSnapshot (oneNotePerStem());   // after the modules' mute reached the node
    EXPECT_EQ (e.has ("@router0:n>@midiOut:n"), c.wired);

    // Playback starts after the snapshot is in place, so its notes at beat 0 fall on sample 0 of
    // the first block.
    e.engine.setPlaying (true);
    // Four blocks must bring each note-on once, in the snapshot's order. Without the connection
    // the list has to be fully empty, stray note-offs included.
    const auto out = e.blocks (4);
    if (c.wired)
        EXPECT_EQ (noteOnsOf (out), (std::vector<NoteEvent> { { 0, 1, 60, 100, true }, { 0, 1, 40, 90, true }, { 0, 1, 84, 80, true } }));
    else
        EXPECT_TRUE (out.empty());
}

INSTANTIATE_TEST_SUITE_P (Engine, HarmonyMidiOutput, ::testing::Values (
    MidiOutputCase { "noHarmonyModule", modules ({ mod ("p", "poly") }), false },
    MidiOutputCase { "mutedHarmonyModule", modules ({ mod ("h", "harmony").muted() }), false },
    MidiOutputCase { "harmonyModule", modules ({ mod ("h", "harmony") }), true },
    MidiOutputCase { "oneOfTwoMuted", modules ({ mod ("h", "harmony").muted(), mod ("h2", "harmony") }), true }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (EngineHarmonyPlayback, MutingTheHarmonyModuleEndsTheNotesItSentTheHost)
{
    HarmonyPatchEngine e;
    e.harmony().replaceSnapshot (oneNotePerStem());
    e.engine.syncModulesAndCables (modules ({ mod ("h", "harmony") }), {}, false);
    e.engine.setPlaying (true);
    // Two blocks are far shorter than the two beats the notes last, so the three notes are still
    // sounding when the mute arrives.
    auto out = e.blocks (2);
    ASSERT_EQ (noteOnsOf (out).size(), 3u);

    e.engine.syncModulesAndCables (modules ({ mod ("h", "harmony").muted() }), {}, false);
    EXPECT_FALSE (e.has ("@router0:n>@midiOut:n"));
    const auto after = e.blocks (1);
    // The connection is already gone, yet the host must get its note-offs at the first sample of
    // the next block, 2 × 512 = 1024. They come in order of pitch, not in the order the notes
    // began.
    EXPECT_EQ (after, (std::vector<NoteEvent> { { 1024, 1, 40, 0, false }, { 1024, 1, 60, 0, false }, { 1024, 1, 84, 0, false } }));
    out.insert (out.end(), after.begin(), after.end());
    EXPECT_TRUE (everyNoteEnds (out));
    // After that the output stays silent: no new notes and no second round of note-offs.
    EXPECT_TRUE (e.blocks (100).empty());
}

TEST (EngineHarmonyPlayback, AHarmonyCableTakesTheStemItsPortNames)
{
    struct PortCase { const char* port; std::vector<int> notes; };
    for (const auto& [port, expected] : { PortCase { "hrm_bass", { 40 } }, PortCase { "hrm_chords", { 60 } },
                                          PortCase { "hrm_top", { 84 } }, PortCase { "out", { 60, 40, 84 } } })
    {
        SCOPED_TRACE (port);
        // Each port gets a new engine, so the recorder holds nothing from the port before it.
        HarmonyPatchEngine e;
        e.harmony().replaceSnapshot (oneNotePerStem());
        e.engine.syncModulesAndCables (modules ({ mod ("h", "harmony"), mod ("p", "poly") }), { notes ("h", "p", port) }, false);
        e.engine.setPlaying (true);
        // At 48 kHz two beats at 88 bpm last about 65,455 samples, and 140 blocks of 512 are
        // 71,680, so the note-offs fall inside the run.
        e.blocks (140);   // two beats at 88 bpm and a little more
        std::vector<int> heard;
        for (const auto& n : e.recorder ("p").heardOn (true))
        {
            EXPECT_EQ (n.channel, 1);
            heard.push_back (n.note);
        }
        EXPECT_EQ (heard, expected);
        // As many note-offs as note-ons: the stem router must let a note's end through along with
        // its start.
        EXPECT_EQ (e.recorder ("p").heardOn (false).size(), expected.size());
    }
}

//==================================================================================================

TEST (EngineHarmonyPlayback, ANewHarmonyConnectionWhilePlayingAuditionsTheActiveSlot)
{
    HarmonyPatchEngine e;
    const auto base = modules ({ mod ("h", "harmony"), mod ("p", "poly"), mod ("q", "pluck") });
    e.engine.syncModulesAndCables (base, {}, false);   // routers and MIDI output, while stopped
    // The sync has just made harmony connections, but with the transport stopped they queue no
    // audition.
    EXPECT_TRUE (e.harmony().getQueuedAudition().empty());

    e.engine.setPlaying (true);
    e.engine.harmonyAuditionSlot (1);
    e.blocks (1);   // plays that audition
    // The queue has to be empty before the next syncs, or an old audition could be taken for a new
    // one. The second check protects the access to slot 1.
    ASSERT_TRUE (e.harmony().getQueuedAudition().empty());
    ASSERT_GE (e.harmony().getEvents().size(), 2u);
    const auto slotOne = e.harmony().getEvents()[1].voicing.size();

    // The same patch again changes no connection.
    e.engine.syncModulesAndCables (base, {}, false);
    EXPECT_TRUE (e.harmony().getQueuedAudition().empty());
    // An audio cable is no harmony connection.
    e.engine.syncModulesAndCables (base, { audio ("p", "q") }, false);
    EXPECT_TRUE (e.harmony().getQueuedAudition().empty());

    // The audition takes the active slot, so slot 1 is selected first and the queue is then
    // compared with the size of that slot's voicing.
    e.harmony().setActiveSlot (1);
    e.engine.syncModulesAndCables (base, { audio ("p", "q"), notes ("h", "p", "hrm_bass") }, false);
    // The notes are queued by the sync itself; no block has been rendered since.
    EXPECT_EQ (e.harmony().getQueuedAudition().size(), slotOne);
    EXPECT_EQ (e.harmony().getActiveSlot(), 1);

    // While stopped a new harmony cable auditions nothing.
    e.blocks (1);
    // The block before this emptied the queue, so what is found after the next sync could only
    // come from that sync. Its cable from h to q is new, but the transport is stopped.
    e.engine.setPlaying (false);
    e.engine.syncModulesAndCables (base, { audio ("p", "q"), notes ("h", "p", "hrm_bass"), notes ("h", "q") }, false);
    EXPECT_TRUE (e.harmony().getQueuedAudition().empty());
}

TEST (EngineHarmonyPlayback, TheTelemetryCarriesTheHarmonyNodesLiveObject)
{
    HarmonyPatchEngine e;
    e.harmony().replaceSnapshot (oneNotePerStem());
    e.engine.syncModulesAndCables (modules ({ mod ("h", "harmony") }), {}, false);
    e.engine.setPlaying (true);
    e.blocks (2);
    const auto harmony = e.engine.buildTelemetryVar()["harmony"];
    ASSERT_TRUE (harmony.isObject());
    // In each entry n is the pitch and k the stem: 0 chords, 1 bass, 2 topline. The entries are in
    // order of pitch. As the comparison is on text, the order of the keys counts too.
    EXPECT_EQ (juce::JSON::toString (harmony["activeNotes"], true), R"([{"n": 40, "k": 1}, {"n": 60, "k": 0}, {"n": 84, "k": 2}])");
    EXPECT_GT ((double) harmony["beat"], 0.0);
}

//==================================================================================================
// Long runs of random commands: the plug-in's MIDI output always ends what it starts.

TEST (EngineHarmonyPlayback, RandomCommandsNeverLeaveANoteSoundingAtTheMidiOutput)
{
    // The seed differs from run to run and is printed when a check fails. Putting the printed
    // value here repeats the same sequence of commands and block sizes.
    const auto seed = dsp::freshSeed();
    SCOPED_TRACE (::testing::Message() << "seed " << seed);
    juce::Random random ((juce::int64) seed);
    const auto types = withSeededHarmony (builtinModuleTypes());
    SulvoEngine engine (true, false, types);
    // The engine is prepared for blocks of 512, while the loop below asks for up to 1024 samples
    // at once.
    engine.prepareForHost (48000.0, 512);

    std::vector<NoteEvent> out;
    std::int64_t rendered = 0;
    const auto render = [&] (int n) { hostBlock (engine, n, rendered, out); };
    const char* ports[] { "hrm_chords", "hrm_bass", "hrm_top", "out" };
    const auto patch = [&]
    {
        // The harmony module is muted in one patch out of four and left out in one out of six. The
        // cables may still name h when it is left out, so a sync can also take away the source of
        // sounding notes.
        auto harmony = mod ("h", "harmony").muted (random.nextInt (4) == 0);
        std::vector<CableDesc> cables;
        if (random.nextBool())
            cables.push_back (notes ("h", "p", ports[random.nextInt (4)]));
        if (random.nextBool())
            cables.push_back (notes ("h", "k", ports[random.nextInt (4)]));
        cables.push_back (audio ("p", "m"));
        cables.push_back (audio ("k", "m"));
        const auto list = random.nextInt (6) == 0 ? modules ({ mod ("p", "poly"), mod ("k", "pluck"), mod ("m", "master") })
                                                  : modules ({ harmony, mod ("p", "poly"), mod ("k", "pluck"), mod ("m", "master") });
        engine.syncModulesAndCables (list, cables, random.nextInt (8) == 0, seed);
    };
    patch();

    for (int step = 0; step < 400; ++step)
    {
        // The value 9 falls to the default, so some steps render blocks without a new command.
        switch (random.nextInt (10))
        {
            case 0: patch(); break;
            case 1: engine.setPlaying (! engine.getContext().playing.load()); break;
            // No block runs between the stop and the start, so the audio side meets both at once
            // and still has to end the old notes.
            case 2: engine.setPlaying (false); engine.setPlaying (true); break;   // a restart
            case 3: engine.harmonyGenerate (random.nextBool()); break;
            case 4: engine.harmonyMutate(); break;
            // Slot numbers 0 to 5 can lie past the end of the current list, which the command must
            // take without effect.
            case 5: engine.harmonyAuditionSlot (random.nextInt (6)); break;
            case 6: engine.harmonyUpdateConfig (juce::JSON::parse ("{\"stemIdx\": " + juce::String (random.nextInt (4)) + "}"), false); break;
            case 7: engine.harmonyUpdateConfig (juce::JSON::parse ("{\"playStyleIdx\": " + juce::String (random.nextInt (6))
                                                                   + ", \"lengthBars\": " + juce::String (1 + random.nextInt (4)) + "}"), true); break;
            case 8: engine.setBpm (45.0 + random.nextInt (121)); break;
            // The tempo ranges from 45 to 165 bpm and can change while notes are sounding.
            default: break;
        }
        // A step renders zero to five blocks. With zero, the commands of several steps pile up
        // before the next block.
        for (int b = random.nextInt (6); --b >= 0;)
        {
            // One block in eight is empty and one in eight is set to a single sample; the others
            // have 1 to 1024 samples.
            const int kind = random.nextInt (8);
            render (kind == 0 ? 0 : kind == 1 ? 1 : 1 + random.nextInt (1024));
        }
    }
    // A run with hardly any notes would satisfy the last check without proving much.
    ASSERT_GT (noteOnsOf (out).size(), 20u);

    // Stopped, every counting note ends: the longest is an audition of 1.25 beats at 45 bpm.
    engine.setPlaying (false);
    // 1.25 beats at 45 bpm take 1.67 seconds, or 80,000 samples at 48 kHz. The 200 blocks give
    // 102,400.
    for (int b = 0; b < 200; ++b)
        render (512);
    EXPECT_TRUE (everyNoteEnds (out));
}

} // namespace
} // namespace pelun::sulvo::test
