// The host manager's look-ups, instances and parameter lists, over a plug-in format of the tests'.
#include "ScanTestSupport.h"
#include "support/FakePluginFormat.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{
// Fills a PluginHostManager's known list with descriptions from two fake formats, without any
// scan, then checks what the manager answers. The page list and the fallback look-up read the
// known list, whose order decides between equal matches. Instance creation goes on from a
// description to the fake format, which records the rate and block size it was asked for. The
// parameter tests need no manager, as that list is made by a static function from an instance
// alone.
struct Listed
{
    const char* identifier;
    const char* name;
    const char* manufacturer;
    const char* format;
};

class LookupTest : public TempRootTest
{
protected:
    void SetUp() override
    {
        TempRootTest::SetUp();
        manager = std::make_unique<PluginHostManager> (PluginHostManager::Setup { .dataDir = root, .scanner = {}, .findTargets = {} });
        auto vst3 = std::make_unique<FakePluginFormat> ("VST3");
        auto lv2 = std::make_unique<FakePluginFormat> ("LV2");
        // The raw pointers are taken before ownership moves to the manager; they are usable only
        // as long as it lives.
        formats = { vst3.get(), lv2.get() };
        manager->addFormat (std::move (vst3));
        manager->addFormat (std::move (lv2));
    }

    // Registers the recipe with its format and puts the resulting description in the known list,
    // so it can be both found and instantiated. Any format name other than "LV2" goes to the VST3
    // fake.
    juce::PluginDescription add (FakePluginRecipe recipe)
    {
        auto* format = recipe.format == "LV2" ? formats.second : formats.first;
        const auto d = format->add (std::move (recipe));
        manager->withKnownList ([&d] (auto& list) { return list.addType (d); });
        return d;
    }

    /** The known list puts each new description first: added backwards, they stand in the order given. */
    void addAll (const std::vector<Listed>& listed)
    {
        for (const auto& l : std::vector<Listed> (listed.rbegin(), listed.rend()))
            add ({ .identifier = l.identifier, .name = l.name, .manufacturer = l.manufacturer, .format = l.format });
    }

    // Looks up the identifier string of a listed file or URI, so tests need not spell out its
    // format. An unlisted one gives an empty string.
    juce::String idOf (const char* fileOrIdentifier) const
    {
        return manager->withKnownList ([fileOrIdentifier] (const auto& list)
        {
            for (const auto& d : list.getTypes())
                if (d.fileOrIdentifier == fileOrIdentifier)
                    return d.createIdentifierString();
            // Written out as a String because both returns of the lambda must have the same type.
            return juce::String();
        });
    }

    std::unique_ptr<PluginHostManager> manager;
    std::pair<FakePluginFormat*, FakePluginFormat*> formats {};
};

// Four of the six entries count as the product, each by a different mark: name with manufacturer,
// a folder in the path, a bundle-style name, and a URI. "bass" is listed first and "Alpha" last,
// so their order in the result comes from sorting.
TEST_F (LookupTest, ThePageListNeverHoldsTheProductAndSortsByNameIgnoringCase)
{
    addAll ({ { "/p/bass.vst3", "bass", "Other", "VST3" },
              { "/p/own.vst3", "Sulvo", "Pelun Audio", "VST3" },
              { "/p/Sulvo.vst3/x", "Renamed", "Someone", "VST3" },
              { "/p/com.pelunaudio.Sulvo.fx", "Bundled", "Someone", "VST3" },
              { "urn:pelun-audio:sulvo-fx", "Uri", "Someone", "LV2" },
              { "urn:other:alpha", "Alpha", "Other", "LV2" } });

    const auto list = manager->getPluginListAsVar();
    ASSERT_EQ (list.size(), 2);
    EXPECT_EQ (list[0]["name"].toString(), "Alpha");
    EXPECT_EQ (list[0]["format"].toString(), "LV2");
    EXPECT_EQ (list[1]["name"].toString(), "bass");
    // The page's id is the description's identifier string, the same form that createInstanceAsync
    // is given below.
    EXPECT_EQ (list[1]["id"].toString(), idOf ("/p/bass.vst3"));
    EXPECT_EQ ((int) list[1]["numInputs"], 2);
    EXPECT_EQ ((int) list[1]["numOutputs"], 2);
    EXPECT_FALSE ((bool) list[1]["isInstrument"]);
}

