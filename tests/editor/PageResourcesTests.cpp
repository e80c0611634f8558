// The resource provider: page files confined to the UI folder, and the virtual documents.
#include "editor/PageResources.h"
#include "EditorFixtures.h"
#include "support/BuildOutputs.h"

#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{

/** A VST3 bundle in a temporary folder, with the page's files and a secret beside the UI folder. */
class PageResources : public ::testing::Test
{
protected:
    // Runs after the members are built, so the provider exists before any of these files do. Each
    // file has its own short content, so a served body tells which file it came from.
    PageResources()
    {
        folder.file ("Sulvo.vst3/Contents/x86_64-linux/Sulvo.so", "binary");
        folder.file ("Sulvo.vst3/Contents/Resources/UI/index.html", "<index>");
        folder.file ("Sulvo.vst3/Contents/Resources/UI/a/b.js", "b");
        folder.file ("Sulvo.vst3/Contents/Resources/UI/img/a.PNG", "png");
        folder.file ("Sulvo.vst3/Contents/Resources/UI/data.bin", "bin");
        // A folder whose real name is the text "%2e%2e". The request "%252e%252e/x" decodes once
        // to that name and is served; decoding twice would turn it into "..".
        folder.file ("Sulvo.vst3/Contents/Resources/UI/%2e%2e/x", "literal name");
        secret = folder.file ("Sulvo.vst3/Contents/Resources/secret.txt", "SECRET");
        // A link inside the UI folder that leads out of it, so a check of the path's text alone
        // would serve the secret.
        secret.createSymbolicLink (ui().getChildFile ("leak.txt"), true);
        // The counterpart: a link that stays inside the folder is followed and served.
        ui().getChildFile ("index.html").createSymbolicLink (ui().getChildFile ("inner.html"), true);
    }

    juce::File ui() const { return folder.root.getChildFile ("Sulvo.vst3/Contents/Resources/UI"); }
    // The provider gets only this path and works out the UI folder from it, so the fixture's
    // folders must keep the shape of a real bundle.
    juce::File binary() const { return folder.root.getChildFile ("Sulvo.vst3/Contents/x86_64-linux/Sulvo.so"); }
    juce::File library() const { return data.getChildFile ("Pelun Audio/Sulvo"); }

    // The order of these members matters: data is made from folder, dataDir from data, and the
    // provider from binary(), which reads folder. Destruction runs backwards, so the temporary
    // folder outlives everything that points into it.
    TempFolder folder;
    juce::File secret;
    // Only a path. Nothing creates the folder until a test writes a file below it, and one test
    // checks that requests do not create it either.
    juce::File data = folder.root.getChildFile ("data");
    // Points the library at the temporary folder for the life of the fixture, so that the tests do
    // not read the user's own data.
    ScopedEnv dataDir { "SULVO_DATA_DIR", data.getFullPathName() };
    juce::String hostPatch = "{\"bpm\":100}";
    // The sources are the host patch, read from the member at each request, and the plug-in state,
    // known for "mod 1" alone. The third, the plug-in list, is empty, so its document falls back
    // to "[]".
    PageResourceProvider provider { PageDocumentSources {
        [this] { return hostPatch; },
        [] (const juce::String& id) { return id == "mod 1" ? juce::String ("c3RhdGU=") : juce::String(); }, {} },
        binary() };
};

