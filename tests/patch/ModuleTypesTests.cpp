// The module type table: classes, note inputs, the source test and test-made tables.
#include "catalogue/ModuleCatalogue.h"
#include "patch/ModuleTypes.h"
#include "support/PatchFixtures.h"
#include "patch/SharedMusicalContext.h"

#include <gtest/gtest.h>

namespace pelun::sulvo
{
namespace
{
using test::mod;

// Pins the built-in module type table and the rules that read it. One parameterised suite holds
// each listed key to a class, asking both the table and the free predicates; the other tests cover
// unique keys, note inputs, sources decided by the node, and seeds. Tables made for tests are
// derived from the built-in one, which has to stay unchanged because the tests here share it. One
// test goes further and builds a node from each row that has a factory, then compares its channels
// with the ports the row names.
struct ClassCase { const char* type; ModuleClass expected; };

class ModuleTypeClass : public ::testing::TestWithParam<ClassCase> {};

TEST_P (ModuleTypeClass, EachKeyHasItsClassAndOnlyClassedKeysAreNodeTypes)
{
    const auto [type, expected] = GetParam();
    EXPECT_EQ (builtinModuleTypes().classOf (type), expected);
    // Each predicate must agree with the one expected class, so a key of class none has to fail
    // all three.
    EXPECT_EQ (isSourceType (type), expected == ModuleClass::source);
    EXPECT_EQ (isEffectType (type), expected == ModuleClass::effect);
    EXPECT_EQ (isMidiProcessorType (type), expected == ModuleClass::midiProcessor);
    const auto* row = builtinModuleTypes().find (type);
    // The null check comes first because a key such as "reverb" may have no row to ask. A missing
    // row and a row that is not a node type both count as class none.
    EXPECT_EQ (row != nullptr && row->isNodeType(), expected != ModuleClass::none);
}

constexpr auto S = ModuleClass::source, E = ModuleClass::effect, M = ModuleClass::midiProcessor, N = ModuleClass::none;

// The last cases pin an exact match of the key: "Poly" and "poly " differ from "poly" only by case
// or a trailing space and must still get class none, as must the empty key.
INSTANTIATE_TEST_SUITE_P (Keys, ModuleTypeClass, ::testing::Values (
    ClassCase { "cloud", S }, ClassCase { "orbit", S }, ClassCase { "drone", S }, ClassCase { "noise", S },
    ClassCase { "poly", S }, ClassCase { "fmsynth", S }, ClassCase { "pluck", S }, ClassCase { "drums", S },
    ClassCase { "player", S }, ClassCase { "audioin", S }, ClassCase { "plugin", S },
    ClassCase { "fx", E }, ClassCase { "duck", E }, ClassCase { "aiact", E }, ClassCase { "master", E },
    ClassCase { "mixer", E }, ClassCase { "envfol", E }, ClassCase { "adsr", E },
    ClassCase { "stepseq", M }, ClassCase { "euclid", M }, ClassCase { "arp", M },
    ClassCase { "midiin", N }, ClassCase { "harmony", N }, ClassCase { "chaos", N }, ClassCase { "lfo", N },
    ClassCase { "macros", N }, ClassCase { "xypad", N }, ClassCase { "", N }, ClassCase { "Poly", N },
    ClassCase { "poly ", N }, ClassCase { "reverb", N }));

TEST (ModuleTypeTable, KeysAreUnique)
{
    const auto& rows = builtinModuleTypes().rows();
    // Starting j past i compares each pair once and never a row with itself. The keys are compared
    // as text, not by address.
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = i + 1; j < rows.size(); ++j)
            EXPECT_STRNE (rows[i].key, rows[j].key);
}

struct NotesCase { ModuleDesc module; bool nodeAcceptsMidi; bool expected; };

TEST (ModuleTypeTable, NoteInputsFollowTheTypeAndAHostedPluginsMidi)
{
    // Only the plugin rows depend on the node's MIDI flag: drone and fx stay false with it set,
    // and poly stays true without it. The plugin described with ("x", true) takes notes even
    // though its node flag is false.
    const NotesCase cases[] {
        { mod ("a", "cloud"), false, true },   { mod ("a", "orbit"), false, true },
        { mod ("a", "arp"), false, true },     { mod ("a", "adsr"), false, true },
        { mod ("a", "poly"), false, true },    { mod ("a", "fmsynth"), false, true },
        { mod ("a", "pluck"), false, true },   { mod ("a", "drums"), false, true },
        { mod ("a", "player"), false, true },  { mod ("a", "aiact"), false, true },
        { mod ("a", "drone"), true, false },   { mod ("a", "noise"), false, false },
        { mod ("a", "audioin"), false, false },{ mod ("a", "fx"), true, false },
        { mod ("a", "duck"), false, false },   { mod ("a", "mixer"), false, false },
        { mod ("a", "envfol"), false, false }, { mod ("a", "master"), false, false },
        { mod ("a", "stepseq"), false, false },{ mod ("a", "euclid"), false, false },
        { mod ("a", "plugin"), false, false },
        { mod ("a", "plugin"), true, true },
        { mod ("a", "plugin").plugin ("x", true), false, true },
        { mod ("a", "unknown"), true, false },
    };
    // The first node fact stays false throughout, so no answer here can come from the node making
    // sound.
    for (const auto& c : cases)
        EXPECT_EQ (receivesNotes (c.module, builtinModuleTypes(), ModuleNodeFacts { false, c.nodeAcceptsMidi }), c.expected)
            << c.module.type << " accepting MIDI " << c.nodeAcceptsMidi;
}

TEST (ModuleTypeTable, AScriptedModuleIsASourceOnlyWhileItsNodeMakesSound)
{
    const auto& types = builtinModuleTypes();
    const ModuleDesc aiact = mod ("a", "aiact");
    // The two nodes differ only in the first fact, so that fact alone turns aiact, whose class is
    // effect, into a source.
    const ModuleNodeFacts synth { true, true }, effect { false, true };
    EXPECT_FALSE (isModuleSource (aiact, types, nullptr));
    EXPECT_FALSE (isModuleSource (aiact, types, &effect));
    EXPECT_TRUE (isModuleSource (aiact, types, &synth));
    // Only the scripted type asks its node.
    EXPECT_FALSE (isModuleSource (mod ("f", "fx"), types, &synth));
    // A type whose class is source needs no node for the answer, so null is enough here.
    EXPECT_TRUE (isModuleSource (mod ("p", "poly"), types, nullptr));
    EXPECT_FALSE (isModuleSource (mod ("u", "unknown"), types, &synth));
}

// Serves only as a recognisable address: the tests compare the pointer and do not call it.
std::unique_ptr<juce::AudioProcessor> makeNothing (const NodeBuildContext&) { return nullptr; }

TEST (ModuleTypeTable, TestsReplaceFactoriesAndAddTheirOwnTypes)
{
    const auto& builtin = builtinModuleTypes();
    const auto withPoly = builtin.withFactory ("poly", &makeNothing);
    EXPECT_EQ (withPoly.find ("poly")->factory, &makeNothing);
    EXPECT_EQ (withPoly.classOf ("poly"), ModuleClass::source);
    EXPECT_EQ (withPoly.rows().size(), builtin.rows().size());
    // Had withFactory changed the shared table, the channel test below would get a null node for
    // poly and stop.
    EXPECT_NE (builtin.find ("poly")->factory, &makeNothing);

    const auto withTest = builtin.with ({ "testsrc", ModuleClass::source, NoteInput::always, 0, &makeNothing });
    EXPECT_EQ (withTest.rows().size(), builtin.rows().size() + 1);
    EXPECT_EQ (withTest.classOf ("testsrc"), ModuleClass::source);
    EXPECT_FALSE (isSourceType ("testsrc"));   // the class predicates speak of the product's types
}

TEST (ModuleCatalogue, EveryBuiltNodeHasTheChannelsItsPortsName)
{
    // A port the row names must exist on the node, or its cables would be refused; a port the node
    // has beyond them could never be reached.
    SharedMusicalContext context;
    for (const auto& row : builtinModuleTypes().rows())
    {
        // A row without a factory has no node to measure.
        if (row.factory == nullptr)
            continue;
        ModuleDesc desc;
        desc.id = "a";
        desc.type = row.key;
        const auto node = row.factory ({ context, desc, 1 });
        // ASSERT rather than EXPECT, because the next lines dereference the node.
        ASSERT_NE (node, nullptr) << row.key;
        const int ins = node->getTotalNumInputChannels();
        // Ports count in stereo pairs, so a row with two input pairs needs four channels. A node
        // with no inputs at all also passes; the outputs get no such exception and must match
        // exactly.
        EXPECT_TRUE (ins == 0 || ins == 2 * row.inputPairs()) << row.key << " has " << ins << " inputs";
        EXPECT_EQ (node->getTotalNumOutputChannels(), 2 * row.outputPairs()) << row.key;
    }
}

TEST (ModuleSeed, IsFixedByThePatchSeedAndTheIdAndDiffersBetweenModules)
{
    EXPECT_EQ (moduleSeed (0, "poly1"), 0u) << "no patch seed: the node seeds itself";
    EXPECT_EQ (moduleSeed (1, "poly1"), moduleSeed (1, "poly1"));
    // Zero is kept for "no patch seed", so a real patch seed must not produce it, not even with
    // the empty id below.
    EXPECT_NE (moduleSeed (1, "poly1"), 0u);
    EXPECT_NE (moduleSeed (1, "poly1"), moduleSeed (1, "poly2"));
    EXPECT_NE (moduleSeed (1, "poly1"), moduleSeed (2, "poly1"));
    EXPECT_NE (moduleSeed (1, ""), 0u);
}

} // namespace
} // namespace pelun::sulvo
