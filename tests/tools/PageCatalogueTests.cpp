// The page's catalogue against the code's own tables: every type, every knob with its default,
// the ports the engine wires, and the staged file the page loads.
#include "sulvo-page-catalogue/PageCatalogue.h"

#include "catalogue/ModuleCatalogue.h"
#include "customdsp/CustomDspNode.h"
#include "effects/registry/FxRegistry.h"
#include "modules/master/MasterOutputNode.h"
#include "engine/ModulationSources.h"
#include "modules/harmony/QordHarmonyNode.h"
#include "modules/mixer/StereoMixerNode.h"
#include "modules/poly/PolyAnalogDsp.h"
#include "modules/stepseq/StepSequencerNode.h"
#include "support/BuildOutputs.h"

#include <gtest/gtest.h>

#include <set>
#include <span>

namespace pelun::sulvo::test
{
namespace
{
// The static local builds the catalogue on the first call, and later calls return the same object.
// The tests share it, so they may only read it. The reference stays valid for the rest of the run.
const juce::var& pageCatalogue()
{
    static const juce::var catalogue = buildPageCatalogue (builtinModuleTypes());
    return catalogue;
}

// A linear search where the first module with the type wins. An unknown type gives a void var,
// whose "params" is void as well, and expectKnobsMatch reports that as a failure.
juce::var catalogueEntry (const juce::String& type)
{
    for (const auto& m : *pageCatalogue()["modules"].getArray())
        if (m["type"].toString() == type)
            return m;
    return {};
}

// Compares by position, so the order of the knobs counts as well as their keys and defaults. The
// ASSERTs end this helper only: a calling test goes on with its next table.
void expectKnobsMatch (const juce::var& params, std::span<const ParamInfo> table, const juce::String& where)
{
    // A void var has size 0, so without this check a missing "params" would pass as equal to an
    // empty table such as the one expected for "plugin".
    ASSERT_TRUE (params.isArray()) << where;
    // The loop indexes params by the table's positions, so the lengths have to agree before it
    // runs.
    ASSERT_EQ (params.size(), (int) table.size()) << where;
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        const auto& p = params[(int) i];
        // The key is read through its data and size, so the comparison does not depend on a
        // terminating zero after it.
        EXPECT_EQ (p["key"].toString(), juce::String (table[i].key.data(), table[i].key.size())) << where << " knob " << i;
        // The default is held as a double in the var. It is narrowed back to float and compared
        // within a few float steps, which absorbs rounding on the way.
        EXPECT_FLOAT_EQ ((float) (double) p["default"], table[i].def) << where << " " << p["key"].toString();
    }
}

// Equal sizes plus a comparison at each index rule out missing, extra and reordered entries in one
// pass.
TEST (PageCatalogue, ListsEveryTypeOnceInTableOrderWithAPaletteClass)
{
    const auto& modules = *pageCatalogue()["modules"].getArray();
    const auto& rows = builtinModuleTypes().rows();
    ASSERT_EQ (modules.size(), (int) rows.size());
    // A closed set: a module type with a new palette class fails here until the class is added.
    const std::set<juce::String> kinds { "source", "effect", "midi", "controller", "fixed" };
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        EXPECT_EQ (modules[(int) i]["type"].toString(), juce::String (rows[i].key));
        EXPECT_TRUE (kinds.count (modules[(int) i]["kind"].toString()) == 1) << rows[i].key;
        EXPECT_TRUE (modules[(int) i]["label"].toString().isNotEmpty()) << rows[i].key;
    }
}

