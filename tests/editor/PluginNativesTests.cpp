// The page's natives for hosted plug-ins, controller learn and mappings, notes, triggers and
// custom DSP scripts, observed in the engine state they change and in rendered blocks, and the
// scan's progress events with the fake scanner.
#include "MainComponentRig.h"

#include "customdsp/CustomDspNode.h"
#include "engine/EngineFixtures.h"
#include "hosting/ScanTestSupport.h"
#include "modules/adsr/AdsrEnvelopeNode.h"
#include "modules/arp/MidiArpeggiatorNode.h"
#include "modules/audioin/AudioInputNode.h"
#include "modules/drums/DrumTestSupport.h"
#include "support/FakePluginFormat.h"
#include "support/MessagePump.h"
#include "support/PatchFixtures.h"
#include "support/SulvoEngineProbe.h"

#include <limits>

namespace pelun::sulvo::test
{
namespace
{

/** A component over an engine with one module of each kind the trigger natives reach: a
    "midiin" shifting up six semitones into an arpeggiator, drums with ten pads, an envelope, an
    audio input, a custom DSP module and a poly. */
struct PluginPageRig : MainComponentRig
{
    // The patch is synced, set playing and rendered for two blocks before a test calls any native,
    // so each case starts from an engine already running. Only "i" and "a" are cabled together;
    // the other modules stand alone and are reached by their ids. The 0.75 transpose knob is what
    // turns note 60 into 66 further down.
    PluginPageRig()
    {
        // At 48 kHz a block of 512 samples lasts about 10.7 ms. The block counts passed to
        // render() in the checks rest on this.
        engine.prepareForHost (48000.0, 512);
        // In "chord" mode the arpeggiator plays every held note, the top ones too.
        ModuleDesc arp = mod ("a", "arp");
        arp.arpMode = "chord";
        ModuleDesc drums = mod ("d", "drums");
        // With the drum sequencer off, a pad that flashes in a test was set off by the native
        // under test.
        drums.drumSeqEnabled = false;
        for (int p = 0; p < AnalogDrumsNode::maxPads; ++p)
            drums.drumPads.push_back (drumPad ("kick"));
        engine.syncModulesAndCables ({ mod ("i", "midiin").knob ("transpose", 0.75f), arp, drums,
                                       mod ("e", "adsr"), mod ("g", "audioin"), mod ("s", "aiact"), mod ("p", "poly") },
                                     { notes ("i", "a") }, false);
        engine.setPlaying (true);
        render (2);
        // Kept before a native can touch the module, so that the compile cases can show that a
        // failed or misdirected call left this script in place.
        defaultScript = node<CustomDspNode> ("s").getScript();
    }

    void render (int blocks) { renderHostBlocks (engine, blocks, 0.0f); }

    const std::string& script() { return node<CustomDspNode> ("s").getScript(); }

    /** The largest output sample over the next blocks. */
    float loudness (int blocks)
    {
        // Peaks are absolute values, taken over every channel. Measuring renders the blocks, so a
        // call also moves the engine on in time: a second call hears what follows, not the same
        // stretch again.
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            const auto out = renderHostBlocks (engine, 1, 0.0f);
            for (int ch = 0; ch < out.getNumChannels(); ++ch)
                peak = std::max (peak, out.getMagnitude (ch, 0, out.getNumSamples()));
        }
        return peak;
    }

    template <typename Node>
    Node& node (const char* id)
    {
        // An unknown id throws from at(), and a module of another kind throws from the cast to a
        // reference, so a mistake in a test ends that test instead of reading the wrong object.
        return dynamic_cast<Node&> (*SulvoEngineProbe (engine).getModuleNodes().at (id)->getProcessor());
    }

    const ModuleDesc& module (const char* id) const
    {
        for (const auto& m : SulvoEngineProbe (engine).getModules())
            if (m.id == id)
                return m;
        throw std::out_of_range (id);
    }

    int flashingPadCount()
    {
        // Counting all pads, not just the expected one, lets a case show that its trigger set off
        // no neighbour.
        int count = 0;
        for (const auto& flash : node<AnalogDrumsNode> ("d").padFlash)
            count += flash.load() > 0.0f ? 1 : 0;
        return count;
    }