struct FallbackCase
{
    const char* label;
    std::vector<Listed> listed;
    const char* identifier;     // "@x": the identifier string of the listed "x"
    const char* name;
    const char* manufacturer;
    const char* expected;       // the file or identifier found; null: nothing
    // Whether the match came from the identifier, as opposed to the name and manufacturer.
    bool byIdentifier;
};

class FallbackLookup : public LookupTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P (FallbackLookup, FindsTheExpectedDescription)
{
    const auto& c = GetParam();
    // The list must be filled before an "@" identifier is resolved, since that is read from the
    // list.
    addAll (c.listed);
    juce::String identifier (c.identifier);
    if (identifier.startsWith ("@"))
        identifier = idOf (identifier.substring (1).toRawUTF8());

    const auto found = manager->findPluginWithFallback (identifier, c.name, c.manufacturer);
    if (c.expected == nullptr)
    {
        EXPECT_FALSE (found.has_value());
        return;
    }
    ASSERT_TRUE (found.has_value());
    EXPECT_EQ (found->description.fileOrIdentifier, juce::String (c.expected));
    EXPECT_EQ (found->matchedByIdentifier, c.byIdentifier);
}

// "gone" matches no identifier and forces the search by name, which ignores case: "echo" finds
// "Echo". A matching manufacturer outranks the format, so Maker's LV2 beats another maker's VST3.
// After that a VST3 beats an LV2 wherever it stands. Among equal VST3 entries the last wins,
// /e2.vst3 over /e1.vst3, but among LV2 entries alone the first does, urn:e1 over urn:e2. An empty
// name matches nothing, and the product is refused by name and by identifier alike.
INSTANTIATE_TEST_SUITE_P (Cases, FallbackLookup, ::testing::Values (
    FallbackCase { "ExactIdentifier", { { "/a.vst3", "Echo", "M", "VST3" }, { "urn:b", "Echo", "M", "LV2" } },
                   "@urn:b", "Echo", "M", "urn:b", true },
    FallbackCase { "ByFileOrIdentifier", { { "urn:b", "Echo", "M", "LV2" } }, "urn:b", "", "", "urn:b", true },
    FallbackCase { "Lv2ThenVst3FindsTheVst3", { { "urn:e", "Echo", "M", "LV2" }, { "/e.vst3", "Echo", "M", "VST3" } },
                   "gone", "echo", "M", "/e.vst3", false },
    FallbackCase { "Lv2CopiesAloneFindTheFirst", { { "urn:e1", "Echo", "M", "LV2" }, { "urn:e2", "Echo", "M", "LV2" } },
                   "gone", "Echo", "", "urn:e1", false },
    FallbackCase { "LastVst3AmongEquals", { { "/e1.vst3", "Echo", "M", "VST3" }, { "urn:e", "Echo", "M", "LV2" }, { "/e2.vst3", "Echo", "M", "VST3" } },
                   "gone", "Echo", "", "/e2.vst3", false },
    FallbackCase { "ManufacturerBeatsAnEarlierOther", { { "/x.vst3", "Echo", "Other", "VST3" }, { "urn:m", "Echo", "Maker", "LV2" } },
                   "gone", "Echo", "maker", "urn:m", false },
    FallbackCase { "EmptyNameAndUnknownIdFindNothing", { { "/e.vst3", "Echo", "M", "VST3" } }, "gone", "", "M", nullptr, false },
    FallbackCase { "TheProductIsNeverFound", { { "/s.vst3", "Sulvo", "Pelun Audio", "VST3" } }, "gone", "Sulvo", "Pelun Audio", nullptr, false },
    FallbackCase { "TheProductsUriIsNeverFound", { { "urn:pelun-audio:sulvo", "Other", "M", "LV2" } },
                   "urn:pelun-audio:sulvo", "", "", nullptr, false }),
    [] (const auto& info) { return std::string (info.param.label); });

