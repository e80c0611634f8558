// Hostile archives: every dangerous entry is skipped, nothing outside the pack's folder changes and
// no file already there is lost, while the archive's honest entries still install.
#include "PackFixtures.h"
#include "PatchFileFixtures.h"

#include <functional>
#include <set>

namespace pelun::sulvo::test
{
namespace
{

// Builds archives whose raw fields may lie, installs or imports them, and compares the folder tree
// before and after. Each entry of hostileCases runs twice, once as a pack and once as a patch
// archive; the case supplies the bad entries and the test adds honest ones behind them. The tree
// is recorded after the archive is on disk and before it is opened, so a difference can only come
// from the import. The last two tests cover the bound on entries and a manifest that is a link.
std::set<juce::String> namesIn (const juce::File& folder)
{
    std::set<juce::String> names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.insert (f.getFileName());
    return names;
}

struct HostileCase
{
    // Free text for the reader. hostileCaseName reduces it to letters, so two cases must still
    // differ once spaces and punctuation are gone.
    const char* what;
    // A function and not a ready list, since some entries hold absolute paths below the temporary
    // folder, which is known only when the test runs.
    std::function<std::vector<RawZipEntry> (const juce::File& root)> entries;
    // The default bounds apply unless a case sets its own.
    ArchiveLimits limits {};
};

class ZipHostile : public PackInstallFixture, public ::testing::WithParamInterface<HostileCase>
{
protected:
    ZipHostile()
    {
        // The pack already exists with a sample and a patch. Many cases aim at kick.wav, so a bad
        // entry that got through would overwrite "OLD-KICK".
        temp.write ("data/Packs/dusk/Samples/kick.wav", block ("OLD-KICK"));
        temp.write ("data/Packs/dusk/Patches/keep.json", block ("{}"));
    }

};

// The claimed sizes and attributes keep their defaults, so an entry made here does not lie unless
// the caller changes it.
RawZipEntry rawEntry (std::string name, std::string data) { return { .name = std::move (name), .data = std::move (data) }; }

std::string absolutePathIn (const juce::File& root, const char* relative)
{
    return root.getChildFile (relative).getFullPathName().toStdString();
}

TEST_P (ZipHostile, SkipsTheEntryAndTouchesNothingOutsideThePack)
{
    auto entries = GetParam().entries (temp.root);
    // The honest entries come last, so one bad entry must not end the reading. Where a case has
    // its own pack.json with the id "evil", the true manifest is the second of that name and still
    // has to win.
    entries.push_back (rawEntry ("pack.json", R"({"id":"dusk"})"));
    entries.push_back (rawEntry ("Samples/ok.wav", "OK"));
    entries.push_back (rawEntry ("p.json", "{}"));
    const auto hostile = archive ("dusk.sulvopack", rawZip (entries));
    const auto outside = treeWithout (treeOf (temp.root), "data/Packs/dusk");

    ASSERT_TRUE (install (hostile, 1000, GetParam().limits));

    // Everything except the dusk folder must be unchanged. A pack installed under the id "evil"
    // would show up here as well.
    EXPECT_EQ (treeWithout (treeOf (temp.root), "data/Packs/dusk"), outside);
    EXPECT_EQ (namesIn (pack ("dusk")), (std::set<juce::String> { "Patches", "Samples", "pack.json" }));
    // Exact sets, so a skipped entry may not leave an empty file, a folder or a numbered copy
    // behind.
    EXPECT_EQ (namesIn (pack ("dusk").getChildFile ("Samples")), (std::set<juce::String> { "kick.wav", "ok.wav" }));
    EXPECT_EQ (namesIn (pack ("dusk").getChildFile ("Patches")), (std::set<juce::String> { "keep.json", "p.json" }));
    EXPECT_EQ (pack ("dusk").getChildFile ("Samples/kick.wav").loadFileAsString(), "OLD-KICK");
    // Only p.json counts as installed: keep.json was there before, and no hostile document is
    // listed.
    EXPECT_EQ (packResult()["patches"].size(), 1);
}

ArchiveLimits smallSamples()
{
    ArchiveLimits limits;
    // 1 MiB, so that 8 MiB of zeros is enough to pass the bound.
    limits.sampleBytes = 1 << 20;
    return limits;
}

std::vector<HostileCase> hostileCases()
{
    // Names are refused by their form, even where they would do no harm: "Samples/a..b.wav" stays
    // in its folder but is skipped too. The names with a NUL are built with an explicit length, 25
    // bytes for the first, because a plain literal would end at the NUL.
    return {
    HostileCase { "dot-dot", [] (const juce::File&) { return std::vector { rawEntry ("Samples/../../../outside/kick.wav", "EVIL"),
        rawEntry ("../../outside/evil.json", "{}"), rawEntry ("Samples/a..b.wav", "EVIL") }; } },
    HostileCase { "absolute", [] (const juce::File& root) { return std::vector { rawEntry (absolutePathIn (root, "outside/evil.wav"), "EVIL"),
        rawEntry ("/Samples/kick.wav", "EVIL"), rawEntry (absolutePathIn (root, "outside/evil.json"), "{}") }; } },
    HostileCase { "backslashes", [] (const juce::File&) { return std::vector { rawEntry ("Samples\\..\\..\\evil.wav", "EVIL"),
        rawEntry ("..\\..\\outside\\evil.json", "{}"), rawEntry ("Samples\\", "") }; } },
    HostileCase { "the samples folder itself", [] (const juce::File&) { return std::vector { rawEntry ("Samples/.", "EVIL"),
        rawEntry ("Samples/..", "EVIL"), rawEntry ("samples/./", "EVIL") }; } },
    HostileCase { "NUL in names", [] (const juce::File&) { return std::vector { rawEntry (std::string ("Samples/kick.wav\0/../../x", 25), "EVIL-NUL"),
        rawEntry (std::string ("pack.json\0.txt", 14), R"({"id":"evil"})"), rawEntry (std::string ("q.json\0/x.json", 14), "{}") }; } },
    HostileCase { "names that are not UTF-8", [] (const juce::File&) { return std::vector { rawEntry ("Samples/\xff\xfe.wav", "EVIL"),
        rawEntry ("Samples/kick\xc3.wav", "EVIL"), rawEntry ("\xc0\xae\xc0\xae/x.json", "{}") }; } },
    HostileCase { "symbolic links", [] (const juce::File& root) {
        // A ZIP stores a link as an entry whose data is the target path, marked in the external
        // attributes. Taken as a plain file it would write that path over kick.wav.
        auto link = rawEntry ("Samples/kick.wav", absolutePathIn (root, "outside/secret.txt"));
        link.externalAttributes = RawZipEntry::symbolicLink;
        // Counted from data/Packs/dusk/Samples, four steps up reach the temporary folder's root,
        // so the link would open the outside folder.
        auto folderLink = rawEntry ("Samples/sub.wav", "../../../../outside");
        folderLink.externalAttributes = RawZipEntry::symbolicLink;
        auto patchLink = rawEntry ("q.json", absolutePathIn (root, "data/SavedPatches.json"));
        patchLink.externalAttributes = RawZipEntry::symbolicLink;
        return std::vector { link, folderLink, patchLink }; } },
    HostileCase { "a bomb that claims to be small", [] (const juce::File&) {
        // The header claims 1000 bytes but the data unpacks to 64 MiB. Checking the header is not
        // enough: the old kick.wav must also survive the unpacking that finds the lie.
        return std::vector { RawZipEntry { .name = "Samples/kick.wav", .zeroBytes = 64u << 20, .claimedSize = 1000 } }; } },
    HostileCase { "a bomb over the sample bound", [] (const juce::File&) {
        return std::vector { RawZipEntry { .name = "Samples/kick.wav", .zeroBytes = 8u << 20 } }; }, smallSamples() },
    HostileCase { "documents over their bound", [] (const juce::File&) {
        // One byte over the default bound. The second document hides the same size behind a claim
        // of 2 bytes, so the bound has to hold in both cases.
        const auto over = (std::uint64_t) ArchiveLimits {}.documentBytes + 1;
        return std::vector { RawZipEntry { .name = "big.json", .zeroBytes = over },
                             RawZipEntry { .name = "lying.json", .zeroBytes = over, .claimedSize = 2 } }; } },
    HostileCase { "sizes that lie", [] (const juce::File&) {
        // Each lie is of another kind: 1000 bytes claimed as 4, a compressed size far beyond the
        // archive's end, and a 7-byte document claimed as 3. All three entries are dropped, not
        // cut to the claimed length.
        return std::vector { RawZipEntry { .name = "Samples/kick.wav", .data = std::string (1000, 'k'), .claimedSize = 4 },
                             RawZipEntry { .name = "Samples/snare.wav", .data = "SNARE", .claimedCompressedSize = 0x7fffffff },
                             RawZipEntry { .name = "q.json", .data = "{\"a\":1}", .claimedSize = 3 } }; } },
    HostileCase { "deep documents", [] (const juce::File&) {
        // Valid JSON nested 200000 levels deep. A parser that calls itself for each level could
        // run out of stack, so such a document has to be turned away and not parsed to the end.
        const auto deep = std::string (200000, '[') + std::string (200000, ']');
        return std::vector { rawEntry ("pack.json", "{\"id\":\"evil\",\"x\":" + deep + "}"), rawEntry ("deep.json", "{\"x\":" + deep + "}") }; } }
    };
}

std::string hostileCaseName (const ::testing::TestParamInfo<HostileCase>& info)
{
    // Test names allow no spaces or hyphens. "NUL in names" becomes NULINNAMES.
    auto name = juce::String (info.param.what).toUpperCase().retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    return name.toStdString();
}

INSTANTIATE_TEST_SUITE_P (Archives, ZipHostile, ::testing::ValuesIn (hostileCases()), hostileCaseName);

class PatchZipHostile : public PatchFileFixture, public ::testing::WithParamInterface<HostileCase> {};

TEST_P (PatchZipHostile, SkipsTheEntryAndTouchesNothingOutsideTheSamplesFolder)
{
    temp.write ("data/Samples/kick.wav", block ("OLD-KICK"));
    // A manifest would make the archive a pack: the pack cases above cover those.
    auto entries = GetParam().entries (temp.root);
    // The whole string is compared, so the name "pack.json" followed by a NUL and ".txt" stays in.
    // Were it cut at the NUL, it would read as a manifest and turn the archive into a pack.
    std::erase_if (entries, [] (const RawZipEntry& e) { return e.name == "pack.json"; });
    entries.push_back (rawEntry ("patch.json", deckPatch ({ "bundle:Samples/ok.wav", "bundle:Samples/kick.wav" })));
    entries.push_back (rawEntry ("Samples/ok.wav", "OK"));
    const auto hostile = archive ("dusk.sulvo", rawZip (entries));
    const auto outside = treeWithout (treeOf (temp.root), "data/Samples");

    ASSERT_TRUE (import (hostile, GetParam().limits));

    EXPECT_EQ (treeWithout (treeOf (temp.root), "data/Samples"), outside);
    // keep.wav and kick.wav were there before, so ok.wav is the only file added.
    EXPECT_EQ (namesIn (samples), (std::set<juce::String> { "keep.wav", "kick.wav", "ok.wav" }));
    EXPECT_EQ (samples.getChildFile ("kick.wav").loadFileAsString(), "OLD-KICK");
    // The track for kick.wav keeps its "bundle:" path because its entry was skipped. It is not
    // pointed at the user's own kick.wav, which merely has the same name.
    EXPECT_EQ (trackPaths (juce::JSON::parse (pending)),
               (std::vector<juce::String> { samples.getChildFile ("ok.wav").getFullPathName(), "bundle:Samples/kick.wav" }));
}

INSTANTIATE_TEST_SUITE_P (Archives, PatchZipHostile, ::testing::ValuesIn (hostileCases()), hostileCaseName);

TEST_F (ZipHostile, AnArchiveOfMoreEntriesThanTheBoundIsRefusedWhole)
{
    // The manifest and the patch are the first two entries, so the samples start at 2: for 40
    // entries they run from s2.wav to s39.wav.
    const auto archiveOf = [this] (int numEntries)
    {
        std::vector<RawZipEntry> entries { rawEntry ("pack.json", R"({"id":"dusk"})"), rawEntry ("p.json", "{}") };
        for (int i = 2; i < numEntries; ++i)
            entries.push_back (rawEntry ("Samples/s" + std::to_string (i) + ".wav", "S"));
        return archive ("many.sulvopack", rawZip (entries));
    };
    const auto limit = ArchiveLimits {}.maxEntries;

    for (const int numEntries : { limit + 1, 30000 })
    {
        const auto many = archiveOf (numEntries);
        // Recorded anew in each round, because archiveOf has just written a different archive.
        const auto before = treeOf (temp.root);
        EXPECT_FALSE (install (many)) << numEntries;
        EXPECT_TRUE (pending.isEmpty()) << numEntries;
        // The archive is refused before anything is written, so not even the entries below the
        // bound are installed.
        EXPECT_EQ (treeOf (temp.root), before) << numEntries;
    }

    // At the bound the archive installs; the bound is lowered here so that few samples are written.
    ArchiveLimits limits;
    // The bound itself is allowed: 40 entries install and 41 do not.
    limits.maxEntries = 40;
    EXPECT_TRUE (install (archiveOf (40), 1000, limits));
    EXPECT_FALSE (install (archiveOf (41), 1000, limits));
}

TEST_F (ZipHostile, AManifestThatCannotBeReadSafelyCountsAsNoManifest)
{
    // The manifest is a link to a file outside the pack. It is not followed, and the install goes
    // on as if the archive had none.
    auto link = rawEntry ("pack.json", absolutePathIn (temp.root, "outside/secret.txt"));
    link.externalAttributes = RawZipEntry::symbolicLink;

    ASSERT_TRUE (install (archive ("Linked.sulvopack", rawZip ({ link, rawEntry ("p.json", "{}") }))));

    // The fallback id is the archive's name in lower case, "Linked" becoming "linked".
    EXPECT_EQ (textOf (packResult()["pack"]["id"]), "linked");
    EXPECT_EQ (textOf (packResult()["pack"]["version"]), "1.0.0");
}

} // namespace
} // namespace pelun::sulvo::test
