// The known list against JUCE's own: the same descriptions in the same order, the same blacklist
// and XML, and a cache of tens of thousands of entries read in one pass.
#include "hosting/KnownPlugins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace pelun::sulvo::test
{
namespace
{

// Checks KnownPlugins mostly by feeding it and juce::KnownPluginList the same input and comparing
// what both give back, so JUCE's list supplies the expected values. XML text is built from small
// plug-in elements, parsed, loaded into the lists and flattened to lines that can be compared and
// printed. Two tests go without JUCE's list and state their results outright: the large cache and
// the limit on new descriptions. List order matters throughout, since a new description goes to
// the front and a duplicate replaces the old one where it stands.
std::string pluginXml (const std::string& name, const std::string& file, int uniqueId, int deprecatedUid = 0)
{
    return "<PLUGIN name=\"" + name + "\" format=\"VST3\" manufacturer=\"Maker\" file=\"" + file + "\" uniqueId=\""
         + std::to_string (uniqueId) + "\" uid=\"" + std::to_string (deprecatedUid) + "\"/>";
}

// Flattens each description to its name, file and both ids, in list order, so a failed comparison
// prints readable lines. The manufacturer and other fields are not in it; a difference there shows
// up only in the XML comparison.
juce::StringArray describe (const juce::Array<juce::PluginDescription>& types)
{
    juce::StringArray lines;
    for (const auto& d : types)
        lines.add (d.name + " | " + d.fileOrIdentifier + " | " + juce::String (d.uniqueId) + " | " + juce::String (d.deprecatedUid));
    return lines;
}

// A parse failure is recorded here but does not end the test, and null is returned, so callers
// assert on the result before using it.
std::unique_ptr<juce::XmlElement> parse (const std::string& text)
{
    auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    EXPECT_NE (xml, nullptr) << text;
    return xml;
}

struct SameAsJuceCase
{
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::string xml;
};

class KnownPluginsAsJuce : public ::testing::TestWithParam<SameAsJuceCase> {};

// A case holds no expected result, only XML: whatever JUCE's list makes of it is right, including
// for foreign children and a foreign root.
TEST_P (KnownPluginsAsJuce, ReadsAndWritesWhatJucesListDoes)
{
    const auto xml = parse (GetParam().xml);
    ASSERT_NE (xml, nullptr);
    juce::KnownPluginList theirs;
    theirs.recreateFromXml (*xml);
    KnownPlugins ours;
    ours.recreateFromXml (*xml);

    EXPECT_EQ (describe (ours.getTypes()), describe (theirs.getTypes()));
    EXPECT_EQ (ours.getNumTypes(), theirs.getNumTypes());
    EXPECT_EQ (ours.getBlacklistedFiles(), theirs.getBlacklistedFiles());
    // The text comparison covers element order and the attributes that describe() leaves out.
    EXPECT_EQ (ours.createXml()->toString(), theirs.createXml()->toString());
    // The last file is in none of the cases, so the answer for an unknown file is compared as
    // well.
    for (const auto* file : { "/a.vst3", "/b.vst3", "/none.vst3" })
    {
        const auto mine = ours.getTypeForFile (file), juces = theirs.getTypeForFile (file);
        // Both must be null or both set; stopping here otherwise keeps the name comparison from
        // reading through a null pointer.
        ASSERT_EQ (mine == nullptr, juces == nullptr) << file;
        if (mine != nullptr)
        {
            EXPECT_EQ (mine->name, juces->name) << file;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Lists, KnownPluginsAsJuce, ::testing::Values (
    SameAsJuceCase { "Plain", "<KNOWNPLUGINS>" + pluginXml ("A", "/a.vst3", 1) + pluginXml ("B", "/b.vst3", 2)
                              + pluginXml ("C", "/c.vst3", 3) + "<BLACKLISTED id=\"/bad.vst3\"/></KNOWNPLUGINS>" },
    // The last duplicate wins, in the place of the first.
    SameAsJuceCase { "Duplicates", "<KNOWNPLUGINS>" + pluginXml ("A", "/a.vst3", 1) + pluginXml ("B", "/b.vst3", 2)
                                   + pluginXml ("A again", "/a.vst3", 1) + pluginXml ("A last", "/a.vst3", 1) + "</KNOWNPLUGINS>" },
    // One file with several plug-ins, told apart by either id; the first in list order is found by file.
    SameAsJuceCase { "ShellFile", "<KNOWNPLUGINS>" + pluginXml ("A1", "/a.vst3", 1) + pluginXml ("A2", "/a.vst3", 2)
                                  + pluginXml ("A1 old", "/a.vst3", 1, 7) + pluginXml ("B", "/b.vst3", 1) + "</KNOWNPLUGINS>" },
    SameAsJuceCase { "OtherChildren", "<KNOWNPLUGINS><NOTHING/>" + pluginXml ("A", "/a.vst3", 1) + "<plugin name=\"lower\"/></KNOWNPLUGINS>" },
    SameAsJuceCase { "OtherRoot", "<PLUGINS>" + pluginXml ("A", "/a.vst3", 1) + "<BLACKLISTED id=\"/x\"/></PLUGINS>" },
    SameAsJuceCase { "Empty", "<KNOWNPLUGINS/>" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (KnownPlugins, AddsAndReplacesAsJucesListDoes)
{
    juce::KnownPluginList theirs;
    KnownPlugins ours;
    const auto add = [&] (const char* name, const char* file, int uniqueId)
    {
        juce::PluginDescription d;
        d.name = name;
        d.fileOrIdentifier = file;
        d.uniqueId = uniqueId;
        // The return value is compared too: JUCE's addType gives true for a new description and
        // false for one that replaced a duplicate.
        EXPECT_EQ (ours.addType (d), theirs.addType (d)) << name;
    };
    // Newest first, the list grows to B, A; "A again" takes A's place; A2 has another id and goes
    // to the front; "B again" takes B's place. The end is A2, B again, A again.
    add ("A", "/a.vst3", 1);
    add ("B", "/b.vst3", 1);
    add ("A again", "/a.vst3", 1);
    add ("A2", "/a.vst3", 2);
    add ("B again", "/b.vst3", 1);
    EXPECT_EQ (describe (ours.getTypes()), describe (theirs.getTypes()));

    // The repeated file shows that a second blacklisting is treated as JUCE treats it.
    for (const auto* file : { "/x.vst3", "/y.vst3", "/x.vst3" })
    {
        ours.addToBlacklist (file);
        theirs.addToBlacklist (file);
    }
    EXPECT_EQ (ours.getBlacklistedFiles(), theirs.getBlacklistedFiles());
    EXPECT_TRUE (ours.isBlacklisted ("/y.vst3"));
    EXPECT_FALSE (ours.isBlacklisted ("/a.vst3"));

    // Clearing must also empty the look-up by file and the blacklist test, not only the lists that
    // are handed out.
    ours.clear();
    EXPECT_EQ (ours.getNumTypes(), 0);
    EXPECT_TRUE (ours.getBlacklistedFiles().isEmpty());
    EXPECT_FALSE (ours.isBlacklisted ("/y.vst3"));
    EXPECT_EQ (ours.getTypeForFile ("/a.vst3"), nullptr);
}

// JUCE's list took over half a minute for this; read in one pass it is the XML's own cost.
TEST (KnownPlugins, FortyThousandEntriesWithTheirDuplicatesLoadWhole)
{
    constexpr int count = 40000;
    std::string text = "<KNOWNPLUGINS>";
    // The second round repeats every file and id under a new name, so each Q replaces its P in
    // place and the count stays at 40000.
    for (int copy = 0; copy < 2; ++copy)
        for (int i = 0; i < count; ++i)
            text += pluginXml ((copy == 0 ? "P" : "Q") + std::to_string (i), "/p/" + std::to_string (i) + ".vst3", i);
    // The remainder makes each blacklisted id occur twice, 40000 entries apart.
    for (int i = 0; i < 2 * count; ++i)
        text += "<BLACKLISTED id=\"/bad/" + std::to_string (i % count) + "\"/>";
    text += "</KNOWNPLUGINS>";
    const auto xml = parse (text);
    ASSERT_NE (xml, nullptr);

    KnownPlugins list;
    list.recreateFromXml (*xml);
    ASSERT_EQ (list.getNumTypes(), count);
    EXPECT_EQ (list.getBlacklistedFiles().size(), count);
    const auto types = list.getTypes();
    EXPECT_EQ (types.getFirst().name, "Q" + juce::String (count - 1));   // newest first
    EXPECT_EQ (types.getLast().name, "Q0");
    EXPECT_EQ (list.getTypeForFile ("/p/12345.vst3")->name, "Q12345");

    // Written newest first, so read back in the opposite order, as with JUCE's list.
    KnownPlugins reread;
    // Reading puts each entry in front of the one before: Q39999 is written first and so ends up
    // last. The blacklist keeps its order through the same round trip.
    reread.recreateFromXml (*list.createXml());
    auto reversed = describe (list.getTypes());
    std::reverse (reversed.begin(), reversed.end());
    EXPECT_EQ (describe (reread.getTypes()), reversed);
    EXPECT_EQ (reread.getBlacklistedFiles(), list.getBlacklistedFiles());
}

// With a limit of 2, A and B fill the list as B, A. C is new and is left out, while "A again" has
// A's file and ids and still replaces it, although the list is full.
TEST (KnownPlugins, NewDescriptionsBeyondTheLimitAreLeftOutAndDuplicatesStillReplace)
{
    const auto xml = parse ("<KNOWNPLUGINS>" + pluginXml ("A", "/a.vst3", 1) + pluginXml ("B", "/b.vst3", 2)
                            + pluginXml ("C", "/c.vst3", 3) + pluginXml ("A again", "/a.vst3", 1) + "</KNOWNPLUGINS>");
    ASSERT_NE (xml, nullptr);
    KnownPlugins list;
    list.recreateFromXml (*xml, 2);
    EXPECT_EQ (describe (list.getTypes()), juce::StringArray ({ "B | /b.vst3 | 2 | 0", "A again | /a.vst3 | 1 | 0" }));
}

} // namespace
} // namespace pelun::sulvo::test
