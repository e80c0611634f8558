// The bounds an archive import keeps whatever the archive holds: how much it may extract in all and
// relative to its own size, how many numbered copies of a name it may leave, how deep its documents
// may nest and how large they may grow once rewritten.
#include "PackFixtures.h"
#include "PatchFileFixtures.h"
#include "io/JsonInput.h"

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <set>

namespace pelun::sulvo::test
{
namespace
{

// Builds zip archives entry by entry, imports them under chosen limits and compares what is left
// on disk, or the reason for a refusal, with what the bound allows. Where only the extracted
// samples matter, the same entries go through the patch import and the pack import, which must
// agree. Tests of the refusal text call the loaders directly and put a stale value in pending
// first, so an empty one afterwards shows that the loader cleared it. The last test runs both
// loaders in a child process with capped memory.
RawZipEntry storedEntry (std::string name, std::string data) { return { .name = std::move (name), .data = std::move (data) }; }

// Takes the files directly in the folder, not those in subfolders. The set makes a comparison
// independent of the order they are found in, and a missing folder gives an empty set.
std::set<juce::String> fileNamesIn (const juce::File& folder)
{
    std::set<juce::String> names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
        names.insert (f.getFileName());
    return names;
}

/** One patch archive and one pack of the same entries, imported through both doors. */
class ImportBounds : public PatchFileFixture
{
protected:
    /** The sample names each door extracted, with a manifest and a patch document added. */
    std::pair<std::set<juce::String>, std::set<juce::String>> extractedByBothDoors (std::vector<RawZipEntry> entries, const ArchiveLimits& limits)
    {
        // The vector is a copy, so a caller can pass the same entries again with other limits. The
        // document goes first so that front() can later swap it for the pack manifest, with the
        // samples in the same order for both doors.
        entries.insert (entries.begin(), storedEntry ("patch.json", deckPatch ({})));
        const auto patchFile = archive ("bounds.sulvo", rawZip (entries));
        EXPECT_TRUE (import (patchFile, limits));
        auto fromPatch = fileNamesIn (samples);
        // keep.wav is there before the import and says nothing about the archive. Once a test has
        // deleted the folder, this does nothing.
        fromPatch.erase ("keep.wav");

        entries.front() = storedEntry ("pack.json", R"({"id":"dusk"})");
        entries.push_back (storedEntry ("p.json", "{}"));
        EXPECT_TRUE (install (archive ("bounds.sulvopack", rawZip (entries)), 1000, limits));
        return { fromPatch, fileNamesIn (pack ("dusk").getChildFile ("Samples")) };
    }
};

TEST_F (ImportBounds, ExtractionStopsAtTheFirstSampleThatDoesNotFitTheArchivesTotal)
{
    ArchiveLimits limits;
    // a and b make 800 bytes; c would bring the total to 1200 and is refused, although d would
    // make only 801.
    limits.allSampleBytes = 1000;
    const auto [patchSamples, packSamples] = extractedByBothDoors ({
        storedEntry ("Samples/a.wav", std::string (400, 'a')), storedEntry ("Samples/b.wav", std::string (400, 'b')),
        storedEntry ("Samples/c.wav", std::string (400, 'c')), storedEntry ("Samples/d.wav", "d") }, limits);

    // d would fit, but nothing after the first refusal is written.
    const std::set<juce::String> expected { "a.wav", "b.wav" };
    EXPECT_EQ (patchSamples, expected);
    EXPECT_EQ (packSamples, expected);
}

TEST_F (ImportBounds, AnArchiveMayInflateOnlyToItsRatioUnlessWithinTheAllowance)
{
    const std::vector<RawZipEntry> entries { storedEntry ("Samples/ok.wav", std::string (100, 'k')),
                                             RawZipEntry { .name = "Samples/quiet.wav", .zeroBytes = 1 << 20 },
                                             storedEntry ("Samples/late.wav", "late") };
    ArchiveLimits tight;
    // With no allowance the archive may extract four times its own size. ok.wav fits, the mebibyte
    // of zeros in quiet.wav does not, and late.wav is lost with it because extraction ends there.
    tight.maxInflationRatio = 4;
    tight.inflationAllowanceBytes = 0;
    const auto [patchTight, packTight] = extractedByBothDoors (entries, tight);
    EXPECT_EQ (patchTight, (std::set<juce::String> { "ok.wav" }));
    EXPECT_EQ (packTight, (std::set<juce::String> { "ok.wav" }));

    // Both targets start empty again, so that the second result owes nothing to files from the
    // first round.
    samples.deleteRecursively();
    pack ("dusk").deleteRecursively();
    auto allowed = tight;
    // The three samples add up to 1 MiB and 104 bytes, which is within 2 MiB, so the ratio no
    // longer decides.
    allowed.inflationAllowanceBytes = 2 << 20;
    const auto [patchAllowed, packAllowed] = extractedByBothDoors (entries, allowed);
    const std::set<juce::String> all { "late.wav", "ok.wav", "quiet.wav" };
    EXPECT_EQ (patchAllowed, all);
    EXPECT_EQ (packAllowed, all);
}

TEST_F (ImportBounds, NumberingGoesOnPastTakenNamesAndStopsAtTheCap)
{
    temp.write ("data/Samples/k.wav", block ("1"));
    temp.write ("data/Samples/k (3).wav", block ("taken"));
    std::vector<RawZipEntry> entries { storedEntry ("patch.json", deckPatch ({})) };
    // Each entry has its own size, so a file's size tells which entry it came from. Sizes 2, 3 and
    // 4 become k (2), k (4) and k (5), since k.wav and k (3) are taken. Those are the three copies
    // allowed: sizes 5 to 7 leave no file, yet the import succeeds.
    for (int size = 2; size <= 7; ++size)
        entries.push_back (storedEntry ("Samples/k.wav", std::string ((size_t) size, 'k')));
    ArchiveLimits limits;
    limits.maxNumberedCopies = 3;

    ASSERT_TRUE (import (archive ("many.sulvo", rawZip (entries)), limits));

    EXPECT_EQ (fileNamesIn (samples), (std::set<juce::String> { "keep.wav", "k.wav", "k (2).wav", "k (3).wav", "k (4).wav", "k (5).wav" }));
    EXPECT_EQ (samples.getChildFile ("k (2).wav").getSize(), 2);
    EXPECT_EQ (samples.getChildFile ("k (4).wav").getSize(), 3);
    EXPECT_EQ (samples.getChildFile ("k (5).wav").getSize(), 4);
    // The file that was there before keeps its content and does not count towards the cap.
    EXPECT_EQ (samples.getChildFile ("k (3).wav").loadFileAsString(), "taken");
}

TEST_F (ImportBounds, ThousandsOfSamplesOfOneNameLeaveOnlyTheCappedCopies)
{
    std::vector<RawZipEntry> entries { storedEntry ("patch.json", deckPatch ({ "bundle:Samples/k.wav" })) };
    for (int size = 1; size <= 3000; ++size)
        entries.push_back (storedEntry ("Samples/k.wav", std::string ((size_t) size, 'k')));

    ASSERT_TRUE (import (archive ("k.sulvo", rawZip (entries))));

    // Read from the default limits, so the expected names follow a changed cap. The first entry
    // gets the plain name and numbering starts at 2, so the last copy is cap + 1: a cap of 3 would
    // end at k (4).wav.
    const auto cap = ArchiveLimits {}.maxNumberedCopies;
    EXPECT_EQ ((int) fileNamesIn (samples).size(), 1 + 1 + cap);   // keep.wav, k.wav and the numbered copies
    EXPECT_TRUE (samples.getChildFile ("k (" + juce::String (cap + 1) + ").wav").existsAsFile());
    EXPECT_FALSE (samples.getChildFile ("k (" + juce::String (cap + 2) + ").wav").exists());
}

// A depth of 2 around "1" gives [[1]]; a depth of 0 gives the inner text alone.
std::string nestedArrays (int depth, const std::string& inner = {})
{
    return std::string ((size_t) depth, '[') + inner + std::string ((size_t) depth, ']');
}

TEST_F (ImportBounds, PatchesNestedBeyondTheBoundAreRefusedBeforeAnySampleIsWritten)
{
    // The bound itself must pass and one level more must fail. At 32, that is the object with 31
    // arrays, then with 32.
    for (const auto depth : { kMaxFileDocumentNesting, kMaxFileDocumentNesting + 1 })
    {
        // Without this, a.wav from the round that fits would still be there in the round that must
        // write nothing.
        samples.deleteRecursively();
        // The patch object itself is the first level.
        const auto patch = "{\"modules\":[],\"x\":" + nestedArrays (depth - 1) + "}";
        const auto file = archive ("deep.sulvo", rawZip ({ storedEntry ("patch.json", patch), storedEntry ("Samples/a.wav", "A") }));
        pending = "stale";
        const auto outcome = loadSulvoFileFromDisk (file, { samples, packs }, pending, 1000);

        const bool fits = depth <= kMaxFileDocumentNesting;
        EXPECT_EQ (outcome.imported, fits) << depth;
        EXPECT_EQ (outcome.refusal, fits ? juce::String() : "The patch is nested deeper than 32 levels") << depth;
        EXPECT_EQ (samples.getChildFile ("a.wav").existsAsFile(), fits) << depth;
        EXPECT_EQ (pending.isEmpty(), ! fits) << depth;
    }
}

TEST_F (ImportBounds, APackWhosePatchesAreAllTooDeepIsRefusedWithTheReason)
{
    // The object and 40 arrays make 41 levels.
    const auto deep = "{\"x\":" + nestedArrays (40) + "}";
    const auto onlyDeep = archive ("deep.sulvopack", rawZip ({ storedEntry ("pack.json", R"({"id":"dusk"})"), storedEntry ("deep.json", deep) }));
    pending = "stale";
    const auto refused = loadSulvoPackFromDisk (onlyDeep, packs, pending, 1000);
    EXPECT_FALSE (refused.imported);
    EXPECT_EQ (refused.refusal, "The patch is nested deeper than 32 levels");
    EXPECT_TRUE (pending.isEmpty());
    EXPECT_FALSE (pack ("dusk").getChildFile ("pack.json").exists());

    // Beside a patch that fits, the deep one is skipped like one that does not parse.
    const auto mixed = archive ("mixed.sulvopack", rawZip ({ storedEntry ("pack.json", R"({"id":"dusk"})"), storedEntry ("deep.json", deep),
                                                             storedEntry ("ok.json", R"({"name":"Ok"})") }));
    ASSERT_TRUE (install (mixed));
    EXPECT_EQ (fileNamesIn (pack ("dusk").getChildFile ("Patches")), (std::set<juce::String> { "ok.json" }));
}

TEST_F (ImportBounds, ARewriteOverItsBoundIsWrittenOnOneLineOrRefused)
{
    // Indented, the patch takes 197 bytes; on one line, 78.
    const std::string patch = R"({"modules":[{"type":"drums","drumPads":[{"steps":[1,2]}]}],"name":"n"})";
    ArchiveLimits limits;
    // 100 lies between the two sizes, so the indented form is given up and the short one kept.
    limits.rewrittenDocumentBytes = 100;
    ASSERT_TRUE (import (archive ("fits.sulvo", rawZip ({ storedEntry ("patch.json", patch) })), limits));
    EXPECT_FALSE (pending.containsChar ('\n'));
    // Both sides are parsed and written in the same form, so only a change of content, not of
    // layout, makes them differ.
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (pending), true), juce::JSON::toString (juce::JSON::parse (juce::String (patch)), true));

