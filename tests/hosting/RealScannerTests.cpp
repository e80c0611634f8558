// The shipped scanner on a real plug-in built as VST3 and LV2, found in the formats' own folders,
// beside stand-ins for the product's bundles that must never be examined.
#include "ScanTestSupport.h"
#include "hosting/ScanOutput.h"
#include "hosting/SelfPluginCheck.h"
#include "support/BuildOutputs.h"
#include "support/ScopedEnvironmentVariable.h"

#include <set>

namespace pelun::sulvo::test
{
namespace
{

juce::File builtFixture (const char* folder, const char* target, const char* product, const char* format, const char* extension)
{
    const auto artefacts = buildTree().getChildFile ("tests/fixtures").getChildFile (folder).getChildFile (juce::String (target) + "_artefacts");
    for (const auto& config : artefacts.findChildFiles (juce::File::findDirectories, false))
        if (const auto bundle = config.getChildFile (format).getChildFile (juce::String (product) + "." + extension); bundle.isDirectory())
            return bundle;
    return {};
}

juce::File builtTestPlugin (const char* format, const char* extension)
{
    return builtFixture ("gain-plugin", "PlainGain", "Plain Gain", format, extension);
}

std::set<juce::String> identifiersOf (const PluginHostManager& manager)
{
    return manager.withKnownList ([] (const KnownPlugins& list)
    {
        std::set<juce::String> ids;
        for (const auto& description : list.getTypes())
            ids.insert (description.createIdentifierString());
        return ids;
    });
}

class RealScanner : public ScanTest
{
protected:
    void SetUp() override
    {
        ScanTest::SetUp();
        vst3 = builtTestPlugin ("VST3", "vst3");
        lv2 = builtTestPlugin ("LV2", "lv2");
        if (! builtTool ("sulvo-scan").existsAsFile() || vst3 == juce::File() || lv2 == juce::File())
            GTEST_SKIP() << "sulvo-scan or the test plug-in is not built";

        home = root.getChildFile ("home");
        ASSERT_TRUE (vst3.copyDirectoryTo (home.getChildFile (".vst3").getChildFile (vst3.getFileName())));
        ASSERT_TRUE (lv2.copyDirectoryTo (home.getChildFile (".lv2").getChildFile (lv2.getFileName())));
        addProductStandIns();
    }

    /** Bundles named as the product's, which the scanner would list or blacklist if it saw them. */
    void addProductStandIns()
    {
        const auto fakeVst3 = home.getChildFile (".vst3/Sulvo FX.vst3/Contents/x86_64-linux/Sulvo FX.so");
        ASSERT_TRUE (fakeVst3.create());
        const auto fakeLv2 = home.getChildFile (".lv2/Sulvo.lv2");
        ASSERT_TRUE (fakeLv2.createDirectory());
        ASSERT_TRUE (fakeLv2.getChildFile ("manifest.ttl").replaceWithText (
            "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
            "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
            "<" + juce::String (kSelfLv2Uris[0]) + "> a lv2:Plugin ; doap:name \"Sulvo\" ; lv2:binary <Sulvo.so> .\n"));
    }

    PluginHostManager::Setup realSetup() const
    {
        PluginHostManager::Setup setup;
        setup.dataDir = dataDir();
        setup.scanner = builtTool ("sulvo-scan");
        return setup;
    }