TEST_F (PageResources, ServesPageFilesAndRefusesEverythingOutsideTheUiFolder)
{
    struct Case { juce::String path; const char* body; };
    const auto absoluteSecret = secret.getFullPathName();
    // Paths are decoded once and then judged. "%2e%2e/secret.txt" becomes "../secret.txt" and is
    // refused, while "a%2Fb.js" becomes "a/b.js" and is served. "a/./b.js" and "a//b.js" would
    // name that same existing file if they were tidied up, so their refusal shows that odd paths
    // are turned away, not normalised.
    const Case cases[] {
        { "", "<index>" }, { "/", "<index>" }, { "/?x=1#top", "<index>" }, { "index.html", "<index>" },
        { "/a/b.js", "b" }, { "a%2Fb.js", "b" }, { "inner.html", "<index>" },
        { "../secret.txt", "<not found>" }, { "a/../b.js", "<not found>" }, { "/" + absoluteSecret, "<not found>" },
        { "//" + absoluteSecret.substring (1), "<not found>" }, { absoluteSecret, "<not found>" },
        { "a/./b.js", "<not found>" }, { "a//b.js", "<not found>" }, { "a\\b.js", "<not found>" }, { "a%5Cb.js", "<not found>" },
        { "%2e%2e/secret.txt", "<not found>" }, { "%252e%252e/x", "literal name" }, { "%252e%252e/secret.txt", "<not found>" },
        { "index.html%00.png", "<not found>" }, { "leak.txt", "<not found>" }, { "a", "<not found>" }, { "missing.js", "<not found>" },
        { "%ff.js", "<not found>" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (bodyOf (provider.serveResource (c.path)), c.body) << "path: " << c.path;
}

TEST_F (PageResources, ThePluginListIsServedAsJsonOnOneLine)
{
    auto* plugin = new juce::DynamicObject();
    plugin->setProperty ("id", "VST3-Echo-1");
    // The angle brackets must reach the page unchanged: JSON needs no escape for them, and the
    // document is served as data, not as markup.
    plugin->setProperty ("name", "<b>Echo</b>");
    plugin->setProperty ("numInputs", 2);
    // The juce::var takes shared ownership of the object, so nothing deletes the raw pointer by
    // hand.
    const juce::var list (juce::Array<juce::var> { juce::var (plugin) });
    PageDocumentSources sources;
    sources.pluginList = [list] { return list; };
    PageResourceProvider listing { sources, binary() };
    const auto r = listing.serveResource ("__sulvo/plugin-list.json");
    // Fatal, since r is dereferenced below.
    ASSERT_TRUE (r.has_value());
    EXPECT_EQ (bodyOf (r), R"([{"id": "VST3-Echo-1", "name": "<b>Echo</b>", "numInputs": 2}])");
    EXPECT_EQ (r->mimeType, "application/json; charset=utf-8");
}

TEST_F (PageResources, ContentTypesFollowTheNameIgnoringCase)
{
    EXPECT_EQ (provider.serveResource ("img/a.PNG")->mimeType, "image/png");
    EXPECT_EQ (provider.serveResource ("data.bin")->mimeType, "application/octet-stream");
    // The empty path stands for index.html, so its type comes from the file served and not from
    // the path asked for.
    EXPECT_EQ (provider.serveResource ("")->mimeType, "text/html; charset=utf-8");

    struct Case { const char* name; const char* type; };
    // Only a real extension counts: "js" without a dot gets the general type, and so does "x.jpg",
    // which has an extension but no type of its own here.
    for (const auto& c : { Case { "x.HTML", "text/html; charset=utf-8" }, Case { "x.css", "text/css; charset=utf-8" },
                           Case { "x.js", "application/javascript; charset=utf-8" }, Case { "x.Json", "application/json; charset=utf-8" },
                           Case { "x.svg", "image/svg+xml" }, Case { "x.png", "image/png" }, Case { "x.jpg", "application/octet-stream" },
                           Case { "js", "application/octet-stream" } })
        EXPECT_EQ (guessMimeType (c.name), c.type) << c.name;
}

TEST_F (PageResources, LibraryDocumentsFallBackWithoutCreatingTheDataFolder)
{
    struct Case { const char* path; const char* body; const char* type; };
    // Documents that hold a list fall back to "[]", which the page can parse as it stands; single
    // documents fall back to empty plain text. The host patch comes from the fixture's source, not
    // from the library, and its leading slash and query are ignored.
    const Case cases[] {
        { "__sulvo/saved-patches.json", "[]", "application/json; charset=utf-8" },
        { "__sulvo/imported-patches.json", "[]", "application/json; charset=utf-8" },
        { "__sulvo/favorites.json", "[]", "application/json; charset=utf-8" },
        { "__sulvo/midi-mappings.json", "[]", "application/json; charset=utf-8" },
        { "__sulvo/installed-packs.json", "[]", "application/json; charset=utf-8" },
        { "__sulvo/plugin-list.json", "[]", "application/json; charset=utf-8" },
        { "__sulvo/last-session.json", "", "text/plain; charset=utf-8" },
        { "__sulvo/imported-act.json", "", "text/plain; charset=utf-8" },
        { "__sulvo/plugin-state/nobody", "", "text/plain; charset=utf-8" },
        { "/__sulvo/host-patch-state.json?t=1", "{\"bpm\":100}", "text/plain; charset=utf-8" },
    };
    for (const auto& c : cases)
    {
        const auto r = provider.serveResource (c.path);
        ASSERT_TRUE (r.has_value()) << c.path;
        EXPECT_EQ (bodyOf (r), c.body) << c.path;
        EXPECT_EQ (r->mimeType, c.type) << c.path;
    }
    // Reading must leave no trace: a request that created the folder on its way to a fallback
    // would fail here.
    EXPECT_FALSE (data.exists());
}

TEST_F (PageResources, LibraryDocumentsAreServedWholeAndEmptyOnesFallBack)
{
    // An empty file counts as a missing one, so the page gets a list it can parse instead of no
    // text at all.
    folder.file ("data/Pelun Audio/Sulvo/Favorites.json", "");
    // The line ending at the end shows that the text is passed on as stored, neither trimmed nor
    // converted.
    folder.file ("data/Pelun Audio/Sulvo/MidiMappings.json", "[{\"cc\":1}]\r\n");
    folder.file ("data/Pelun Audio/Sulvo/LastSession.json", "{\"s\":1}");
    EXPECT_EQ (bodyOf (provider.serveResource ("__sulvo/favorites.json")), "[]");
    EXPECT_EQ (bodyOf (provider.serveResource ("__sulvo/midi-mappings.json")), "[{\"cc\":1}]\r\n");
    EXPECT_EQ (bodyOf (provider.serveResource ("__sulvo/last-session.json")), "{\"s\":1}");
}

TEST_F (PageResources, SavedPatchesAreReadWhereTheyLie)
{
    // The files are added from the oldest place to the current one and none is removed, so each
    // step shows that the newer place wins over those still there. It also shows that the answer
    // is looked up at each request and not remembered.
    folder.file ("data/Pelun Audio/Acts/SavedActs.json", "oldest");
    EXPECT_EQ (bodyOf (provider.serveResource ("__sulvo/saved-patches.json")), "oldest");
    folder.file ("data/Pelun Audio/Sulvo/SavedActs.json", "older");
    EXPECT_EQ (bodyOf (provider.serveResource ("__sulvo/saved-patches.json")), "older");
    folder.file ("data/Pelun Audio/Sulvo/SavedPatches.json", "current");
    EXPECT_EQ (bodyOf (provider.serveResource ("__sulvo/saved-patches.json")), "current");
}

TEST_F (PageResources, PluginStateTakesTheUnescapedModuleId)
{
    // "mod%201" decodes to "mod 1", the one id the fixture's source knows.
    EXPECT_EQ (bodyOf (provider.serveResource ("__sulvo/plugin-state/mod%201")), "c3RhdGU=");
    EXPECT_EQ (bodyOf (provider.serveResource ("__sulvo/plugin-state/mod%25201")), "");   // escapes go once
}

TEST_F (PageResources, ThePendingImportIsServedOnce)
{
    // Set directly on the provider. The first request hands the text over and clears it, so a page
    // that asks again does not get the same act twice.
    provider.pendingImportJson = "{\"name\":\"act\"}";
    EXPECT_EQ (bodyOf (provider.serveResource ("__sulvo/imported-act.json")), "{\"name\":\"act\"}");
    EXPECT_EQ (bodyOf (provider.serveResource ("__sulvo/imported-act.json")), "");
    EXPECT_TRUE (provider.pendingImportJson.isEmpty());
}

TEST_F (PageResources, UiFolderIsFoundInBothBundleShapes)
{
    // In the VST3 shape the binary lies in Contents/x86_64-linux and the page in
    // Contents/Resources/UI, one folder up and across.
    EXPECT_EQ (provider.resolveUiDirectory(), ui());

    // The LV2 bundle: the binary's own folder holds "UI".
    folder.file ("Sulvo.lv2/Sulvo.so", "binary");
    folder.file ("Sulvo.lv2/UI/index.html", "<lv2>");
    // Built without sources: page files need only the binary's path.
    PageResourceProvider lv2 { {}, folder.root.getChildFile ("Sulvo.lv2/Sulvo.so") };
    EXPECT_EQ (lv2.resolveUiDirectory(), folder.root.getChildFile ("Sulvo.lv2/UI"));
    EXPECT_EQ (bodyOf (lv2.serveResource ("/")), "<lv2>");

    // Looked up on every request: once the bundle's folder goes, the one beside the binary serves.
    folder.file ("Sulvo.vst3/Contents/x86_64-linux/UI/index.html", "<beside>");
    // Fatal, because a folder left in place would still be the first choice and the next check
    // would say nothing about the second.
    ASSERT_TRUE (ui().deleteRecursively());
    EXPECT_EQ (bodyOf (provider.serveResource ("")), "<beside>");

    // With none, the first candidate stands and nothing is found.
    PageResourceProvider none { {}, folder.root.getChildFile ("nowhere/bin/Sulvo.so") };
    // The first candidate is found by going up from the binary's folder: nowhere/bin/Sulvo.so
    // gives nowhere/Resources/UI.
    EXPECT_EQ (none.resolveUiDirectory(), folder.root.getChildFile ("nowhere/Resources/UI"));
    EXPECT_FALSE (none.serveResource ("").has_value());
}

TEST (BuiltBundles, ServeThePageFromWhereTheirBinaryLies)
{
    const auto vst3 = builtVst3Bundle (false);
    // Skips instead of failing, so the tests can run without the plug-ins having been built.
    if (! vst3.isDirectory())
        GTEST_SKIP() << "the plug-ins are not built";
    // The two formats lie side by side: from VST3/Sulvo.vst3 this goes up to VST3, across to LV2
    // and down to Sulvo.lv2.
    const auto lv2 = vst3.getParentDirectory().getSiblingFile ("LV2").getChildFile ("Sulvo.lv2");
    // The path is relative, so the tests have to run from the folder that holds "ui".
    const auto page = juce::File::getCurrentWorkingDirectory().getChildFile ("ui/index.html").loadFileAsString().toStdString();
    // A file that cannot be read loads as empty text, so this catches a wrong working folder
    // before the bundles are blamed for it.
    ASSERT_FALSE (page.empty());

    // The binary's name differs between the formats, Sulvo.so in the VST3 and libSulvo.so in the
    // LV2, but both must lead to the same page.
    for (const auto& binary : { vst3.getChildFile ("Contents/x86_64-linux/Sulvo.so"), lv2.getChildFile ("libSulvo.so") })
    {
        ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName();
        PageResourceProvider provider { {}, binary };
        EXPECT_EQ (bodyOf (provider.serveResource ("/")), page) << binary.getFullPathName();
        EXPECT_EQ (provider.serveResource ("sulvo-bridge.js")->mimeType, "application/javascript; charset=utf-8");
        EXPECT_TRUE (provider.serveResource ("assets/sulvo-logo-light.png").has_value());
    }
}

TEST (ModuleBinary, IsTheLoadedImageThatHoldsTheCode)
{
    // The tests link the code statically, so the image is the test program itself.
    EXPECT_EQ (getCurrentModuleBinaryFile(), juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

TEST (PercentDecoding, RemovesEscapesOnceAndKeepsMalformedOnes)
{
    // Hex digits count in either case, and an escaped slash becomes a real one, so a path has to
    // be judged after decoding, not before.
    EXPECT_EQ (percentDecode ("a%20b%2fc"), "a b/c");
    // One pass from left to right: "%25" gives "%", and the "2e" after it is not read again as
    // part of an escape.
    EXPECT_EQ (percentDecode ("%252e"), "%2e");
    // "zz" is not hexadecimal and "%4" is one digit short, so both stay as written instead of
    // failing the whole text.
    EXPECT_EQ (percentDecode ("%zz%4"), "%zz%4");
    // The result holds a real zero character. The expected value is built with a length, since a
    // plain literal would end at the zero and compare as empty.
    EXPECT_EQ (percentDecode ("%00"), std::string (1, '\0'));
}

} // namespace
} // namespace pelun::sulvo::test
