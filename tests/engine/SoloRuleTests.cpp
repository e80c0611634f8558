// The solo rule: when solo is active, which sources are allowed, and who is silenced.
#include "catalogue/ModuleCatalogue.h"
#include "engine/SoloRule.h"
#include "support/PatchFixtures.h"

#include <gtest/gtest.h>

namespace pelun::sulvo
{
namespace
{
using namespace test;

// Runs a table of small patches through the solo rule and checks three results for each: whether
// solo is active, which sources it allows and which modules it silences. The test body turns a
// case into a source test, computes the solo state from the modules and cables, then asks that
// state about every module record. The same source test serves both steps, so they cannot disagree
// about what makes sound. No engine or audio is involved.
struct SoloCase
{
    const char* name;
    std::vector<ModuleDesc> modules;
    std::vector<CableDesc> cables;
    std::set<juce::String> synthScripts;   // "aiact" modules whose node makes sound
    bool active;
    std::set<juce::String> allowed;
    std::set<juce::String> suppressed;
};

// Lets GoogleTest show the case name in a failure instead of the bytes of the struct.
void PrintTo (const SoloCase& c, std::ostream* os) { *os << c.name; }

std::set<juce::String> ids (std::initializer_list<const char*> list)
{
    std::set<juce::String> s;
    for (auto* i : list)
        s.insert (i);
    return s;
}

std::vector<SoloCase> soloCases()
{
    // In the third case the walk goes back from "f" through mixer "x" to "p" and "k", which are
    // allowed. Drone "d" reaches only the master, so it is silenced, and "x" is in neither set
    // because it is not a source. Raw solo, where present, replaces plain solo entirely: in the
    // fourth case "k" is soloed and still silenced.
    return {
        { "nothing soloed",
          modules ({ mod ("p", "poly"), mod ("f", "fx") }), { audio ("p", "f") }, {},
          false, {}, {} },
        { "only the master soloed",
          modules ({ mod ("p", "poly"), mod ("m", "master").solo().soloRaw() }), { audio ("p", "m") }, {},
          false, {}, {} },
        { "soloed effect allows the sources behind its mixer",
          modules ({ mod ("p", "poly"), mod ("k", "pluck"), mod ("d", "drone"), mod ("x", "mixer"),
                     mod ("f", "fx").solo(), mod ("m", "master") }),
          { audio ("p", "x"), audio ("k", "x", "", "in2"), audio ("x", "f"), audio ("f", "m"), audio ("d", "m") }, {},
          true, ids ({ "p", "k" }), ids ({ "d" }) },
        { "raw solo wins over plain solo",
          modules ({ mod ("p", "poly").soloRaw(), mod ("k", "pluck").solo(), mod ("d", "drone") }), {}, {},
          true, ids ({ "p" }), ids ({ "k", "d" }) },
        { "raw solo on an effect alone silences every source",
          modules ({ mod ("p", "poly"), mod ("f", "fx").soloRaw(), mod ("k", "pluck") }), { audio ("p", "f") }, {},
          true, {}, ids ({ "p", "k" }) },
        { "two soloed sources",
          modules ({ mod ("p", "poly").solo(), mod ("k", "pluck").solo(), mod ("d", "drone") }), {}, {},
          true, ids ({ "p", "k" }), ids ({ "d" }) },
        { "a loop of cables upstream of a soloed effect ends",
          modules ({ mod ("p", "poly"), mod ("a", "fx"), mod ("b", "fx"), mod ("c", "fx").solo(), mod ("d", "drone") }),
          { audio ("p", "a"), audio ("a", "b"), audio ("b", "a"), audio ("b", "c"), audio ("c", "c") }, {},
          true, ids ({ "p" }), ids ({ "d" }) },
        { "sources behind other sources with audio inputs",
          modules ({ mod ("p", "poly"), mod ("h", "plugin"), mod ("f", "fx").solo(), mod ("d", "drone") }),
          { audio ("p", "h"), audio ("h", "f") }, {},
          true, ids ({ "p", "h" }), ids ({ "d" }) },
        { "an effect script is never silenced",
          modules ({ mod ("p", "poly").solo(), mod ("s", "aiact") }), {}, {},
          true, ids ({ "p" }), {} },
        { "a synth script follows the rule",
          modules ({ mod ("p", "poly").solo(), mod ("s", "aiact") }), {}, ids ({ "s" }),
          true, ids ({ "p" }), ids ({ "s" }) },
        { "a soloed synth script is allowed",
          modules ({ mod ("p", "poly"), mod ("s", "aiact").soloRaw() }), {}, ids ({ "s" }),
          true, ids ({ "s" }), ids ({ "p" }) },
        { "note and mod cables do not reach upstream",
          modules ({ mod ("q", "stepseq"), mod ("p", "poly"), mod ("l", "lfo"), mod ("d", "drone"), mod ("f", "fx").solo() }),
          { notes ("q", "f"), cable ("harmony", "p", "f"), modulation ("l", "f"), modulation ("d", "f") }, {},
          true, {}, ids ({ "p", "d" }) },
        { "a later record of an id does not solo it",
          modules ({ mod ("p", "poly"), mod ("d", "drone"), mod ("p", "pluck").soloRaw().solo() }), {}, {},
          false, {}, {} },
        { "the first record of an id solos it whatever later ones say",
          modules ({ mod ("p", "poly").soloRaw(), mod ("d", "drone"), mod ("p", "poly") }), {}, {},
          true, ids ({ "p" }), ids ({ "d" }) },
        { "cables from unknown ids are walked harmlessly",
          modules ({ mod ("p", "poly"), mod ("f", "fx").solo() }), { audio ("ghost", "f"), audio ("p", "ghost") }, {},
          true, ids ({ "p" }), {} },
    };
}

class SoloRule : public ::testing::TestWithParam<SoloCase> {};

TEST_P (SoloRule, AllowsAndSilencesTheRightSources)
{
    const auto& c = GetParam();
    const auto& types = builtinModuleTypes();
    const SourceTest isSource = [&] (const ModuleDesc& m)
    {
        // Only membership in synthScripts varies here. It is what makes the same "aiact" module a
        // source in one case and leaves it alone in another.
        const ModuleNodeFacts facts { c.synthScripts.count (m.id) != 0, false };
        return isModuleSource (m, types, &facts);
    };
    const auto state = SoloState::compute (c.modules, c.cables, types, isSource);
    // Checked separately because an empty allowed set has two meanings: with solo active every
    // source is silenced, as when an effect alone is raw soloed, and with solo inactive none is.
    EXPECT_EQ (state.active, c.active);
    EXPECT_EQ (state.allowed, c.allowed);

    std::set<juce::String> suppressed;
    // Goes through every record, including later ones that repeat an id. The set merges them, so
    // an id appears once however many of its records are silenced.
    for (const auto& m : c.modules)
        if (state.suppresses (m, isSource (m)))
            suppressed.insert (m.id);
    EXPECT_EQ (suppressed, c.suppressed);
}

// The case names contain spaces and GoogleTest does not accept those in test names, hence the
// conversion.
INSTANTIATE_TEST_SUITE_P (Cases, SoloRule, ::testing::ValuesIn (soloCases()),
                          [] (const auto& info) { return caseName (info.param.name); });

} // namespace
} // namespace pelun::sulvo
