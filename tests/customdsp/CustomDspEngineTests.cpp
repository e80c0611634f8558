// The custom module inside the engine: the page's compile service, the synth flag as the source
// test for solo and output wiring, notes routed to it, and its scripts played by a patch.
#include "catalogue/ModuleCatalogue.h"
#include "customdsp/CompileResultVar.h"
#include "customdsp/CustomDspNode.h"
#include "io/JsonInput.h"
#include "engine/SulvoEngine.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace pelun::sulvo
{
namespace
{
// The type line makes this a synth. One voice peaks at 0.3 and is silent once its gate closes.
const juce::String kSynth = "// @type synth\nout = sin(t * noteHz * twoPi) * gate * 0.3;\n";
// Without a type line, reading inL and writing out makes this an effect.
const juce::String kEffect = "out = inL * 0.5;\n";

ModuleDesc module (const char* id, const char* type, const juce::String& code = {})
{
    ModuleDesc m;
    m.id = id;
    m.type = type;
    m.customDspCode = code;
    return m;
}

CableDesc cable (const char* kind, const char* from, const char* to)
{
    CableDesc c;
    // The id comes from the two ends alone, so a second cable between the same modules in the same
    // direction would get the same id.
    c.id = juce::String (from) + "-" + to;
    c.kind = kind;
    c.fromAct = from;
    c.toAct = to;
    return c;
}

struct ScriptEngine
{
    // The block size of 512 matches the buffers that the playback test below passes in.
    ScriptEngine() { engine.prepareForHost (48000.0, 512); }

    CustomDspNode& node (const char* id)
    {
        // An unknown id throws from at() and a node of another class throws from the cast, so a
        // wrong setup fails the test instead of reading the wrong object. The engine owns the
        // node, so the reference must not outlive it.
        return dynamic_cast<CustomDspNode&> (*test::SulvoEngineProbe (engine).getModuleNodes().at (id)->getProcessor());
    }

    bool connected (const std::string& line) const
    {
        const auto lines = test::SulvoEngineProbe (engine).describeConnections();
        // The whole line has to match, as in "p:0>@out:0": source and port, then destination and
        // port.
        return std::find (lines.begin(), lines.end(), juce::String (line)) != lines.end();
    }

    SulvoEngine engine { true, false, builtinModuleTypes() };
};

TEST (CompileCustomDsp, CompilesIntoTheModulesNodeAndAFailureKeepsItsProgram)
{
    ScriptEngine e;
    // The module starts without code of its own, so the synth state checked below can only come
    // from the compile call.
    e.engine.syncModulesAndCables ({ module ("s", "aiact") }, {}, false);
    auto& node = e.node ("s");

    auto result = e.engine.compileCustomDsp ("s", kSynth);
    EXPECT_TRUE ((bool) result["ok"]);
    EXPECT_EQ (result["moduleType"].toString(), "synth");
    EXPECT_EQ ((int) result["maxVoices"], 12);
    EXPECT_EQ (node.getScript(), kSynth.toStdString());
    EXPECT_TRUE (node.makesSoundOfItsOwn());

    // The node now holds a working synth. This script fails on its first line, and the node must
    // keep both the old text and the old program.
    result = e.engine.compileCustomDsp ("s", "out = foo(inL);\n");
    EXPECT_FALSE ((bool) result["ok"]);
    EXPECT_EQ (result["error"].toString(), juce::String::fromUTF8 ("Unknown function 'foo()' \xE2\x80\x94 click Guide for supported DSP functions"));
    EXPECT_EQ ((int) result["errorLine"], 1);
    EXPECT_EQ (node.getScript(), kSynth.toStdString());
    EXPECT_TRUE (node.makesSoundOfItsOwn());
}

TEST (CompileCustomDsp, AnIdOfNoModuleOnlyValidates)
{
    ScriptEngine e;
    e.engine.syncModulesAndCables ({ module ("s", "aiact") }, {}, false);

    // No module has this id, so the answer describes the script fully while the engine stays as it
    // was.
    auto result = e.engine.compileCustomDsp ("nobody", kSynth);
    EXPECT_TRUE ((bool) result["ok"]);
    EXPECT_EQ (result["moduleType"].toString(), "synth");
    auto* params = result["params"].getArray();
    ASSERT_NE (params, nullptr);
    // The script describes no knobs, yet four are reported, the last with the label MIX.
    EXPECT_EQ (params->size(), 4);
    EXPECT_EQ ((*params)[3]["label"].toString(), "MIX");
    EXPECT_EQ (test::SulvoEngineProbe (e.engine).getModuleNodes().size(), 1u);
    // The one real module must not have picked up the synth script that was only validated.
    EXPECT_FALSE (e.node ("s").makesSoundOfItsOwn());

    result = e.engine.compileCustomDsp ("nobody", "// @name Broken\n\nx = ;\n");
    EXPECT_FALSE ((bool) result["ok"]);
    EXPECT_EQ ((int) result["errorLine"], 3);
}

TEST (CompileCustomDsp, AModuleOfAnotherTypeAnswersOkFalseWithAnEmptyError)
{
    ScriptEngine e;
    e.engine.syncModulesAndCables ({ module ("m", "mixer") }, {}, false);
    // The script is valid, so the refusal comes from the module's type and not from the code.
    const auto result = e.engine.compileCustomDsp ("m", kEffect);
    EXPECT_FALSE ((bool) result["ok"]);
    EXPECT_EQ (result["error"].toString(), "");
    EXPECT_EQ (result["moduleType"].toString(), "fx");
    // Compiling this effect would report one voice and at least four knobs; twelve voices and no
    // knobs show that the answer does not come from a compile.
    EXPECT_EQ ((int) result["maxVoices"], 12);
    EXPECT_EQ (result["params"].getArray()->size(), 0);
}

TEST (CustomDspInEngine, ASynthScriptIsASourceForSoloAndOutputWiringAndAnEffectScriptIsNot)
{
    ScriptEngine e;
    auto scripted = module ("s", "aiact", kEffect);
    // The solo flag stays set through both halves of the test; only the script changes between
    // them.
    scripted.soloRaw = true;
    e.engine.syncModulesAndCables ({ scripted, module ("p", "poly") }, {}, false);
    EXPECT_FALSE (test::SulvoEngineProbe (e.engine).isModuleSource (scripted));
    // The only soloed module is not a source, so the set is empty and the poly module keeps its
    // connection to the output.
    EXPECT_TRUE (test::SulvoEngineProbe (e.engine).computeAllowedSoloSources().empty());
    EXPECT_TRUE (e.connected ("p:0>@out:0")) << "an effect script's raw solo silences no other source";

    scripted.customDspCode = kSynth;
    // The new script reaches the engine through a sync, not through compileCustomDsp, and must
    // still turn the module into a source.
    e.engine.syncModulesAndCables ({ scripted, module ("p", "poly") }, {}, false);
    EXPECT_TRUE (test::SulvoEngineProbe (e.engine).isModuleSource (scripted));
    // Now the solo counts: only "s" is allowed, so it is wired to the output and the poly module
    // loses its connection.
    EXPECT_EQ (test::SulvoEngineProbe (e.engine).computeAllowedSoloSources(), (std::set<juce::String> { "s" }));
    EXPECT_TRUE (e.connected ("s:0>@out:0"));
    EXPECT_FALSE (e.connected ("p:0>@out:0"));
}

TEST (CustomDspInEngine, NotesReachTheModuleWhateverItsScript)
{
    for (const auto& code : { kEffect, kSynth })
    {
        // Each script gets a fresh engine, so no connection from the first pass can satisfy the
        // second.
        ScriptEngine e;
        e.engine.syncModulesAndCables ({ module ("q", "stepseq"), module ("s", "aiact", code) },
                                       { cable ("harmony", "q", "s") }, false);
        const auto lines = test::SulvoEngineProbe (e.engine).describeConnections();
        // Only the start and the end of the live input's line are fixed; what stands between them
        // is left open.
        EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [] (const juce::String& l) { return l.startsWith ("@live:") && l.endsWith (">s:n"); }))
            << code;
        EXPECT_TRUE (e.connected ("q:n>s:n")) << code;
    }
}