    bool strumming()
    {
        for (const auto& v : node<AudioInputNode> ("g").strumVoices())
            if (v.active)
                return true;
        return false;
    }

    juce::String mappings()
    {
        // Each mapping becomes "cc/channel module.parameter", so the one from mapOne reads "7/1
        // p.cutoff". The engine's order is kept, and a comparison therefore checks order as well
        // as content.
        juce::StringArray lines;
        for (const auto& m : SulvoEngineProbe (engine).getMidiCcMappings())
            lines.add (juce::String (m.cc) + "/" + juce::String (m.channel) + " " + m.actId + "." + m.paramId);
        return lines.joinIntoString (", ");
    }

    std::string defaultScript;   // what a new custom module runs
};

// One row of the table: `before` prepares a fresh rig, `native` is called with `args`, and `check`
// receives the rig and the single answer. `before` may be left empty, so it is tested before it is
// called.
struct PluginNativeCase
{
    const char* what;
    const char* native;
    std::vector<juce::var> args;
    std::function<void (PluginPageRig&, const juce::var& answer)> check;
    std::function<void (PluginPageRig&)> before = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PluginNativeCase. Without it a failing row would be printed as raw bytes instead of its `what`
// text.
void PrintTo (const PluginNativeCase& c, std::ostream* os) { *os << c.what; }

class PluginNatives : public ::testing::TestWithParam<PluginNativeCase> {};

TEST_P (PluginNatives, ActOnTheEngineAsTheirArgumentsSayAndAnswerAtOnce)
{
    const auto& c = GetParam();
    PluginPageRig rig;
    if (c.before)
        c.before (rig);
    const auto answers = rig.call (c.native, juce::Array<juce::var> (c.args.data(), (int) c.args.size()));
    // Exactly one answer must be there when the call returns. The assertion also protects front()
    // below from an empty list.
    ASSERT_EQ (answers.size(), 1u);
    c.check (rig, answers.front());
}

juce::var list (std::initializer_list<juce::var> items) { return juce::Array<juce::var> (items); }

// Wraps a check of the engine with the expectation that the native answered true. The returned
// lambda lives in the parameter table long after this function has returned, so it captures by
// value; a reference to the argument would dangle.
auto answersTrueAnd (std::function<void (PluginPageRig&)> check)
{
    return [check] (PluginPageRig& rig, const juce::var& answer)
    {
        // An expectation and not an assertion, so a wrong answer still lets the check of the
        // engine's state run and report.
        EXPECT_EQ (answer, juce::var (true));
        check (rig);
    };
}

// The indices are read from "p" whatever module the native was given. A call for "nobody" that
// landed on "p" by mistake would therefore show.
auto mappedParamsAre (juce::var answer, std::vector<int> indices)
{
    return [answer, indices] (PluginPageRig& rig, const juce::var& got)
    {
        EXPECT_EQ (got, answer);
        EXPECT_EQ (rig.module ("p").pluginMappedParams, indices);
    };
}

auto mappingsAre (const char* expected)
{
    return answersTrueAnd ([expected] (PluginPageRig& rig) { EXPECT_EQ (rig.mappings(), expected); });
}

// This and the next two helpers leave something behind for a native to clear or keep. Without an
// earlier mapping, an empty list after setMidiCcMappings would prove nothing.
void mapOne (PluginPageRig& rig) { rig.engine.setMidiCcMappings ({ MidiCcMapping { 7, 1, "p", "cutoff" } }); }
void armLearn (PluginPageRig& rig) { rig.engine.armMidiCcLearn ("p", "cutoff"); }
// The pair 4, 5 is what a refused call has to leave untouched, and what an empty list has to wipe
// out.
void mapTwo (PluginPageRig& rig) { rig.engine.setPluginMappedParams ("p", { 4, 5 }); }

/** The envelope after a third of a second and after a second: a one-shot has let go by then,
    an open gate still holds. */
auto envelopeRuns (bool released)
{
    return answersTrueAnd ([released] (PluginPageRig& rig)
    {
        auto& envelope = rig.node<AdsrEnvelopeNode> ("e");
        // 30 blocks are 0.32 s, and the 64 that follow bring the total to 94 blocks, about 1.0 s.
        // The level is checked first, to show that the trigger opened the envelope at all.
        rig.render (30);
        EXPECT_GT (envelope.getLevel(), 0.0f);
        rig.render (64);
        const auto stage = envelope.getStage();
        // A release may already have run out by now, so idle counts as released too. For an open
        // gate, any other stage passes.
        EXPECT_EQ (stage == (int) adsr::Stage::release || stage == (int) adsr::Stage::idle, released) << stage;
    });
}

/** What the arpeggiator holds after the next blocks: the note count and the note it plays. */
auto arpeggiatorHolds (int count, int note)
{
    // Out-of-range notes show where the limit is applied. -1e30 must end as 0: a note limited to 0
    // before the shift of six would come out as 6. In the same way 1e30 ends as 127, the top of
    // the range.
    return answersTrueAnd ([count, note] (PluginPageRig& rig)
    {
        rig.render (4);
        auto& arp = rig.node<MidiArpeggiatorNode> ("a");
        EXPECT_EQ (arp.getHeldCount(), count);
        // With nothing held there is no note to compare, so the second number is ignored, as in
        // the row with three arguments.
        if (count > 0)
        {
            EXPECT_EQ (arp.getCurrentNote(), note);
        }
    });
}

// Swaps the arguments and expects nothing by itself, since a compile answers with an object or
// with void and not with a plain true.
auto compiled (std::function<void (const juce::var& result, PluginPageRig&)> check)
{
    return [check] (PluginPageRig& rig, const juce::var& answer) { check (answer, rig); };
}

const juce::String kGoodScript = "// @name Gain\nout = inL * 0.5;\n";

// Mapped parameters keep the first eight of ten; 2.9 becomes 2, text and void become 0, and ±1e300
// stop at the limits of int. An empty list clears them, while text, a missing list or an unknown
// module answers false and changes nothing. Mappings replace the old list. Entries with a negative
// cc, a blank module or parameter, or that are no objects are dropped; 200/99 is kept unclamped,
// "12" is read as 12, and a missing cc or channel becomes 0.
INSTANTIATE_TEST_SUITE_P (Table, PluginNatives, ::testing::Values (
    PluginNativeCase { "mapped params ten", "setPluginMappedParams", { "p", list ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }) },
                       mappedParamsAre (true, { 0, 1, 2, 3, 4, 5, 6, 7 }) },
    PluginNativeCase { "mapped params converted", "setPluginMappedParams", { "p", list ({ 2.9, "x", juce::var(), 1e300, -1e300 }) },
                       mappedParamsAre (true, { 2, 0, 0, std::numeric_limits<int>::max(), std::numeric_limits<int>::min() }) },
    PluginNativeCase { "mapped params empty", "setPluginMappedParams", { "p", list ({}) }, mappedParamsAre (true, {}), mapTwo },
    PluginNativeCase { "mapped params text", "setPluginMappedParams", { "p", "[1, 2]" }, mappedParamsAre (false, { 4, 5 }), mapTwo },
    PluginNativeCase { "mapped params one", "setPluginMappedParams", { "p" }, mappedParamsAre (false, { 4, 5 }), mapTwo },
    PluginNativeCase { "mapped params unknown module", "setPluginMappedParams", { "nobody", list ({ 1 }) }, mappedParamsAre (false, { 4, 5 }), mapTwo },
    PluginNativeCase { "mappings filtered", "setMidiCcMappings", { juce::JSON::parse (R"([
            { "cc": -1, "channel": 1, "actId": "p", "paramId": "cutoff" },
            { "cc": 1, "channel": 1, "actId": "", "paramId": "cutoff" },
            { "cc": 2, "channel": 1, "actId": "p", "paramId": "" },
            { "cc": 200, "channel": 99, "actId": "p", "paramId": "cutoff" },
            7, "x", [1],
            { "cc": "12", "actId": "e", "paramId": "attack" },
            { "actId": "e", "paramId": "decay" }])") },
        mappingsAre ("200/99 p.cutoff, 12/0 e.attack, 0/0 e.decay"), mapOne },
    PluginNativeCase { "mappings none", "setMidiCcMappings", {}, mappingsAre (""), mapOne },
    PluginNativeCase { "mappings not a list", "setMidiCcMappings", { juce::JSON::parse (R"({ "cc": 1, "actId": "p", "paramId": "q" })") },
                       mappingsAre (""), mapOne },
    PluginNativeCase { "learn armed", "armMidiCcLearn", { "p", "cutoff" }, answersTrueAnd ([] (PluginPageRig& rig) {
        EXPECT_TRUE (SulvoEngineProbe (rig.engine).isMidiCcLearnArmed());
        EXPECT_EQ (SulvoEngineProbe (rig.engine).getMidiCcLearnTarget(), (std::pair<juce::String, juce::String> { "p", "cutoff" }));
    }) },
    PluginNativeCase { "learn one argument", "armMidiCcLearn", { "p" }, answersTrueAnd ([] (PluginPageRig& rig) {
        // Learn was armed by `before`, so a call without a parameter id does not merely fail to
        // arm: it ends the learn that was waiting.
        EXPECT_FALSE (SulvoEngineProbe (rig.engine).isMidiCcLearnArmed());
    }), armLearn },
    PluginNativeCase { "learn cancelled", "cancelMidiCcLearn", { "p", "cutoff" }, answersTrueAnd ([] (PluginPageRig& rig) {
        EXPECT_FALSE (SulvoEngineProbe (rig.engine).isMidiCcLearnArmed());
    }), armLearn },
    PluginNativeCase { "learn module", "setPluginParamLearnModule", { "p" }, answersTrueAnd ([] (PluginPageRig& rig) {
        EXPECT_EQ (SulvoEngineProbe (rig.engine).getControlTick().getPluginLearnModuleId(), "p");
    }) },
    PluginNativeCase { "learn module none", "setPluginParamLearnModule", {}, answersTrueAnd ([] (PluginPageRig& rig) {
        // A missing id is taken as the empty one, which clears the module set by `before`.
        EXPECT_EQ (SulvoEngineProbe (rig.engine).getControlTick().getPluginLearnModuleId(), "");
    }), [] (PluginPageRig& rig) { rig.engine.setPluginParamLearnModule ("p"); } },
    PluginNativeCase { "envelope one argument", "triggerAdsr", { "e" }, envelopeRuns (true) },
    PluginNativeCase { "envelope gate", "triggerAdsr", { "e", 1 }, envelopeRuns (false) },
    PluginNativeCase { "envelope none", "triggerAdsr", {}, answersTrueAnd ([] (PluginPageRig& rig) {
        rig.render (4);
        // Without a module id the native still answers true, but it must not fall back on the only
        // envelope there is.
        EXPECT_EQ (rig.node<AdsrEnvelopeNode> ("e").getStage(), (int) adsr::Stage::idle);
    }) },
    PluginNativeCase { "pad", "triggerDrumPad", { "d", 3 }, answersTrueAnd ([] (PluginPageRig& rig) {
        rig.render (1);
        // The count rules out other pads and the next line names the right one; either alone would
        // miss a fault the other catches.
        EXPECT_EQ (rig.flashingPadCount(), 1);
        EXPECT_GT (rig.node<AnalogDrumsNode> ("d").padFlash[3].load(), 0.0f);
    }) },
    PluginNativeCase { "pad beyond int", "triggerDrumPad", { "d", 1e300 }, answersTrueAnd ([] (PluginPageRig& rig) {
        rig.render (1);
        // 1e300 goes to the last of the ten pads, index 9, and is not ignored.
        EXPECT_GT (rig.node<AnalogDrumsNode> ("d").padFlash[9].load(), 0.0f);
    }) },
    PluginNativeCase { "pad one argument", "triggerDrumPad", { "d" }, answersTrueAnd ([] (PluginPageRig& rig) {
        rig.render (1);
        EXPECT_EQ (rig.flashingPadCount(), 0);
    }) },
    PluginNativeCase { "strum", "triggerTestGuitar", { "g" }, answersTrueAnd ([] (PluginPageRig& rig) {
        rig.render (1);
        EXPECT_TRUE (rig.strumming());
    }) },
    PluginNativeCase { "strum none", "triggerTestGuitar", {}, answersTrueAnd ([] (PluginPageRig& rig) {
        rig.render (1);
        EXPECT_FALSE (rig.strumming());
    }) },
    PluginNativeCase { "note", "triggerMidiNote", { "i", 60, 0.8, true }, arpeggiatorHolds (1, 66) },
    PluginNativeCase { "note three arguments", "triggerMidiNote", { "i", 60, 0.8 }, arpeggiatorHolds (0, 0) },
    PluginNativeCase { "note beyond int", "triggerMidiNote", { "i", 1e30, 0.8, true }, arpeggiatorHolds (1, 127) },
    PluginNativeCase { "note below int", "triggerMidiNote", { "i", -1e30, 0.8, true }, arpeggiatorHolds (1, 0) },
    PluginNativeCase { "note velocity NaN", "triggerMidiNote", { "i", 60, std::numeric_limits<double>::quiet_NaN(), true },
                       arpeggiatorHolds (1, 66) },
    PluginNativeCase { "audition", "auditionPluginChord", { "p" }, answersTrueAnd ([] (PluginPageRig& rig) {
        // `before` has checked that four blocks were exactly silent, so any sound above the
        // threshold comes from the audition.
        EXPECT_GT (rig.loudness (8), 0.001f);
    }), [] (PluginPageRig& rig) { EXPECT_EQ (rig.loudness (4), 0.0f); } },
    PluginNativeCase { "load one argument", "loadPlugin", { "p" }, [] (PluginPageRig& rig, const juce::var& answer) {
        // Too few arguments give a plain false, whereas a refused load, as in the next row, gives
        // an object with "ok" and "error".
        EXPECT_EQ (answer, juce::var (false));
        EXPECT_TRUE (rig.engine.getHostedPlugins().getLoading().empty());
    } },
    PluginNativeCase { "load into another kind", "loadPlugin", { "p", "VST3-Nowhere-1" }, [] (PluginPageRig& rig, const juce::var& answer) {
        EXPECT_FALSE ((bool) answer["ok"]);
        EXPECT_EQ (answer["error"].toString(), HostedPlugins::notAPluginModuleError);
        // The refusal is told to the caller only; it must not stay in the engine's own list of
        // load errors.
        EXPECT_TRUE (rig.engine.getHostedPlugins().getErrors().empty());
    } },
    PluginNativeCase { "editor none", "openPluginEditor", {}, [] (PluginPageRig&, const juce::var& answer) {
        EXPECT_EQ (answer, juce::var (false));
    } },
    PluginNativeCase { "editor unknown", "openPluginEditor", { "nobody" }, [] (PluginPageRig& rig, const juce::var& answer) {
        EXPECT_FALSE ((bool) answer["ok"]);
        // Compared with the engine's own answer to the same id, so the wording is not repeated
        // here.
        EXPECT_EQ (answer["error"], rig.engine.openPluginEditor ("nobody")["error"]);
        EXPECT_TRUE (answer["error"].toString().isNotEmpty());
    } },
    PluginNativeCase { "param two", "setPluginParam", { "p", 0 }, [] (PluginPageRig&, const juce::var& answer) {
        EXPECT_EQ (answer, juce::var (false));
    } },
    PluginNativeCase { "param no plug-in", "setPluginParam", { "p", 0, 0.5 }, [] (PluginPageRig&, const juce::var& answer) {
        EXPECT_EQ (answer, juce::var (false));
    } },
    PluginNativeCase { "state none", "getPluginState", {}, [] (PluginPageRig&, const juce::var& answer) {
        EXPECT_EQ (answer, juce::var (juce::String()));
    } },
    PluginNativeCase { "state no plug-in", "getPluginState", { "p" }, [] (PluginPageRig&, const juce::var& answer) {
        EXPECT_EQ (answer, juce::var (juce::String()));
    } },
    PluginNativeCase { "list", "getPluginList", {}, [] (PluginPageRig&, const juce::var& answer) {
        EXPECT_TRUE (answer.isArray());
    } },
    PluginNativeCase { "compile one argument", "compileCustomDsp", { "s" }, compiled ([] (const juce::var& result, PluginPageRig& rig) {
        // Void tells a missing script apart from a script that failed to compile, which answers
        // with an object.
        EXPECT_TRUE (result.isVoid());
        EXPECT_EQ (rig.script(), rig.defaultScript);
    }) },
    PluginNativeCase { "compile broken", "compileCustomDsp", { "s", "// @name Broken\n\nx = ;\n" },
        compiled ([] (const juce::var& result, PluginPageRig& rig) {
            EXPECT_FALSE ((bool) result["ok"]);
            EXPECT_TRUE (result["error"].toString().isNotEmpty());
            EXPECT_EQ ((int) result["errorLine"], 3);
            EXPECT_EQ (rig.script(), rig.defaultScript);
        }) },
    PluginNativeCase { "compile into module", "compileCustomDsp", { "s", kGoodScript }, compiled ([] (const juce::var& result, PluginPageRig& rig) {
        EXPECT_TRUE ((bool) result["ok"]);
        // The stored script equals the text sent, with its name comment and final newline.
        EXPECT_EQ (rig.script(), kGoodScript.toStdString());
    }) },
    PluginNativeCase { "compile validates only", "compileCustomDsp", { "nobody", kGoodScript }, compiled ([] (const juce::var& result, PluginPageRig& rig) {
        EXPECT_TRUE ((bool) result["ok"]);
        // An id that no module has makes the call a pure check: it reports success, leaves "s"
        // alone and creates no node.
        EXPECT_EQ (rig.script(), rig.defaultScript);
        EXPECT_EQ (SulvoEngineProbe (rig.engine).getModuleNodes().count ("nobody"), 0u);
    }) }));

