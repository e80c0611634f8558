// The guarded XML entry point for everything that comes from outside: its depth count reads the
// text as JUCE's parser does, whatever quotes, entities, comments and errors it holds.
#include "io/XmlInput.h"
#include "support/RepeatedText.h"
#include "support/SmallStack.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <climits>
#include <random>
#include <string>

namespace pelun::sulvo::test
{
namespace
{

// Start tags that each take JUCE's parser one level deeper, in the forms its grammar reads; some
// hold a stray quote or a broken attribute, after which the parser carries on regardless.
const std::vector<std::string> xmlOpeners {
    "<a>", "<a x=\"1\">", "<a y='\"'>", "<a z=\"'>'\">", "<a q=\"&quot;&#x22;&#34;&amp;\">", "<a x\"y>t<b>",
    "<a x=y><b>", "<a><!-- <c> --><b>", "<a><![CDATA[<c>]]><b>", "<a><?pi <c>?><b>", "<a>&lt;&gt;&#60;<b>",
    "<a>&<b;", "<a>&#x4142434445464748<b>", "<a w=\"&#x\"\">", "<a>text \r\n<b>", "< a>", "<a:b-c.d_e>",
};

std::string xmlTower (std::mt19937& rng, int openers)
{
    std::string text;
    std::uniform_int_distribution<std::size_t> pick (0, xmlOpeners.size() - 1);
    for (int i = 0; i < openers; ++i)
        text += xmlOpeners[pick (rng)];
    return text;
}

int elementDepth (const juce::XmlElement& e)
{
    int below = 0;
    for (const auto* child : e.getChildIterator())
        if (! child->isTextElement())
            below = std::max (below, elementDepth (*child));
    return below + 1;
}

struct HostileXml
{
    const char* name;
    std::string text;
};

void PrintTo (const HostileXml& c, std::ostream* os) { *os << c.name; }

class XmlInputHostile : public ::testing::TestWithParam<HostileXml> {};

TEST_P (XmlInputHostile, IsRefusedOnASmallStack)
{
    runOnSmallStack ([] {
        EXPECT_EQ (parseUntrustedXml (juce::String::fromUTF8 (GetParam().text.data(), (int) GetParam().text.size())), nullptr);
    });
}

INSTANTIATE_TEST_SUITE_P (Cases, XmlInputHostile, ::testing::Values (
    HostileXml { "StrayQuoteInATag", "<r><a x\"y>" + repeatText ("<a>", 40000) },
    HostileXml { "UnquotedAttribute", "<r>" + repeatText ("<a x=y><b>", 40000) },
    HostileXml { "SingleQuotesHoldingDoubleQuotes", repeatText ("<a y='\"'>", 40000) },
    HostileXml { "ElementsInsideAnUnknownEntity", "<a>&" + repeatText ("<b>", 40000) + ";</a>" },
    HostileXml { "HexEntitySwallowsAQuote", repeatText ("<a w=\"&#x\"\">", 40000) },
    HostileXml { "CommentsAndCdataBetween", repeatText ("<a><!-- x --><![CDATA[ y ]]>", 40000) },
    HostileXml { "HexEntityAtTheEnd", "<a>&#x" },
    HostileXml { "ProcessingInstructionBeforeText", "<a><?p?>y</a>" }));   // JUCE's parser never returns

TEST (XmlInput, AcceptsTheDeepestAllowedDocument)
{
    runOnSmallStack ([] {
        const auto text = repeatText ("<a>", kMaxXmlNesting) + repeatText ("</a>", kMaxXmlNesting);
        const auto xml = parseUntrustedXml (text);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (elementDepth (*xml), kMaxXmlNesting);
        EXPECT_EQ (parseUntrustedXml (repeatText ("<a>", kMaxXmlNesting + 1) + repeatText ("</a>", kMaxXmlNesting + 1)), nullptr);
    });
}

TEST (XmlInput, ReadsAPluginStateBlobAndRefusesAnyOther)
{
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("STATE"), blob);
    const auto xml = parseUntrustedXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("STATE"));

    EXPECT_EQ (parseUntrustedXmlFromBinary (blob.getData(), 8), nullptr);
    EXPECT_EQ (parseUntrustedXmlFromBinary ("<STATE/>", 8), nullptr);
    EXPECT_EQ (parseUntrustedXmlFromBinary (nullptr, 0), nullptr);
}

// Towers of every start-tag form, cut and spliced at random: the guard refuses them all, and
// nothing reaches JUCE's parser deep enough to overflow a small stack.
TEST (XmlInputFuzz, RandomDeepTowersNeverOverflowASmallStack)
{
    std::mt19937 rng (60);
    runOnSmallStack ([&rng] {
        for (int round = 0; round < 80; ++round)
        {
            // Half the towers are one form throughout, so that a form the guard misreads shows.
            const auto levels = 3000 + (int) (rng() % 3000);
            auto text = round % 2 == 0 ? repeatText (xmlOpeners[(std::size_t) round / 2 % xmlOpeners.size()], levels) : xmlTower (rng, levels);
            if (round % 3 == 1) text.erase (rng() % text.size(), 1 + rng() % 4);
            if (round % 3 == 2) text.insert (rng() % text.size(), xmlTower (rng, 4));
            if (const auto xml = parseUntrustedXml (juce::String::fromUTF8 (text.data(), (int) text.size())))
                EXPECT_LE (elementDepth (*xml), kMaxXmlNesting + 1);
        }
    });
}

// Where JUCE's parser accepts a document, the guard saw the nesting it built: every element it
// read children for, so one level less when the deepest element was empty or self-closed.
TEST (XmlInputFuzz, GuardDepthMatchesWhatTheParserBuilt)
{
    std::mt19937 rng (61);
    const std::vector<std::string> closers { "</a>", "</b>", "</>", " t</a>", "<c/></a>", "<!--x--></a>", "&amp;</b>" };
    int parsed = 0;
    for (int round = 0; round < 4000; ++round)
    {
        auto text = xmlTower (rng, 1 + (int) (rng() % 10));
        for (int i = 0, n = (int) (rng() % 24); i < n; ++i)
            text += closers[rng() % closers.size()];
        if (round % 2 == 1) text.erase (rng() % text.size(), 1);

        const auto juceText = juce::String::fromUTF8 (text.data(), (int) text.size());
        if (xmlNestingDepth (juceText) == INT_MAX)
            continue;   // JUCE itself would read past the end of this text
        const auto xml = juce::XmlDocument (juceText).getDocumentElement();
        if (xml == nullptr)
            continue;
        ++parsed;
        const auto built = elementDepth (*xml);
        const auto guarded = xmlNestingDepth (juceText);
        EXPECT_TRUE (guarded == built || guarded == built - 1) << text << " built " << built << " guarded " << guarded;
    }
    EXPECT_GT (parsed, 200);
}

} // namespace
} // namespace pelun::sulvo::test
