// The guarded JSON entry point for everything that comes from outside.
#include "io/JsonInput.h"
#include "support/RepeatedText.h"
#include "support/SmallStack.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <utility>
#include <random>
#include <string>

namespace pelun::sulvo::test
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

TEST (JsonInput, AShallowerBoundIsHeldTheSameWayAndNamedInTheError)
{
    struct Level { std::string open, close; int depth; };   // depth: levels one open adds
    for (const auto& [open, close, depth] : { Level { "[", "]", 1 }, Level { "{\"a\":[", "]}", 2 } })
    {
        const auto repeats = kMaxFileDocumentNesting / depth;
        EXPECT_TRUE (parseUntrustedJson (nested (repeats, open, close), kMaxFileDocumentNesting).ok) << open;
        const auto deeper = parseUntrustedJson (nested (repeats + 1, open, close), kMaxFileDocumentNesting);
        EXPECT_FALSE (deeper.ok) << open;
        EXPECT_EQ (deeper.error, "JSON is nested deeper than " + juce::String (kMaxFileDocumentNesting) + " levels") << open;
    }
    // A bound above the parser's own is held at the parser's.
    EXPECT_FALSE (parseUntrustedJson (nested (kMaxJsonNesting + 1, "[", "]"), INT_MAX).ok);
}

struct RewriteCase
{
    const char* what;
    std::string json;
    juce::int64 maxBytes;
    std::optional<std::string> expected;
};

class JsonTextWithin : public ::testing::TestWithParam<RewriteCase> {};

TEST_P (JsonTextWithin, IsIndentedWhenThatFitsElseOnOneLineElseRefused)
{
    const auto& c = GetParam();
    const auto value = juce::JSON::parse (juce::String (c.json));
    const auto text = jsonTextWithin (value, c.maxBytes, 15);
    ASSERT_EQ (text.has_value(), c.expected.has_value());
    if (text.has_value())
    {
        EXPECT_EQ (text->toStdString(), *c.expected);
        EXPECT_LE ((juce::int64) text->getNumBytesAsUTF8(), c.maxBytes);
    }
}

INSTANTIATE_TEST_SUITE_P (Documents, JsonTextWithin, ::testing::Values (
    RewriteCase { "indented", R"({"a":[1,2]})", 100, "{\r\n  \"a\": [\r\n    1,\r\n    2\r\n  ]\r\n}" },
    RewriteCase { "indentedExactlyAtTheBound", R"({"a":[1,2]})", 34, "{\r\n  \"a\": [\r\n    1,\r\n    2\r\n  ]\r\n}" },
    RewriteCase { "oneLineWhenIndentingOverflows", R"({"a":[1,2]})", 33, R"({"a": [1, 2]})" },
    RewriteCase { "oneLineExactlyAtTheBound", R"({"a":[1,2]})", 13, R"({"a": [1, 2]})" },
    RewriteCase { "refusedWhenNeitherFits", R"({"a":[1,2]})", 12, std::nullopt },
    RewriteCase { "controlCharactersGrowSixfold", "[\"\\u0001\\u0001\"]", 15, std::nullopt }),
    [] (const auto& info) { return std::string (info.param.what); });