//==============================================================================================
/** A plug-in load through the page, with the engine's host knowing one plug-in of the tests' own
    format; the load completes on the message loop. */
class PluginLoadNatives : public ::testing::TestWithParam<bool> {};

TEST_P (PluginLoadNatives, AnswerWhenTheLoadCompletesUnlessTheEditorClosedFirst)
{
    const bool closeFirst = GetParam();
    PluginPageRig rig;
    auto format = std::make_unique<FakePluginFormat> ("VST3");
    // Taken before the format is moved into the host on the lines below; after that the local
    // pointer is empty.
    const auto description = format->add ({ .identifier = "/echo.vst3", .name = "Echo", .numParams = 3 });
    auto& host = rig.engine.getPluginHostManager();
    host.addFormat (std::move (format));
    // The list is emptied first, so the fake plug-in is the only one the identifier can match.
    host.withKnownList ([&description] (auto& known) { known.clear(); return known.addType (description); });
    rig.engine.syncModulesAndCables ({ mod ("x", "plugin") }, {}, false);

    std::vector<juce::var> answers;
    // Invoked directly with a callback of its own, because the answer comes later than the call
    // and may never come at all.
    ASSERT_TRUE (rig.natives.invoke ("loadPlugin", juce::Array<juce::var> { juce::var ("x"), juce::var (description.createIdentifierString()) },
                                     [&answers] (juce::var v) { answers.push_back (std::move (v)); }));
    EXPECT_TRUE (answers.empty()) << "a new instance is made on the message loop";
    // The editor has to go after the load has started and before the message loop runs; only then
    // is an answer still outstanding when its component disappears.
    if (closeFirst)
        rig.component.reset();
    // Waits for the engine's list of loads and not for the answer: with the editor closed no
    // answer comes, and waiting for one would never end.
    pumpMessagesUntil ([&rig] { return rig.engine.getHostedPlugins().getLoading().empty(); });
    // Lets callbacks that are still queued run, so that a late answer to a closed editor would be
    // seen below.
    drainMessageQueue();

    EXPECT_NE (SulvoEngineProbe (rig.engine).getPatchSync().processorOf ("x"), nullptr) << "the engine completes the load either way";
    if (closeFirst)
        EXPECT_TRUE (answers.empty());
    else
    {
        ASSERT_EQ (answers.size(), 1u);
        EXPECT_TRUE ((bool) answers[0]["ok"]);
        EXPECT_EQ (answers[0]["name"].toString(), "Echo");
        EXPECT_EQ (answers[0]["parameters"].size(), 3);
    }
}

