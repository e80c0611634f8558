// The installed-packs list: which folders count, in which order, with what, and the page's document.
#include "PackFixtures.h"
#include "editor/PageResources.h"
#include "library/LibraryFolders.h"
#include "support/ScopedEnvironmentVariable.h"

namespace pelun::sulvo::test
{
namespace
{

// Lays out pack folders by hand, without the installer, so that manifests and patches can have
// shapes an installation would not leave. The tests read them back through installedPacksJson(),
// which scans the Packs folder and gives a JSON array, and list() parses that. The last test takes
// the whole way instead: it installs an archive into the library folder and compares what the page
// is served with the same list.
class PackList : public PackInstallFixture
{
protected:
    void packFolder (const juce::String& folder, const std::string& manifest, const ArchiveEntries& patches = {}) const
    {
        temp.write ("data/Packs/" + folder + "/pack.json", block (manifest));
        for (const auto& [name, text] : patches)
            temp.write ("data/Packs/" + folder + "/Patches/" + name, block (text));
    }

    juce::var list() const { return juce::JSON::parse (installedPacksJson (packs)); }

    // Expects a JSON array. The order is kept, so that a test can check the sorting as well.
    static std::vector<std::string> idsOf (const juce::var& entries)
    {
        std::vector<std::string> ids;
        for (const auto& entry : *entries.getArray())
            ids.push_back (textOf (entry["id"]));
        return ids;
    }
};

TEST_F (PackList, WithoutAPacksFolderTheListIsEmpty)
{
    EXPECT_EQ (installedPacksJson (packs), "[]");
    packs.createDirectory();
    EXPECT_EQ (installedPacksJson (packs), "[]");
}

TEST_F (PackList, ListsHiddenAndLinkedFoldersSortedIgnoringCaseAndSkipsFoldersWithoutAnObjectManifest)
{
    packFolder ("gamma", "{}");
    packFolder ("Beta", "{}");
    packFolder (".hidden", "{}");
    packFolder ("array", "[1]");
    packFolder ("broken", "{\"name\":");
    // Has patches but no pack.json, so it is no pack.
    temp.write ("data/Packs/empty/Patches/a.json", block ("{}"));
    temp.write ("elsewhere/alpha/pack.json", block ("{}"));
    // The link is listed under its own name in Packs, although the folder lies elsewhere. The link
    // to a file below is not.
    temp.root.getChildFile ("elsewhere/alpha").createSymbolicLink (packs.getChildFile ("alpha"), true);
    temp.root.getChildFile ("outside/secret.txt").createSymbolicLink (packs.getChildFile ("file-link"), true);
    temp.write ("data/Packs/loose.json", block ("{}"));

    // By plain character order "Beta" would come before "alpha".
    EXPECT_EQ (idsOf (list()), (std::vector<std::string> { ".hidden", "alpha", "Beta", "gamma" }));
}

TEST_F (PackList, AnEntryCarriesTheManifestFieldsWithTheirFallbacksInOrder)
{
    // The id in the list is the folder's name: the manifest's own "ignored" must not appear.
    packFolder ("dusk", R"({"id":"ignored","name":"Dusk","author":"Ana","description":"Pads","color":"#123456","version":"2.1","installedAt":77,"extra":1})");
    // An empty name falls back to the folder and an empty color to the default, while installedAt
    // is passed on as it stands, even as text.
    packFolder ("bare", R"({"name":"","color":"","installedAt":"when"})");
    packFolder ("none", R"({})");

    const auto entries = list();
    ASSERT_EQ (entries.size(), 3);
    EXPECT_EQ (juce::JSON::toString (entries[0], true),
               R"({"id": "bare", "name": "bare", "author": "", "description": "", "color": "#A78BFA", "version": "", "installedAt": "when", "patches": []})");
    EXPECT_EQ (juce::JSON::toString (entries[1], true),
               R"({"id": "dusk", "name": "Dusk", "author": "Ana", "description": "Pads", "color": "#123456", "version": "2.1", "installedAt": 77, "patches": []})");
    // A missing installedAt gives null and not 0 or an empty text.
    EXPECT_EQ (juce::JSON::toString (entries[2]["installedAt"]), "null");
}

TEST_F (PackList, PatchesAreTheObjectDocumentsOfPatchesSortedIgnoringCaseWithThePacksId)
{
    packFolder ("dusk", "{}", { { "b.json", R"({"name":"b","packId":"other"})" }, { "A.json", R"({"name":"A"})" },
                                { ".hidden.json", R"({"name":"hidden"})" }, { "c.json", "[1]" }, { "d.json", "{nope" },
                                { "e.txt", R"({"name":"e"})" } });
    // Sub-folders of Patches are not searched.
    temp.write ("data/Packs/dusk/Patches/deep/f.json", block (R"({"name":"f"})"));

    const auto patches = list()[0]["patches"];
    ASSERT_EQ (patches.size(), 3);
    EXPECT_EQ (juce::JSON::toString (patches[0], true), R"({"name": "hidden", "packId": "dusk"})");
    EXPECT_EQ (juce::JSON::toString (patches[1], true), R"({"name": "A", "packId": "dusk"})");
    // The file says "other": the folder's id replaces a packId that the patch brings.
    EXPECT_EQ (juce::JSON::toString (patches[2], true), R"({"name": "b", "packId": "dusk"})");
}

TEST_F (PackList, DocumentsOverTheirBoundNotUtf8OrNestedTooDeeplyAreLeftOutLikeBrokenOnes)
{
    const std::string deep = std::string (100000, '[') + std::string (100000, ']');
    // The padding alone is as long as the bound, and the 10 characters around it put the document
    // over.
    const std::string big = "{\"pad\":\"" + std::string ((size_t) ArchiveLimits {}.documentBytes, 'x') + "\"}";
    packFolder ("big", big);
    packFolder ("deep", "{\"a\":" + deep + "}");
    // A lone 0xE9 is "é" in Latin-1 but not valid UTF-8.
    packFolder ("latin1", "{\"name\":\"caf\xe9\"}");
    // The manifest begins with a UTF-8 byte order mark, which must not make it count as broken. Of
    // its patches, only ok.json is left.
    packFolder ("good", "\xef\xbb\xbf{\"name\":\"caf\xc3\xa9\"}", { { "big.json", big }, { "deep.json", deep },
                                                                    { "latin1.json", "{\"n\":\"\xe9\"}" }, { "ok.json", "{}" } });

    const auto entries = list();
    EXPECT_EQ (idsOf (entries), (std::vector<std::string> { "good" }));
    EXPECT_EQ (entries[0]["name"].toString(), juce::String::fromUTF8 ("caf\xc3\xa9"));
    EXPECT_EQ (entries[0]["patches"].size(), 1);
}

// Built from pointer and length, as the resource's bytes need no terminating zero.
std::string packsDocumentBody (const BridgeResource& resource)
{
    return { reinterpret_cast<const char*> (resource.data.data()), resource.data.size() };
}

TEST_F (PackList, ThePagesDocumentServesTheListOfTheDataFolder)
{
    // Set before the folder is resolved and the provider is made, so that both work in the test's
    // folder.
    const ScopedEnvironmentVariable dataDir ("SULVO_DATA_DIR", temp.root.getFullPathName());
    const auto packsInLibrary = resolvePacksDir (false);
    PageResourceProvider provider;

    const auto before = provider.serveResource ("__sulvo/installed-packs.json");
    ASSERT_TRUE (before.has_value());
    EXPECT_EQ (packsDocumentBody (*before), "[]");
    EXPECT_EQ (before->mimeType, "application/json; charset=utf-8");
    // Has to come before the installation below, which creates the folder.
    EXPECT_FALSE (userLibraryFolder().exists()) << "reading created the data folder";

    juce::String document;
    // Calls the installer directly, since the fixture's install() writes to its own Packs folder
    // and not to the library's.
    ASSERT_TRUE (loadSulvoPackFromDisk (archive ("Kit.sulvopack", zipOf ({ { "pack.json", R"({"id":"dusk"})" }, { "p.json", "{}" } })),
                                       packsInLibrary, document).imported);
    // The same provider as before must now serve the new pack, so its first answer may not be
    // kept.
    const auto after = provider.serveResource ("__sulvo/installed-packs.json");
    ASSERT_TRUE (after.has_value());
    EXPECT_EQ (packsDocumentBody (*after), installedPacksJson (packsInLibrary).toStdString());
    // Two empty lists would be equal as well, so this makes sure that the pack is really in them.
    EXPECT_EQ (textOf (juce::JSON::parse (installedPacksJson (packsInLibrary))[0]["id"]), "dusk");
}

} // namespace
} // namespace pelun::sulvo::test
