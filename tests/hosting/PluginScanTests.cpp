// The scan with a fake scanner: which plug-ins are listed or blacklisted, the progress it reports,
// the cache it writes, and a manager destroyed while its scan runs.
#include "ScanTestSupport.h"
#include "support/RepeatedText.h"


namespace pelun::sulvo::test
{
namespace
{

// Runs PluginHostManager against targets whose names choose how the fake scanner behaves, then
// compares three results: the list in memory, the cache file on disk and the reports the fixture
// recorded. listedNames reads the first, and cachedBlacklist reads the second through readCache.
// Tests that must look inside a running scan hold it open with a target that waits for a ".go"
// file. Tests of loading put a cache in place first and then make a manager, because the list is
// already filled when makeManager returns.
juce::StringArray listedNames (const PluginHostManager& manager)
{
    return manager.withKnownList ([] (const KnownPlugins& list)
    {
        juce::StringArray names;
        for (const auto& description : list.getTypes())
            names.add (description.name);
        // Workers finish in any order, so names are sorted, with case counting. Expected lists
        // have to be written in that order, such as "two" before "two B".
        names.sort (false);
        return names;
    });
}

// Gives a null pointer when the file is missing or does not parse, so a caller that dereferences
// the result must already know that a cache was written.
std::unique_ptr<juce::XmlElement> readCache (const juce::File& file)
{
    return juce::parseXML (file);
}

// Loads the file into a plain JUCE list, so the answer comes from the disk and not from the
// manager. A missing or unreadable cache gives an empty list, the same as a cache with nothing
// blacklisted.
juce::StringArray cachedBlacklist (const juce::File& file)
{
    juce::KnownPluginList list;
    if (const auto xml = readCache (file))
        list.recreateFromXml (*xml);
    return list.getBlacklistedFiles();
}

//==============================================================================================
struct OutcomeCase
{
    // Also becomes the suffix of the test's name, so it must be unique and made of letters and
    // digits.
    const char* target;
    std::vector<const char*> listed;   // names in the known list afterwards; none: blacklisted
};

class ScanOutcome : public ScanTest, public ::testing::WithParamInterface<OutcomeCase> {};

// Each case scans one target, which must end up either listed or blacklisted, never both. For
// "two" that means two names, no blacklist entry and a count of 2; for "exit1" it means no names,
// a blacklist entry and a count of 0.
TEST_P (ScanOutcome, ListsWhatTheScannerDescribedOrBlacklistsThePlugIn)
{
    const auto& c = GetParam();
    const auto examined = target (c.target);
    auto manager = makeManager ({ examined });
    scanToEnd (*manager);

    juce::StringArray expected;
    for (const auto* name : c.listed)
        expected.add (name);
    EXPECT_EQ (listedNames (*manager), expected);

    const auto blacklisted = cachedBlacklist (cacheFile()).contains (examined.fileOrIdentifier);
    EXPECT_EQ (blacklisted, c.listed.empty());
    // The message counts descriptions, not files examined: the single target "two" is reported as
    // 2 plugins.
    EXPECT_EQ (reports.back().message, "Scan complete (" + juce::String ((int) c.listed.size()) + " plugins)");
}

INSTANTIATE_TEST_SUITE_P (FakeScanner, ScanOutcome, ::testing::Values (
    OutcomeCase { "good", { "good" } },
    OutcomeCase { "two", { "two", "two B" } },      // a third element that is no description is skipped
    OutcomeCase { "exit1", {} },
    OutcomeCase { "nomarkers", {} },
    OutcomeCase { "reversed", {} },                // end marker before the begin marker
    OutcomeCase { "notxml", {} },
    OutcomeCase { "silent", {} },
    OutcomeCase { "crash", {} },                   // printed a good description, then died of a signal
    OutcomeCase { "deep", {} },                    // nested too deep for the parser
    OutcomeCase { "strayquote", {} },              // a stray quote in a tag, then deep nesting
    OutcomeCase { "liar", { "liar" } },            // also described another file, and claimed to be the product
    OutcomeCase { "impostor", {} },                // described only another file and the product
    OutcomeCase { "flood", {} }),                  // megabytes before a good description
    [] (const auto& info) { return std::string (info.param.target); });

//==============================================================================================
using PluginScan = ScanTest;

TEST_F (PluginScan, AScannerThatCannotStartBlacklistsEveryTargetAndTheScanGoesOn)
{
    // The file has to exist: a scanner path with nothing there leads to the cached list being
    // reported instead, as the next test shows. Both targets would be listed by a working scanner,
    // so only the failed start can blacklist them.
    const auto notExecutable = root.getChildFile ("not-a-program");
    ASSERT_TRUE (notExecutable.replaceWithText ("plain text"));
    auto manager = makeManager ({ target ("good-1"), target ("good-2") }, notExecutable);
    scanToEnd (*manager);

    EXPECT_EQ (listedNames (*manager), juce::StringArray());
    EXPECT_EQ (cachedBlacklist (cacheFile()).size(), 2);
    EXPECT_EQ (reports.back().message, "Scan complete (0 plugins)");
}

TEST_F (PluginScan, WithoutAScannerTheCachedListIsReportedBeforeTheCallReturns)
{
    // Twelve known plug-ins in the cache, no scanner program.
    {
        // The inner scope finishes writing the cache before the manager under test is made, since
        // that manager takes its list from the file. The seeding manager has no targets and adds
        // nothing to it.
        auto seeding = makeManager ({});
        juce::KnownPluginList list;
        for (int i = 0; i < 12; ++i)
        {
            juce::PluginDescription description;
            description.name = "Plug " + juce::String (i);
            description.pluginFormatName = "VST3";
            description.fileOrIdentifier = "/somewhere/plug-" + juce::String (i) + ".vst3";
            // addType replaces an entry that has the same file and ids, so both vary with i;
            // otherwise fewer than 12 entries would remain.
            description.uniqueId = i + 1;
            list.addType (description);
        }
        ASSERT_TRUE (seeding->getAppDataDir().isDirectory());
        ASSERT_TRUE (list.createXml()->writeTo (cacheFile()));
    }

    // The pending target would raise the count to 13 if it were examined and listed.
    auto manager = makeManager ({ target ("good") }, root.getChildFile ("no-scanner-here"));
    manager->scanPluginsAsync (recorder(), false);

    // Nothing pumps messages after the call, so the report must have arrived inside it. The size
    // is asserted because reading reports[0] from an empty vector would be undefined.
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0].message, "Using cached plugin list (12 plugins)");
    EXPECT_EQ (reports[0].count, 12);
    EXPECT_TRUE (reports[0].finished);
    EXPECT_FALSE (manager->isScanning());
    EXPECT_EQ (PluginHostManager::runningScanCount(), 0);
}

