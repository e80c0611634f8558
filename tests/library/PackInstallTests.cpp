// Installing pack archives: samples flattened, patches completed and rewritten, "pack.json" stamped.
#include "PackFixtures.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/ScopedFileSizeLimit.h"

namespace pelun::sulvo::test
{
namespace
{

// Builds small archives in memory, installs them with the fixture's install() and then looks at
// the result from two sides: the files below Packs, and the document left in pending, which
// packResult() parses. Since install() first sets pending to "stale", both a result and an empty
// document must come from the installer itself. Tests that guard the surroundings compare treeOf()
// before and after. The archives mostly use the id "dusk", which is also the folder the helpers
// look in.
class PackInstall : public PackInstallFixture
{
protected:
    // The four tracks differ on purpose: the sample's full entry path, its flattened path, the
    // same with a lower-case folder, and an absolute path outside the pack. The manifest has
    // spaces around its name, an unknown key and no color, so that trimming, dropping and the
    // default all show.
    juce::File kickArchive()
    {
        return archive ("Kit.sulvopack", zipOf ({
            { "pack.json", R"({"id":"dusk","name":" Dusk ","author":"Ana","description":"Pads","version":"2.1","extra":1})" },
            { "Samples/drums/kick.wav", "KICK-DATA" },
            { "Patches/Groove.json", deckPatch ({ "bundle:Samples/drums/kick.wav", "bundle:Samples/kick.wav",
                                                  "bundle:samples/kick.wav", "/elsewhere/kick.wav" }, R"("name":"Groove")") },
        }));
    }