INSTANTIATE_TEST_SUITE_P (EditorOpenOrClosed, PluginLoadNatives, ::testing::Bool());

//==============================================================================================
/** Scans with the fake scanner through a component whose plug-in host is a manager of the test's
    own. Targets named "gate..." wait for a file beside them before they answer. */
class PluginScanNatives : public ScanTest
{
protected:
    // The rig holds a reference to the manager, which must outlive it. Each test therefore
    // declares the manager first, so that it is destroyed last.
    std::unique_ptr<MainComponentRig> rigWith (PluginHostManager& manager)
    {
        return std::make_unique<MainComponentRig> (false, true, juce::File(), nullptr, builtinModuleTypes(),
                                                   [&manager]() -> PluginHostManager& { return manager; });
    }

    static std::vector<juce::var> progressEvents (const MainComponentRig& rig)
    {
        std::vector<juce::var> events;
        for (const auto& e : rig.view->events)
            if (e.name == "pluginScanProgress")
                events.push_back (e.payload);
        return events;
    }

    static bool finishedEventSent (const MainComponentRig& rig)
    {
        const auto events = progressEvents (rig);
        return ! events.empty() && (bool) events.back()["done"];
    }

    // The file is named after the target with ".go" added. A failed assertion leaves only this
    // helper and not the calling test, which would then fail at its next wait.
    void open (const ScanTarget& gate) { ASSERT_TRUE (juce::File (gate.fileOrIdentifier + ".go").create()); }