TEST_F (PluginScan, ASecondScanWhileOneRunsReturnsAtOnceAndTheFirstStillCompletes)
{
    // The scanner for this target waits until a file with the target's path plus ".go" appears,
    // which keeps the first scan running for as long as the test needs.
    const auto gated = target ("gate");
    auto manager = makeManager ({ gated });
    manager->scanPluginsAsync (recorder(), false);
    ASSERT_TRUE (manager->isScanning());

    int secondCalls = 0;
    manager->scanPluginsAsync ([&secondCalls] (const juce::String&, int, bool) { ++secondCalls; }, false);

    ASSERT_TRUE (juce::File (gated.fileOrIdentifier + ".go").create());
    ASSERT_TRUE (pumpUntil ([this] { return finishedReported(); }));
    EXPECT_EQ (reports.back().message, "Scan complete (1 plugins)");
    // Checked only after the first scan has finished, so a second callback that was merely kept
    // back and given the same final report would be counted too.
    EXPECT_EQ (secondCalls, 0);
    EXPECT_EQ (scannedLog().size(), 1);
    EXPECT_FALSE (manager->isScanning());
}

TEST_F (PluginScan, NothingPendingStartsNoScannerAndRewritesTheCache)
{
    auto first = makeManager ({ target ("good"), target ("exit1") });
    scanToEnd (*first);
    ASSERT_EQ (scannedLog().size(), 2);

    // A cache in another layout, so that the rewrite shows.
    ASSERT_TRUE (cacheFile().replaceWithText (readCache (cacheFile())->toString (juce::XmlElement::TextFormat().withoutHeader())));
    // Both managers record into the same fixture vector, so the first scan's reports have to go
    // before the second's are counted.
    reports.clear();

    auto second = makeManager ({ target ("good"), target ("exit1") });
    scanToEnd (*second);

    // The log runs on across both managers: the 2 entries are those of the first scan.
    EXPECT_EQ (scannedLog().size(), 2);   // known and blacklisted targets are not examined again
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0].message, "Scan complete (1 plugins)");
    EXPECT_TRUE (cacheFile().loadFileAsString().startsWith ("<?xml"));
    EXPECT_EQ (cachedBlacklist (cacheFile()), juce::StringArray (target ("exit1").fileOrIdentifier));
}

