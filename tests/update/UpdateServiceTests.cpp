// The update service against a scripted loopback server: checks, the state file, the revision
// counter, overlapping checks and destruction during a check.
#include "catalogue/ModuleCatalogue.h"
#include "UpdateFixture.h"
#include "engine/SulvoEngine.h"


namespace pelun::test
{
namespace
{
using Framing = ScriptedReply::Framing;

// Runs a real UpdateService against loopback HTTP and compares its getters, its state revision,
// the state file and the requests the server counted. A held reply freezes a check halfway, so
// that a test can look at the service or act on it before releasing the answer. Where a callback
// matters the message loop is pumped, since results are delivered there; otherwise the test waits
// for the checking flag to fall. Creating a second service on the same folder shows what was
// really stored.
TEST_F (UpdateFixture, WithoutAStateFileStartsFromTheInstalledVersionAndChecksOnce)
{
    ScriptedReply held;
    held.body = R"({"ok": true, "latest_version": "1.2.0", "latest_build": 50})";
    held.held = true;
    server.script (kVersionPath, held);

    // Automatic checks are allowed and no state file switches them off, so the constructor itself
    // starts the check. The reply must therefore be scripted earlier.
    UpdateService service (settings (true));
    // From here until the release the request is known to be pending, so the values below are
    // those from before any answer.
    ASSERT_TRUE (server.waitUntilHolding (kVersionPath));
    EXPECT_EQ (service.getLatestVersionString(), "1.1.0");
    EXPECT_EQ (service.getLatestBuildNumber(), 39);
    EXPECT_EQ (service.getLatestVersionDisplayLabel(), "v1.1.0 (Build 39)");
    EXPECT_TRUE (service.getLatestReleaseNotes().isEmpty());
    EXPECT_EQ (service.getUpdateDownloadUrl(), "https://dl.test/page");
    EXPECT_FALSE (service.isUpdateAvailable());
    EXPECT_TRUE (service.isAutoCheckUpdatesEnabled());
    EXPECT_TRUE (service.isCheckingUpdates());

    server.release();
    // This check was started by the constructor and has no callback to wait for, so the test
    // watches the flag.
    spinUntil ([&] { return ! service.isCheckingUpdates(); });
    EXPECT_EQ (server.requestCount (kVersionPath), 1);
    EXPECT_EQ (server.lastQuery (kVersionPath, "product"), "sulvo");
    EXPECT_EQ (server.lastHeader (kVersionPath, "Accept"), "application/json");
    EXPECT_EQ (service.getLatestVersionString(), "1.2.0");
    EXPECT_TRUE (service.isUpdateAvailable());
    // The folder was empty at the start, so the file comes from applying this answer.
    EXPECT_TRUE (stateFile().existsAsFile());
}

TEST_F (UpdateFixture, AutoCheckSwitchedOffInTheStateFileStartsNoCheck)
{
    answer (R"({"ok": true, "latest_version": "1.2.0"})");
    writeStateFile (R"({"auto_check_updates": false})");

    // The settings allow automatic checks here, so the flag in the file alone must prevent one.
    UpdateService service (settings (true));
    EXPECT_FALSE (service.isAutoCheckUpdatesEnabled());
    EXPECT_FALSE (service.isCheckingUpdates());
    // A fresh service starts at revision 1; loading the state file does not count as a change.
    EXPECT_EQ (service.getStateRevision(), 1);
    EXPECT_EQ (server.requestCount (kVersionPath), 0);
}

TEST_F (UpdateFixture, SettingsWithoutAutomaticChecksNeverStartOne)
{
    answer (R"({"ok": true, "latest_version": "1.2.0"})");
    UpdateService service (settings (false));
    EXPECT_TRUE (service.isAutoCheckUpdatesEnabled());
    // Turning the flag off and on again is a real change, which would start a check if the
    // settings allowed it.
    service.setAutoCheckUpdates (false);
    service.setAutoCheckUpdates (true);
    EXPECT_FALSE (service.isCheckingUpdates());
    EXPECT_EQ (server.requestCount (kVersionPath), 0);
}

TEST_F (UpdateFixture, SwitchingAutoCheckOnStartsACheckAndStoresTheFlag)
{
    answer (R"({"ok": true, "latest_version": "1.3.0", "latest_build": 60})");
    writeStateFile (R"({"auto_check_updates": false})");
    UpdateService service (settings (true));

    service.setAutoCheckUpdates (true);
    // The check is started within the setter, so the flag is up by the time it returns.
    EXPECT_TRUE (service.isCheckingUpdates());
    spinUntil ([&] { return ! service.isCheckingUpdates(); });
    EXPECT_EQ (server.requestCount (kVersionPath), 1);
    EXPECT_EQ (service.getLatestVersionString(), "1.3.0");
    // The default is false, so a file without the key would fail here instead of passing by
    // chance.
    EXPECT_EQ ((bool) juce::JSON::parse (stateFile()).getProperty ("auto_check_updates", false), true);
}

// One reply and the state expected after it. success and written are separate because an ok answer
// without a version succeeds but changes and stores nothing.
struct AnswerCase
{
    const char* name;
    std::string body;
    Framing framing;
    bool success;
    // On a failure these fields hold the starting state: the installed 1.1.0 with build 39, and
    // the settings' download page.
    const char* version;          // expected afterwards
    int build;
    const char* downloadUrl;      // "default-dmg" for the settings' DMG address
    // This and the checksum are looked up in the state file, so they count only in rows where
    // written is true.
    const char* directUrl;
    const char* directSha;
    bool available;
    bool written;                 // the answer was applied and stored
};

// Shows the row's name in reports in place of the bytes of the struct.
void PrintTo (const AnswerCase& c, std::ostream* os) { *os << c.name; }

// nested (2) gives "[[]]". The brackets are balanced, so the depth is what has to stop the reader,
// which must fail without exhausting the stack.
std::string nested (int depth)
{
    return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']');
}

// Well-formed and otherwise acceptable. The notes alone are 1048576 bytes, so the keys around them
// push the body just over one mebibyte.
std::string huge()
{
    return R"({"ok": true, "latest_version": "1.2.0", "release_notes": ")" + std::string ((size_t) 1 << 20, 'n') + "\"}";
}