// Uniqueness holds within one set of knobs, not across the module: two engines may use the same
// key.
TEST (PageCatalogue, EveryKnobHasAUniqueKeyAndADefaultInsideItsRange)
{
    for (const auto& m : *pageCatalogue()["modules"].getArray())
    {
        // The module's own knobs are the first set, and each engine adds another. A module without
        // engines is checked on this first set alone.
        juce::Array<juce::var> sets { m["params"] };
        if (m["engines"].isArray())
            for (const auto& engine : *m["engines"].getArray())
                sets.add (engine["params"]);
        for (const auto& params : sets)
        {
            std::set<juce::String> keys;
            for (const auto& p : *params.getArray())
            {
                const auto where = m["type"].toString() + "." + p["key"].toString();
                // insert reports false when the key is already in the set, which is how a repeated
                // key shows up.
                EXPECT_TRUE (keys.insert (p["key"].toString()).second) << where << " twice";
                EXPECT_TRUE (p["label"].toString().isNotEmpty()) << where;
                // Both ends are inclusive, so a default may sit exactly on its minimum or maximum.
                EXPECT_LE ((double) p["min"], (double) p["default"]) << where;
                EXPECT_LE ((double) p["default"], (double) p["max"]) << where;
                EXPECT_EQ (p["curve"].toString(), "linear") << where;
            }
        }
    }
}

// The span views the table without owning it, so each table has to outlive the case.
struct KnobTableCase { const char* type; std::span<const ParamInfo> table; };

TEST (PageCatalogue, TakesEachTypesKnobsFromItsOwnTable)
{
    // The rows are found by name, so reordering the algorithm table does not break the test.
    const auto* duck = std::find_if (fx::kFxAlgorithms.begin(), fx::kFxAlgorithms.end(), [] (auto& r) { return r.name == "duck"; });
    const auto* filter = std::find_if (fx::kFxAlgorithms.begin(), fx::kFxAlgorithms.end(), [] (auto& r) { return r.name == "filter"; });
    // The case list below reads through both pointers, so a name that is gone has to stop the test
    // here.
    ASSERT_NE (duck, fx::kFxAlgorithms.end());
    ASSERT_NE (filter, fx::kFxAlgorithms.end());
    // numParams bounds the span, so entries of params beyond it do not count. The "fx" entry
    // itself is expected to carry the knobs of "filter". "plugin" and "midiin" need an empty
    // array, not an absent one.
    const KnobTableCase cases[] {
        { "poly", poly::kPolyParams }, { "stepseq", stepseq::kParams }, { "master", kMasterParams },
        { "mixer", mixer::kMixerParams }, { "aiact", kCustomDspParams }, { "harmony", kHarmonyParams },
        { "chaos", kChaosKnobs }, { "lfo", kLfoKnobs }, { "macros", kMacrosKnobs }, { "xypad", kXyPadKnobs },
        { "duck", { duck->params.data(), (std::size_t) duck->numParams } },
        { "fx", { filter->params.data(), (std::size_t) filter->numParams } },
        { "plugin", {} }, { "midiin", {} },
    };
    for (const auto& c : cases)
        expectKnobsMatch (catalogueEntry (c.type)["params"], c.table, c.type);
}

// Index i has to mean the same algorithm in the catalogue's engines and in kFxAlgorithms.
TEST (PageCatalogue, OffersEveryEffectAlgorithmWithItsKnobs)
{
    const auto fx = catalogueEntry ("fx");
    ASSERT_TRUE (fx["engines"].isArray());
    ASSERT_EQ (fx["engines"].size(), (int) fx::kFxAlgorithms.size());
    for (std::size_t i = 0; i < fx::kFxAlgorithms.size(); ++i)
    {
        const auto& row = fx::kFxAlgorithms[i];
        const auto& engine = fx["engines"][(int) i];
        EXPECT_EQ (engine["name"].toString(), juce::String (row.name.data(), row.name.size()));
        expectKnobsMatch (engine["params"], { row.params.data(), (std::size_t) row.numParams }, engine["name"].toString());
    }
    // This ties in with the knob test above, where the "fx" module's own params are those of
    // "filter": the default engine and the default knobs have to change together.
    EXPECT_EQ (fx["defaultEngine"].toString(), "filter");
}

// Each port is written as direction:id:kind, in the order the catalogue lists them.
struct PortCase { const char* type; const char* kind; std::vector<const char*> ports; };