// Three targets give three reports: "(2/3)", "(3/3)" and the completion. The first target to
// finish produces none, and only the last report has finished set.
TEST_F (PluginScan, ThreePendingTargetsReportAfterTheSecondAndTheThird)
{
    auto manager = makeManager ({ target ("good-a"), target ("good-b"), target ("good-c") });
    scanToEnd (*manager);

    ASSERT_EQ (reports.size(), 3u);
    juce::StringArray progress;
    for (std::size_t i = 0; i < 2; ++i)
    {
        EXPECT_FALSE (reports[i].finished);
        progress.add (reports[i].message);
    }
    // The messages first differ in the counter, so sorting puts "(2/3)" at index 0 and "(3/3)" at
    // index 1, whichever was recorded first.
    progress.sort (false);

    // Workers finish in any order: the counters are fixed, the names are two of the three.
    EXPECT_TRUE (progress[0].startsWith ("VST3 (2/3): good-")) << progress[0];
    EXPECT_TRUE (progress[1].startsWith ("VST3 (3/3): good-")) << progress[1];
    // Compares what follows the last ": ", for example "good-a.vst3" with "good-c.vst3", so that
    // one target reported twice would fail.
    EXPECT_NE (progress[0].fromLastOccurrenceOf (": ", false, false), progress[1].fromLastOccurrenceOf (": ", false, false));
    for (const auto& message : progress)
    {
        // Progress shows the bare file name, without its folder.
        const auto name = message.fromFirstOccurrenceOf ("): ", false, false);
        EXPECT_TRUE (name.endsWith (".vst3") && ! name.contains ("/")) << message;
    }

    EXPECT_EQ (reports[2].message, "Scan complete (3 plugins)");
    EXPECT_EQ (reports[2].count, 3);
}

// Nine ordinary targets and one gated make ten. Eight can finish and trigger a save while the gate
// keeps the scan, and so its final save, from completing.
TEST_F (PluginScan, TheCacheIsSavedAfterEveryEighthTargetAndAtTheEnd)
{
    std::vector<ScanTarget> targets;
    for (int i = 0; i < 9; ++i)
        targets.push_back (target ("good-" + juce::String (i)));
    targets.push_back (target ("gate"));   // held until the test has seen the eighth save

    auto manager = makeManager (targets);
    manager->scanPluginsAsync (recorder(), false);
    // No cache exists before this scan, so the file's appearance alone marks the first save.
    ASSERT_TRUE (pumpUntil ([this] { return cacheFile().existsAsFile(); }));

    // Saved from the scan list when eight targets were done: at least eight descriptions.
    juce::KnownPluginList saved;
    saved.recreateFromXml (*readCache (cacheFile()));
    EXPECT_GE (saved.getNumTypes(), 8);
    // The ninth ordinary target may have been added before the list was saved, but the gated one
    // cannot have been.
    EXPECT_LE (saved.getNumTypes(), 9);

    ASSERT_TRUE (juce::File (targets.back().fileOrIdentifier + ".go").create());
    ASSERT_TRUE (pumpUntil ([this] { return finishedReported(); }));
    // recreateFromXml empties the list before filling it, so the 10 is the file's own content:
    // nine ordinary targets and the gate.
    saved.recreateFromXml (*readCache (cacheFile()));
    EXPECT_EQ (saved.getNumTypes(), 10);
}

TEST_F (PluginScan, DestroyingTheManagerKillsItsScannersAndCallsAndWritesNothing)
{
    auto manager = makeManager ({ target ("hang-1"), target ("hang-2") });
    manager->scanPluginsAsync (recorder(), false);

    // A pid file not yet written reads as an empty string and so as 0. A value above 0 therefore
    // shows that the scanner has started.
    const auto pidOf = [this] (const char* name)
    {
        return root.getChildFile (juce::String (name) + ".vst3.pid").loadFileAsString().trim().getIntValue();
    };
    ASSERT_TRUE (pumpUntil ([&] { return pidOf ("hang-1") > 0 && pidOf ("hang-2") > 0; }));

    manager.reset();

    // Well inside the scanner's 7 s limit, so only the destruction can have ended them.
    const auto pid1 = (pid_t) pidOf ("hang-1"), pid2 = (pid_t) pidOf ("hang-2");
    EXPECT_TRUE (pumpUntil ([&] { return processGone (pid1) && processGone (pid2); }, 5));
    // The scan threads must have ended before the two checks below mean anything, since a worker
    // still running could report or save after them.
    EXPECT_TRUE (waitForScanThreads());
    EXPECT_TRUE (reports.empty());
    EXPECT_FALSE (cacheFile().exists());
}