class Answers : public UpdateFixture, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P (Answers, UpdateTheStateAsTheyShouldOrFailCleanly)
{
    const auto& c = GetParam();
    answer (c.body, c.framing);
    UpdateService service (settings());

    const auto result = checkNow (service);
    EXPECT_EQ (result.success, c.success);
    EXPECT_EQ (service.getLatestVersionString(), c.version);
    EXPECT_EQ (service.getLatestBuildNumber(), c.build);
    EXPECT_EQ (service.isUpdateAvailable(), c.available);
    // "default-dmg" is resolved here because the table is built before the fixture's server
    // exists, and with it the address.
    const juce::String expectedDownload = juce::String (c.downloadUrl) == "default-dmg" ? settings().defaultDmgUrl : juce::String (c.downloadUrl);
    EXPECT_EQ (service.getUpdateDownloadUrl(), expectedDownload);
    // One request in each case, so a failed answer is not asked for again.
    EXPECT_EQ (server.requestCount (kVersionPath), 1);

    if (c.success)
    {
        EXPECT_TRUE (result.errorMessage.isEmpty());
        EXPECT_EQ (result.latestVersion, c.version);
        EXPECT_EQ (result.latestBuild, c.build);
        EXPECT_EQ (result.updateAvailable, c.available);
    }
    else
    {
        // The caller gets one text for all kinds of failure, whether the server said no, sent
        // garbage or broke off.
        EXPECT_EQ (result.errorMessage, unreachableText());
        EXPECT_FALSE (result.updateAvailable);
        EXPECT_TRUE (result.latestVersion.isEmpty());
        EXPECT_EQ (result.latestBuild, 0);
    }

    // Works in both directions: the folder starts empty, so a file that exists was written by this
    // check, and a refused answer must not leave one.
    ASSERT_EQ (stateFile().existsAsFile(), c.written);
    if (c.written)
    {
        const auto stored = juce::JSON::parse (stateFile());
        const juce::String expectedDirect = juce::String (c.directUrl) == "default-dmg" ? settings().defaultDmgUrl : juce::String (c.directUrl);
        EXPECT_EQ (stored.getProperty ("direct_installer_url", {}).toString(), expectedDirect);
        EXPECT_EQ (stored.getProperty ("direct_installer_sha512", {}).toString(), c.directSha);
        EXPECT_EQ (stored.getProperty ("download_url", {}).toString(), expectedDownload);
    }
}