    // Now even the 78 bytes of the one-line form are too many, and both loaders must refuse.
    limits.rewrittenDocumentBytes = 60;
    pending = "stale";
    const auto refused = loadSulvoFileFromDisk (archive ("over.sulvo", rawZip ({ storedEntry ("patch.json", patch) })),
                                                { samples, packs }, pending, 1000, limits);
    EXPECT_FALSE (refused.imported);
    EXPECT_EQ (refused.refusal, "The patch would be larger than 60 bytes once written");
    EXPECT_TRUE (pending.isEmpty());

    pending = "stale";
    // From here on this local outcome hides the fixture's pack() function.
    const auto pack = loadSulvoPackFromDisk (archive ("over.sulvopack", rawZip ({ storedEntry ("pack.json", "{}"), storedEntry ("p.json", patch) })),
                                             packs, pending, 1000, limits);
    EXPECT_FALSE (pack.imported);
    EXPECT_EQ (pack.refusal, "The patch would be larger than 60 bytes once written");
}

TEST_F (ImportBounds, PackPatchesAreIndentedWhenSmallAndReadBackByTheList)
{
    ASSERT_TRUE (install (archive ("dusk.sulvopack", rawZip ({ storedEntry ("pack.json", R"({"id":"dusk"})"),
                                                               storedEntry ("p.json", R"({"a":[1,2]})") }))));
    const auto written = pack ("dusk").getChildFile ("Patches/p.json").loadFileAsString();
    // The 1 on a line of its own shows the indented form; the one-line form has no line breaks.
    EXPECT_TRUE (written.contains ("\r\n    1,\r\n")) << written;
    EXPECT_EQ (juce::JSON::parse (installedPacksJson (packs))[0]["patches"][0]["a"], juce::JSON::parse ("[1,2]"));
}

