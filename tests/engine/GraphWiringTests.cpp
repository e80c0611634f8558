// The wanted connections of a patch, as snapshots listed by module id, port and channel.
#include "catalogue/ModuleCatalogue.h"
#include "engine/GraphWiring.h"
#include "support/PatchFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace pelun::sulvo
{
namespace
{
using namespace test;

// The fixed nodes of an engine, with a node for every module of a node type and an injector for
// every "midiin" module.
WiringFacts factsFor (const std::vector<ModuleDesc>& patch, bool effectBuild)
{
    WiringFacts f;
    f.effectBuild = effectBuild;
    // All the fixed nodes are present to begin with; tests of the fallbacks switch single ones off
    // afterwards.
    f.audioInput = f.audioOutput = f.midiInput = f.midiOutput = f.liveInjector = f.harmony = true;
    f.stemRouters = { true, true, true, true };
    const auto& types = builtinModuleTypes();
    for (const auto& m : patch)
    {
        // A module whose type has no node, such as "lfo", gets no entry here, and the plan then
        // has nothing to connect for it. The entry is left at its defaults; a test that needs
        // more, such as makesSound, sets it on the facts.
        if (types.find (m.type) != nullptr && types.find (m.type)->isNodeType())
            f.moduleNodes[m.id] = {};
        // Injectors are kept by module id in a set of their own, apart from the module nodes. They
        // appear in the snapshots as "inj:" and the id.
        if (types.is (m.type, ModuleRole::midiInjector))
            f.injectors.insert (m.id);
    }
    return f;
}

// Turns each connection into a line of source, channel, ">", target and channel, with "n" in place
// of a channel number for notes and "@" before the fixed nodes. Sorting makes the comparison
// independent of the order in which the plan lists them, while a doubled or missing line still
// shows.
Lines describe (const WiringPlan& plan)
{
    Lines lines;
    for (const auto& c : plan.connections)
        lines.push_back (c.describe().toStdString());
    return sorted (lines);
}

// These four links are expected in all the snapshots, whatever the patch holds. They are written
// in sorted order because some cases compare them directly, without passing through plus.
const Lines kHarmonyToRouters { "@harmony:n>@router0:n", "@harmony:n>@router1:n", "@harmony:n>@router2:n", "@harmony:n>@router3:n" };

// Sorts again after adding, so a case can list its lines in the order that reads best.
Lines plus (Lines lines, std::initializer_list<const char*> more)
{
    for (auto* m : more)
        lines.push_back (m);
    return sorted (lines);
}

// Each case gives a name, the build, the modules, the cables and the lines expected. A stereo pair
// p uses channels 2p and 2p + 1. In "deck track into a mixer input" the deck's "trk3" is pair 3,
// channels 6 and 7, and the mixer's "in2" is pair 1, channels 2 and 3, so the cable reads
// "d:6>x:2" and "d:7>x:3".
std::vector<SnapshotCase> wiringCases()
{
    // Short names for the effect flag, so that the build can be read in the cases' second column.
    const bool I = false, E = true;
    // The cases also fix what reaches the output. Without a master, a sounding module goes there
    // unless an audio cable leaves it, and that holds even when the cable itself cannot be wired.
    // With a master, the first one alone is connected. Raw solo replaces the audio cables: with
    // "p" soloed, "p:0>m:0" is wired and the path through "f" is gone, while the note links stay.
    // A soloed effect does not count as a source.
    return {
        { "empty instrument", I, {}, {}, kHarmonyToRouters },
        { "empty effect passes its input through", E, {}, {},
          plus (kHarmonyToRouters, { "@in:0>@out:0", "@in:1>@out:1" }) },
        { "effect with a module loses the pass through", E, modules ({ mod ("f", "fx") }), {},
          plus (kHarmonyToRouters, { "f:0>@out:0", "f:1>@out:1" }) },
        { "effect with a module of no node loses it too", E, modules ({ mod ("l", "lfo") }), {}, kHarmonyToRouters },
        { "one source without master", I, modules ({ mod ("p", "poly") }), {},
          plus (kHarmonyToRouters, { "@live:n>p:n", "@midiIn:n>p:n", "p:0>@out:0", "p:1>@out:1" }) },
        { "a midiin module takes the host midi over", I, modules ({ mod ("i", "midiin"), mod ("p", "poly"), mod ("k", "pluck") }),
          { notes ("i", "p") },
          plus (kHarmonyToRouters, { "@live:n>p:n", "@live:n>k:n", "inj:i:n>p:n",
                                     "p:0>@out:0", "p:1>@out:1", "k:0>@out:0", "k:1>@out:1" }) },
        { "a bass cable from the harmony module", I, modules ({ mod ("h", "harmony"), mod ("k", "pluck") }),
          { notes ("h", "k", "hrm_bass") },
          plus (kHarmonyToRouters, { "@router0:n>@midiOut:n", "@live:n>k:n", "@midiIn:n>k:n", "@router2:n>k:n",
                                     "k:0>@out:0", "k:1>@out:1" }) },
        { "a muted harmony module wires no notes", I, modules ({ mod ("h", "harmony").muted(), mod ("k", "pluck") }),
          { notes ("h", "k", "hrm_bass") },
          plus (kHarmonyToRouters, { "@live:n>k:n", "@midiIn:n>k:n", "k:0>@out:0", "k:1>@out:1" }) },
        { "harmony into an effect adds nothing and into an envelope its router", I,
          modules ({ mod ("h", "harmony"), mod ("f", "fx"), mod ("e", "adsr") }),
          { notes ("h", "f", "hrm_top"), notes ("h", "e", "anything") },
          plus (kHarmonyToRouters, { "@router0:n>@midiOut:n", "@live:n>e:n", "@midiIn:n>e:n", "@router0:n>e:n",
                                     "f:0>@out:0", "f:1>@out:1" }) },
        { "deck track into a mixer input", I, modules ({ mod ("d", "player"), mod ("x", "mixer") }),
          { audio ("d", "x", "trk3", "in2") },
          plus (kHarmonyToRouters, { "@live:n>d:n", "@midiIn:n>d:n", "d:6>x:2", "d:7>x:3", "x:0>@out:0", "x:1>@out:1" }) },
        { "ports out of range use the first pair", I, modules ({ mod ("d", "player"), mod ("x", "mixer") }),
          { audio ("d", "x", "trk0", "in5"), audio ("d", "x", "trk9", "in4"), audio ("d", "x", "trkx", "in3"), audio ("d", "x", "out", "in1") },
          plus (kHarmonyToRouters, { "@live:n>d:n", "@midiIn:n>d:n", "d:0>x:0", "d:1>x:1", "d:0>x:6", "d:1>x:7",
                                     "d:0>x:4", "d:1>x:5", "d:0>x:0", "d:1>x:1", "x:0>@out:0", "x:1>@out:1" }) },
        { "ports the types lack are not wanted, but still take their source off the output", I,
          modules ({ mod ("p", "poly"), mod ("d", "player"), mod ("f", "fx") }),
          { audio ("p", "f", "", "in4"), audio ("f", "d", "trk2"), audio ("d", "f", "trk2", "in2") },
          plus (kHarmonyToRouters, { "@live:n>p:n", "@midiIn:n>p:n", "@live:n>d:n", "@midiIn:n>d:n" }) },
        { "a hosted plug-in is offered every port and its buses decide", I,
          modules ({ mod ("h", "plugin").plugin ("x"), mod ("d", "player") }),
          { audio ("d", "h", "trk1", "in3"), audio ("h", "d", "trk3") },
          plus (kHarmonyToRouters, { "@live:n>d:n", "@midiIn:n>d:n", "d:2>h:4", "d:3>h:5", "h:6>d:0", "h:7>d:1" }) },
        { "a self cable adds nothing", I, modules ({ mod ("f", "fx") }), { audio ("f", "f"), notes ("f", "f") },
          plus (kHarmonyToRouters, { "f:0>@out:0", "f:1>@out:1" }) },
        { "an audio loop is wired as it stands", I, modules ({ mod ("a", "fx"), mod ("b", "fx") }),
          { audio ("a", "b"), audio ("b", "a") },
          plus (kHarmonyToRouters, { "a:0>b:0", "a:1>b:1", "b:0>a:0", "b:1>a:1" }) },
        { "only the first master reaches the output", I,
          modules ({ mod ("p", "poly"), mod ("m1", "master"), mod ("m2", "master") }),
          { audio ("p", "m1"), audio ("p", "m2") },
          plus (kHarmonyToRouters, { "@live:n>p:n", "@midiIn:n>p:n", "p:0>m1:0", "p:1>m1:1", "p:0>m2:0", "p:1>m2:1",
                                     "m1:0>@out:0", "m1:1>@out:1" }) },
        { "raw solo wires the soloed source into the master", I,
          modules ({ mod ("p", "poly").soloRaw(), mod ("k", "pluck"), mod ("f", "fx"), mod ("m", "master") }),
          { audio ("p", "f"), audio ("k", "f"), audio ("f", "m") },
          plus (kHarmonyToRouters, { "@live:n>p:n", "@midiIn:n>p:n", "@live:n>k:n", "@midiIn:n>k:n",
                                     "p:0>m:0", "p:1>m:1", "m:0>@out:0", "m:1>@out:1" }) },
        { "raw solo without master goes to the output", I,
          modules ({ mod ("p", "poly").soloRaw(), mod ("d", "drone"), mod ("f", "fx").soloRaw() }), { audio ("p", "f") },
          plus (kHarmonyToRouters, { "@live:n>p:n", "@midiIn:n>p:n", "p:0>@out:0", "p:1>@out:1" }) },
        { "note generators drive instruments and never reach the output", I,
          modules ({ mod ("q", "stepseq"), mod ("a", "arp"), mod ("p", "poly"), mod ("v", "envfol"), mod ("e", "euclid") }),
          { notes ("q", "a"), notes ("a", "p"), notes ("e", "q") },
          plus (kHarmonyToRouters, { "@live:n>a:n", "@midiIn:n>a:n", "@live:n>p:n", "@midiIn:n>p:n",
                                     "q:n>a:n", "a:n>p:n", "e:n>q:n", "p:0>@out:0", "p:1>@out:1" }) },
        { "the audio input feeds audioin modules", E, modules ({ mod ("a", "audioin"), mod ("f", "fx") }), { audio ("a", "f") },
          plus (kHarmonyToRouters, { "@in:0>a:0", "@in:1>a:1", "a:0>f:0", "a:1>f:1", "f:0>@out:0", "f:1>@out:1" }) },
        { "hosted plug-ins take notes only as instruments", I,
          modules ({ mod ("h", "plugin").plugin ("x"), mod ("s", "plugin").plugin ("y", true) }), {},
          plus (kHarmonyToRouters, { "@live:n>s:n", "@midiIn:n>s:n", "h:0>@out:0", "h:1>@out:1", "s:0>@out:0", "s:1>@out:1" }) },
        { "mod cables and cables to missing nodes add nothing", I,
          modules ({ mod ("l", "lfo"), mod ("f", "fx") }), { modulation ("l", "f"), audio ("l", "f"), audio ("f", "ghost") },
          plus (kHarmonyToRouters, { "f:0>@out:0", "f:1>@out:1" }) },
    };
}

class GraphWiring : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P (GraphWiring, WantsTheSnapshot)
{
    const auto& c = GetParam();
    // The facts are built from the same modules as the plan, so a cable to an id that is not in
    // the patch, such as "ghost", finds no node.
    const auto plan = planGraphWiring (c.modules, c.cables, factsFor (c.modules, c.effect), builtinModuleTypes());
    EXPECT_EQ (describe (plan), c.expected);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants each one
// unique, so the sentences go through caseName and no two may end up alike.
INSTANTIATE_TEST_SUITE_P (Snapshots, GraphWiring, ::testing::ValuesIn (wiringCases()),
                          [] (const auto& info) { return caseName (info.param.name); });

TEST (GraphWiringState, DeckMasksAndHarmonyFlagsFollowTheCables)
{
    const auto patch = modules ({ mod ("h", "harmony").muted(), mod ("d", "player"), mod ("e", "player"),
                                  mod ("a", "adsr"), mod ("b", "adsr"), mod ("x", "mixer") });
    // The doubled "trk3" cable checks that a track is marked and not counted. The last two cables
    // start at a muted harmony module and at an id the patch does not have.
    const std::vector<CableDesc> cables { audio ("d", "x", "trk3"), audio ("d", "x", "trk8", "in2"), audio ("d", "x", "trk3"),
                                          notes ("h", "a"), notes ("ghost", "d") };
    const auto plan = planGraphWiring (patch, cables, factsFor (patch, false), builtinModuleTypes());

    using Flags = std::vector<std::pair<juce::String, bool>>;
    // Decks and envelopes are listed in patch order, the undriven ones with false. Neither the
    // mute on "h" nor the absence of "ghost" matters here: a notes cable arriving at the module is
    // enough to set its flag, although muting removes the note links themselves.
    EXPECT_EQ (plan.harmonyDriven, (Flags { { "d", true }, { "e", false }, { "a", true }, { "b", false } }));
    using Masks = std::vector<std::pair<juce::String, std::uint32_t>>;
    // Track n sets bit n - 1, so tracks 3 and 8 give 4 + 128 = 132. Deck "e" has no track cables
    // and is listed with 0 instead of being left out.
    EXPECT_EQ (plan.trackMasks, (Masks { { "d", (1u << 2) | (1u << 7) }, { "e", 0u } }));
    EXPECT_TRUE (plan.masterId.isEmpty());
}

TEST (GraphWiringState, RawSoloLeavesTheDeckMasksAlone)
{
    const auto patch = modules ({ mod ("d", "player").soloRaw(), mod ("x", "mixer"), mod ("m", "master"), mod ("n", "master") });
    const auto plan = planGraphWiring (patch, { audio ("d", "x", "trk2") }, factsFor (patch, false), builtinModuleTypes());
    // Empty, and not a deck with mask 0: during raw solo the plan says nothing about the decks,
    // even though a "trk2" cable is there.
    EXPECT_TRUE (plan.trackMasks.empty());
    // With two masters in the patch the first is the one named.
    EXPECT_EQ (plan.masterId, "m");
}

TEST (GraphWiringState, HarmonyNotesFallBackToRouterZeroThenTheHarmonyNode)
{
    const auto patch = modules ({ mod ("h", "harmony"), mod ("k", "pluck") });
    const std::vector<CableDesc> cables { notes ("h", "k", "hrm_top") };
    auto facts = factsFor (patch, false);
    // With these nodes gone, the lines that remain come from the harmony path alone.
    facts.midiInput = facts.liveInjector = facts.midiOutput = facts.audioOutput = false;

    // "hrm_top" belongs to router 3, which is absent here, so the notes come from router 0
    // instead.
    facts.stemRouters = { true, false, false, false };
    EXPECT_EQ (describe (planGraphWiring (patch, cables, facts, builtinModuleTypes())),
               (Lines { "@harmony:n>@router0:n", "@router0:n>k:n" }));

    // With no routers at all, the harmony node drives the instrument directly, and its own links
    // to the routers disappear too.
    facts.stemRouters = {};
    EXPECT_EQ (describe (planGraphWiring (patch, cables, facts, builtinModuleTypes())), (Lines { "@harmony:n>k:n" }));

    // Without the harmony node there is no source left to fall back to, so the cable is dropped.
    facts.harmony = false;
    EXPECT_TRUE (planGraphWiring (patch, cables, facts, builtinModuleTypes()).connections.empty());
}

TEST (GraphWiringState, AScriptedSynthCanBeRawSoloed)
{
    const auto patch = modules ({ mod ("s", "aiact").soloRaw(), mod ("p", "poly") });
    auto facts = factsFor (patch, false);
    // Compared with the same patch without the solo. As long as the node does not make sound, the
    // solo must not change the number of connections, so "p" keeps its way to the output.
    EXPECT_EQ (planGraphWiring (patch, {}, facts, builtinModuleTypes()).connections.size(),
               planGraphWiring (modules ({ mod ("s", "aiact"), mod ("p", "poly") }), {}, facts, builtinModuleTypes()).connections.size())
        << "an effect script's raw solo wires nothing of its own";
    // Whether a scripted module makes sound is a fact of its node and not of its type, so the same
    // patch gives a different plan once this is set.
    facts.moduleNodes["s"].makesSound = true;
    const auto lines = describe (planGraphWiring (patch, {}, facts, builtinModuleTypes()));
    EXPECT_NE (std::find (lines.begin(), lines.end(), "s:0>@out:0"), lines.end());
    // The solo now counts, so the other instrument has to leave the output.
    EXPECT_EQ (std::find (lines.begin(), lines.end(), "p:0>@out:0"), lines.end());
}

TEST (DeckTrackOfPort, ReadsTheLeadingDigitsAsTheFrameworkDoes)
{
    const auto& deck = *builtinModuleTypes().find ("player");
    // The prefix must match in case, and the digits straight after it are read up to the first
    // other character: "trk3x" and "trk03" both give 3, "trk-3" gives 0. A number outside 1 to 8
    // gives 0 as well, the deck's main pair.
    const std::pair<const char*, int> cases[] { { "trk1", 1 }, { "trk8", 8 }, { "trk0", 0 }, { "trk9", 0 }, { "trk", 0 },
                                                { "trk3x", 3 }, { "trk-3", 0 }, { "Trk3", 0 }, { "out", 0 }, { "trk03", 3 } };
    for (const auto& [port, track] : cases)
        EXPECT_EQ (deck.outputPorts.numberOf (port), track) << port;
}

TEST (PortColumns, EachPortIsTheRowsOwnAndUnnamedPortsTakeTheMainPair)
{
    const auto& types = builtinModuleTypes();
    const auto& mixer = *types.find ("mixer");
    const auto& fx = *types.find ("fx");
    const auto& deck = *types.find ("player");
    const auto& hosted = *types.find ("plugin");

    // The pair expected when the text is used at a cable's target end (in) and at its source end
    // (out). Pair 0 is the main one. An empty optional means that the text names a port this type
    // lacks, so the cable is not wanted.
    struct Case { const ModuleTypeInfo& type; const char* port; std::optional<int> in, out; };
    // "in3" is a mixer's port, so on an effect's input it gives nothing, while "in5" is no type's
    // port and falls back to pair 0. The hosted plug-in accepts both families of names, "in2" as
    // pair 1 and "trk3" as pair 3.
    const Case cases[] {
        // An input port's text on the source end, or an output port's on the target end, is an
        // ordinary text there.
        { mixer, "in2", 1, 0 }, { mixer, "in4", 3, 0 }, { mixer, "in5", 0, 0 }, { mixer, "", 0, 0 },
        { fx, "in3", std::nullopt, 0 }, { fx, "trk1", 0, std::nullopt }, { fx, "out", 0, 0 },
        { deck, "trk8", 0, 8 }, { deck, "trk9", 0, 0 }, { deck, "in2", std::nullopt, 0 },
        { hosted, "in2", 1, 0 }, { hosted, "trk3", 0, 3 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (types.inputPairOf (c.type, c.port), c.in) << c.type.key << " " << c.port;
        EXPECT_EQ (types.outputPairOf (c.type, c.port), c.out) << c.type.key << " " << c.port;
    }
    // The mixer's "in1" is its main pair, so four inputs make four pairs. The deck has its main
    // pair besides the eight tracks, which makes nine.
    EXPECT_EQ (mixer.inputPairs(), 4);
    EXPECT_EQ (deck.outputPairs(), 9);
    EXPECT_EQ (fx.inputPairs() + fx.outputPairs(), 2);

    // Together with the bass snapshot, where "hrm_bass" leads to router 2, these are the harmony
    // module's named outputs. Another text gives router 0, and so does a harmony port's name on a
    // type that has no such ports.
    const auto& harmony = *types.find ("harmony");
    EXPECT_EQ (harmony.routerOf ("hrm_chords"), 1);
    EXPECT_EQ (harmony.routerOf ("hrm_top"), 3);
    EXPECT_EQ (harmony.routerOf ("hrm_all"), 0);
    EXPECT_EQ (fx.routerOf ("hrm_bass"), 0);
}

TEST (PortColumns, ATableWithoutTheMixerRowSendsEveryInputPortToTheMainPair)
{
    // Which texts are ports is the table's own fact: a port of no row is an ordinary text.
    const ModuleTypeTable types ({ { .key = "fx", .moduleClass = ModuleClass::effect } });
    // With the built-in table an effect refuses a mixer's input port, as "in3" shows above. Here
    // no row declares "in2" or "trk2", so both are plain texts and give the main pair.
    EXPECT_EQ (types.inputPairOf (*types.find ("fx"), "in2"), 0);
    EXPECT_EQ (types.outputPairOf (*types.find ("fx"), "trk2"), 0);
}

} // namespace
} // namespace pelun::sulvo
