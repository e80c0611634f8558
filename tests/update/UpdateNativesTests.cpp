// The page's update natives against a real service and the scripted server: checks, installer
// downloads that open only when verified, the automatic-check setting and the update object.
#include "UpdateFixture.h"

#include "editor/MainComponentRig.h"
#include "editor/UpdateInfoVar.h"
#include "support/JsonHelpers.h"
#include "update/Sha512.h"

namespace pelun::test
{
namespace
{

using sulvo::test::keysOf;
using sulvo::test::MainComponentRig;

// Calls the page's update natives through the rig and compares their answers with a real
// UpdateService behind them. A test scripts its replies first, then creates the service and then
// the rig that is given its address, so the rig goes away before the service. answerOf is used
// where the answer is wanted at once; invoke with a callback leaves a request running, so that a
// test can cancel it or remove the component in the meantime. Downloads take their address and
// checksum from the version answer of a check made before them.
class UpdateNatives : public UpdateFixture
{
protected:
    /** A version answer that names an installer at path, with sha512 as its checksum. */
    void answerWithInstaller (const std::string& path, const juce::String& sha512)
    {
        // The DMG address comes without a DMG hash, so the package address is chosen whether
        // sha512 is filled or empty. An empty sha512 therefore means an installer with no known
        // checksum. Nothing is scripted at /fallback.dmg, so falling back to it cannot rescue a
        // failed download.
        answer (R"({"ok": true, "latest_version": "1.2.0", "latest_build": 41, "release_notes": "Notes",
                    "download_url_mac": ")" + server.url ("/fallback.dmg").toStdString() + R"(",
                    "installer_pkg_url_mac": ")" + server.url (path).toStdString() + R"(",
                    "sha512_pkg_mac": ")" + sha512.toStdString() + "\"}");
    }

    void serveInstaller (const std::string& path, const std::string& body)
    {
        ScriptedReply reply;
        reply.body = body;
        reply.contentType = "application/octet-stream";
        server.script (path, reply);
    }
};

TEST_F (UpdateNatives, ACheckAnswersTheResultThenTheUpdateObject)
{
    answer (R"({"ok": true, "latest_version": "1.3.0", "latest_build": 60, "release_notes": "Better"})");
    UpdateService service (settings());
    MainComponentRig rig (false, true, {}, &service);

    const auto result = rig.answerOf ("checkForUpdates");
    // The arrays are compared in order, so this fixes the sequence of the keys as well as their
    // names.
    EXPECT_EQ (keysOf (result), (juce::StringArray { "reachable", "updateAvailable", "latestVersion", "latestBuild",
                                                     "releaseNotes", "errorMessage", "state" }));
    EXPECT_EQ (result["reachable"], juce::var (true));
    EXPECT_EQ (result["updateAvailable"], juce::var (true));
    EXPECT_EQ (result["latestVersion"], juce::var ("1.3.0"));
    EXPECT_EQ (result["latestBuild"], juce::var (60));
    EXPECT_EQ (result["releaseNotes"], juce::var ("Better"));
    EXPECT_EQ (result["errorMessage"], juce::var (""));
    // The nested update object already carries the new version and no running check, so it is
    // built after the result was applied, not when the page asked.
    EXPECT_EQ (result["state"]["latestVersion"], juce::var ("1.3.0"));
    EXPECT_EQ (result["state"]["checkingUpdates"], juce::var (false));
}

TEST_F (UpdateNatives, AnAnswerThatFailsTheChecksIsUnreachableWithTheServicesText)
{
    // Three ways to fail: text that is no JSON, JSON with a number where the version text belongs,
    // and nesting that is never closed. The page sees the same error for each.
    for (const auto* garbage : { "nonsense", R"({"ok": true, "latest_version": 12})", "[[[[[[[[" })
    {
        answer (garbage);
        UpdateService service (settings());
        MainComponentRig rig (false, true, {}, &service);
        const auto result = rig.answerOf ("checkForUpdates");
        EXPECT_EQ (result["reachable"], juce::var (false)) << garbage;
        EXPECT_EQ (result["errorMessage"], juce::var (unreachableText())) << garbage;
        // 1.1.0 is the installed version, which is what the service starts from without a state
        // file; a failed check must leave it in place.
        EXPECT_EQ (result["state"]["latestVersion"], juce::var ("1.1.0")) << garbage;
    }
}

// One row of the download table. success and opened are separate because a download without a
// known checksum finishes and keeps its file, yet is not handed to the launcher.
struct DownloadCase
{
    // Becomes the suffix of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    const char* checksum;   // "match", "wrong" or "none"
    bool served;            // false: the installer's address answers 404 (and so does the fallback)
    bool success;
    bool opened;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name instead of the bytes
// of the struct.
void PrintTo (const DownloadCase& c, std::ostream* os) { *os << c.name; }

class UpdateNativesDownload : public UpdateNatives, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P (UpdateNativesDownload, OnlyAVerifiedInstallerIsOpened)
{
    const auto& c = GetParam();
    const std::string body (150000, 'i');
    // When nothing is served, the checksum below still fits the body, so the missing file is the
    // only reason for that row to fail.
    if (c.served)
        serveInstaller ("/s.pkg", body);
    const juce::String checksum (c.checksum);
    // The wrong checksum is a well-formed SHA-512, taken from the single byte "x", so the row
    // fails on the comparison and not on the format.
    answerWithInstaller ("/s.pkg", checksum == "match" ? Sha512::ofBytes (body.data(), body.size())
                                 : checksum == "wrong" ? Sha512::ofBytes ("x", 1) : juce::String());
    UpdateService service (settings());
    MainComponentRig rig (false, true, {}, &service);
    // Stops here on failure, since without this answer the service would have no scripted
    // installer address and the download results would mean nothing.
    ASSERT_EQ (rig.answerOf ("checkForUpdates")["reachable"], juce::var (true));

