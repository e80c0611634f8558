// The guarded JSON entry point for everything that comes from outside.
#include "io/JsonInput.h"

#include <gtest/gtest.h>

namespace pelun::sulvo
{
namespace
{

// Built as std::string: appending to a juce::String measures it each time, which is quadratic.
juce::String nested (int depth, const std::string& open, const std::string& close)
{
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    for (int i = 0; i < depth; ++i) s += close;
    return juce::String::fromUTF8 (s.data(), (int) s.size());
}

TEST (JsonInput, RefusesDeepNestingWithAClearErrorInsteadOfOverflowingTheStack)
{
    const auto result = parseUntrustedJson (nested (100000, "[", "]"));
    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.value.isVoid());
    EXPECT_TRUE (result.error.contains ("nested deeper"));

    // Unbalanced openers count too: the parser would recurse before noticing.
    EXPECT_FALSE (parseUntrustedJson (nested (100000, "{\"a\":", "")).ok);
}

TEST (JsonInput, AcceptsDocumentsUpToTheLimit)
{
    const auto result = parseUntrustedJson (nested (kMaxJsonNesting, "[", "]"));
    EXPECT_TRUE (result.ok) << result.error;
    EXPECT_FALSE (parseUntrustedJson (nested (kMaxJsonNesting + 1, "[", "]")).ok);
}

TEST (JsonInput, IgnoresBracketsInsideStrings)
{
    const auto text = "{\"code\": \"" + juce::String::repeatedString ("[{", 5000) + "\\\"]\"}";
    const auto result = parseUntrustedJson (text);
    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_EQ (jsonNestingDepth (text), 1);
    EXPECT_TRUE (result.value["code"].toString().startsWith ("[{[{"));
}

TEST (JsonInput, ReportsMalformedText)
{
    const auto result = parseUntrustedJson ("{\"a\": }");
    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.error.startsWith ("Invalid JSON"));
}

} // namespace
} // namespace pelun::sulvo