TEST (PageCatalogue, GivesEachTypeThePortsTheEngineWires)
{
    const PortCase cases[] {
        { "poly", "source", { "in:notes:midi", "in:mod:mod", "out:out:audio" } },
        { "master", "fixed", { "in:in:audio", "in:mod:mod" } },
        { "mixer", "effect", { "in:in:audio", "in:in2:audio", "in:in3:audio", "in:in4:audio", "in:mod:mod", "out:out:audio" } },
        { "stepseq", "midi", { "in:notes:midi", "in:mod:mod", "out:midi:midi" } },
        { "harmony", "controller", { "in:mod:mod", "out:hrm:harmony", "out:hrm_chords:harmony", "out:hrm_bass:harmony", "out:hrm_top:harmony" } },
        { "lfo", "controller", { "in:mod:mod", "out:cv:mod" } },
        { "midiin", "midi", { "out:midi:midi" } },
        { "adsr", "effect", { "in:in:audio", "in:notes:midi", "in:mod:mod", "out:out:audio", "out:cv:mod" } },
        { "audioin", "source", { "in:mod:mod", "out:out:audio" } },
    };
    for (const auto& c : cases)
    {
        const auto m = catalogueEntry (c.type);
        EXPECT_EQ (m["kind"].toString(), c.kind) << c.type;
        // Both lists are joined into one string, so order matters and a mismatch prints the
        // complete port lists side by side.
        juce::StringArray got;
        for (const auto& p : *m["ports"].getArray())
            got.add (p["dir"].toString() + ":" + p["id"].toString() + ":" + p["kind"].toString());
        juce::StringArray expected;
        for (const auto* p : c.ports)
            expected.add (p);
        EXPECT_EQ (got.joinIntoString (" "), expected.joinIntoString (" ")) << c.type;
    }

    for (const auto& m : *pageCatalogue()["modules"].getArray())
    {
        // Inputs and outputs go into the same set, so a module may not reuse an input's id for an
        // output.
        std::set<juce::String> ids;
        for (const auto& p : *m["ports"].getArray())
            EXPECT_TRUE (ids.insert (p["id"].toString()).second) << m["type"].toString() << " has two ports " << p["id"].toString();
    }

    // catalogueEntry returns a temporary var, but the array walked here is reference-counted and
    // also held by the cached catalogue, so it survives the loop.
    juce::StringArray deckOutputs;
    for (const auto& p : *catalogueEntry ("player")["ports"].getArray())
        if (p["dir"].toString() == "out" && p["kind"].toString() == "audio")
            deckOutputs.add (p["id"].toString());
    EXPECT_EQ (deckOutputs.joinIntoString (" "), "out trk1 trk2 trk3 trk4 trk5 trk6 trk7 trk8");
}

TEST (PageCatalogue, TheStagedPageHoldsTheToolsCatalogue)
{
    const auto staged = buildTree().getChildFile ("ui/catalogue.json");
    if (! staged.existsAsFile())
        GTEST_SKIP() << "the page is not staged";
    // The whole text is compared, so a staged file left from before a change to the module tables
    // fails until it is staged again.
    EXPECT_EQ (staged.loadFileAsString(), pageCatalogueJson (builtinModuleTypes()));
    EXPECT_TRUE (buildTree().getChildFile ("ui/index.html").existsAsFile());
    EXPECT_TRUE (buildTree().getChildFile ("ui/app/main.js").existsAsFile());
}

// A capital inside the key starts a new lower-case word, as in "grainSize" to "Grain size", and a
// one-letter key has to work too.
TEST (PageCatalogue, LabelsKnobKeysAsWords)
{
    EXPECT_EQ (knobLabel ("grainSize"), "Grain size");
    EXPECT_EQ (knobLabel ("mix"), "Mix");
    EXPECT_EQ (knobLabel ("x"), "X");
}
} // namespace
} // namespace pelun::sulvo::test
