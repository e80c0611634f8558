// Importing patch files: plain text, patch archives with their samples, packs handed on, and the
// bad files that leave nothing pending.
#include "PatchFileFixtures.h"

#include <filesystem>

namespace pelun::sulvo::test
{
namespace
{

// Passes files to the fixture's import and looks at what it leaves in pending, in the samples
// folder and in the packs folder. A patch arrives in pending as text whose "bundle:" paths now
// name extracted files, a pack arrives as an install result, and a patch document that cannot be
// used arrives as "null". The fixture sets pending to "stale" before each import, so an empty
// pending shows that the import cleared it. Export and import meet in the first test; the others
// build their files by hand.
std::string filePathOf (const juce::File& f) { return f.getFullPathName().toStdString(); }

class PatchImport : public PatchFileFixture {};

TEST_F (PatchImport, ExportedAudioImportsIntoAnotherDataFolderAsTheSameAudio)
{
    const auto a = wav ("audio/a.wav", 3), b = wav ("elsewhere/b.wav", 5);
    const auto file = temp.root.getChildFile ("out/set.sulvo");
    file.getParentDirectory().createDirectory();
    // The sources lie in two folders outside the data folder, so neither path could pass for an
    // imported one.
    ASSERT_EQ (exportTo (file, deckPatch ({ filePathOf (a), filePathOf (b), "factory:k" }, R"("name":"Set")")), 2);

    ASSERT_TRUE (import (file));

    const auto patch = juce::JSON::parse (pending);
    EXPECT_EQ (patch["name"].toString(), "Set");
    const auto paths = trackPaths (patch);
    ASSERT_EQ (paths.size(), 3u);
    EXPECT_EQ (paths[2], "factory:k");
    for (size_t i = 0; i < 2; ++i)
    {
        const juce::File imported (paths[i]);
        // Both samples land directly in the samples folder, whatever folder they came from.
        EXPECT_EQ (imported.getParentDirectory(), samples) << paths[i];
        EXPECT_EQ (bytesOf (imported), bytesOf (i == 0 ? a : b)) << paths[i];
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (imported));
        EXPECT_NE (reader, nullptr) << paths[i];
    }
}

TEST_F (PatchImport, AZipNamedJsonImportsAsAnArchiveAndALowerCaseSamplesEntryIsRewritten)
{
    // The content decides, not the extension: these bytes are a ZIP, so the .json name does not
    // make it plain text. The two tracks differ only in the case of "samples".
    const auto file = archive ("take.json", zipOf ({ { "patch.json", deckPatch ({ "bundle:samples/Kick.wav", "bundle:Samples/Kick.wav" }) },
                                                    { "samples/Kick.wav", "KICK-BYTES" } }));
    ASSERT_TRUE (import (file));

    // The key is the entry's own path: only the track that names it so is rewritten.
    EXPECT_EQ (trackPaths (juce::JSON::parse (pending)),
               (std::vector<juce::String> { samples.getChildFile ("Kick.wav").getFullPathName(), "bundle:Samples/Kick.wav" }));
    EXPECT_EQ (samples.getChildFile ("Kick.wav").loadFileAsString(), "KICK-BYTES");
}

TEST_F (PatchImport, ASulvopackHoldingOnlyAPatchInstallsAsAPack)
{
    ASSERT_TRUE (import (archive ("x.sulvopack", zipOf ({ { "patch.json", "{\"name\":\"P\"}" } }))));

    const auto result = juce::JSON::parse (pending);
    EXPECT_TRUE ((bool) result["__sulvoPackInstalled"]);
    // Without a manifest the id comes from the archive's file name and the version falls back to
    // "1.0.0". A pack.json is written to the pack's folder all the same.
    EXPECT_EQ (result["pack"]["id"].toString(), "x");
    EXPECT_EQ (result["pack"]["version"].toString(), "1.0.0");
    EXPECT_TRUE (packs.getChildFile ("x/pack.json").existsAsFile());
}

TEST_F (PatchImport, AnArchiveWithAPackManifestIsAPackWhateverItsName)
{
    // Here the manifest outweighs the .sulvo extension. The patch at the archive's top level ends
    // up in the pack's Patches folder.
    ASSERT_TRUE (import (archive ("y.sulvo", zipOf ({ { "pack.json", R"({"id":"dusk"})" }, { "p.json", "{}" } }))));
    EXPECT_TRUE (packs.getChildFile ("dusk/Patches/p.json").existsAsFile());
}

/** A file below root, made for the case. */
juce::File badFileIn (const juce::File& root, const juce::String& name, const juce::MemoryBlock& bytes)
{
    const auto file = root.getChildFile ("archives/" + name);
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.getData(), bytes.getSize());
    // Given no bytes, replaceWithData deletes the file, so this line makes the empty file of the
    // "empty" case. A file that already exists is left alone.
    file.create();
    return file;
}

struct BadFileCase
{
    const char* what;
    // Runs inside the test body, because the temporary folder does not exist yet when the list of
    // cases is built.
    std::function<juce::File (const juce::File& root)> make;
};

