// Pack folder names made from pack ids, and the numbering of patches that bring no id.
#include "PackFixtures.h"

namespace pelun::sulvo::test
{
namespace
{

// Checks how a pack gets its folder name, first on packSlug() alone and then through whole
// installations. The source is the manifest's id, then its name, then the archive's file name, and
// last a default. Where nothing usable is left of the source, the install time makes the name, so
// the time is passed in and the results can be foreseen. Patch ids build on the same slug.
struct SlugCase { const char* idSource; const char* slug; };

class PackSlug : public ::testing::TestWithParam<SlugCase> {};

TEST_P (PackSlug, KeepsLettersDigitsDashesAndUnderscoresAndTurnsSpacesIntoOneDash)
{
    // Written in hexadecimal because the fallback name is too: the digits return in
    // "pack-18c2f3a4b5".
    constexpr juce::int64 nowMs = 0x18c2f3a4b5;
    EXPECT_EQ (packSlug (juce::String::fromUTF8 (GetParam().idSource), nowMs), GetParam().slug);
}

// Dashes are trimmed at both ends but underscores stay. In "a - b" the dash and the two spaces
// give two dashes, not three. Letters outside ASCII are dropped, so "Été 23" leaves "t-23", and "
// - " leaves nothing and takes the fallback.
INSTANTIATE_TEST_SUITE_P (Ids, PackSlug, ::testing::Values (
    SlugCase { " My Pack!! 2 ", "my-pack-2" }, SlugCase { "--Lo-Fi__Set--", "lo-fi__set" },
    SlugCase { "Dusk", "dusk" }, SlugCase { "a  b", "a-b" }, SlugCase { "a - b", "a--b" },
    SlugCase { "__x__", "__x__" }, SlugCase { "\xc3\x89t\xc3\xa9 23", "t-23" },
    SlugCase { "!!!", "pack-18c2f3a4b5" }, SlugCase { " - ", "pack-18c2f3a4b5" }, SlugCase { "", "pack-18c2f3a4b5" }));

class PackNaming : public PackInstallFixture {};

TEST_F (PackNaming, AManifestNameWithoutLettersNamesThePackFolderByTheInstallTime)
{
    ASSERT_TRUE (install (archive ("x.sulvopack", zipOf ({ { "pack.json", R"({"name":"!!!"})" }, { "a.json", "{}" } })), 0x18c2f3a4b5));

    EXPECT_TRUE (pack ("pack-18c2f3a4b5").getChildFile ("pack.json").existsAsFile());
    EXPECT_EQ (textOf (packResult()["pack"]["id"]), "pack-18c2f3a4b5");
    // Just the folder and the id fall back: the name is still shown as written.
    EXPECT_EQ (textOf (packResult()["pack"]["name"]), "!!!");
}

TEST_F (PackNaming, PatchesWithoutIdAreNumberedInArchiveOrderAndAnOwnIdStillCounts)
{
    ASSERT_TRUE (install (archive ("x.sulvopack", zipOf ({ { "pack.json", R"({"name":"Dusk"})" }, { "b.json", "{}" },
                                                           { "a.json", R"({"id":"own"})" }, { "c.json", R"({"id":"  "})" } }))));

    const auto patches = packResult()["patches"];
    ASSERT_EQ (patches.size(), 3);
    EXPECT_EQ (textOf (patches[0]["id"]), "dusk-1");
    EXPECT_EQ (textOf (patches[1]["id"]), "own");
    // The number is the place among the patches, so "own" uses up 2 although it does not show it.
    // An id of spaces counts as none.
    EXPECT_EQ (textOf (patches[2]["id"]), "dusk-3");
}

TEST_F (PackNaming, TheIdFieldNamesThePackFolderAndTheNameFallsBackToTheArchiveAndThenToADefault)
{
    struct Case { juce::String archiveName; std::string manifest; const char* slug; const char* name; };
    // An empty manifest means that the archive has no pack.json. In the last case the file name is
    // blank before its extension, so the default name is used.
    const Case cases[] {
        { "x.sulvopack", R"({"id":" Night Drive ","name":"Shown"})", "night-drive", "Shown" },
        { "Field Kit.sulvopack", R"({"name":"  "})", "field-kit", "Field Kit" },
        { "Field Kit.zip", "", "field-kit", "Field Kit" },
        { "  .sulvopack", R"({"author":"A"})", "imported-pack", "Imported Pack" },
    };
    for (const auto& c : cases)
    {
        ArchiveEntries entries { { "p.json", "{}" } };
        // Added after the patch, so the manifest has to be found wherever it stands in the
        // archive.
        if (! c.manifest.empty())
            entries.push_back ({ "pack.json", c.manifest });
        ASSERT_TRUE (install (archive (c.archiveName, zipOf (entries)))) << c.archiveName;
        EXPECT_EQ (textOf (packResult()["pack"]["id"]), c.slug) << c.archiveName;
        EXPECT_EQ (textOf (packResult()["pack"]["name"]), c.name) << c.archiveName;
        EXPECT_TRUE (pack (c.slug).getChildFile ("Patches/p.json").existsAsFile()) << c.archiveName;
    }
}

} // namespace
} // namespace pelun::sulvo::test