/** Bytes of virtual memory the process holds now. */
rlim_t addressSpaceInUse()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmSize:", 0) == 0)
            return (rlim_t) std::strtoull (line.c_str() + 7, nullptr, 10) * 1024;
    return 0;
}

TEST_F (ImportBounds, AOneMebibytePatchNestedFiveHundredDeepIsRefusedWithinAFixedMemoryBound)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#else
    // Indented, this document once took about 1.2 GB; it is refused before any of that is built.
    std::string x = "[";
    // A thousand arrays of 500 opening and 500 closing brackets make about a million characters.
    // With the outer array and the object they nest 502 levels deep.
    for (int i = 0; i < 1000; ++i)
        x += (i > 0 ? "," : "") + nestedArrays (500);
    x += "]";
    const auto patch = "{\"modules\":[],\"x\":" + x + "}";
    const auto patchFile = archive ("deep.sulvo", rawZip ({ RawZipEntry { .name = "patch.json", .data = patch, .deflate = true } }));
    const auto packFile = archive ("deep.sulvopack", rawZip ({ storedEntry ("pack.json", "{}"), RawZipEntry { .name = "p.json", .data = patch, .deflate = true } }));

    const auto importBothWithinTheLimit = [&]
    {
        // The soft limit is set 256 MiB above what the process has mapped at this moment, so the
        // size of the program and its libraries does not count.
        const rlimit limit { addressSpaceInUse() + (rlim_t (256) << 20), RLIM_INFINITY };
        ::setrlimit (RLIMIT_AS, &limit);
        juce::String document;
        const auto patchOutcome = loadSulvoFileFromDisk (patchFile, { samples, packs }, document, 1000);
        const auto packOutcome = loadSulvoPackFromDisk (packFile, packs, document, 1000);
        const bool refused = ! patchOutcome.imported && patchOutcome.refusal.isNotEmpty()
                          && ! packOutcome.imported && packOutcome.refusal.isNotEmpty();
        // _Exit ends the child at once, without destructors, so the fixture is not torn down
        // there. Status 0 needs a refusal with a reason from both loaders; a child that dies for
        // lack of memory never gets here.
        std::_Exit (refused ? 0 : 1);
    };
    // This style starts the program afresh for the child, which runs this test again up to
    // EXPECT_EXIT and builds its own archives. The lowered limit stays in that child.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (importBothWithinTheLimit(), ::testing::ExitedWithCode (0), "");
#endif
}

} // namespace
} // namespace pelun::sulvo::test