    juce::File vst3, lv2, home;
};

TEST_F (RealScanner, FindsTheTestPlugInInBothFormatsAndNeverTheProduct)
{
    // HOME moves the formats' user plug-in folders, for this process and the scanners it starts.
    const ScopedEnvironmentVariable scopedHome ("HOME", home.getFullPathName());
    PluginHostManager manager (realSetup());
    scanToEnd (manager);

    const auto found = manager.withKnownList ([] (const KnownPlugins& list) { return list.getTypes(); });
    std::set<juce::String> formats;
    for (const auto& description : found)
    {
        EXPECT_FALSE (isSelfSulvoPlugin (description.name, description.manufacturerName, description.fileOrIdentifier))
            << description.fileOrIdentifier;
        if (description.name == "Plain Gain")
        {
            EXPECT_EQ (description.manufacturerName, "Test Maker");
            EXPECT_EQ (description.numOutputChannels, 2);
            formats.insert (description.pluginFormatName);
        }
    }
    EXPECT_EQ (formats, (std::set<juce::String> { "VST3", "LV2" }));

    // Nothing failed, so nothing was blacklisted: the stand-ins were not examined either.
    juce::KnownPluginList cached;
    const auto xml = juce::parseXML (cacheFile());
    ASSERT_NE (xml, nullptr);
    cached.recreateFromXml (*xml);
    EXPECT_TRUE (cached.getBlacklistedFiles().isEmpty()) << cached.getBlacklistedFiles().joinIntoString (", ");

    // The cache gives a new manager the same list.
    EXPECT_EQ (identifiersOf (PluginHostManager (realSetup())), identifiersOf (manager));
}

//==============================================================================================
// A plug-in that prints text meant to crash, fool or flood the scan as soon as it is loaded, and
// leaves a child behind, examined by the real scanner.
struct HostileCase
{
    const char* act;     // what the plug-in prints at load; empty: nothing
    int listed;          // its descriptions listed (none: blacklisted)
    const char* child;   // "group": the child stays in the scanner's group; "session": it leaves with setsid()
};

class HostilePlugIn : public ScanTest, public ::testing::WithParamInterface<HostileCase>
{
protected:
    void SetUp() override
    {
        ScanTest::SetUp();
        const auto built = builtFixture ("hostile-plugin", "HostileGain", "Hostile Gain", "VST3", "vst3");
        if (! builtTool ("sulvo-scan").existsAsFile() || built == juce::File())
            GTEST_SKIP() << "sulvo-scan or the hostile test plug-in is not built";
        bundle = root.getChildFile (built.getFileName());
        ASSERT_TRUE (built.copyDirectoryTo (bundle));
    }

    juce::File bundle;
};

TEST_P (HostilePlugIn, CrashesNothingListsNoForeignDescriptionAndLeavesNoChild)
{
    const auto& c = GetParam();
    const auto pidFile = root.getChildFile ("child.pid");
    const ScopedEnvironmentVariable act ("SULVO_HOSTILE_OUTPUT", c.act);
    const ScopedEnvironmentVariable ownFile ("SULVO_HOSTILE_FILE", bundle.getFullPathName());
    const ScopedEnvironmentVariable childPid ("SULVO_HOSTILE_PID_FILE", pidFile.getFullPathName());
    const ScopedEnvironmentVariable childKind ("SULVO_HOSTILE_CHILD", c.child);

    const auto manager = makeManager ({ { "VST3", bundle.getFullPathName() } }, builtTool ("sulvo-scan"));
    scanToEnd (*manager);

    const auto found = manager->withKnownList ([] (const KnownPlugins& list) { return list.getTypes(); });
    for (const auto& description : found)
    {
        EXPECT_TRUE (description.name.startsWith ("Hostile Gain")) << description.name;
        EXPECT_EQ (description.fileOrIdentifier, bundle.getFullPathName());
        EXPECT_FALSE (isSelfSulvoPlugin (description.name, description.manufacturerName, description.fileOrIdentifier));
    }
    EXPECT_EQ ((int) found.size(), c.listed);

    juce::KnownPluginList cached;
    const auto xml = juce::parseXML (cacheFile());
    ASSERT_NE (xml, nullptr);
    cached.recreateFromXml (*xml);
    EXPECT_EQ (cached.getBlacklistedFiles().contains (bundle.getFullPathName()), c.listed == 0);

    // The child the plug-in left would sleep a minute; it ends with the scanner.
    const auto pid = (pid_t) pidFile.loadFileAsString().trim().getIntValue();
    ASSERT_GT (pid, 0);
    EXPECT_TRUE (pumpUntil ([pid] { return processDead (pid); }, 5));
}

INSTANTIATE_TEST_SUITE_P (RealScanner, HostilePlugIn, ::testing::Values (
    HostileCase { "", 1, "group" },             // the same plug-in printing nothing of its own is listed
    HostileCase { "", 1, "session" },           // its child leaves the group and still ends with the scan
    HostileCase { "strayquote", 0, "group" },   // a stray quote in a tag, then 40,000 levels of nesting
    HostileCase { "liar", 0, "group" },         // only another file and the product described
    HostileCase { "many", kMaxDescriptionsPerFile, "session" }),   // its own file, 3,000 times
    [] (const auto& info) { return std::string (*info.param.act != 0 ? info.param.act : "quiet") + "_" + info.param.child; });

} // namespace
} // namespace pelun::sulvo::test
