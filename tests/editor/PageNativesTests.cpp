// The page's natives for the host patch, transport, tempo, spatial settings, chord, harmony, graph
// and parameters, each observed through the engine state it changes.
#include "MainComponentRig.h"
#include "support/SulvoEngineProbe.h"

#include <cmath>
#include <limits>
#include <random>

namespace pelun::sulvo::test
{
namespace
{

// A NaN compares false with every bound, so a clamp by comparison alone could let it through. The
// table expects tempo and intensity to keep the rig's 100 and 0.5 when it arrives, and the fuzz
// pool mixes it in among other arguments.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/** A component over an engine that plays one "poly" at 100 BPM, spatial intensity 0.5. */
struct PlayingPageRig : MainComponentRig
{
    // The starting values lie inside the limits the table checks, 100 within 45 to 165 and 0.5
    // within 0 to 1, so a value that was kept can be told from one that was clamped.
    explicit PlayingPageRig (bool fx = false) : MainComponentRig (fx)
    {
        // The block size must match the 256 samples renderBlocks() hands over; change both
        // together.
        engine.prepareForHost (48000.0, 256);
        engine.setBpm (100.0);
        engine.getContext().spatialIntensity.store (0.5f);
        // A void second argument stands where the cable list goes, so the poly has no cables. Its
        // cutoff of 0.5 is what "setParam two" later expects to find untouched.
        call ("syncGraph", { juce::JSON::parse (R"([{ "id": "p1", "type": "poly", "params": { "cutoff": 0.5 } }])"), juce::var() });
        // Blocks run after play starts, so that whatever the start sets off is over before a test
        // takes its first reading. The epoch checks depend on this: they expect no movement when
        // nothing asked for a restart.
        engine.setPlaying (true);
        renderBlocks (4);
    }

    /** Renders host blocks of 256 samples; answers how many output samples were not finite. */
    int renderBlocks (int count)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        int notFinite = 0;
        for (int i = 0; i < count; ++i)
        {
            // One buffer serves all the blocks, so without this the output of a block would go
            // back in as the input of the next.
            buffer.clear();
            midi.clear();
            engine.processHostBlock (buffer, midi, nullptr);
            // Counts NaN and both infinities over the two channels. Rendering 400 blocks checks
            // 400 * 256 * 2 = 204800 samples, and the tests expect 0.
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < buffer.getNumSamples(); ++k)
                    notFinite += std::isfinite (buffer.getSample (ch, k)) ? 0 : 1;
        }
        return notFinite;
    }

    // Searches by id and answers the first match, or null when no module has it. The address is
    // that of an element in the engine's list, so look the module up again for each reading
    // instead of keeping the pointer across a graph change.
    const ModuleDesc* module (const juce::String& id) const
    {
        for (const auto& m : SulvoEngineProbe (engine).getModules())
            if (m.id == id)
                return &m;
        return nullptr;
    }

    /** The module's stored knob; -1 when the module or the knob is missing. */
    float param (const juce::String& id, const juce::String& key) const
    {
        if (const auto* m = module (id))
            if (const auto found = m->params.find (key); found != m->params.end())
                return found->second;
        // Lies outside the values the tests expect (0.25, 0.5 and 0.75), so a missing knob fails
        // the comparison.
        return -1.0f;
    }

    // The progression as one line of JSON, so that two progressions compare as text, chord by
    // chord and field by field.
    juce::String chords() { return juce::JSON::toString (engine.harmonyGetState()["chords"], true); }
};

