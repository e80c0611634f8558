// The shipped scanner on a real plug-in built as VST3 and LV2, found in the formats' own folders,
// beside stand-ins for the product's bundles that must never be examined.
#include "ScanTestSupport.h"
#include "hosting/SelfPluginCheck.h"
#include "support/BuildOutputs.h"
#include "support/ScopedEnvironmentVariable.h"

#include <set>

namespace pelun::sulvo::test
{
namespace
{

juce::File builtTestPlugin (const char* format, const char* extension)
{
    const auto artefacts = buildTree().getChildFile ("tests/fixtures/gain-plugin/PlainGain_artefacts");
    for (const auto& config : artefacts.findChildFiles (juce::File::findDirectories, false))
        if (const auto bundle = config.getChildFile (format).getChildFile (juce::String ("Plain Gain.") + extension); bundle.isDirectory())
            return bundle;
    return {};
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

} // namespace
} // namespace pelun::sulvo::test