INSTANTIATE_TEST_SUITE_P (Table, Answers, ::testing::Values (
    AnswerCase { "PkgWithItsHash",
        R"({"ok": true, "latest_version": "1.2.0", "latest_build": 44, "release_notes": "n", "download_url_mac": "https://dl.test/a.dmg",
            "installer_pkg_url_mac": "https://dl.test/a.pkg", "sha512_pkg_mac": "PKGSHA", "sha512_dmg_mac": "DMGSHA"})",
        Framing::fixed, true, "1.2.0", 44, "https://dl.test/a.dmg", "https://dl.test/a.pkg", "PKGSHA", true, true },
    AnswerCase { "DmgWhenOnlyItIsHashed",
        R"({"ok": true, "latest_version": "1.1.0", "latest_build": 40, "download_url_mac": "https://dl.test/a.dmg",
            "installer_pkg_url_mac": "https://dl.test/a.pkg", "sha512_dmg_mac": "DMGSHA"})",
        Framing::chunked, true, "1.1.0", 40, "https://dl.test/a.dmg", "https://dl.test/a.dmg", "DMGSHA", true, true },
    AnswerCase { "MissingDmgAddressTakesTheDefault",
        R"({"ok": true, "latest_version": "1.0.0", "latest_build": 12})",
        Framing::fixed, true, "1.0.0", 12, "default-dmg", "default-dmg", "", false, true },
    AnswerCase { "OkWithoutVersionChangesNothing",
        R"({"ok": true, "latest_build": 99, "download_url_mac": "https://dl.test/other.dmg"})",
        Framing::fixed, true, "1.1.0", 39, "https://dl.test/page", "", "", false, false },
    AnswerCase { "NotOk", R"({"ok": false, "latest_version": "9.0.0"})", Framing::fixed, false, "1.1.0", 39, "https://dl.test/page", "", "", false, false },
    AnswerCase { "OkAsText", R"({"ok": "true", "latest_version": "9.0.0"})", Framing::fixed, false, "1.1.0", 39, "https://dl.test/page", "", "", false, false },
    AnswerCase { "WrongTypes", R"({"ok": true, "latest_version": "9.0.0", "latest_build": "50"})", Framing::fixed, false, "1.1.0", 39, "https://dl.test/page", "", "", false, false },
    AnswerCase { "Garbage", "<html>busy</html>", Framing::fixed, false, "1.1.0", 39, "https://dl.test/page", "", "", false, false },
    AnswerCase { "AnArray", R"([{"ok": true, "latest_version": "9.0.0"}])", Framing::fixed, false, "1.1.0", 39, "https://dl.test/page", "", "", false, false },
    AnswerCase { "Truncated", R"({"ok": true, "latest_version": "9.0.0"})", Framing::shortBody, false, "1.1.0", 39, "https://dl.test/page", "", "", false, false },
    AnswerCase { "OverOneMebibyte", huge(), Framing::chunked, false, "1.1.0", 39, "https://dl.test/page", "", "", false, false },
    AnswerCase { "NestedTooDeeply", nested (100000), Framing::fixed, false, "1.1.0", 39, "https://dl.test/page", "", "", false, false },
    AnswerCase { "Empty", "", Framing::fixed, false, "1.1.0", 39, "https://dl.test/page", "", "", false, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (UpdateFixture, AMissingEndpointOrAnUnreachableServerFailsWithTheApiHost)
{
    {
        UpdateService service (settings());   // nothing scripted: 404 without a body
        const auto result = checkNow (service);
        EXPECT_FALSE (result.success);
        EXPECT_EQ (result.errorMessage, unreachableText());
    }

    juce::String closedBase;
    {
        // Lives just long enough to give an address. After the block nothing listens there, so the
        // connection itself fails, unlike the 404 above.
        ScriptedServer gone;
        closedBase = gone.url();
    }
    auto s = settings();
    s.apiBase = closedBase;
    UpdateService service (s);
    const auto result = checkNow (service);
    EXPECT_FALSE (result.success);
    // The same text as for the 404, since it names the host without its port.
    EXPECT_EQ (result.errorMessage, unreachableText());
    EXPECT_EQ (service.getLatestVersionString(), "1.1.0");
}

TEST_F (UpdateFixture, AnAnswerThatDripsPastTheDeadlineFailsTheCheck)
{
    ScriptedReply drip;
    // A complete, valid answer, so if it were read to the end, 9.0.0 would show up below.
    drip.body = "{\"ok\": true, \"latest_version\": \"9.0.0\", \"latest_build\": 90}";
    drip.held = true;
    // The reply does begin, so connecting works and data arrives. What ends the check is the
    // deadline on the whole exchange, shortened here to 300 ms.
    drip.heldAfterBytes = 10;
    server.script ("/v1/version", drip);

    auto s = settings();
    s.checkDeadlineMs = 300;
    UpdateService service (s);
    const auto result = checkNow (service);
    EXPECT_FALSE (result.success);
    EXPECT_EQ (result.errorMessage, unreachableText());
    EXPECT_EQ (service.getLatestVersionString(), "1.1.0");
}

TEST_F (UpdateFixture, TheRevisionRisesWhenAChecksStartsEndsAndApplies)
{
    answer (R"({"ok": true, "latest_version": "1.2.0"})");
    UpdateService service (settings());
    // The count starts at 1 and the service is kept for the whole test, so each number below
    // builds on the one before.
    EXPECT_EQ (service.getStateRevision(), 1);

    checkNow (service);
    EXPECT_EQ (service.getStateRevision(), 4);   // start, applied, end

    answer (R"({"ok": true})");
    checkNow (service);
    // An ok answer without a version applies nothing, so only the start and the end count: 4 + 2.
    EXPECT_EQ (service.getStateRevision(), 6);   // start, end

    answer ("nonsense");
    checkNow (service);
    // A failed check counts the same two steps, 6 + 2, because the checking flag still went up and
    // down.
    EXPECT_EQ (service.getStateRevision(), 8);

    service.setAutoCheckUpdates (false);
    // Changing the setting is a single step.
    EXPECT_EQ (service.getStateRevision(), 9);
}

TEST_F (UpdateFixture, TheStateFileRoundTripsOnOneLine)
{
    answer (R"({"ok": true, "latest_version": " 1.4.2 ", "latest_build": 77, "release_notes": "Fixes\nand more",
               "download_url_mac": "https://dl.test/s.dmg", "installer_pkg_url_mac": "https://dl.test/s.pkg", "sha512_pkg_mac": "ABC"})");
    {
        UpdateService service (settings());
        checkNow (service);
        // Set after the check, so the file has to be written a second time without losing what the
        // answer stored.
        service.setAutoCheckUpdates (false);
    }

    const auto text = stateFile().loadFileAsString();
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    // Fixes the exact spelling, with a blank after each colon and comma and the flag first. The
    // version is stored trimmed, although it was served with blanks around it.
    EXPECT_TRUE (text.startsWith (R"({"auto_check_updates": false, "latest_version": "1.4.2", "latest_build": 77, "release_notes": )"));

    // Automatic checks are allowed this time, so only the stored flag keeps this service from
    // asking the server.
    UpdateService reread (settings (true));
    EXPECT_FALSE (reread.isAutoCheckUpdatesEnabled());
    EXPECT_FALSE (reread.isCheckingUpdates());
    EXPECT_EQ (reread.getLatestVersionString(), "1.4.2");
    EXPECT_EQ (reread.getLatestBuildNumber(), 77);
    EXPECT_EQ (reread.getLatestReleaseNotes(), "Fixes\nand more");
    EXPECT_EQ (reread.getUpdateDownloadUrl(), "https://dl.test/s.dmg");
    EXPECT_EQ (reread.getLatestVersionDisplayLabel(), "v1.4.2 (Build 77)");
    EXPECT_TRUE (reread.isUpdateAvailable());
    EXPECT_EQ (reread.getStateRevision(), 1);
}