class PatchImportBad : public PatchImport, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P (PatchImportBad, AnswersFalseWithNothingPending)
{
    const auto file = GetParam().make (temp.root);
    EXPECT_FALSE (import (file));
    // Checking the answer alone would not be enough: a refused file must also remove the "stale"
    // text, or old content could be taken for a new patch.
    EXPECT_TRUE (pending.isEmpty());
}

INSTANTIATE_TEST_SUITE_P (Files, PatchImportBad, ::testing::Values (
    BadFileCase { "missing", [] (const juce::File& root) { return root.getChildFile ("none.sulvo"); } },
    BadFileCase { "noFile", [] (const juce::File&) { return juce::File(); } },
    BadFileCase { "folder", [] (const juce::File& root) { return root.getChildFile ("data"); } },
    BadFileCase { "empty", [] (const juce::File& root) { return badFileIn (root, "e.sulvo", {}); } },
    BadFileCase { "archiveWithoutPatch", [] (const juce::File& root) { return badFileIn (root, "n.sulvo", zipOf ({ { "other.json", "{}" } })); } },
    BadFileCase { "packWithoutPatches", [] (const juce::File& root) { return badFileIn (root, "n.sulvopack", zipOf ({ { "Samples/a.wav", "A" } })); } },
    BadFileCase { "plainOver64MiB", [] (const juce::File& root)
    {
        // A single brace is written and the file is then stretched to 65 MiB, which fills the rest
        // with zeros without building that much data in memory. 65 << 20 is 68,157,440 bytes, just
        // over the 67,108,864 of 64 MiB.
        const auto big = badFileIn (root, "big.act", juce::MemoryBlock ("{", 1));
        std::filesystem::resize_file (big.getFullPathName().toStdString(), (std::uintmax_t) (65 << 20));
        return big;
    } }),
    [] (const auto& info) { return std::string (info.param.what); });

TEST_F (PatchImport, PlainTextIsHandedOverUnreadWhateverItHolds)
{
    // None of these is parsed: "abc" is no JSON, the line end stays CR LF, and "PK" is only the
    // first half of a ZIP signature, so it counts as text.
    for (const auto& [name, text] : std::vector<std::pair<const char*, std::string>> {
             { "t.act", "abc" }, { "t.json", "{\"modules\":[]}\r\n" }, { "t.sulvo", "PK" } })
    {
        ASSERT_TRUE (import (archive (name, block (text)))) << name;
        EXPECT_EQ (pending, juce::String (text)) << name;
    }
}

TEST_F (PatchImport, APatchDocumentThatDoesNotParseArrivesAsNull)
{
    // A broken document does not fail the import. The answer is still true and the archive's
    // sample is still extracted.
    ASSERT_TRUE (import (archive ("bad.sulvo", zipOf ({ { "patch.json", "{nope" }, { "Samples/a.wav", "A" } }))));
    EXPECT_EQ (pending, "null");
    EXPECT_TRUE (samples.getChildFile ("a.wav").existsAsFile());
}

TEST_F (PatchImport, ASampleOfAUsersNameButAnotherSizeKeepsBothAndThePatchPointsAtTheNewOne)
{
    // The archive's keep.wav has 8 bytes and the user's "KEEP" has 4, so it is saved under a
    // numbered name. For same.wav both sides have 4 bytes, so the existing file is used.
    const auto file = archive ("k.sulvo", zipOf ({ { "patch.json", deckPatch ({ "bundle:Samples/keep.wav", "bundle:Samples/same.wav" }) },
                                                   { "Samples/keep.wav", "IMPORTED" }, { "Samples/same.wav", "SAME" } }));
    temp.write ("data/Samples/same.wav", block ("SAME"));

    ASSERT_TRUE (import (file));

    EXPECT_EQ (samples.getChildFile ("keep.wav").loadFileAsString(), "KEEP");
    EXPECT_EQ (samples.getChildFile ("keep (2).wav").loadFileAsString(), "IMPORTED");
    // A file of the same name and size is taken for the same sample.
    EXPECT_FALSE (samples.getChildFile ("same (2).wav").exists());
    // Each track follows its sample to the name it really got, "keep (2).wav" for the first.
    EXPECT_EQ (trackPaths (juce::JSON::parse (pending)),
               (std::vector<juce::String> { samples.getChildFile ("keep (2).wav").getFullPathName(),
                                            samples.getChildFile ("same.wav").getFullPathName() }));
}

TEST_F (PatchImport, APatchDocumentOverItsBoundIsNotRead)
{
    ArchiveLimits limits;
    // The document is 111 bytes long: 9 before the name, 100 for the name and 2 after it. Over the
    // bound it is treated like one that does not parse.
    limits.documentBytes = 64;
    ASSERT_TRUE (import (archive ("l.sulvo", zipOf ({ { "patch.json", "{\"name\":\"" + std::string (100, 'x') + "\"}" } })), limits));
    EXPECT_EQ (pending, "null");
}

} // namespace
} // namespace pelun::sulvo::test