// The plug-in is listed as usual although it leaves a process behind, so that process must end
// after a successful scan too, not only after a killed one.
TEST_F (PluginScan, WhatAPlugInStartsEndsWithItsScanner)
{
    const auto forker = target ("forker");
    auto manager = makeManager ({ forker });
    scanToEnd (*manager);
    EXPECT_EQ (listedNames (*manager), juce::StringArray ("forker"));

    const auto pid = (pid_t) juce::File (forker.fileOrIdentifier + ".pid").loadFileAsString().trim().getIntValue();
    // A missing pid file reads as 0, which must not pass for a process that has ended.
    ASSERT_GT (pid, 0);
    EXPECT_TRUE (pumpUntil ([pid] { return processDead (pid); }, 5));
}

TEST_F (PluginScan, TheProductsOwnBundlesAreNeverExamined)
{
    auto manager = makeManager ({ { "VST3", root.getChildFile ("Sulvo.vst3").getFullPathName() },
                                  { "VST3", root.getChildFile ("Sulvo FX.vst3").getFullPathName() },
                                  { "LV2", "urn:pelun-audio:sulvo" },
                                  target ("good") });
    scanToEnd (*manager);
    // Each entry is the format, a bar and the identifier. Comparing the whole log catches any
    // product bundle that was examined, and the ordinary target proves that the scanner did run.
    EXPECT_EQ (scannedLog(), juce::StringArray ("VST3|" + target ("good").fileOrIdentifier));
}

TEST_F (PluginScan, AnAudioUnitOnlyScanSearchesNothingHere)
{
    PluginHostManager::Setup setup;   // the formats' own search
    setup.dataDir = dataDir();
    setup.scanner = fakeScanner();
    PluginHostManager manager (std::move (setup));

    // True limits the search to Audio Units, a macOS format, so plug-ins of other formats
    // installed on the test machine cannot affect the result.
    EXPECT_TRUE (manager.findScanTargets (true).empty());
    manager.scanPluginsAsync (recorder(), true);
    // Even with nothing to examine, a finished report must come, or a caller waiting for one would
    // wait for ever. Here the test pumps messages for it, unlike the report made when there is no
    // scanner.
    ASSERT_TRUE (pumpUntil ([this] { return finishedReported(); }));
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0].message, "Scan complete (0 plugins)");
}

//==============================================================================================
struct CacheCase
{
    const char* name;
    // A std::string, as one case builds its text at run time.
    std::string text;
};

class CacheFileContent : public ScanTest, public ::testing::WithParamInterface<CacheCase> {};

// Three of the cases hold a complete-looking or cut-off PLUGIN entry ahead of the damage or the
// deep nesting. Seeing "Cut" or "Deep" in the list would mean that part of a rejected file had
// been loaded.
TEST_P (CacheFileContent, ThatIsNotAWholeListLeavesTheListEmpty)
{
    // The cache is put in place before there is a manager, so the test makes the folder itself.
    ASSERT_TRUE (dataDir().createDirectory());
    ASSERT_TRUE (cacheFile().replaceWithText (juce::String (GetParam().text)));
    auto manager = makeManager ({});
    EXPECT_EQ (listedNames (*manager), juce::StringArray());
}

INSTANTIATE_TEST_SUITE_P (Cache, CacheFileContent, ::testing::Values (
    CacheCase { "Garbage", "\x01\x02 not xml at all" },
    CacheCase { "Truncated", "<?xml version=\"1.0\"?><KNOWNPLUGINS><PLUGIN name=\"Cut\" format=\"VST3\" file=\"/x.vst3\"" },
    CacheCase { "Empty", "" },
    CacheCase { "TooDeep", "<KNOWNPLUGINS><PLUGIN name=\"Deep\" format=\"VST3\" file=\"/d.vst3\"/>"
                           "<a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a>"
                           "</a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a>"
                           "</KNOWNPLUGINS>" },
    CacheCase { "OnlyDuplicatesOfNothing", "<KNOWNPLUGINS><BLACKLISTED id=\"/x.vst3\"/><BLACKLISTED id=\"/x.vst3\"/></KNOWNPLUGINS>" },
    CacheCase { "StrayQuoteThenNesting", "<KNOWNPLUGINS><PLUGIN name=\"Deep\" format=\"VST3\" file=\"/d.vst3\"/><a x\"y>"
                                         + repeatText ("<a>", 40000) }),
    [] (const auto& info) { return std::string (info.param.name); });

