// The default script, and compile results as the page receives them through JUCE.
#include "CompilerFixtures.h"

#include "customdsp/CompileResultVar.h"
#include "customdsp/DefaultScript.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::customdsp
{
namespace
{
using test::compileScript;

TEST (DefaultScript, IsAStereoEffectWithFourDescribedKnobs)
{
    // This calls the compiler directly, so the checks below see its own strings and numbers,
    // before any conversion to JUCE types.
    const auto c = compileScript (kDefaultScript);
    ASSERT_TRUE (c.result.ok) << c.result.error;
    EXPECT_EQ (c.result.name, "Custom Module");
    EXPECT_EQ (c.result.subtitle, "Stereo Audio FX \xC2\xB7 Edit or Paste Code");
    EXPECT_EQ (c.result.moduleType, "fx");
    EXPECT_TRUE (c.result.writesAudio);
    EXPECT_FALSE (c.result.readsMidi);
    // Per line: 15 for each filtered channel, 11 for each delay and 11 for each mix.
    EXPECT_EQ (c.result.instructionCount, 74);
    EXPECT_EQ (c.result.maxVoices, 1);
    ASSERT_EQ (c.program.stateTemplate.size(), 6u);         // sat, lp, sat, lp, delay, delay
    // State slots are numbered in call order, so index 4 is the first delay, after the sat and lp
    // pairs of both channels.
    EXPECT_EQ (c.program.stateTemplate[4].fn, static_cast<std::uint16_t> (StateFn::delay));
    ASSERT_EQ (c.result.params.size(), 4u);
    const std::array<std::pair<const char*, float>, 4> knobs {{ { "TONE", 0.65f }, { "DRIVE", 0.25f }, { "SPACE", 0.4f }, { "MIX", 1.0f } }};
    for (std::size_t i = 0; i < knobs.size(); ++i)
    {
        EXPECT_EQ (c.result.params[i].label, knobs[i].first);
        EXPECT_FLOAT_EQ (c.result.params[i].defaultVal, knobs[i].second);
    }
    // checkProgram answers with an empty string when it finds no problem, so a failure here prints
    // the problem it found.
    EXPECT_EQ (test::checkProgram (c.program), "");
}

TEST (CompileResultVar, CarriesEveryFieldInThePagesOrder)
{
    const auto c = compileScript (kDefaultScript);
    const auto object = compileResultToVar (c.result);
    auto* dynamic = object.getDynamicObject();
    // getDynamicObject() returns null for a var that holds no object, so the test must stop here
    // before the loop dereferences it.
    ASSERT_NE (dynamic, nullptr);

    juce::StringArray keys;
    for (const auto& property : dynamic->getProperties())
        keys.add (property.name.toString());
    // The object keeps its properties in the order they were set, so one joined string checks
    // names, order and count together: a renamed, moved, added or dropped field fails.
    EXPECT_EQ (keys.joinIntoString (","), "ok,error,errorLine,name,subtitle,moduleType,writesCv,writesAudio,writesMidi,"
                                           "readsMidi,instructionCount,postInstructionCount,maxVoices,heavyWarning,params");

    EXPECT_TRUE (static_cast<bool> (object["ok"]));
    EXPECT_EQ (static_cast<int> (object["instructionCount"]), 74);
    EXPECT_EQ (object["moduleType"].toString(), "fx");
    EXPECT_EQ (static_cast<int> (object["maxVoices"]), 1);

    // The middle dot arrives as one character, not as two Latin-1 ones.
    const auto subtitle = object["subtitle"].toString();
    // Sixteen characters before the dot, the dot itself and nineteen after it make 36. The dot
    // takes two bytes in UTF-8, so a byte-by-byte conversion would give 37.
    EXPECT_EQ (subtitle.length(), 36);
    EXPECT_EQ (subtitle[16], static_cast<juce::juce_wchar> (0xB7));
    EXPECT_EQ (subtitle.toStdString(), "Stereo Audio FX \xC2\xB7 Edit or Paste Code");

    const auto* params = object["params"].getArray();
    ASSERT_NE (params, nullptr);
    ASSERT_EQ (params->size(), 4);
    EXPECT_EQ ((*params)[1]["id"].toString(), "p2");
    EXPECT_EQ ((*params)[1]["label"].toString(), "DRIVE");
    EXPECT_NEAR (static_cast<double> ((*params)[1]["defaultVal"]), 0.25, 1e-6);
}

TEST (CompileResultVar, AnErrorArrivesWithItsEmDashAndLine)
{
    // The first statement is valid and the unknown call follows the line feed, so an errorLine of
    // 2 shows that lines count from 1.
    const auto c = compileScript ("outL = inL;\noutR = shimmer(inR);");
    const auto object = compileResultToVar (c.result);
    EXPECT_FALSE (static_cast<bool> (object["ok"]));
    EXPECT_EQ (static_cast<int> (object["errorLine"]), 2);
    const auto error = object["error"].toString();
    EXPECT_EQ (error, juce::String (juce::CharPointer_UTF8 ("Unknown function 'shimmer()' \xE2\x80\x94 click Guide for supported DSP functions")));
    // Checking the code point by itself catches the case where both sides of the comparison above
    // were decoded wrongly in the same way.
    EXPECT_TRUE (error.containsChar (static_cast<juce::juce_wchar> (0x2014)));
}

TEST (CompileResultVar, NonAsciiTextsArriveIntactAndBrokenBytesAsReplacementCharacters)
{
    // The byte FF can never occur in valid UTF-8. The last statement makes the compile fail, yet
    // the name and the knob label from the header lines must still reach the result.
    const auto c = compileScript ("// @name Caf\xC3\xA9 \xE2\x80\x94 Bad\xFF\n// @param p1 '\xC3\xA9t\xC3\xA9' 10%\noutL = inL; x = \xE2\x99\xAA;");
    EXPECT_EQ (c.result.error, "Unexpected character '\xE2\x99\xAA'");
    const auto object = compileResultToVar (c.result);
    EXPECT_EQ (object["error"].toString(), juce::String (juce::CharPointer_UTF8 ("Unexpected character '\xE2\x99\xAA'")));
    EXPECT_EQ (object["name"].toString(), juce::String (juce::CharPointer_UTF8 ("Caf\xC3\xA9 \xE2\x80\x94 Bad\xEF\xBF\xBD")));
    // The label was written in lower case and arrives in capitals, accented letters included.
    EXPECT_EQ ((*object["params"].getArray())[0]["label"].toString(), juce::String (juce::CharPointer_UTF8 ("\xC3\x89T\xC3\x89")));
}

TEST (CompileResultVar, TextsWithNulBytesAreNotCutShort)
{
    // The explicit length 3 is needed because a string_view made from the bare literal would end
    // at the NUL. The expected text is split before "b" because b is a hex digit and would be read
    // as part of the escape.
    EXPECT_EQ (toJuceText (std::string_view ("a\0b", 3)), juce::String (juce::CharPointer_UTF8 ("a\xEF\xBF\xBD" "b")));
    EXPECT_EQ (toJuceText (""), juce::String());
}

} // namespace
} // namespace pelun::sulvo::customdsp