TEST_F (UpdateFixture, AStateFileWithoutALatestVersionKeepsTheDefaults)
{
    writeStateFile (R"({"latest_build": 90, "release_notes": "x", "download_url": "https://dl.test/elsewhere"})");
    UpdateService service (settings());
    // Without a version the other stored values about the latest release are ignored as well:
    // build 90 does not replace 39, nor do the notes and the address apply.
    EXPECT_EQ (service.getLatestBuildNumber(), 39);
    EXPECT_TRUE (service.getLatestReleaseNotes().isEmpty());
    EXPECT_EQ (service.getUpdateDownloadUrl(), "https://dl.test/page");

    // Replaces the first file; the service above has already read its own.
    writeStateFile (R"({"latest_version": "1.1.0", "download_url": ""})");
    UpdateService versionOnly (settings());
    // With a version present the installed build is no longer the default. Build 0 is then left
    // out of the label, and at the same version 0 is not later than 39, so nothing is available.
    // The empty address falls back to the download page.
    EXPECT_EQ (versionOnly.getLatestBuildNumber(), 0);   // absent: 0
    EXPECT_EQ (versionOnly.getLatestVersionDisplayLabel(), "v1.1.0");
    EXPECT_EQ (versionOnly.getUpdateDownloadUrl(), "https://dl.test/page");
    EXPECT_FALSE (versionOnly.isUpdateAvailable());
}

// text is a std::string because one row is built at run time by nested.
struct BrokenCase { const char* name; std::string text; };

// Shows the row's name, which also serves as the suffix of the test's name.
void PrintTo (const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenStateFile : public UpdateFixture, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P (BrokenStateFile, ChangesNothing)
{
    writeStateFile (GetParam().text);
    UpdateService service (settings());
    // Several rows ask for the flag to be off or for version 2.0, so the defaults seen here and
    // below prove that nothing was taken from a file that is partly readable.
    EXPECT_TRUE (service.isAutoCheckUpdatesEnabled());
    EXPECT_EQ (service.getLatestVersionString(), "1.1.0");
    EXPECT_EQ (service.getLatestBuildNumber(), 39);
    EXPECT_FALSE (service.isUpdateAvailable());
}

// The truncated row breaks off inside the version text, after a complete flag. The row with wrong
// types has a good version next to a bad flag. Both must be dropped whole.
INSTANTIATE_TEST_SUITE_P (Table, BrokenStateFile, ::testing::Values (
    BrokenCase { "Garbage", "\x01\x02garbage" },
    BrokenCase { "Truncated", R"({"auto_check_updates": false, "latest_version": "2.0)" },
    BrokenCase { "AnArray", R"(["auto_check_updates", false])" },
    BrokenCase { "WrongTypes", R"({"auto_check_updates": "no", "latest_version": "2.0.0"})" },
    BrokenCase { "NestedTooDeeply", nested (100000) },
    BrokenCase { "Empty", "" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (UpdateFixture, AFailingWriteKeepsTheOldFile)
{
    answer (R"({"ok": true, "latest_version": "1.5.0"})");
    // Names 1.2.0, which differs from the installed 1.1.0 and the served 1.5.0, so the file's
    // content shows whether it was touched.
    const auto before = juce::String (R"({"auto_check_updates": true, "latest_version": "1.2.0"})");
    writeStateFile (before);
    UpdateService service (settings());

    // The lambda confines the limit to the check. The expectations below run after it has been
    // lifted.
    const auto result = [&]
    {
        const ScopedFileSizeLimit tiny (8);   // every write of the new file fails
        return checkNow (service);
    }();

    // The check succeeds although storing failed: 1.5.0 is known in memory, while the file still
    // says 1.2.0 and a later start would read that.
    EXPECT_TRUE (result.success);
    EXPECT_EQ (service.getLatestVersionString(), "1.5.0");
    EXPECT_EQ (stateFile().loadFileAsString(), before);
    // Just the old state file is left, so the failed attempt leaves no partial file beside it.
    EXPECT_EQ (stateFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (UpdateFixture, ACheckStartedWhileOneIsHeldLeavesOnlyTheNewCallback)
{
    ScriptedReply held;
    held.body = R"({"ok": true, "latest_version": "1.2.0"})";
    held.held = true;
    server.script (kVersionPath, held);
    UpdateService service (settings());

    int firstCalls = 0, secondCalls = 0;
    UpdateCheckResult second;
    service.checkForUpdatesNowAsync ([&] (const UpdateCheckResult&) { ++firstCalls; });
    // The first check has to be in flight before the second call, or the two would not overlap.
    ASSERT_TRUE (server.waitUntilHolding (kVersionPath));

    // Waits its 1500 ms for the held check, which goes on and delivers to the new callback.
    service.checkForUpdatesNowAsync ([&] (const UpdateCheckResult& r) { ++secondCalls; second = r; });
    EXPECT_TRUE (service.isCheckingUpdates());
    server.release();
    sulvo::test::pumpMessagesUntil ([&] { return secondCalls > 0; });
    // The new callback has come already. Running the rest of the queue gives a late first one its
    // chance, so that the 0 below means something.
    drainMessages();

    EXPECT_EQ (firstCalls, 0);
    EXPECT_EQ (secondCalls, 1);
    EXPECT_TRUE (second.success);
    EXPECT_EQ (second.latestVersion, "1.2.0");
    // The second call took over the held request and sent none of its own.
    EXPECT_EQ (server.requestCount (kVersionPath), 1);
}

TEST_F (UpdateFixture, ACheckStartedAfterTheFirstDeliveredRunsBothOnce)
{
    answer (R"({"ok": true, "latest_version": "1.2.0"})");
    UpdateService service (settings());
    int firstCalls = 0, secondCalls = 0;
    service.checkForUpdatesNowAsync ([&] (const UpdateCheckResult&) { ++firstCalls; });
    // Waiting for the first callback is what sets this test apart from the one above: the second
    // call finds no check to take over.
    sulvo::test::pumpMessagesUntil ([&] { return firstCalls > 0; });
    service.checkForUpdatesNowAsync ([&] (const UpdateCheckResult&) { ++secondCalls; });
    sulvo::test::pumpMessagesUntil ([&] { return secondCalls > 0; });
    EXPECT_EQ (firstCalls, 1);
    EXPECT_EQ (secondCalls, 1);
    // Each call sent its own request, as a finished check is not reused for the next caller.
    EXPECT_EQ (server.requestCount (kVersionPath), 2);
}

TEST_F (UpdateFixture, DestroyingTheServiceDuringASlowCheckDropsItsCallback)
{
    ScriptedReply slow;
    slow.body = R"({"ok": true, "latest_version": "1.2.0"})";
    slow.held = true;   // answers only when the test lets it, long after the service is gone
    server.script (kVersionPath, slow);

    // Shared with the callback by value, so the counter outlives the service and its use count
    // shows whether a copy of the callback still exists.
    auto calls = std::make_shared<int> (0);
    {
        UpdateService service (settings());
        service.checkForUpdatesNowAsync ([calls] (const UpdateCheckResult&) { ++*calls; });
        // Leaving the block destroys the service while its request is known to be pending.
        ASSERT_TRUE (server.waitUntilHolding (kVersionPath));
    }
    EXPECT_EQ (calls.use_count(), 1);   // the dropped callback released what it held

    // The server can answer only now, after the service is gone; the queue is then run so that a
    // stray callback would be counted.
    server.release();
    drainMessages();
    EXPECT_EQ (*calls, 0);
    // The answer would have been stored by a living service, so a missing file shows that nothing
    // was applied after destruction.
    EXPECT_FALSE (stateFile().exists());
}

TEST (UpdateEngine, TheEnginesServiceStartsNoCheckInsideOurPrograms)
{
    // The engine creates its service itself, without the fixture's settings, so this covers what
    // other tests get when they build an engine.
    sulvo::SulvoEngine engine (true, false, sulvo::builtinModuleTypes());
    EXPECT_FALSE (engine.getUpdateService().isCheckingUpdates());
    // Starting a check raises the revision, so a value of 1 also rules out one that has already
    // ended, which the flag alone could not show.
    EXPECT_EQ (engine.getUpdateService().getStateRevision(), 1);
}

} // namespace
} // namespace pelun::test
