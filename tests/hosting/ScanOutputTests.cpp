// Reading a scanner's output: markers, size and nesting limits, and what counts as a description.
#include "hosting/ScanOutput.h"

#include <gtest/gtest.h>

#include <string>

namespace pelun::sulvo::test
{
namespace
{

// Tests the text passed from scanner to host as plain strings, without starting a process. wrap,
// plugin and nested build the input: markers around XML, one valid description and a chosen depth
// of elements. parseScanOutput is checked by how many descriptions it returns, and again on text
// from formatScanOutput to show that the two agree. The nesting count has its own table, which
// includes malformed text.
std::string wrap (const std::string& inner)
{
    return std::string (kScanBeginMarker) + inner + std::string (kScanEndMarker);
}

// Complete and valid in itself, so a case that uses it and expects 0 is rejected for what
// surrounds it.
const std::string plugin = "<PLUGIN name=\"Gain\" format=\"VST3\" file=\"/p/Gain.vst3\" uniqueId=\"1\"/>";

// Closes every element it opens, so the text is well formed at any depth: nested (2) is
// "<a><a></a></a>".
std::string nested (int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i) text += "<a>";
    for (int i = 0; i < levels; ++i) text += "</a>";
    return text;
}

struct OutputCase
{
    const char* name;
    std::string output;
    // Rejected output gives 0, the same as output that describes nothing.
    int descriptions;
};

// GoogleTest calls this to show a failing parameter. The name alone keeps the output text, which
// in one case is longer than the size limit, out of the log.
void PrintTo (const OutputCase& c, std::ostream* os) { *os << c.name; }

class ScanOutputParsing : public ::testing::TestWithParam<OutputCase> {};

TEST_P (ScanOutputParsing, FindsTheDescriptionsBetweenTheMarkers)
{
    EXPECT_EQ (parseScanOutput (GetParam().output).size(), GetParam().descriptions);
}

// The L element is itself one level. With kMaxXmlNesting - 1 levels inside it the total is exactly
// the limit and the description counts; one level more loses it as well. In "TooLong" the excess
// is blanks after the end marker, so the size limit covers the whole output and not just the part
// between the markers.
INSTANTIATE_TEST_SUITE_P (Cases, ScanOutputParsing, ::testing::Values (
    OutputCase { "One", wrap ("<L>" + plugin + "</L>"), 1 },
    OutputCase { "NoiseAround", "loading...\n" + wrap ("\n  <L>" + plugin + "</L>\n") + "bye", 1 },
    OutputCase { "OtherElementsIgnored", wrap ("<L><X/>" + plugin + "<Y/></L>"), 1 },
    OutputCase { "NoMarkers", "<L>" + plugin + "</L>", 0 },
    OutputCase { "OnlyBegin", std::string (kScanBeginMarker) + "<L>" + plugin + "</L>", 0 },
    OutputCase { "EndFirst", std::string (kScanEndMarker) + "<L>" + plugin + "</L>" + std::string (kScanBeginMarker), 0 },
    OutputCase { "EndBeforeASecondEnd", std::string (kScanEndMarker) + wrap ("<L>" + plugin + "</L>"), 0 },
    OutputCase { "NotXml", wrap ("not xml"), 0 },
    OutputCase { "BadUtf8", wrap ("<L><PLUGIN name=\"\xff\xfe\" format=\"VST3\" file=\"/x\"/></L>"), 0 },
    OutputCase { "AtTheDepthLimit", wrap ("<L>" + plugin + nested (kMaxXmlNesting - 1) + "</L>"), 1 },
    OutputCase { "TooDeep", wrap ("<L>" + plugin + nested (kMaxXmlNesting) + "</L>"), 0 },
    OutputCase { "DocumentType", wrap ("<!DOCTYPE L [<!ENTITY e \"x\">]><L>" + plugin + "</L>"), 0 },
    OutputCase { "TooLong", wrap ("<L>" + plugin + "</L>") + std::string (kMaxScanOutputBytes, ' '), 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ScanOutput, WhatTheScannerPrintsReadsBackAsTheSameDescriptions)
{
    juce::OwnedArray<juce::PluginDescription> found;
    for (const auto* name : { "Gain", "Gain \xe2\x80\x94 Mono" })
    {
        auto* description = found.add (std::make_unique<juce::PluginDescription>());
        description->name = juce::String::fromUTF8 (name);
        description->manufacturerName = "Test Maker";
        description->pluginFormatName = "LV2";
        // The size is read after the add, so the entries get 1 and 2 and are not duplicates of
        // each other.
        description->fileOrIdentifier = "urn:test:gain-" + juce::String (found.size());
        description->uniqueId = found.size();
        description->numOutputChannels = 2;
    }

    const auto text = formatScanOutput (found);
    const auto back = parseScanOutput (text.toStdString());
    ASSERT_EQ (back.size(), 2);
    // isDuplicateOf compares only the file and the ids, so the name, maker and channel count are
    // checked separately.
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE (back[i].isDuplicateOf (*found[i]) && back[i].name == found[i]->name
                     && back[i].manufacturerName == "Test Maker" && back[i].numOutputChannels == 2);
}

struct DepthCase
{
    const char* xml;
    // The most elements open at once; one that closes itself adds no level.
    int depth;
};

void PrintTo (const DepthCase& c, std::ostream* os) { *os << c.xml; }

class XmlDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P (XmlDepth, CountsOnlyElementNesting)
{
    EXPECT_EQ (xmlNestingDepth (GetParam().xml), GetParam().depth) << GetParam().xml;
}

// In the last two cases the stray quote ends "a" at once. Where "a" is the root, nothing after it
// counts and the depth is 0; inside "r", the elements "b" and "c" still open below it, which makes
// 3.
INSTANTIATE_TEST_SUITE_P (Cases, XmlDepth, ::testing::Values (
    DepthCase { "<a/>", 0 },
    DepthCase { "<a></a>", 1 },
    DepthCase { "<?xml version=\"1.0\"?><a><b/><c><d/></c></a>", 2 },
    DepthCase { "<a x=\"/>\"><b y='>'></b></a>", 2 },      // quoted '>' and '/>' do not end a tag
    DepthCase { "<a><!-- <b><c> --></a>", 1 },
    DepthCase { "<a><![CDATA[<b><c>]]></a>", 1 },
    DepthCase { "</a></a><b><c>", 0 },                     // the parser stops at a closing tag before any element
    DepthCase { "<r></a></a><b><c>", 1 },                  // and a closing tag ends its element, whatever its name
    DepthCase { "<a x\"y><b><c>", 0 },                    // a stray quote ends the tag and its element
    DepthCase { "<r><a x\"y><b><c>", 3 }));

} // namespace
} // namespace pelun::sulvo::test