TEST (JsonInput, AWideDeepDocumentIsWrittenOnOneLineWithinItsBound)
{
    // 32 levels of arrays, the innermost holding 100,000 zeros: indented, each zero takes a line of
    // 66 bytes; on one line, three.
    std::string text (kMaxFileDocumentNesting - 1, '[');
    text += "[0";
    for (int i = 1; i < 100000; ++i)
        text += ",0";
    text += std::string (kMaxFileDocumentNesting, ']');
    const auto parsed = parseUntrustedJson (juce::String (text), kMaxFileDocumentNesting);
    ASSERT_TRUE (parsed.ok) << parsed.error;

    const juce::int64 bound = 1 << 20;
    const auto written = jsonTextWithin (parsed.value, bound, 15);
    ASSERT_TRUE (written.has_value());
    EXPECT_FALSE (written->containsChar ('\n'));
    EXPECT_EQ (juce::JSON::parse (*written), parsed.value);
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

// Openers that each take JUCE's parser one level deeper, written in every form its grammar reads:
// a '-' makes the next character a number's first digit, so "-]" and "-\"" are values, not a closer
// and a string; single-quoted strings hide double quotes and the other way round.
const std::vector<std::string> jsonOpeners {
    "[", "{\"k\":", "[-],", "[-\",", "[-}, ", "[- ],", "{\"x\":'\"',\"k\":", "['\\'',", "[\"\\\"\",",
    "[\"\\u0022\",", "{\"a'\":\"'\",\"b\":", "[1e5,-0.5,true,null,false,", "[ \n\t", "[\"]}\",",
};

std::string jsonTower (std::mt19937& rng, int levels)
{
    std::string text;
    std::uniform_int_distribution<std::size_t> pick (0, jsonOpeners.size() - 1);
    for (int i = 0; i < levels; ++i)
        text += jsonOpeners[pick (rng)];
    return text;
}

int parsedJsonDepth (const juce::var& v)
{
    int below = 0;
    if (const auto* array = v.getArray())
        for (const auto& element : *array) below = std::max (below, parsedJsonDepth (element));
    else if (auto* object = v.getDynamicObject())
        for (const auto& property : object->getProperties()) below = std::max (below, parsedJsonDepth (property.value));
    else
        return 0;
    return below + 1;
}

struct HostileJson
{
    const char* name;
    std::string text;
};

void PrintTo (const HostileJson& c, std::ostream* os) { *os << c.name; }

class JsonInputHostile : public ::testing::TestWithParam<HostileJson> {};

TEST_P (JsonInputHostile, IsRefusedOnASmallStack)
{
    runOnSmallStack ([] {
        const auto result = parseUntrustedJson (juce::String::fromUTF8 (GetParam().text.data(), (int) GetParam().text.size()));
        EXPECT_FALSE (result.ok);
        EXPECT_TRUE (result.error.isNotEmpty());
    });
}

INSTANTIATE_TEST_SUITE_P (Cases, JsonInputHostile, ::testing::Values (
    HostileJson { "SingleQuotedDoubleQuote", "{\"x\":'\"',\"modules\":" + std::string (60000, '[') },
    HostileJson { "MinusSwallowsACloser", repeatText ("[-],", 60000) },
    HostileJson { "MinusSwallowsAQuote", repeatText ("[-\",", 60000) },
    HostileJson { "EscapedQuotes", repeatText ("['\\'',\"\\\"\",", 60000) },
    HostileJson { "MinusAtTheEnd", "[1,-" }));

TEST (JsonInput, AcceptsTheDeepestAllowedDocumentOnASmallStack)
{
    runOnSmallStack ([] {
        for (const auto& [open, close] : { std::pair { "[", "]" }, std::pair { "{\"a\":", "}" } })
        {
            std::string text;
            for (int i = 0; i < kMaxJsonNesting; ++i) text += open;
            text += "1";
            for (int i = 0; i < kMaxJsonNesting; ++i) text += close;
            const auto result = parseUntrustedJson (juce::String (text));
            ASSERT_TRUE (result.ok) << result.error;
            EXPECT_EQ (parsedJsonDepth (result.value), kMaxJsonNesting);
        }
    });
}

// Towers of every opener form, cut and spliced at random: the guard refuses them all and nothing
// reaches JUCE's parser deep enough to overflow a small stack.
TEST (JsonInputFuzz, RandomDeepTowersNeverOverflowASmallStack)
{
    std::mt19937 rng (60);
    runOnSmallStack ([&rng] {
        for (int round = 0; round < 80; ++round)
        {
            // Half the towers are one form throughout, so that a form the guard misreads shows.
            const auto levels = 3000 + (int) (rng() % 3000);
            auto text = round % 2 == 0 ? repeatText (jsonOpeners[(std::size_t) round / 2 % jsonOpeners.size()], levels) : jsonTower (rng, levels);
            if (round % 3 == 1) text.erase (rng() % text.size(), 1 + rng() % 4);
            if (round % 3 == 2) text.insert (rng() % text.size(), jsonTower (rng, 4));
            const auto result = parseUntrustedJson (juce::String::fromUTF8 (text.data(), (int) text.size()));
            if (result.ok)
                EXPECT_LE (parsedJsonDepth (result.value), kMaxJsonNesting);
        }
    });
}

// Where JUCE's parser accepts a document, the guard saw the same nesting it built.
TEST (JsonInputFuzz, GuardDepthMatchesWhatTheParserBuilt)
{
    std::mt19937 rng (61);
    const std::vector<std::string> closers { "]", "}", "1]", "\"v\"}", "'w']", " ]", "-]]", "-}}" };
    int parsed = 0;
    for (int round = 0; round < 4000; ++round)
    {
        auto text = jsonTower (rng, 1 + (int) (rng() % 12));
        for (int i = 0, n = (int) (rng() % 16); i < n; ++i)
            text += closers[rng() % closers.size()];
        if (round % 2 == 1) text.erase (rng() % text.size(), 1);

        const auto juceText = juce::String::fromUTF8 (text.data(), (int) text.size());
        if (jsonNestingDepth (juceText) == INT_MAX)
            continue;   // JUCE itself would read past the end of this text
        juce::var value;
        if (juce::JSON::parse (juceText, value).failed())
            continue;
        ++parsed;
        EXPECT_EQ (jsonNestingDepth (juceText), parsedJsonDepth (value)) << text;
    }
    EXPECT_GT (parsed, 200);
}

} // namespace
} // namespace pelun::sulvo::test
