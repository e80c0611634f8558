// The header reader: module name, subtitle, forced type and knob descriptions.
#include "CompilerFixtures.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::customdsp
{
namespace
{
using test::compileScript;

// The parts of a reported knob that these tests compare; value is its default position from 0 to
// 1.
struct Knob { std::string id, label; float value; };

// Keeps the reported order, so that the lists can be compared position by position.
std::vector<Knob> knobsOf (const CompileResult& r)
{
    std::vector<Knob> knobs;
    for (const auto& p : r.params)
        knobs.push_back ({ p.id, p.label, p.defaultVal });
    return knobs;
}

void expectKnobs (const CompileResult& r, const std::vector<Knob>& expected)
{
    const auto actual = knobsOf (r);
    // The sizes must match before the loop indexes both lists. A failure here leaves this helper
    // but not the test that called it.
    ASSERT_EQ (actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (actual[i].id, expected[i].id);
        EXPECT_EQ (actual[i].label, expected[i].label) << expected[i].id;
        EXPECT_FLOAT_EQ (actual[i].value, expected[i].value) << expected[i].id;
    }
}

// What a script gets without any knob header. The fourth knob differs from the others in both
// label and value.
const std::vector<Knob> kFourDefaults { { "p1", "PARAM 1", 0.5f }, { "p2", "PARAM 2", 0.5f }, { "p3", "PARAM 3", 0.5f }, { "p4", "MIX", 0.72f } };

TEST (Headers, AScriptWithoutHeadersGetsTheDefaultNameSubtitleAndFourKnobs)
{
    const auto c = compileScript ("outL = inL;");
    ASSERT_TRUE (c.result.ok);
    EXPECT_EQ (c.result.name, "Custom Module");
    EXPECT_EQ (c.result.subtitle, "Compiled Native DSP");
    expectKnobs (c.result, kFourDefaults);
}

// One header line and what it should do to one knob. For headers that must be ignored, the case
// names knob 1 and expects its defaults.
struct KnobCase
{
    std::string header;
    std::size_t knob;           // 1-based knob the header changes
    std::string label;
    float value;
    std::size_t count;          // knobs reported
};
class KnobHeader : public ::testing::TestWithParam<KnobCase> {};
TEST_P (KnobHeader, DescribesOneKnob)
{
    const auto& c = GetParam();
    // The header stands on its own line above a minimal body, so a failed compile points at the
    // header.
    const auto compiled = compileScript (c.header + "\noutL = inL;");
    ASSERT_TRUE (compiled.result.ok) << compiled.result.error;
    const auto& params = compiled.result.params;
    ASSERT_EQ (params.size(), c.count);
    // Guards the indexing with knob - 1 below.
    ASSERT_LE (c.knob, params.size());
    EXPECT_EQ (params[c.knob - 1].label, c.label);
    EXPECT_FLOAT_EQ (params[c.knob - 1].defaultVal, c.value);
    // A header must leave its neighbours alone. The check stops at the fourth knob because the
    // table of defaults ends there.
    for (std::size_t i = 0; i < params.size(); ++i)
        if (i != c.knob - 1 && i < 4)
        {
            EXPECT_EQ (params[i].label, kFourDefaults[i].label);
            EXPECT_FLOAT_EQ (params[i].defaultVal, kFourDefaults[i].value);
        }
}
// A number with a percent sign is divided by 100, and so is a bare number above 1.001: 65 gives
// 0.65 and 2 gives 0.02, while 0.65 is kept. The result is then clamped to 0 to 1, so 150% gives 1
// and -3 gives 0. Labels are trimmed, put in upper case and cut to 12 characters, counted as
// characters and not as bytes.
INSTANTIATE_TEST_SUITE_P (Headers, KnobHeader, ::testing::Values (
    KnobCase { "// @param p1 'low cut abcd' 40%", 1, "LOW CUT ABCD", 0.4f, 4 },
    KnobCase { "// @param p3 drive 2", 3, "DRIVE", 0.02f, 4 },
    KnobCase { "// @param p1 \"Wet\" 65", 1, "WET", 0.65f, 4 },
    KnobCase { "// @param p1 wet 0.65", 1, "WET", 0.65f, 4 },
    KnobCase { "// @param p1 wet 65%", 1, "WET", 0.65f, 4 },
    KnobCase { "// @param p1 wet 1.001", 1, "WET", 1.0f, 4 },         // not above 1.001: kept, then clamped
    KnobCase { "// @param p1 wet 1.5", 1, "WET", 0.015f, 4 },
    KnobCase { "// @param p1 wet 150%", 1, "WET", 1.0f, 4 },
    KnobCase { "// @param p1 wet -3", 1, "WET", 0.0f, 4 },
    KnobCase { "// @param p1 wet 1e999", 1, "WET", 1.0f, 4 },
    KnobCase { "// @param p1 wet 30 %", 1, "WET", 0.3f, 4 },
    KnobCase { "// @param p1 wet loud", 1, "WET", 0.5f, 4 },          // not a number: default kept
    KnobCase { "// @param p1 wet", 1, "WET", 0.5f, 4 },
    KnobCase { "// @param p1 \"\" 30%", 1, "PARAM 1", 0.3f, 4 },       // empty label: default kept
    KnobCase { "// @param p1 'unclosed 30%", 1, "PARAM 1", 0.5f, 4 },  // the whole rest is no number
    KnobCase { "// @param p1 \"  spaced  out \"  20%  ", 1, "SPACED  OUT", 0.2f, 4 },
    KnobCase { "// @param p1 averyverylonglabel 10%", 1, "AVERYVERYLON", 0.1f, 4 },
    KnobCase { "// @param p1 'gr\xC3\xBC\xC3\x9F\xC3\xA9 \xD0\xB7\xD0\xB2\xD1\x83\xD0\xBA\xD0\xB0\xD0\xB0\xD1\x85' 5%", 1,
               "GR\xC3\x9C\xC3\x9F\xC3\x89 \xD0\x97\xD0\x92\xD0\xA3\xD0\x9A\xD0\x90\xD0\x90", 0.05f, 4 },  // 13 characters cut to 12
    KnobCase { "// @param p1 tab\tlabel", 1, "TAB\tLABEL", 0.5f, 4 },     // only a space ends a bare label
    KnobCase { "// @param p1x 20%", 1, "X", 0.2f, 4 },                  // only "p" and the digit are the id
    KnobCase { "//@paramp2 x 20%", 2, "X", 0.2f, 4 },                   // a prefix test, no separator needed
    KnobCase { "// @param p6 \"Wet Mix\" 65", 6, "WET MIX", 0.65f, 6 },
    KnobCase { "// @param p8 level 0.25", 8, "LEVEL", 0.25f, 8 },
    KnobCase { "// @param p2", 2, "PARAM 2", 0.5f, 4 },
    KnobCase { "// @param p9 big 50%", 1, "PARAM 1", 0.5f, 4 },        // no knob 9
    KnobCase { "// @param P1 big 50%", 1, "PARAM 1", 0.5f, 4 },        // the id is lower case
    KnobCase { "// @param p0 big 50%", 1, "PARAM 1", 0.5f, 4 },
    KnobCase { "// @param", 1, "PARAM 1", 0.5f, 4 }));

TEST (Headers, KnobsBeyondFourKeepTheirDefaultsUpToTheHighestDescribed)
{
    // Describing knob 7 makes the list seven long, and the gap at 5 and 6 is filled with numbered
    // labels and 0.5.
    const auto c = compileScript ("// @param p7 Width 30%\noutL = inL;");
    ASSERT_TRUE (c.result.ok);
    expectKnobs (c.result, { { "p1", "PARAM 1", 0.5f }, { "p2", "PARAM 2", 0.5f }, { "p3", "PARAM 3", 0.5f },
                             { "p4", "MIX", 0.72f }, { "p5", "PARAM 5", 0.5f }, { "p6", "PARAM 6", 0.5f },
                             { "p7", "WIDTH", 0.3f } });
}

TEST (Headers, ALaterDirectiveOverridesAnEarlierOne)
{
    // Headers are read after code lines too. Overriding works field by field: the second p4 header
    // replaces the label but leaves the 10, read as 0.1, in place.
    const auto c = compileScript (test::joinLines ({
        "// @name First", "// @param p4 'a' 10", "outL = inL;", "// @name Second", "// @param p4 'b'",
        "// @type synth", "// @type mod" }));
    ASSERT_TRUE (c.result.ok);
    EXPECT_EQ (c.result.name, "Second");
    EXPECT_EQ (c.result.params[3].label, "B");
    EXPECT_FLOAT_EQ (c.result.params[3].defaultVal, 0.1f);      // the second header set no value
    EXPECT_EQ (c.result.moduleType, "mod");
}

// A script start and the name and subtitle it should give; a field the header does not set is
// expected at its default.
struct TextHeaderCase { std::string script; std::string name, subtitle; };
class TextHeader : public ::testing::TestWithParam<TextHeaderCase> {};
TEST_P (TextHeader, NamesTheModule)
{
    // The added newline ends the header line, so a case ending in a carriage return acts as a line
    // with a Windows ending.
    const auto c = compileScript (GetParam().script + "\noutL = inL;");
    ASSERT_TRUE (c.result.ok);
    EXPECT_EQ (c.result.name, GetParam().name);
    EXPECT_EQ (c.result.subtitle, GetParam().subtitle);
}
// Names are cut to 32 characters and subtitles to 52, again not bytes: 40 two-byte letters leave
// 32 letters, which is 64 bytes. A header must be the first thing on its line, so one behind a
// statement is ignored, yet a header line inside a block comment counts. The keyword is matched as
// a prefix, which is why "@named X" yields "d X".
INSTANTIATE_TEST_SUITE_P (Headers, TextHeader, ::testing::Values (
    TextHeaderCase { "   //   @name   Dust Delay  \r", "Dust Delay", "Compiled Native DSP" },
    TextHeaderCase { "// @named X", "d X", "Compiled Native DSP" },
    TextHeaderCase { "// @name", "Custom Module", "Compiled Native DSP" },
    TextHeaderCase { "// @name " + std::string (40, 'n'), std::string (32, 'n'), "Compiled Native DSP" },
    TextHeaderCase { "// @name " + test::repeat ("\xC3\xA9", 40), test::repeat ("\xC3\xA9", 32), "Compiled Native DSP" },
    TextHeaderCase { "// @subtitle " + std::string (60, 's'), "Custom Module", std::string (52, 's') },
    TextHeaderCase { "// @subtitle Warm \xC2\xB7 Wide", "Custom Module", "Warm \xC2\xB7 Wide" },
    TextHeaderCase { "x = 1; // @name Not A Header", "Custom Module", "Compiled Native DSP" },
    TextHeaderCase { "/*\n// @name In A Block\n*/", "In A Block", "Compiled Native DSP" }));

// The word written after the type directive and the kind it should lead to.
struct TypeCase { std::string type; std::string moduleType; };
class TypeHeader : public ::testing::TestWithParam<TypeCase> {};
TEST_P (TypeHeader, ForcesTheKindWhateverTheCodeDoes)
{
    // The code alone would make a synth.
    const auto c = compileScript ("// @type " + GetParam().type + "\noutL = sin(t * 440.0) * gate;");
    ASSERT_TRUE (c.result.ok);
    EXPECT_EQ (c.result.moduleType, GetParam().moduleType);
    // The kind is held in the program as well as reported as text in the result, and the two must
    // agree.
    EXPECT_EQ (programKindName (c.program.kind), GetParam().moduleType);
}
// The word is matched whole and without regard to case: "SYNTH" works, but "synthesizer" and
// "synth pad" do not. An unknown or empty word still forces an effect and does not fall back to
// the synth the code would suggest.
INSTANTIATE_TEST_SUITE_P (Headers, TypeHeader, ::testing::Values (
    TypeCase { "synth", "synth" }, TypeCase { "instrument", "synth" }, TypeCase { "inst", "synth" },
    TypeCase { "SYNTH", "synth" }, TypeCase { "mod", "mod" }, TypeCase { "cv", "mod" }, TypeCase { "lfo", "mod" },
    TypeCase { "midi", "midi" }, TypeCase { "Seq", "midi" }, TypeCase { "arp", "midi" }, TypeCase { "fx", "fx" },
    TypeCase { "", "fx" }, TypeCase { "synthesizer", "fx" }, TypeCase { "synth pad", "fx" }));

TEST (Headers, AnInstrumentTypeMakesASynthOfAScriptThatReadsNoNote)
{
    // The header sets the kind alone; whether the script reads notes is still judged from its
    // code, which here uses just the input.
    const auto c = compileScript ("// @type instrument\noutL = inL;");
    ASSERT_TRUE (c.result.ok);
    EXPECT_EQ (c.result.moduleType, "synth");
    EXPECT_FALSE (c.result.readsMidi);
}

TEST (Headers, HeadersOfThePostSectionAreNotRead)
{
    // Everything below the post marker is out of the header reader's reach. Had the p5 header
    // counted, five knobs would be reported instead of four, and the name would be "Bus".
    const auto c = compileScript (test::joinLines ({
        "// @name Voice", "outL = sin(t) * gate;", "// @post", "// @name Bus", "// @param p5 late 10%", "outL = tanh(inL);" }));
    ASSERT_TRUE (c.result.ok);
    EXPECT_EQ (c.result.name, "Voice");
    EXPECT_EQ (c.result.params.size(), 4u);
}

} // namespace
} // namespace pelun::sulvo::customdsp