TEST (CustomDspInEngine, ASequencedSynthScriptSoundsThroughTheMaster)
{
    ScriptEngine e;
    ModuleDesc seq = module ("q", "stepseq");
    e.engine.syncModulesAndCables ({ seq, module ("s", "aiact", kSynth), module ("m", "master") },
                                   { cable ("harmony", "q", "s"), cable ("audio", "s", "m") }, true, 7);
    e.engine.setPlaying (true);
    float peak = 0.0f;
    // 200 blocks of 512 samples are 102400 samples, about 2.1 s at 48 kHz, which gives the
    // sequencer time to play notes.
    for (int b = 0; b < 200; ++b)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        // JUCE does not clear a new buffer. Silent input also means that the measured peak cannot
        // come from the host's side.
        buffer.clear();
        juce::MidiBuffer midi;
        e.engine.processHostBlock (buffer, midi, nullptr);
        peak = std::max (peak, buffer.getMagnitude (0, 512));
    }
    // The lower bound shows that notes reached the script and its sound reached the master; the
    // upper one catches a runaway level.
    EXPECT_GT (peak, 0.01f);
    EXPECT_LT (peak, 1.5f);
}

TEST (CustomDspInEngine, EveryExamplePatchsScriptCompiles)
{
    // The examples are looked up under the directory named by the environment variable, or under
    // the current one when it is not set.
    const auto folder = juce::File (juce::SystemStats::getEnvironmentVariable ("SULVO_SOURCE_DIR", ".")).getChildFile ("examples");
    int scripts = 0;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.json"))
    {
        const auto parsed = parseUntrustedJson (file.loadFileAsString());
        // A file that does not parse ends the test at once, since its modules could not be read.
        ASSERT_TRUE (parsed.ok) << file.getFileName();
        // getArray() returns null when a patch has no module list, and such a file is skipped.
        if (const auto* list = parsed.value["modules"].getArray())
            for (const auto& m : *list)
                if (m["type"].toString() == "aiact")
                {
                    ++scripts;
                    // This needs no engine or node: the script is only validated, and the message
                    // names the file and the line.
                    const auto result = customdsp::validateScriptToVar (m["customDspCode"].toString());
                    EXPECT_TRUE ((bool) result["ok"]) << file.getFileName() << ": " << result["error"].toString()
                                                      << " at line " << (int) result["errorLine"];
                }
    }
    // Without this count the test would also pass when the folder is missing or holds no scripted
    // module.
    EXPECT_GE (scripts, 2);
}

} // namespace
} // namespace pelun::sulvo