    const auto result = rig.answerOf ("startUpdateDownload");
    EXPECT_EQ (keysOf (result), (juce::StringArray { "success", "cancelled", "filePath", "errorMessage", "state" }));
    EXPECT_EQ (result["success"], juce::var (c.success)) << result["errorMessage"].toString();
    EXPECT_EQ (result["cancelled"], juce::var (false));
    EXPECT_EQ (result["state"]["downloadingUpdate"], juce::var (false));
    const juce::File file (result["filePath"].toString());
    if (c.success)
    {
        EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();
        EXPECT_EQ (file.getSize(), (juce::int64) body.size());
    }
    else
    {
        // On failure the page gets an empty path, so it has no file to point to, and some error
        // text whose wording is left open here.
        EXPECT_EQ (result["filePath"], juce::var (""));
        EXPECT_NE (result["errorMessage"], juce::var (""));
    }

    // Comparing the whole list of launches also rules out a second one. The path must be the same
    // one the page was told.
    if (c.opened)
        EXPECT_EQ (rig.launcher.argvs, (std::vector<juce::StringArray> { { "xdg-open", file.getFullPathName() } }));
    else
        EXPECT_TRUE (rig.launcher.argvs.empty());
}

// The first two rows differ only in the checksum: both succeed and keep the file, but only the
// verified one is opened. The last two fail, one after receiving the bytes and one without getting
// them.
INSTANTIATE_TEST_SUITE_P (Installers, UpdateNativesDownload, ::testing::Values (
    DownloadCase { "Verified", "match", true, true, true },
    DownloadCase { "NoKnownChecksum", "none", true, true, false },
    DownloadCase { "WrongChecksum", "wrong", true, false, false },
    DownloadCase { "NotServed", "match", false, false, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (UpdateNatives, CancellingEndsTheRunningDownloadCancelledAndOpensNothing)
{
    ScriptedReply trickle;
    // 1048576 bytes are promised and 65536 sent before the hold, so the download cannot finish by
    // itself before it is cancelled.
    trickle.body = std::string (1 << 20, 'b');
    trickle.contentType = "application/octet-stream";
    trickle.held = true;
    trickle.heldAfterBytes = 65536;
    server.script ("/s.pkg", trickle);
    answerWithInstaller ("/s.pkg", {});
    UpdateService service (settings());
    MainComponentRig rig (false, true, {}, &service);
    rig.answerOf ("checkForUpdates");

    std::optional<juce::var> result;
    // Not answerOf, because this answer comes only after the cancel further down; waiting for it
    // here would never end.
    rig.natives.invoke ("startUpdateDownload", {}, [&result] (juce::var v) { result = v; });
    // Makes sure the download is under way. Cancelling earlier would test a different case.
    ASSERT_TRUE (server.waitUntilHolding ("/s.pkg"));
    EXPECT_EQ (rig.answerOf ("cancelUpdateDownload"), juce::var (true));
    sulvo::test::pumpMessagesUntil ([&] { return result.has_value(); });
    EXPECT_EQ ((*result)["success"], juce::var (false));
    EXPECT_EQ ((*result)["cancelled"], juce::var (true));
    EXPECT_TRUE (rig.launcher.argvs.empty());
    // Released only after the result has arrived, so the outcome cannot stem from the rest of the
    // body.
    server.release();
}

TEST_F (UpdateNatives, AnswersAfterTheComponentIsGoneComeWithoutState)
{
    ScriptedReply held;
    held.body = R"({"ok": true, "latest_version": "1.2.0"})";
    held.held = true;
    server.script (kVersionPath, held);
    UpdateService service (settings());
    // Declared outside the block, so the callback has a live variable to write to for as long as
    // the rig exists.
    std::optional<juce::var> result;
    {
        MainComponentRig rig (false, true, {}, &service);
        rig.natives.invoke ("checkForUpdates", {}, [&result] (juce::var v) { result = v; });
        ASSERT_TRUE (server.waitUntilHolding (kVersionPath));
        // The component goes while the request is held and the server is released afterwards. This
        // order guarantees that the answer meets a missing component; the rig's natives still
        // deliver it.
        rig.component.reset();
        server.release();
        sulvo::test::pumpMessagesUntil ([&] { return result.has_value(); });
    }
    EXPECT_EQ ((*result)["reachable"], juce::var (true));
    // The check result itself is complete; only the "state" key is missing, as it is the part that
    // belongs to the component.
    EXPECT_EQ (keysOf (*result), (juce::StringArray { "reachable", "updateAvailable", "latestVersion", "latestBuild",
                                                      "releaseNotes", "errorMessage" }));
}

TEST_F (UpdateNatives, SetAutoCheckChangesOnlyWithAnArgumentAndAnswersTheObject)
{
    UpdateService service (settings());
    MainComponentRig rig (false, true, {}, &service);
    ASSERT_TRUE (service.isAutoCheckUpdatesEnabled());

    // Called without an argument the native only reads: it answers the update object and leaves
    // the setting as it was.
    const auto unchanged = rig.answerOf ("setAutoCheckUpdates");
    EXPECT_EQ (unchanged["autoCheckUpdates"], juce::var (true));
    EXPECT_TRUE (service.isAutoCheckUpdatesEnabled());

    const auto off = rig.answerOf ("setAutoCheckUpdates", { false });
    EXPECT_EQ (off["autoCheckUpdates"], juce::var (false));
    EXPECT_FALSE (service.isAutoCheckUpdatesEnabled());
    // Comparing the JSON texts covers all keys, values and their order at once, so the native's
    // answer has to be the same object that buildUpdateInfoVar makes.
    EXPECT_EQ (juce::JSON::toString (off), juce::JSON::toString (sulvo::buildUpdateInfoVar (service)));
    // The fixture's settings forbid automatic checks, so changing the flag must not reach the
    // server.
    EXPECT_EQ (server.requestCount (kVersionPath), 0);
}

TEST_F (UpdateNatives, TheUpdateObjectAlwaysCarriesTheInstalledVersionAndBuild)
{
    const std::string body (100000, 'v');
    serveInstaller ("/s.pkg", body);
    answerWithInstaller ("/s.pkg", Sha512::ofBytes (body.data(), body.size()));
    UpdateService service (settings());
    MainComponentRig rig (false, true, {}, &service);

    // Asks for a new object each time and returns it, so that a caller can look at further keys.
    // The label tells in a failure message which stage went wrong.
    const auto installed = [&] (const char* when)
    {
        const auto info = rig.answerOf ("getUpdateInfo");
        EXPECT_EQ (info["appVersion"], juce::var ("1.1.0")) << when;
        EXPECT_EQ (info["appBuild"], juce::var (39)) << when;
        return info;
    };
    installed ("fresh");
    rig.answerOf ("checkForUpdates");
    EXPECT_EQ (installed ("after a check")["latestBuild"], juce::var (41));
    rig.answerOf ("startUpdateDownload");
    const auto after = installed ("after a download");
    EXPECT_EQ (after["downloadingUpdate"], juce::var (false));
    // The byte count is still there after the download has ended. Both sides are compared as
    // double, so the integer type inside the var does not matter.
    EXPECT_EQ ((double) after["downloadedBytes"], (double) body.size());
}

} // namespace
} // namespace pelun::test