    static int knownCount (const PluginHostManager& manager)
    {
        return manager.withKnownList ([] (const auto& known) { return known.getNumTypes(); });
    }
};

TEST_F (PluginScanNatives, ThePageReadsTheListAgainEveryTwelvePluginsAndAtTheEnd)
{
    std::vector<ScanTarget> gates;
    // Two-digit numbers, "gate00" to "gate29", make the order by name the same as the order by
    // number.
    for (int i = 0; i < 30; ++i)
        gates.push_back (target ("gate" + juce::String (i).paddedLeft ('0', 2)));
    auto manager = makeManager (gates);
    auto rig = rigWith (*manager);
    EXPECT_EQ (rig->answerOf ("scanPlugins"), juce::var (true));

    // One scanner answers at a time, so every report counts exactly the plug-ins scanned before it.
    for (int i = 0; i < 30; ++i)
    {
        // The next gate opens only once this plug-in is in the known list. Opening them all at
        // once would let several finish between two reports, and the counts would no longer be
        // exact.
        open (gates[(std::size_t) i]);
        ASSERT_TRUE (pumpUntil ([&] { return knownCount (*manager) == i + 1; })) << i;
    }
    // The thirtieth plug-in enters the list before the closing event is seen, so the end needs a
    // wait of its own.
    ASSERT_TRUE (pumpUntil ([&] { return finishedEventSent (*rig); }));

    std::vector<int> refreshedAt;
    const auto events = progressEvents (*rig);
    for (const auto& event : events)
    {
        auto* o = event.getDynamicObject();
        ASSERT_NE (o, nullptr);
        const auto refresh = o->hasProperty ("refreshList");
        juce::StringArray keys;
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
        // "refreshList" is left out when there is nothing to refresh, not sent as false. The
        // joined keys also fix their order.
        EXPECT_EQ (keys.joinIntoString (","), refresh ? "status,count,done,refreshList" : "status,count,done");
        if (refresh)
        {
            EXPECT_EQ (event["refreshList"], juce::var (true));
            refreshedAt.push_back ((int) event["count"]);
        }
    }
    // 12 and 24 are the full dozens; 30 is not one and appears because the end of the scan always
    // asks for a refresh.
    EXPECT_EQ (refreshedAt, (std::vector<int> { 12, 24, 30 }));
    EXPECT_EQ (events.back()["status"].toString(), "Scan complete (30 plugins)");
    // Counts 2, 4 and so on up to 30 give 15 reports, and the end adds one. As 30 is even, the
    // report for the last plug-in is already among the 15.
    EXPECT_EQ (events.size(), 16u) << "one report every second plug-in, the last one and the end";
    EXPECT_EQ (rig->answerOf ("getPluginList").size(), 30);
}