TEST_F (LookupTest, AnInstanceAskedAtRateZeroAndBlockZeroIsMadeAt48000And512)
{
    const auto d = add ({ .identifier = "/g.vst3", .name = "Gain" });
    std::unique_ptr<juce::AudioPluginInstance> made;
    bool done = false;
    // The callback writes to locals of this test, so the test has to wait for it before returning.
    manager->createInstanceAsync (d.createIdentifierString(), 0.0, 0,
                                  [&] (std::unique_ptr<juce::AudioPluginInstance> i, const juce::String&) { made = std::move (i); done = true; });
    EXPECT_FALSE (done) << "the framework delivers later, on the message loop";
    ASSERT_TRUE (pumpUntil ([&] { return done; }));
    ASSERT_NE (made, nullptr);
    // Checks what the format was asked for, which shows that the zeros were replaced before the
    // request reached it.
    EXPECT_EQ (formats.first->lastRequestedRate, 48000.0);
    EXPECT_EQ (formats.first->lastRequestedBlock, 512);
    EXPECT_EQ (made->getSampleRate(), 48000.0);
}

// No messages are pumped here: the callback must have run by the time the call returns. The error
// repeats the identifier that was asked for.
TEST_F (LookupTest, AnUnknownIdentifierAnswersAtOnceWithoutAnInstance)
{
    juce::String error;
    bool called = false;
    manager->createInstanceAsync ("VST3-Nope-1-2", 44100.0, 256, [&] (std::unique_ptr<juce::AudioPluginInstance> i, const juce::String& e)
    {
        called = true;
        error = e;
        EXPECT_EQ (i, nullptr);
    });
    EXPECT_TRUE (called);
    EXPECT_EQ (error, "Plugin not found in KnownPluginList: VST3-Nope-1-2");
}

struct ParamListCase
{
    const char* label;
    int numParams;
    int fillers;           // leading parameters named "MIDI CC n"
    int expectedCount;
    // The position of the first listed parameter among all of the plug-in's parameters, fillers
    // included.
    int expectedFirstIndex;
};

class ParameterList : public ::testing::TestWithParam<ParamListCase> {};

// "index" is the plug-in's own parameter position, not the place in this list. Renumbering after
// the fillers are skipped would make it point at another parameter.
TEST_P (ParameterList, HoldsAtMost256AndSkipsMidiFillersKeepingPositions)
{
    const auto& c = GetParam();
    // The number of fillers is copied into the naming function, which is stored with the recipe.
    // Names carry their position, so name and index can be checked against each other.
    FakePluginInstance instance ({ .identifier = "x", .numParams = c.numParams,
                                   .paramName = [fillers = c.fillers] (int i)
                                   { return i < fillers ? "MIDI CC " + juce::String (i) : "Knob " + juce::String (i); } });
    const auto list = PluginHostManager::getPluginParametersAsVar (instance);
    ASSERT_EQ (list.size(), c.expectedCount);
    EXPECT_EQ ((int) list[0]["index"], c.expectedFirstIndex);
    EXPECT_EQ (list[0]["name"].toString(), "Knob " + juce::String (c.expectedFirstIndex));
    EXPECT_FLOAT_EQ ((float) list[0]["value"], 0.5f);
    EXPECT_TRUE (list[0]["text"].toString().isNotEmpty());
}

// Fillers are dropped before the limit applies: of 300 parameters with 100 fillers, 200 remain,
// starting at index 100. Had the fillers used up places, only 156 would be left of the 256.
// Without fillers, 300 are cut to 256.
INSTANTIATE_TEST_SUITE_P (Cases, ParameterList, ::testing::Values (
    ParamListCase { "ThreeHundred", 300, 0, 256, 0 },
    ParamListCase { "FourMidiCcFirst", 10, 4, 6, 4 },
    ParamListCase { "FillersDoNotCountTowardsTheLimit", 300, 100, 200, 100 }),
    [] (const auto& info) { return std::string (info.param.label); });

// A name of 40 characters comes back with 32, so what is shown may be shorter than the plug-in's
// own name.
TEST (ParameterNames, AreCutTo32Characters)
{
    FakePluginInstance instance ({ .identifier = "x", .numParams = 1,
                                   .paramName = [] (int) { return juce::String::repeatedString ("n", 40); } });
    EXPECT_EQ (PluginHostManager::getPluginParametersAsVar (instance)[0]["name"].toString().length(), 32);
}

} // namespace
} // namespace pelun::sulvo::test