// Copies share file and ids and differ only in name. With 3 plug-ins and 2 copies the order is P0,
// P1, P2, P0 again, P1 again, P2 again, so duplicates are not neighbours. The blacklist entry is
// always written twice.
std::string cacheOf (int plugins, int copies)
{
    std::string text = "<?xml version=\"1.0\"?><KNOWNPLUGINS>";
    for (int copy = 0; copy < copies; ++copy)
        for (int i = 0; i < plugins; ++i)
            text += "<PLUGIN name=\"P" + std::to_string (i) + (copy > 0 ? " again" : "") + "\" format=\"VST3\" file=\"/p/" + std::to_string (i)
                  + ".vst3\" uniqueId=\"" + std::to_string (i) + "\" uid=\"0\"/>";
    return text + "<BLACKLISTED id=\"/bad.vst3\"/><BLACKLISTED id=\"/bad.vst3\"/></KNOWNPLUGINS>";
}

TEST_F (PluginScan, ACachesDuplicatesKeepTheirLastDescriptionAndItsSizeIsBounded)
{
    ASSERT_TRUE (dataDir().createDirectory());
    ASSERT_TRUE (cacheFile().replaceWithText (juce::String (cacheOf (3, 2))));
    const auto few = makeManager ({});
    EXPECT_EQ (listedNames (*few), juce::StringArray ({ "P0 again", "P1 again", "P2 again" }));
    EXPECT_EQ (few->withKnownList ([] (const KnownPlugins& l) { return l.getBlacklistedFiles(); }), juce::StringArray ("/bad.vst3"));

    // 40,000 entries once took half a minute to load: all of them are listed, each as its last copy.
    ASSERT_TRUE (cacheFile().replaceWithText (juce::String (cacheOf (40000, 2))));
    const auto many = makeManager ({});
    const auto types = many->withKnownList ([] (const KnownPlugins& l) { return l.getTypes(); });
    ASSERT_EQ (types.size(), 40000);
    // The list runs in the reverse of the file's order, so P39999 comes first and P0 last.
    EXPECT_EQ (types.getFirst().name, "P39999 again");
    EXPECT_EQ (types.getLast().name, "P0 again");

    // Beyond 65,536 plug-ins the rest are left out.
    ASSERT_TRUE (cacheFile().replaceWithText (juce::String (cacheOf (70000, 1))));
    const auto most = makeManager ({});
    // Of the 70,000 distinct entries, 4,464 are dropped.
    EXPECT_EQ (most->withKnownList ([] (const KnownPlugins& l) { return l.getNumTypes(); }), 65536);
}

TEST_F (PluginScan, TheCacheRoundTripsWithItsBlacklist)
{
    auto first = makeManager ({ target ("good"), target ("two"), target ("exit1") });
    scanToEnd (*first);

    // Without targets of its own, this manager can have its names and blacklist only from the
    // cache that the first one saved.
    auto second = makeManager ({});
    EXPECT_EQ (listedNames (*second), listedNames (*first));
    EXPECT_EQ (second->withKnownList ([] (const KnownPlugins& l) { return l.getBlacklistedFiles(); }),
               juce::StringArray (target ("exit1").fileOrIdentifier));
}

//==============================================================================================
// The scanner's 7 s limit as it ships: slow, so it runs under its own label.
using PluginScanSlow = ScanTest;

// The second target shows that a scanner killed at the limit costs only its own plug-in: "good" is
// still listed and is absent from the blacklist.
TEST_F (PluginScanSlow, AScannerStillRunningAfterTheLimitIsKilledAndItsPlugInBlacklisted)
{
    const auto slow = target ("slow");
    auto manager = makeManager ({ slow, target ("good") });
    scanToEnd (*manager);

    const auto pid = (pid_t) juce::File (slow.fileOrIdentifier + ".pid").loadFileAsString().trim().getIntValue();
    ASSERT_GT (pid, 0);
    // Checked once, without waiting: the killed scanner must already be gone when the scan ends.
    EXPECT_TRUE (processGone (pid));
    EXPECT_EQ (listedNames (*manager), juce::StringArray ("good"));
    EXPECT_EQ (cachedBlacklist (cacheFile()), juce::StringArray (slow.fileOrIdentifier));
}

} // namespace
} // namespace pelun::sulvo::test
