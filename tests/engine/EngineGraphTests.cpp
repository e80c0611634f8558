// The engine's graph after patch synchronisation: connection snapshots by module id and channel,
// what the graph renders, and that an unchanged patch leaves the graph alone.
#include "PatchEngine.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pelun::sulvo::test
{
namespace
{
// Syncs small patches into an engine and compares the graph's connections, written as text lines,
// with expected ones. A line reads source:channel>destination:channel, with n in place of a
// channel for notes, and names starting with @ for the engine's fixed ends. Expected lists pass
// through withHarmonyRouters and both sides are compared in sorted order. Further tests sync a
// second patch into the same engine to see what is rewired, muted or restored, and render blocks
// where the sound or the recording tap matters.
std::vector<SnapshotCase> snapshotCases()
{
    // Ports become channel pairs: trk3 to in2 gives d:6>x:2 and d:7>x:3. Without a master, a
    // module with no outgoing audio cable feeds @out; with masters, the first one does. A refused
    // cable can still count as wiring: p stays off the output although f has no in4, while a self
    // cable leaves f connected to it. In the loop each module has an outgoing cable, so nothing
    // reaches @out. Raw solo sends p straight to the master and drops the other audio lines, but k
    // keeps its notes.
    return {
        { "empty instrument", false, {}, {}, {} },
        { "empty effect", true, {}, {}, { "@in:0>@out:0", "@in:1>@out:1" } },
        { "effect with an unwired module", true, modules ({ mod ("f", "fx") }), {}, { "f:0>@out:0", "f:1>@out:1" } },
        { "one source without master", false, modules ({ mod ("p", "poly") }), {},
          { "@live:n>p:n", "@midiIn:n>p:n", "p:0>@out:0", "p:1>@out:1" } },
        { "a midiin module", false, modules ({ mod ("p", "poly"), mod ("i", "midiin") }), { notes ("i", "p") },
          { "@live:n>p:n", "inj:i:n>p:n", "p:0>@out:0", "p:1>@out:1" } },
        { "deck track to a mixer channel", false, modules ({ mod ("d", "player"), mod ("x", "mixer") }),
          { audio ("d", "x", "trk3", "in2"), audio ("d", "x", "", "in4") },
          { "@live:n>d:n", "@midiIn:n>d:n", "d:0>x:6", "d:1>x:7", "d:6>x:2", "d:7>x:3", "x:0>@out:0", "x:1>@out:1" } },
        { "a port the node lacks is refused", false, modules ({ mod ("p", "poly"), mod ("f", "fx") }),
          { audio ("p", "f", "", "in4") },
          { "@live:n>p:n", "@midiIn:n>p:n", "f:0>@out:0", "f:1>@out:1" } },
        { "self cable", false, modules ({ mod ("f", "fx") }), { audio ("f", "f") }, { "f:0>@out:0", "f:1>@out:1" } },
        { "audio loop", false, modules ({ mod ("p", "poly"), mod ("a", "fx"), mod ("b", "fx") }),
          { audio ("p", "a"), audio ("a", "b"), audio ("b", "a") },
          { "@live:n>p:n", "@midiIn:n>p:n", "a:0>b:0", "a:1>b:1", "b:0>a:0", "b:1>a:1", "p:0>a:0", "p:1>a:1" } },
        { "two masters", false, modules ({ mod ("p", "poly"), mod ("m1", "master"), mod ("m2", "master") }),
          { audio ("p", "m1"), audio ("p", "m2") },
          { "@live:n>p:n", "@midiIn:n>p:n", "m1:0>@out:0", "m1:1>@out:1", "p:0>m1:0", "p:0>m2:0", "p:1>m1:1", "p:1>m2:1" } },
        { "raw solo", false,
          modules ({ mod ("p", "poly").soloRaw(), mod ("k", "pluck"), mod ("f", "fx"), mod ("m", "master") }),
          { audio ("p", "f"), audio ("k", "f"), audio ("f", "m") },
          { "@live:n>k:n", "@live:n>p:n", "@midiIn:n>k:n", "@midiIn:n>p:n", "m:0>@out:0", "m:1>@out:1", "p:0>m:0", "p:1>m:1" } },
    };
}

class EngineSnapshot : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P (EngineSnapshot, GraphHoldsTheWantedConnections)
{
    const auto& c = GetParam();
    PatchEngine patch (c.effect);
    patch.sync (c.modules, c.cables);
    EXPECT_EQ (patch.connections(), sorted (withHarmonyRouters (c.expected)));

    // A second rebuild of the same patch changes nothing.
    const int rebuilds = SulvoEngineProbe (patch.engine).getGraphRebuildCount();
    // The rebuild counter must stand still here: a rebuild that finds the wiring already as wanted
    // is not counted.
    SulvoEngineProbe (patch.engine).rebuildGraphConnections();
    EXPECT_EQ (patch.connections(), sorted (withHarmonyRouters (c.expected)));
    EXPECT_EQ (SulvoEngineProbe (patch.engine).getGraphRebuildCount(), rebuilds);

    // Any wiring renders, loops included.
    const auto out = patch.render (2);
    // The second block runs on what the first one left behind, which is where a loop could grow
    // into infinity or NaN.
    EXPECT_TRUE (std::isfinite (out.getSample (0, 100)));
}

INSTANTIATE_TEST_SUITE_P (Patches, EngineSnapshot, ::testing::ValuesIn (snapshotCases()),
                          [] (const auto& info) { return caseName (info.param.name); });

// An lfo brings no audio connection, yet its presence alone ends the pass-through, so an input of
// 0.5 comes out as 0. Syncing an empty patch brings the 0.5 back.
TEST (EngineGraph, AddingAModuleEndsTheEffectsPassThrough)
{
    PatchEngine patch (true);
    EXPECT_FLOAT_EQ (patch.render (1, 0.5f).getSample (0, 10), 0.5f);
    patch.sync (modules ({ mod ("l", "lfo") }));
    EXPECT_EQ (patch.connections(), sorted (withHarmonyRouters ({})));
    EXPECT_FLOAT_EQ (patch.render (1, 0.5f).getSample (0, 10), 0.0f);
    patch.sync ({});
    EXPECT_FLOAT_EQ (patch.render (1, 0.5f).getSample (0, 10), 0.5f);
}

TEST (EngineGraph, AMidiinModuleTakesTheHostMidiOverAndGivesItBack)
{
    PatchEngine patch;
    const auto poly = mod ("p", "poly");
    patch.sync (modules ({ poly, mod ("i", "midiin") }));
    // The injector is stored under the module's id. No note cable leaves i in this patch, so the
    // injector has no line to p, and p hears the live source but not the host.
    EXPECT_EQ (SulvoEngineProbe (patch.engine).getMidiInInjectorNodes().count ("i"), 1u);
    EXPECT_EQ (patch.connections(), sorted (withHarmonyRouters ({ "@live:n>p:n", "p:0>@out:0", "p:1>@out:1" })));

    // The same id as another type loses its injector, so the host reaches the modules again.
    patch.sync (modules ({ poly, mod ("i", "lfo") }));
    // The injector has to leave the map, as the id i is still in use by the lfo.
    EXPECT_TRUE (SulvoEngineProbe (patch.engine).getMidiInInjectorNodes().empty());
    EXPECT_EQ (patch.connections(), sorted (withHarmonyRouters ({ "@live:n>p:n", "@midiIn:n>p:n", "p:0>@out:0", "p:1>@out:1" })));
}

TEST (EngineGraph, RawSoloRewiresAndClearingItRestoresTheCables)
{
    PatchEngine patch;
    const std::vector<CableDesc> cables { audio ("p", "f"), audio ("k", "f") };
    // Building both patches in one place keeps the solo flag as their sole difference, so a change
    // in the graph can be put down to it.
    auto patchWith = [] (bool soloRaw)
    {
        return modules ({ mod ("p", "poly").knob ("level", 0.25f).soloRaw (soloRaw), mod ("k", "pluck").knob ("level", 0.5f),
                          mod ("f", "fx") });
    };
    patch.sync (patchWith (false), cables);
    const auto before = patch.connections();
    // Both sources run through f, which sums their levels: 0.25 + 0.5 = 0.75. Under raw solo p
    // alone reaches the output, which leaves 0.25.
    EXPECT_FLOAT_EQ (patch.render().getSample (0, 10), 0.75f);

    patch.sync (patchWith (true), cables);
    EXPECT_EQ (patch.connections(), sorted (withHarmonyRouters ({ "@live:n>k:n", "@live:n>p:n", "@midiIn:n>k:n", "@midiIn:n>p:n", "p:0>@out:0", "p:1>@out:1" })));
    EXPECT_FLOAT_EQ (patch.render().getSample (0, 10), 0.25f);

    patch.sync (patchWith (false), cables);
    // Comparing with the lines saved before the solo proves that the user's cables come back
    // exactly, not just that the level does.
    EXPECT_EQ (patch.connections(), before);
    EXPECT_FLOAT_EQ (patch.render().getSample (0, 10), 0.75f);
}

TEST (EngineGraph, PlainSoloSilencesSourcesWithoutRewiring)
{
    PatchEngine patch;
    const std::vector<CableDesc> cables { audio ("p", "f"), audio ("k", "f"), audio ("d", "m") };
    patch.sync (modules ({ mod ("p", "poly").knob ("level", 0.25f), mod ("k", "pluck"), mod ("d", "drone"),
                           mod ("f", "fx").solo(), mod ("m", "master"), mod ("q", "stepseq") }), cables);
    // The solo sits on f, so the sources that feed it, p and k, stay audible. The drone d runs to
    // the master past f and is force-muted, while f itself and the stepseq q are left alone.
    EXPECT_FALSE (patch.node ("p").lastForceMute.load());
    EXPECT_FALSE (patch.node ("k").lastForceMute.load());
    EXPECT_TRUE (patch.node ("d").lastForceMute.load());
    EXPECT_FALSE (patch.node ("f").lastForceMute.load());
    EXPECT_FALSE (patch.node ("q").lastForceMute.load());
    EXPECT_TRUE (SulvoEngineProbe (patch.engine).isModuleSource (SulvoEngineProbe (patch.engine).getModules()[0]));
    EXPECT_EQ (SulvoEngineProbe (patch.engine).computeAllowedSoloSources(), (std::set<juce::String> { "p", "k" }));

    const auto wired = patch.connections();
    patch.sync (modules ({ mod ("p", "poly"), mod ("k", "pluck"), mod ("d", "drone"), mod ("f", "fx"), mod ("m", "master"),
                           mod ("q", "stepseq") }), cables);
    // The wiring is the same with and without the solo, so plain solo works through the mute flag,
    // and clearing it must release d again.
    EXPECT_EQ (patch.connections(), wired);
    EXPECT_FALSE (patch.node ("d").lastForceMute.load());
}

TEST (EngineGraph, HarmonyDrivenFlagsAndDeckMasksReachTheNodes)
{
    PatchEngine patch;
    patch.sync (modules ({ mod ("d", "player"), mod ("e", "adsr"), mod ("x", "mixer") }),
                { audio ("d", "x", "trk3", "in2"), audio ("d", "x", "trk1"), notes ("ghost", "e") });
    // Each cabled track sets the bit of its number less one: trk3 gives bit 2 and trk1 gives bit
    // 0, so the mask is 5.
    EXPECT_EQ (patch.node ("d").trackMask.load(), (1u << 2) | 1u);
    // The note cable comes from an id that is not in the patch, so the flag follows the cable
    // description and not a connection in the graph.
    EXPECT_TRUE (patch.node ("e").harmonyDriven.load());
    EXPECT_FALSE (patch.node ("d").harmonyDriven.load());

    // The modules stay and the cables go, which shows that the mask and the flag are reset and not
    // just added to.
    patch.sync (modules ({ mod ("d", "player"), mod ("e", "adsr"), mod ("x", "mixer") }), {});
    EXPECT_EQ (patch.node ("d").trackMask.load(), 0u);
    EXPECT_FALSE (patch.node ("e").harmonyDriven.load());
}

TEST (EngineGraph, OnlyTheFirstMasterFeedsTheRecordingTap)
{
    PatchEngine patch;
    const std::vector<CableDesc> cables { audio ("p", "m1"), audio ("p", "m2") };
    patch.sync (modules ({ mod ("p", "poly").knob ("level", 0.2f), mod ("m1", "master"), mod ("m2", "master") }), cables);
    patch.render (3);
    // Three blocks of 512 give 1536 samples. If both masters fed the tap, the count would be 3072.
    EXPECT_EQ (SulvoEngineProbe (patch.engine).getTappedSampleCount(), 3 * 512);

    // The first master leaves: the other one becomes the master and the tap's source.
    patch.sync (modules ({ mod ("p", "poly").knob ("level", 0.2f), mod ("m2", "master") }), cables);
    // The cable list still names m1, and a cable to a module that has left makes no connection.
    EXPECT_EQ (patch.connections(), sorted (withHarmonyRouters ({ "@live:n>p:n", "@midiIn:n>p:n", "m2:0>@out:0", "m2:1>@out:1", "p:0>m2:0", "p:1>m2:1" })));
    patch.render (2);
    // The count runs on over the change of master: 1536 plus two blocks of 512 is 2560.
    EXPECT_EQ (SulvoEngineProbe (patch.engine).getTappedSampleCount(), 5 * 512);
}

TEST (EngineGraph, ANewMasterAfterAFadeOutStartsSilent)
{
    const auto patchWith = [] (const char* masterId)
    {
        return modules ({ mod ("p", "poly").knob ("level", 0.3f), mod (masterId, "master") });
    };
    PatchEngine faded;
    // The fade is set before a master exists, so the node built by the sync has to take over the
    // faded state when it is created.
    faded.engine.setMasterActFade (0.0f, 10.0f);
    faded.sync (patchWith ("m"), { audio ("p", "m") });
    const auto silent = faded.render();
    // The magnitude covers both channels from the first sample, so even a short ramp down from
    // full level would fail.
    EXPECT_EQ (silent.getMagnitude (0, 512), 0.0f);

    PatchEngine open;
    open.sync (patchWith ("m"), { audio ("p", "m") });
    // The same patch without the fade must sound, which shows that the silence above is not a
    // wiring fault. The limit lies well below the level of 0.3, as the exact gain does not matter
    // here.
    EXPECT_GT (open.render().getMagnitude (0, 0, 512), 0.05f);
}

} // namespace
} // namespace pelun::sulvo::test