TEST_F (PluginScanNatives, WithoutAScannerTheOnlyReportComesBeforeTheAnswer)
{
    auto manager = makeManager ({ target ("good") }, root.getChildFile ("no-scanner-here"));
    auto rig = rigWith (*manager);
    // Starts at -1 so that a callback that never ran cannot be mistaken for an answer that came
    // before any event.
    int eventsAtAnswer = -1;
    ASSERT_TRUE (rig->natives.invoke ("scanPlugins", {}, [&] (juce::var answer)
    {
        EXPECT_EQ (answer, juce::var (true));
        // Counted inside the callback, since the order of report and answer can no longer be told
        // once the call has returned.
        eventsAtAnswer = rig->countEvents ("pluginScanProgress");
    }));
    EXPECT_EQ (eventsAtAnswer, 1);
    // Anything still queued would arrive here and break the count of one below.
    drainMessageQueue();
    const auto events = progressEvents (*rig);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0]["done"], juce::var (true));
    EXPECT_EQ (events[0]["refreshList"], juce::var (true));
    EXPECT_EQ (events[0]["count"], juce::var (0));
}

TEST_F (PluginScanNatives, ASecondScanWhileOneRunsSendsNothing)
{
    const auto gate = target ("gate");
    auto manager = makeManager ({ gate });
    auto rig = rigWith (*manager);
    EXPECT_EQ (rig->answerOf ("scanPlugins"), juce::var (true));
    // The second request also answers true although it starts nothing; the gate is still shut, so
    // the first scan is certainly running.
    EXPECT_EQ (rig->answerOf ("scanPlugins"), juce::var (true));
    open (gate);
    ASSERT_TRUE (pumpUntil ([&] { return finishedEventSent (*rig); }));
    // The scan threads must have ended before the events and the log are read, or a second scan
    // could still add to them unnoticed.
    ASSERT_TRUE (waitForScanThreads());

    const auto events = progressEvents (*rig);
    // Reports normally come at every second plug-in, but the last one is reported even when its
    // number is odd, as 1 is here.
    ASSERT_EQ (events.size(), 2u) << "the one plug-in, then the end";
    EXPECT_EQ (events[1]["status"].toString(), "Scan complete (1 plugins)");
    // The log shows that the target was scanned once, which the events alone could not prove.
    EXPECT_EQ (scannedLog().size(), 1);
}

TEST_F (PluginScanNatives, ProgressAfterTheEditorClosedGoesNowhere)
{
    const auto gate = target ("gate");
    auto manager = makeManager ({ gate });
    auto rig = rigWith (*manager);
    EXPECT_EQ (rig->answerOf ("scanPlugins"), juce::var (true));
    // The gate is still shut here, so the component goes away in the middle of the scan and the
    // progress that follows has no receiver.
    rig->component.reset();
    open (gate);
    // Asks the manager itself, as there is no longer an editor to receive the closing event.
    ASSERT_TRUE (pumpUntil ([&] { return ! manager->isScanning(); }));
    ASSERT_TRUE (waitForScanThreads());
    // The scan belongs to the manager: its result is kept although the page that started it has
    // gone.
    EXPECT_EQ (knownCount (*manager), 1);
}

} // namespace
} // namespace pelun::sulvo::test
