// Argument conventions every native shares, and the registry that runs natives.
#include "editor/BridgeCore.h"
#include "editor/NativeArgs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelun::sulvo::test
{
namespace
{

// Checks how loosely typed call arguments turn into bool, int, double, float and text, and how a
// registry runs named handlers. The conversion tests wrap values in a list and read them back by
// index, including indexes outside the list. The registry tests add handlers, invoke them by name
// and record what reaches the completion. Together they fix two rules: a bad or absent argument
// still reads as a defined value, and a call is answered at most once.
juce::var object()
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("a", 1);
    return juce::var (o);
}

TEST (NativeArgs, ConvertAsTheConventionsSay)
{
    const auto inf = std::numeric_limits<double>::infinity();
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr int maxInt = std::numeric_limits<int>::max(), minInt = std::numeric_limits<int>::min();
    // A null asText means the text form is not checked for that row.
    struct Case { const char* what; juce::var value; bool asBool; int asInt; double asDouble; const char* asText; };
    // Integers saturate: 2 to the power 40 reads as the largest int. Text converts by its leading
    // number, so "12.7abc" gives 12.7 and then 12, while "true" is true although its number is 0.
    // Arrays and objects are true but count as 0.
    const Case cases[] {
        { "null", juce::var(), false, 0, 0.0, "" },
        { "true", true, true, 1, 1.0, "1" },
        { "false", false, false, 0, 0.0, "0" },
        { "int", 42, true, 42, 42.0, "42" },
        { "fraction truncates toward zero", 2.9, true, 2, 2.9, "2.9" },
        { "negative fraction", -2.9, true, -2, -2.9, "-2.9" },
        { "numeric text", "12.7abc", true, 12, 12.7, "12.7abc" },
        { "spaced negative text", "  -3", true, -3, -3.0, "  -3" },
        { "text without a number", "abc", false, 0, 0.0, "abc" },
        { "text true", "true", true, 0, 0.0, "true" },
        { "long digit text", "99999999999999999999", true, maxInt, 1e20, "99999999999999999999" },
        { "huge", 1e300, true, maxInt, 1e300, nullptr },
        { "huge negative", -1e300, true, minInt, -1e300, nullptr },
        { "infinity", inf, true, maxInt, inf, nullptr },
        { "int64", (juce::int64) 1 << 40, true, maxInt, std::ldexp (1.0, 40), "1099511627776" },
        { "array", juce::Array<juce::var> { 5 }, true, 0, 0.0, nullptr },
        { "object", object(), true, 0, 0.0, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const juce::Array<juce::var> list { c.value };
        const NativeArgs args (list);
        EXPECT_EQ (args.getBool (0), c.asBool);
        EXPECT_EQ (args.getInt (0), c.asInt);
        EXPECT_EQ (args.getDouble (0), c.asDouble);
        if (c.asText != nullptr)
        {
            EXPECT_EQ (args.getText (0), juce::String (c.asText));
        }
    }

    // NaN has no row in the table because it never equals itself, so the exact comparisons there
    // would fail.
    const juce::Array<juce::var> list { nan, 1e300, -1e300 };
    const NativeArgs args (list);
    EXPECT_EQ (args.getInt (0), 0);
    EXPECT_TRUE (std::isnan (args.getFloat (0)));
    EXPECT_EQ (args.getFloat (1), std::numeric_limits<float>::max());
    // The lowest float is written as minus max, since min() is the smallest positive normal value.
    EXPECT_EQ (args.getFloat (2), -std::numeric_limits<float>::max());
}

TEST (NativeArgs, AbsentArgumentsReadAsVoid)
{
    const juce::Array<juce::var> list { 1 };
    const NativeArgs args (list);
    EXPECT_TRUE (args.has (0));
    // One just past the end, one far past it and one negative, for a list holding a single value.
    for (const int index : { 1, 5, -1 })
    {
        EXPECT_FALSE (args.has (index));
        EXPECT_TRUE (args.get (index).isVoid());
        EXPECT_FALSE (args.getBool (index));
        EXPECT_EQ (args.getInt (index), 0);
        EXPECT_EQ (args.getDouble (index), 0.0);
        EXPECT_EQ (args.getText (index), "");
    }
}

TEST (NativeRegistry, KeepsRegistrationOrderAndTheFirstHandlerOfAName)
{
    NativeRegistry natives;
    natives.add ("b", [] (const juce::Array<juce::var>&, NativeCompletion done) { done ("first"); });
    natives.add ("a", [] (const juce::Array<juce::var>&, NativeCompletion done) { done (1); });
    // The repeated name neither replaces the first handler nor adds a second entry to the names.
    natives.add ("b", [] (const juce::Array<juce::var>&, NativeCompletion done) { done ("second"); });
    EXPECT_EQ (natives.getNames(), juce::StringArray ({ "b", "a" }));

    juce::var answer;
    // The handler completes inside invoke, so the answer can be read as soon as invoke returns.
    EXPECT_TRUE (natives.invoke ("b", {}, [&] (juce::var v) { answer = v; }));
    EXPECT_EQ (answer, juce::var ("first"));
    // An unknown name is reported by the return value alone; the completion must not run.
    EXPECT_FALSE (natives.invoke ("missing", {}, [&] (juce::var) { ADD_FAILURE(); }));
}

TEST (NativeRegistry, AnswersOnceWhateverTheNativeDoes)
{
    // Holds a completion past the end of its invoke call, as a native that answers later would.
    NativeCompletion kept;
    NativeRegistry natives;
    natives.add ("twice", [] (const juce::Array<juce::var>&, NativeCompletion done) { done (1); done (2); });
    natives.add ("throws", [] (const juce::Array<juce::var>&, NativeCompletion) { throw std::runtime_error ("boom"); });
    natives.add ("later", [&] (const juce::Array<juce::var>&, NativeCompletion done) { kept = done; });

    std::vector<juce::var> answers;
    const auto record = [&] (juce::var v) { answers.push_back (v); };
    natives.invoke ("twice", {}, record);
    natives.invoke ("throws", {}, record);
    natives.invoke ("later", {}, record);
    // Three calls but two answers so far: 1 from "twice" and a void from "throws", whose exception
    // does not escape invoke. "later" is still pending.
    EXPECT_EQ (answers.size(), 2u);
    kept ("done");
    kept ("again");
    ASSERT_EQ (answers.size(), 3u);
    EXPECT_EQ (answers[0], juce::var (1));
    EXPECT_TRUE (answers[1].isVoid());
    EXPECT_EQ (answers[2], juce::var ("done"));
    // One drop is the 2 from "twice", the other is "again".
    EXPECT_EQ (natives.getDroppedSecondAnswers(), 2);
}

} // namespace
} // namespace pelun::sulvo::test