// One row of the table: the native to call, its arguments, and a check that runs on the same rig
// once the call has answered.
struct NativeCase
{
    // The row's name in failure messages, printed by PrintTo().
    const char* what;
    const char* native;
    std::vector<juce::var> args;
    // Gets the rig as the call left it, and may render more blocks or call further natives to see
    // the effect.
    std::function<void (PlayingPageRig&, const juce::var& answer)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NativeCase. Without it a failing row would be printed as raw bytes.
void PrintTo (const NativeCase& c, std::ostream* os) { *os << c.what; }

// Holds no state: the test body builds a new rig for each row, so no row sees what another did to
// its engine.
class PageNatives : public ::testing::TestWithParam<NativeCase> {};

TEST_P (PageNatives, ChangeTheEngineAsTheirArgumentsSayAndAnswerOnce)
{
    const auto& c = GetParam();
    PlayingPageRig rig;
    // An empty vector becomes an empty argument list, so the "none" rows send no argument at all,
    // which is not the same as sending a void one.
    const auto answers = rig.call (c.native, juce::Array<juce::var> (c.args.data(), (int) c.args.size()));
    // Has to be fatal, since front() on an empty list is undefined.
    ASSERT_EQ (answers.size(), 1u);
    c.check (rig, answers.front());
}

// setBpm answers the tempo that took effect and not the one asked for: 300 goes in, and both the
// answer and the context read 165.
auto tempoIs (double bpm)
{
    return [bpm] (PlayingPageRig& rig, const juce::var& answer)
    {
        EXPECT_EQ ((double) answer, bpm);
        EXPECT_EQ (rig.engine.getContext().bpm.load(), bpm);
    };
}

// setSpatialIntensity answers true even when it ignores the value. After NaN the answer is true
// and the context still holds 0.5, so only the context shows what happened.
auto intensityIs (float intensity)
{
    return [intensity] (PlayingPageRig& rig, const juce::var& answer)
    {
        EXPECT_EQ (answer, juce::var (true));
        EXPECT_EQ (rig.engine.getContext().spatialIntensity.load(), intensity);
    };
}

/** The transport epoch after the next block: a restart counts one more. */
auto transportEpochMovesBy (int restarts, std::size_t modules)
{
    return [restarts, modules] (PlayingPageRig& rig, const juce::var& answer)
    {
        EXPECT_EQ (answer, juce::var (true));
        // Read after the native has run, so the restart row shows that the epoch moves while the
        // next block is processed, not inside the call.
        const auto before = rig.engine.getContext().transportEpoch.load();
        rig.renderBlocks (1);
        EXPECT_EQ (rig.engine.getContext().transportEpoch.load(), before + restarts);
        EXPECT_TRUE (rig.engine.getContext().playing.load());
        // "syncGraph one" sends two modules but no cable argument and expects 1 here: the graph is
        // not taken and the rig's poly stays. With the cables as second argument the count becomes
        // 2.
        EXPECT_EQ (SulvoEngineProbe (rig.engine).getModules().size(), modules);
    };
}

/** count modules (or cables) of one kind, each an object. */
juce::var tooMany (const char* what, int count)
{
    juce::Array<juce::var> items;
    // The ids count up from 0, so 257 modules are f0 to f256 without a duplicate, and the list
    // breaks no rule but the bound. Any word other than "modules" builds cables, all of them from
    // p1 to m1.
    for (int i = 0; i < count; ++i)
        items.add (juce::String (what) == "modules"
                       ? makeObject ({ { "id", "f" + juce::String (i) }, { "type", "fx" } })
                       : makeObject ({ { "id", "c" + juce::String (i) }, { "kind", "audio" }, { "fromAct", "p1" }, { "toAct", "m1" } }));
    return items;
}

/** The page hears why, and the poly plays on alone and finite. */
auto refusedKeepingThePatch (const char* error)
{
    return [error] (PlayingPageRig& rig, const juce::var& answer)
    {
        // A refusal answers an object with "ok" and "error", where an accepted graph answers plain
        // true.
        EXPECT_EQ (answer["ok"], juce::var (false));
        EXPECT_EQ (answer["error"].toString(), error);
        // Fatal, because the next line reads element 0.
        ASSERT_EQ (rig.engine.getModules().size(), 1u);
        EXPECT_EQ (rig.engine.getModules()[0].id, "p1");
        // Descriptions and running nodes are counted apart, since a refusal that came too late
        // could leave one changed and the other not.
        EXPECT_EQ (SulvoEngineProbe (rig.engine).getModuleNodes().size(), 1u);
        EXPECT_EQ (rig.renderBlocks (2), 0);
    };
}

// Shared by several rows. Copies of a juce::var that holds an array refer to the same array, so
// code that altered one row's argument would alter it for the others too.
const auto twoModules = juce::JSON::parse (R"([{ "id": "p1", "type": "poly" }, { "id": "m1", "type": "master" }])");
const auto oneCable = juce::JSON::parse (R"([{ "id": "c1", "kind": "audio", "fromAct": "p1", "toAct": "m1" }])");
// Both values differ from what the rig starts with, sx 0 and cutoff 0.5, so a batch that was
// ignored cannot pass.
const auto aMorph = juce::JSON::parse (R"([{ "id": "p1", "sx": 0.5, "params": { "cutoff": 0.25 } }])");

// Finite numbers out of range are clamped: tempo 20 becomes 45, intensity -0.5 becomes 0 and
// -1e300 becomes 0 too. Infinity is not clamped to 1 but ignored like NaN, so the intensity stays
// 0.5. Text is read for its leading number, which makes "120.5 bpm" a tempo of 120.5.
INSTANTIATE_TEST_SUITE_P (Table, PageNatives, ::testing::Values (
    NativeCase { "setBpm 300", "setBpm", { 300 }, tempoIs (165.0) },
    NativeCase { "setBpm 20", "setBpm", { 20 }, tempoIs (45.0) },
    NativeCase { "setBpm NaN", "setBpm", { kNaN }, tempoIs (100.0) },
    NativeCase { "setBpm none", "setBpm", {}, tempoIs (100.0) },
    NativeCase { "setBpm text", "setBpm", { "120.5 bpm" }, tempoIs (120.5) },
    NativeCase { "setSpatialIntensity -0.5", "setSpatialIntensity", { -0.5 }, intensityIs (0.0f) },
    NativeCase { "setSpatialIntensity 2", "setSpatialIntensity", { 2 }, intensityIs (1.0f) },
    NativeCase { "setSpatialIntensity 0.25", "setSpatialIntensity", { 0.25 }, intensityIs (0.25f) },
    NativeCase { "setSpatialIntensity huge", "setSpatialIntensity", { -1e300 }, intensityIs (0.0f) },
    NativeCase { "setSpatialIntensity NaN", "setSpatialIntensity", { kNaN }, intensityIs (0.5f) },
    NativeCase { "setSpatialIntensity infinity", "setSpatialIntensity", { std::numeric_limits<double>::infinity() }, intensityIs (0.5f) },
    NativeCase { "setSpatialIntensity none", "setSpatialIntensity", {}, intensityIs (0.5f) },
    NativeCase { "setSpatialEnabled false", "setSpatialEnabled", { false }, [] (PlayingPageRig& rig, const juce::var& answer) {
        EXPECT_EQ (answer, juce::var (true));
        EXPECT_FALSE (rig.engine.getContext().spatialEnabled.load());
    } },
    NativeCase { "setSpatialEnabled none", "setSpatialEnabled", {}, [] (PlayingPageRig& rig, const juce::var& answer) {
        // A void read as a boolean is false, so a native that simply converted its missing
        // argument would switch the setting off here.
        EXPECT_EQ (answer, juce::var (true));
        EXPECT_TRUE (rig.engine.getContext().spatialEnabled.load());
    } },
    NativeCase { "setPlaying none", "setPlaying", {}, [] (PlayingPageRig& rig, const juce::var& answer) {
        // Here a missing argument does count as false: playing stops, and the answer is the state
        // reached, not a plain success.
        EXPECT_EQ (answer, juce::var (false));
        EXPECT_FALSE (rig.engine.getContext().playing.load());
    } },
    NativeCase { "setPlaying 1", "setPlaying", { 1 }, [] (PlayingPageRig& rig, const juce::var& answer) {
        // The number 1 is taken as true. The rig plays already, so this row shows that the call
        // does not stop it.
        EXPECT_EQ (answer, juce::var (true));
        EXPECT_TRUE (rig.engine.getContext().playing.load());
    } },
    NativeCase { "harmonyEditSlot two", "harmonyEditSlot", { 0, 5 }, [] (PlayingPageRig& rig, const juce::var& answer) {
        // Both sides are read after the call, so this shows that the answer mirrors the engine's
        // progression, not that the progression stayed the same.
        EXPECT_EQ (juce::JSON::toString (answer["chords"], true), rig.chords());
    } },
    NativeCase { "syncGraph one", "syncGraph", { twoModules }, transportEpochMovesBy (0, 1) },
    NativeCase { "syncGraph two", "syncGraph", { twoModules, oneCable }, transportEpochMovesBy (0, 2) },
    NativeCase { "syncGraph restart", "syncGraph", { twoModules, oneCable, true }, transportEpochMovesBy (1, 2) },
    NativeCase { "syncGraph past the module bound", "syncGraph", { tooMany ("modules", 257), oneCable }, refusedKeepingThePatch (
        "The patch has 257 modules; a patch may have at most 256") },
    NativeCase { "syncGraph past the cable bound", "syncGraph", { twoModules, tooMany ("cables", 1025) }, refusedKeepingThePatch (
        "The patch has 1025 cables; a patch may have at most 1024") },
    NativeCase { "setParam two", "setParam", { "p1", "cutoff" }, [] (PlayingPageRig& rig, const juce::var& answer) {
        // Without a value the call still answers true, and the cutoff keeps the 0.5 the rig gave
        // it.
        EXPECT_EQ (answer, juce::var (true));
        EXPECT_EQ (rig.param ("p1", "cutoff"), 0.5f);
    } },
    NativeCase { "setParam three", "setParam", { "p1", "cutoff", 0.75 }, [] (PlayingPageRig& rig, const juce::var& answer) {
        // 0.75, like the table's other knob values, is exact in binary, so comparing floats for
        // equality is sound.
        EXPECT_EQ (answer, juce::var (true));
        EXPECT_EQ (rig.param ("p1", "cutoff"), 0.75f);
    } },
    NativeCase { "applyMorphBatch none", "applyMorphBatch", {}, [] (PlayingPageRig& rig, const juce::var& answer) {
        EXPECT_EQ (answer, juce::var (true));
        EXPECT_EQ (rig.module ("p1")->sx, 0.0f);
    } },
    NativeCase { "applyMorphBatch glide", "applyMorphBatch", { aMorph, true }, [] (PlayingPageRig& rig, const juce::var& answer) {
        EXPECT_EQ (answer, juce::var (true));
        EXPECT_EQ (rig.module ("p1")->sx, 0.5f);
        // The rig is new, so this one batch, sent with true as its second argument, accounts for
        // the count of 1.
        EXPECT_EQ (rig.module ("p1")->morphSeq, 1);
        EXPECT_EQ (rig.param ("p1", "cutoff"), 0.25f);
    } },
    NativeCase { "setHostPatchState text", "setHostPatchState", { "{ not json" }, [] (PlayingPageRig& rig, const juce::var& answer) {
        // The text is kept as it came and never has to parse: what is no JSON reads back character
        // for character.
        EXPECT_EQ (answer, juce::var (true));
        EXPECT_EQ (rig.answerOf ("getHostPatchState"), juce::var ("{ not json"));
    } },
    NativeCase { "setHostPatchState none", "setHostPatchState", {}, [] (PlayingPageRig& rig, const juce::var& answer) {
        EXPECT_EQ (answer, juce::var (true));
        EXPECT_EQ (rig.answerOf ("getHostPatchState"), juce::var (juce::String()));
    } }));

//==============================================================================================
TEST (PageNativesHarmony, EditSlotWithThreeArgumentsTakesTheRootAsItsBass)
{
    PlayingPageRig rig;
    // Four arguments give slot 0 a bass of 9 apart from its root of 5.
    const auto slashed = rig.answerOf ("harmonyEditSlot", { 0, 5, 0, 9 });
    // Fatal, because the rest proves nothing unless the slot really has a bass of its own for the
    // next call to replace.
    ASSERT_EQ (slashed["chords"][0]["bassPc"], juce::var (9));
    const auto plain = rig.answerOf ("harmonyEditSlot", { 0, 7, 0 });
    EXPECT_EQ (plain["chords"][0]["rootPc"], juce::var (7));
    EXPECT_EQ (plain["chords"][0]["bassPc"], juce::var (7));
    // The answer is the whole harmony state after the edit, not just the slot.
    EXPECT_EQ (juce::JSON::toString (plain, true), juce::JSON::toString (rig.engine.harmonyGetState(), true));
}

TEST (PageNativesHarmony, UpdateConfigRegeneratesUnlessToldNot)
{
    // The void entry stands for leaving the argument out; it is not sent as a void.
    for (const auto regenerate : { juce::var(), juce::var (true), juce::var (false) })
    {
        SCOPED_TRACE (juce::JSON::toString (regenerate).toStdString());
        PlayingPageRig rig;
        // The rig is new in each round, so this is the progression the same engine had before its
        // update.
        const auto before = rig.chords();
        auto* config = new juce::DynamicObject();
        // Adding 5 and wrapping at 12 gives another key within 0 to 11: 9 becomes 14 % 12 = 2. An
        // unchanged key would make the check on the answer's keyPc pass for nothing.
        const auto key = ((int) rig.engine.harmonyGetState()["keyPc"] + 5) % 12;
        config->setProperty ("keyPc", key);
        juce::Array<juce::var> args { juce::var (config) };
        if (! regenerate.isVoid())
            args.add (regenerate);

        const auto answer = rig.answerOf ("harmonyUpdateConfig", args);
        EXPECT_EQ (answer["keyPc"], juce::var (key));
        // The key is taken in all three cases, but the chords change only when the argument is
        // missing or true.
        EXPECT_EQ (juce::JSON::toString (answer["chords"], true) != before, regenerate.isVoid() || (bool) regenerate);
    }
}

TEST (PageNativesHarmony, FallbacksChangeNothingAndAnswerTheState)
{
    PlayingPageRig rig;
    const auto before = juce::JSON::toString (rig.engine.harmonyGetState(), true);
    // One rig serves all four calls and the state was read once before them, so a change made by
    // one call also fails those after it.
    for (const auto* native : { "harmonyGetState", "harmonyEditSlot", "harmonyUpdateConfig", "harmonyRestoreState" })
        EXPECT_EQ (juce::JSON::toString (rig.answerOf (native), true), before) << native;
}

TEST (PageNativesHarmony, EveryHarmonyNativeAnswersVoidWithoutAHarmonyNode)
{
    MainComponentRig rig (false, true, {}, nullptr, ModuleTypeTable::productTypes());
    // The module types passed above give an engine without harmony commands. If they ever gave
    // one, the checks below would test something else, so stop here.
    ASSERT_EQ (SulvoEngineProbe (rig.engine).getHarmonyCommands(), nullptr);
    const juce::Array<juce::var> full { 0, 1, 2, 3 };
    // Picks the natives by prefix from the full list of names, so a harmony native added there is
    // covered without a change here. The text is built from pointer and length, which needs no
    // terminating zero.
    for (const auto native : kNativeNames)
        if (const auto name = juce::String (native.data(), native.size()); name.startsWith ("harmony"))
        {
            // Called both bare and with arguments, since a native may take a different path when
            // its arguments are missing.
            EXPECT_TRUE (rig.answerOf (name).isVoid()) << name;
            EXPECT_TRUE (rig.answerOf (name, full).isVoid()) << name;
        }
}

//==============================================================================================
TEST (PageNativesHostInfo, TellsThePageWhichBuildItIsIn)
{
    // Compared as text, so the order of the two keys counts as well as their values.
    for (const auto fx : { false, true })
    {
        MainComponentRig rig (fx);
        EXPECT_EQ (juce::JSON::toString (rig.answerOf ("getHostInfo"), true),
                   fx ? R"({"isPlugin": true, "isFx": true})" : R"({"isPlugin": true, "isFx": false})");
    }
}

//==============================================================================================
TEST (PageNativesChord, AnOrdinaryChordIsPublishedUnchanged)
{
    PlayingPageRig rig;
    // The fields agree with each other: note 57 is 4 * 12 + 9, pitch class 9. The interval -12
    // shows that a negative one within range is kept.
    const auto chord = juce::JSON::parse (R"({ "rootPc": 9, "root": 57, "quality": "m7", "name": "Am7", "intervals": [0, 3, 7, 10, -12] })");
    EXPECT_EQ (rig.answerOf ("setChord", { chord }), juce::var (true));
    const auto& context = rig.engine.getContext();
    EXPECT_EQ (context.chordRootNote.load(), 57);
    // Fatal, so that the loop below reads only intervals that were published.
    ASSERT_EQ (context.chordSize.load(), 5);
    const int expected[] { 0, 3, 7, 10, -12 };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (context.chordIntervals[(std::size_t) i].load(), expected[i]);
    // The chord lives in two places, the context's single values and the engine's active chord
    // with its name, and both have to agree.
    EXPECT_EQ (SulvoEngineProbe (rig.engine).getActiveChord().name, "Am7");
    EXPECT_EQ (SulvoEngineProbe (rig.engine).getActiveChord().intervals, (std::vector<int> { 0, 3, 7, 10, -12 }));
}

TEST (PageNativesChord, ExtremeRootsAndIntervalsPlayFiniteAudioThroughEveryNodeThatFollowsTheChord)
{
    PlayingPageRig rig;
    rig.call ("syncGraph", { juce::JSON::parse (R"([
        { "id": "a1", "type": "audioin" }, { "id": "o1", "type": "orbit" }, { "id": "e1", "type": "euclid" },
        { "id": "c1", "type": "cloud" }, { "id": "s1", "type": "stepseq" }, { "id": "p1", "type": "poly" },
        { "id": "m1", "type": "master" }])"), juce::var (juce::Array<juce::var>()) });
    // These are the ends of the 32-bit range, where adding an interval to the root would overflow
    // an int if either arrived unclamped.
    for (const auto& chord : { juce::JSON::parse ("{ \"root\": 2147483647, \"intervals\": [2147483647, -2147483647, 2147483647] }"),
                               juce::JSON::parse ("{ \"root\": -2147483647, \"intervals\": [-2147483647, 2147483647] }") })
    {
        rig.call ("setChord", { chord });
        // The root is held to the MIDI notes 0 to 127 and each interval to 127 either way, so
        // their sum stays within -127 to 254.
        const auto root = rig.engine.getContext().chordRootNote.load();
        EXPECT_TRUE (root == 0 || root == 127) << root;
        for (const auto interval : SulvoEngineProbe (rig.engine).getActiveChord().intervals)
            EXPECT_EQ (std::abs (interval), 127);
        // Both are set off before rendering, so their sound falls within the 400 blocks checked.
        // At 48000 Hz these last 102400 / 48000 = 2.13 seconds, about three and a half beats at
        // 100 BPM.
        rig.engine.auditionPluginChord ({});
        rig.engine.triggerTestGuitar ("a1");
        EXPECT_EQ (rig.renderBlocks (400), 0);   // two seconds: every sequencer steps
    }
}

//==============================================================================================
const char* const kEngineNatives[] {
    "getHostInfo", "getHostPatchState", "setHostPatchState", "setPlaying", "setBpm", "setSpatialEnabled",
    "setSpatialIntensity", "setChord", "harmonyGetState", "harmonyGenerate", "harmonyMutate", "harmonyRerollSlot",
    "harmonyDeleteSlot", "harmonyToggleLock", "harmonyEditSlot", "harmonyAuditionSlot", "harmonyUpdateConfig",
    "harmonyRestoreState", "syncGraph", "setParam", "applyMorphBatch",
};

/** What must hold whatever the page sent: every value the context holds in its range, no node
    without its module, the harmony document whole and a block of finite audio. */
void expectConsistentEngine (PlayingPageRig& rig, const char* after)
{
    const auto& context = rig.engine.getContext();
    const auto bpm = context.bpm.load();
    // Written as a range that must hold, so NaN fails as well: each comparison with it is false.
    EXPECT_TRUE (bpm >= 45.0 && bpm <= 165.0) << after << ": " << bpm;
    const auto intensity = context.spatialIntensity.load();
    EXPECT_TRUE (intensity >= 0.0f && intensity <= 1.0f) << after << ": " << intensity;
    const auto root = context.chordRootNote.load();
    EXPECT_TRUE (root >= 0 && root <= 127) << after << ": " << root;
    for (int i = 0; i < context.chordSize.load(); ++i)
        EXPECT_LE (std::abs (context.chordIntervals[(std::size_t) i].load()), 127) << after;
    // Checked in one direction only: a node needs its module, but a module without a node passes.
    for (const auto& [id, node] : SulvoEngineProbe (rig.engine).getModuleNodes())
        EXPECT_NE (rig.module (id), nullptr) << after << ": a node outlived its module " << id;
    EXPECT_TRUE (rig.engine.harmonyGetState()["chords"].isArray()) << after;
    // A fatal failure returns only from this function, so the caller has to ask HasFatalFailure()
    // itself. The block rendered here also makes the engine process what the last call changed.
    ASSERT_EQ (rig.renderBlocks (1), 0) << after;
}

TEST (PageNativesFuzz, RandomArgumentsReachTheEngineAnswerOnceAndLeaveItConsistent)
{
    PlayingPageRig rig;
    const auto inf = std::numeric_limits<double>::infinity();
    // Arguments are drawn without regard to the native, so a graph may reach setBpm and a number
    // syncGraph. Some entries are well formed, others mix good items with wrong types, and the
    // 3000 braces open objects that never close. Arrays and objects are shared by reference
    // between rounds.
    const juce::var pool[] {
        juce::var(), true, false, 0, -1, 3, 2147483647, 1e300, -1e300, kNaN, inf, "", "p1", "cutoff", "120 bpm",
        juce::String::repeatedString ("{", 3000),
        juce::Array<juce::var> { 1, "a", juce::var() },
        juce::JSON::parse (R"([{ "id": "p1", "type": "poly" }, { "id": "m1", "type": "master" }, { "id": "s1", "type": "stepseq" }])"),
        juce::JSON::parse (R"([{ "id": "e1", "type": "euclid", "lanes": 5 }, 7, "x", { "id": 3, "type": [] }, { "id": "c1", "type": "cloud" }])"),
        juce::JSON::parse (R"([{ "id": "k", "kind": "audio", "fromAct": "p1", "toAct": "m1" }, { "kind": "mod", "fromAct": "p1", "toAct": "p1", "depth": 1e308 }])"),
        juce::JSON::parse (R"({ "root": -2147483648, "rootPc": 2147483647, "intervals": [1e300, -1e300, "x", null, 4] })"),
        juce::JSON::parse (R"({ "keyPc": 1e300, "lengthBars": -5, "scaleIdx": "3", "spread": -1e300, "octaveShift": 99 })"),
        juce::JSON::parse (R"({ "chords": [{ "rootPc": 99, "bassPc": -99, "quality": 1e300, "start": -1, "dur": 1e300 }, 4], "perfSeed": 1e300 })"),
        juce::JSON::parse (R"([{ "id": "p1", "sx": 1e300, "sy": "y", "params": { "cutoff": 1e300, "reso": null } }, { "id": "zz" }, 5])"),
        rig.engine.harmonyGetState(),
        juce::var (new juce::DynamicObject()),
    };

    // The standard fixes this generator's sequence for a given seed, so a failing round comes back
    // on every run. Adding a native, a pool entry or a draw shifts all that follows.
    std::mt19937 random (47);
    // All rounds share one rig, so each call meets the state left by those before it.
    for (int round = 0; round < 3000; ++round)
    {
        const auto* native = kEngineNatives[random() % std::size (kEngineNatives)];
        juce::Array<juce::var> args;
        // Draws 0 to 4 arguments; harmonyEditSlot is called with four elsewhere in these tests.
        for (auto n = random() % 5; n > 0; --n)
            args.add (pool[random() % std::size (pool)]);
        EXPECT_EQ (rig.call (native, args).size(), 1u) << native;
        expectConsistentEngine (rig, native);
        // Stops at the first block that is not finite, instead of reporting the same broken engine
        // again for each round left.
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // The count inside the loop covers what each call returned; this total covers second answers
    // that were dropped over all the rounds.
    EXPECT_EQ (rig.natives.getDroppedSecondAnswers(), 0);
}

} // namespace
} // namespace pelun::sulvo::test