    juce::var patchFile (const juce::String& name) const
    {
        return juce::JSON::parse (pack ("dusk").getChildFile ("Patches").getChildFile (name).loadFileAsString());
    }
};

TEST_F (PackInstall, ExtractsSamplesFlatAndRewritesBothBundleKeysButNotAnotherCase)
{
    ASSERT_TRUE (install (kickArchive()));

    const auto kick = pack ("dusk").getChildFile ("Samples/kick.wav");
    EXPECT_EQ (kick.loadFileAsString(), "KICK-DATA");
    EXPECT_FALSE (pack ("dusk").getChildFile ("Samples/drums").exists());

    const auto tracks = patchFile ("Groove.json")["modules"][1]["tracks"];
    // One sample answers to two keys, "Samples/drums/kick.wav" as the archive has it and
    // "Samples/kick.wav" as it lies on disk, so both tracks lead to the same file.
    EXPECT_EQ (textOf (tracks[0]["filePath"]), kick.getFullPathName());
    EXPECT_EQ (textOf (tracks[1]["filePath"]), kick.getFullPathName());
    // The keys are compared with their case, so "samples" matches nothing and the path stays as it
    // was.
    EXPECT_EQ (textOf (tracks[2]["filePath"]), "bundle:samples/kick.wav");
    EXPECT_EQ (textOf (tracks[3]["filePath"]), "/elsewhere/kick.wav");
}

TEST_F (PackInstall, CompletesEachPatchWithThePacksKeysAndReportsItAll)
{
    // This time does not fit into 32 bits, so a narrowing on the way to installedAt would show.
    ASSERT_TRUE (install (kickArchive(), 1234567890123));

    const auto patch = patchFile ("Groove.json");
    EXPECT_EQ (textOf (patch["name"]), "Groove");
    // The patch brings no id, so it gets the pack's id and its position counted from 1.
    EXPECT_EQ (textOf (patch["id"]), "dusk-1");
    // "pack" takes the trimmed display name, while "packId" below takes the id that names the
    // folder.
    EXPECT_EQ (textOf (patch["pack"]), "Dusk");
    EXPECT_EQ (textOf (patch["author"]), "Ana");
    EXPECT_EQ (textOf (patch["packId"]), "dusk");

    const auto result = packResult();
    EXPECT_TRUE ((bool) result["__sulvoPackInstalled"]);
    // Compared as text, so the order of the keys counts too. The manifest's "extra" is gone and
    // the missing color has its default.
    EXPECT_EQ (juce::JSON::toString (result["pack"], true),
               R"({"id": "dusk", "name": "Dusk", "author": "Ana", "description": "Pads", "color": "#A78BFA", "version": "2.1", "installedAt": 1234567890123})");
    ASSERT_EQ (result["patches"].size(), 1);
    // The reported patch must equal the one on disk, rewritten sample paths included.
    EXPECT_EQ (juce::JSON::toString (result["patches"][0]), juce::JSON::toString (patch));
}

TEST_F (PackInstall, WritesPackJsonOnOneLineAndThePatchesWithCrLfLineEnds)
{
    ASSERT_TRUE (install (kickArchive(), 77));

    const auto manifest = pack ("dusk").getChildFile ("pack.json").loadFileAsString();
    EXPECT_FALSE (manifest.containsAnyOf ("\r\n"));
    EXPECT_EQ (manifest, R"({"id": "dusk", "name": "Dusk", "author": "Ana", "description": "Pads", "color": "#A78BFA", "version": "2.1", "installedAt": 77})");

    const auto patchText = pack ("dusk").getChildFile ("Patches/Groove.json").loadFileAsString();
    EXPECT_TRUE (patchText.contains ("\r\n"));
    // Taking out the pairs first leaves only lone line feeds to find: "a\r\nb\n" becomes "ab\n",
    // with a hit at 2.
    EXPECT_EQ (patchText.replace ("\r\n", "").indexOfChar ('\n'), -1) << "a line feed without its carriage return";
}

TEST_F (PackInstall, InstallingAgainKeepsSamplesOfEqualSizeAndReplacesTheDocuments)
{
    ASSERT_TRUE (install (kickArchive(), 1000));
    const auto kick = pack ("dusk").getChildFile ("Samples/kick.wav");
    const auto groove = pack ("dusk").getChildFile ("Patches/Groove.json");
    // Kept before the file is overwritten below, to compare with what the second installation
    // writes.
    const auto grooveText = groove.loadFileAsString();
    kick.replaceWithText ("SAME-SIZE");                // as long as the archive's: must not be written again
    groove.replaceWithText ("{}");
    // No entry of the archive has this name. It must survive, so installing again may not clear
    // the folder first.
    pack ("dusk").getChildFile ("Samples/user.wav").replaceWithText ("USER");

    ASSERT_TRUE (install (kickArchive(), 2000));

    EXPECT_EQ (kick.loadFileAsString(), "SAME-SIZE");
    // The text is the same although the install time moved from 1000 to 2000: the time is stamped
    // into pack.json and not into the patches.
    EXPECT_EQ (groove.loadFileAsString(), grooveText);
    EXPECT_EQ (pack ("dusk").getChildFile ("Samples/user.wav").loadFileAsString(), "USER");
    EXPECT_EQ (textOf (juce::JSON::parse (pack ("dusk").getChildFile ("pack.json").loadFileAsString())["installedAt"]), "2000");
    EXPECT_EQ (textOf (packResult()["pack"]["installedAt"]), "2000");
}

TEST_F (PackInstall, ASampleOfAnotherSizeIsReplacedAndALaterEntryOfTheSameNameWins)
{
    pack ("dusk").getChildFile ("Samples").createDirectory();
    // The three versions of kick.wav have different lengths (3, 10 and 6 bytes), so the rule that
    // keeps a sample of equal size spares none of them.
    pack ("dusk").getChildFile ("Samples/kick.wav").replaceWithText ("OLD");

    // Both kick.wav entries flatten to one name. The snare's entry is written with backslashes,
    // yet its track names it with slashes, so both spellings must end up as the same key.
    ASSERT_TRUE (install (archive ("Kit.sulvopack", zipOf ({ { "pack.json", R"({"id":"dusk"})" },
        { "Samples/a/kick.wav", "FIRST-KICK" }, { "Samples/b/kick.wav", "SECOND" }, { "Samples\\c\\snare.wav", "SNARE" },
        { "p.json", deckPatch ({ "bundle:Samples/a/kick.wav", "bundle:Samples/c/snare.wav" }) } }))));

    const auto samples = pack ("dusk").getChildFile ("Samples");
    EXPECT_EQ (samples.getChildFile ("kick.wav").loadFileAsString(), "SECOND");
    EXPECT_EQ (samples.getChildFile ("snare.wav").loadFileAsString(), "SNARE");
    const auto tracks = packResult()["patches"][0]["modules"][1]["tracks"];
    // The track asked for the sample in "a", but the flat file it leads to now holds the content
    // from "b".
    EXPECT_EQ (textOf (tracks[0]["filePath"]), samples.getChildFile ("kick.wav").getFullPathName());
    EXPECT_EQ (textOf (tracks[1]["filePath"]), samples.getChildFile ("snare.wav").getFullPathName());
}

TEST_F (PackInstall, AManifestWithoutPatchesAnswersFalseExtractsTheSamplesAndIsNotListed)
{
    // None of the last three entries is a patch: the first has another extension, the second does
    // not parse and the third is an array.
    EXPECT_FALSE (install (archive ("Kit.sulvopack", zipOf ({ { "pack.json", R"({"id":"dusk"})" }, { "Samples/pad.wav", "PAD" },
                                                              { "notes.txt", "{}" }, { "bad.json", "{nope" }, { "list.json", "[1]" } }))));

    EXPECT_TRUE (pending.isEmpty());
    EXPECT_EQ (pack ("dusk").getChildFile ("Samples/pad.wav").loadFileAsString(), "PAD");
    // The samples stay behind, but without a pack.json the folder does not count as an installed
    // pack, which the list below confirms.
    EXPECT_FALSE (pack ("dusk").getChildFile ("pack.json").exists());
    EXPECT_EQ (installedPacksJson (packs), "[]");
}

TEST_F (PackInstall, AnArchiveInsideOneTopLevelFolderHasNoManifestAndNoSamples)
{
    // Only a pack.json at the top of the archive is the manifest. This one lies a folder deeper,
    // so it is installed as a patch, and the pack takes its name and id from the archive's file
    // name: "Night Set" gives "night-set".
    ASSERT_TRUE (install (archive ("Night Set.sulvopack", zipOf ({
        { "Dusk/pack.json", R"({"name":"Inner","id":"inner"})" }, { "Dusk/Samples/pad.wav", "PAD" } }))));

    const auto result = packResult();
    EXPECT_EQ (textOf (result["pack"]["id"]), "night-set");
    EXPECT_EQ (textOf (result["pack"]["name"]), "Night Set");
    EXPECT_EQ (textOf (result["pack"]["version"]), "1.0.0");
    EXPECT_EQ (textOf (result["patches"][0]["name"]), "Inner");
    EXPECT_TRUE (pack ("night-set").getChildFile ("Patches/pack.json").existsAsFile());
    // Counts 0 both for an empty folder and for one that was never made.
    EXPECT_EQ (pack ("night-set").getChildFile ("Samples").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (PackInstall, SkipsFoldersSamplesMacMetadataAndDocumentsThatAreNotObjects)
{
    // Just the last two entries qualify, which shows that the extension is matched in any case and
    // that .sulvo counts like .json.
    ASSERT_TRUE (install (archive ("Kit.sulvopack", zipOf ({ { "pack.json", R"({"id":"dusk"})" },
        { "Patches/", "" }, { "Samples/p.json", "{}" }, { "__MACOSX/._p.json", "{}" }, { "a.txt", "{}" },
        { "bad.json", "{nope" }, { "list.json", "[]" }, { "B.SULVO", R"({"name":"b"})" }, { "c.Json", "{}" } }))));

    const auto patches = packResult()["patches"];
    ASSERT_EQ (patches.size(), 2);
    EXPECT_EQ (textOf (patches[0]["name"]), "b");
    // This document has no name, so it takes the one of its file.
    EXPECT_EQ (textOf (patches[1]["name"]), "c");
    // A patch is stored with the extension .json, whatever it had in the archive.
    EXPECT_TRUE (pack ("dusk").getChildFile ("Patches/B.json").existsAsFile());
    EXPECT_TRUE (pack ("dusk").getChildFile ("Patches/c.json").existsAsFile());
}

TEST_F (PackInstall, AnArchiveThatCannotBeReadAnswersFalseEmptiesThePendingDocumentAndCreatesNothing)
{
    // The cut archive loses its last 30 bytes, and with them the end record by which a zip's
    // directory is found.
    const std::pair<juce::String, juce::MemoryBlock> cases[] {
        { "empty.sulvopack", {} }, { "text.sulvopack", block ("{\"name\":\"not a zip\"}") },
        { "no-entries.sulvopack", rawZip ({}) }, { "cut.sulvopack", [] { auto z = zipOf ({ { "a.json", "{}" } }); z.setSize (z.getSize() - 30); return z; }() },
    };
    for (const auto& [name, bytes] : cases)
    {
        EXPECT_FALSE (install (archive (name, bytes))) << name;
        EXPECT_TRUE (pending.isEmpty()) << name;
    }
    EXPECT_FALSE (install (temp.root.getChildFile ("archives/missing.sulvopack")));
    EXPECT_FALSE (install (temp.root.getChildFile ("archives")));
    // One check for all the attempts above, as they share the same Packs folder: a failed one must
    // not even create it.
    EXPECT_FALSE (packs.exists());
}

TEST_F (PackInstall, NamesThatJuceWouldReadAsAHomeFolderStayInsideThePack)
{
    // Has to be set before the installation. "outside" lies below temp.root, so a file written
    // through "~" would turn up in the tree compared below.
    const ScopedEnvironmentVariable home ("HOME", temp.root.getChildFile ("outside").getFullPathName());
    const auto tildes = archive ("Kit.sulvopack", zipOf ({ { "pack.json", R"({"id":"dusk"})" },
        { "Samples/~", "TILDE" }, { "Samples/~root.wav", "ROOT" }, { "~.json", "{}" }, { "~root.json", "{}" } }));
    // Taken after the archive is written, so that the archive itself does not count as a change.
    const auto outside = treeOf (temp.root);

    ASSERT_TRUE (install (tildes));

    EXPECT_EQ (treeWithout (treeOf (temp.root), "data/Packs"), outside);
    EXPECT_EQ (pack ("dusk").getChildFile ("Samples/~").loadFileAsString(), "TILDE");
    EXPECT_EQ (pack ("dusk").getChildFile ("Samples/~root.wav").loadFileAsString(), "ROOT");
    EXPECT_EQ (pack ("dusk").getChildFile ("Patches").getNumberOfChildFiles (juce::File::findFiles), 2);
}

TEST_F (PackInstall, DocumentsPastTheBoundOfTheirSumAreSkipped)
{
    ArchiveLimits limits;
    // The manifest counts too: 13 + 20 = 33 fits, b.json would make it 53 and is skipped, and
    // c.json still fits with 35. Without the manifest, the two long patches would come to exactly
    // 40.
    limits.allDocumentBytes = 40;
    const std::string patch20 = R"({"name":"twenty-by"})";   // 20 bytes
    ASSERT_EQ (patch20.size(), 20u);

    ASSERT_TRUE (install (archive ("Kit.sulvopack", zipOf ({ { "pack.json", R"({"id":"dusk"})" },   // 13 bytes
        { "a.json", patch20 }, { "b.json", patch20 }, { "c.json", "{}" } })), 1000, limits));

    const auto patches = packResult()["patches"];
    ASSERT_EQ (patches.size(), 2);
    EXPECT_EQ (textOf (patches[0]["id"]), "dusk-1");
    // Skipping one document does not end the reading: the smaller one after it is still taken.
    EXPECT_EQ (textOf (patches[1]["name"]), "c");
    EXPECT_FALSE (pack ("dusk").getChildFile ("Patches/b.json").exists());
}

TEST_F (PackInstall, ASampleThatWouldEatIntoTheDiskMarginIsSkippedAndItsTracksKeepTheirPath)
{
    ArchiveLimits limits;
    // More than any disk has free, and halved so that adding a sample's size to it cannot
    // overflow.
    limits.diskMarginBytes = std::numeric_limits<juce::int64>::max() / 2;

    ASSERT_TRUE (install (kickArchive(), 1000, limits));

    EXPECT_FALSE (pack ("dusk").getChildFile ("Samples/kick.wav").exists());
    // No file was extracted for this key, so the track keeps its bundle path instead of naming a
    // file that is not there.
    EXPECT_EQ (textOf (packResult()["patches"][0]["modules"][1]["tracks"][0]["filePath"]), "bundle:Samples/drums/kick.wav");
}

TEST_F (PackInstall, ASampleWriteThatFailsKeepsTheOldFileWhole)
{
    const auto kick = pack ("dusk").getChildFile ("Samples/kick.wav");
    kick.getParentDirectory().createDirectory();
    kick.replaceWithText ("OLD");
    // Built before the limit below is set: the sample is stored uncompressed, so the archive
    // itself is larger than 16 KiB.
    const auto packArchive = archive ("Kit.sulvopack", zipOf ({ { "pack.json", R"({"id":"dusk"})" },
        { "Samples/kick.wav", std::string (64 * 1024, 'k') }, { "p.json", deckPatch ({ "bundle:Samples/kick.wav" }) } }));

    {
        // Holds until the end of this block. The 64 KiB sample runs into it, while the small
        // documents can still be written.
        const ScopedFileSizeLimit limit (16 * 1024);
        ASSERT_TRUE (install (packArchive));
    }

    EXPECT_EQ (kick.loadFileAsString(), "OLD");
    EXPECT_EQ (kick.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1) << "a temporary file was left";
    // The old file is still in its place, so the track leads to it, unlike the sample skipped for
    // lack of disk space, which left none.
    EXPECT_EQ (textOf (packResult()["patches"][0]["modules"][1]["tracks"][0]["filePath"]), kick.getFullPathName());
}

} // namespace
} // namespace pelun::sulvo::test
