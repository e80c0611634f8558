// The update object the editor sends and answers, and when its timer sends it, against a real
// service with a known state file and the scripted server.
#include "UpdateFixture.h"

#include "editor/MainComponentRig.h"
#include "editor/UpdateInfoVar.h"

namespace pelun::test
{
namespace
{

// Starts a real service from a state file with known contents and inspects the update object made
// from it, first built directly and then as the payload of the events a ticking component sends.
// knownState has to run before the service is constructed, because that is when the file is read.
// Automatic checks are off in the fixture's settings as well as in the file, so no version request
// disturbs the values. The second test holds the server's reply so that the ticks fall into an
// unfinished download.
class UpdateNews : public UpdateFixture
{
protected:
    void knownState (const juce::String& directUrl = {})
    {
        auto* state = new juce::DynamicObject();
        // The var takes a reference to the new object and frees it at the end; the raw pointer is
        // there only to fill it in.
        juce::var holder (state);
        state->setProperty ("auto_check_updates", false);
        state->setProperty ("latest_version", "1.2.0");
        state->setProperty ("latest_build", 41);
        // The tags have to reach the object unchanged: the service neither strips nor escapes
        // them.
        state->setProperty ("release_notes", "Faster <b>grains</b>");
        state->setProperty ("download_url", "https://dl.test/sulvo-1.2.0");
        // The address a download fetches. It stays empty for the test that downloads nothing.
        state->setProperty ("direct_installer_url", directUrl);
        writeStateFile (juce::JSON::toString (holder, true));
    }
};

TEST_F (UpdateNews, TheObjectHasItsFifteenKeysInOrderWithTheServicesValues)
{
    knownState();
    UpdateService service (settings());
    const auto info = sulvo::buildUpdateInfoVar (service);

    const auto& props = info.getDynamicObject()->getProperties();
    const char* const keys[] = { "versionLabel", "appVersion", "appBuild", "updateAvailable", "latestVersion",
                                 "latestBuild", "latestLabel", "releaseNotes", "updateDownloadUrl", "autoCheckUpdates",
                                 "checkingUpdates", "downloadingUpdate", "downloadProgress", "downloadedBytes",
                                 "totalDownloadBytes" };
    // Asserted before the loop, which indexes both lists up to 14. The object keeps its properties
    // in the order they were added, so an index stands for a position.
    ASSERT_EQ (props.size(), 15);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ (props.getName (i).toString(), keys[i]);

    EXPECT_EQ (info["appVersion"], juce::var ("1.1.0"));
    EXPECT_EQ (info["appBuild"], juce::var (39));
    EXPECT_EQ (info["versionLabel"], juce::var (UpdateService::getInstalledVersionLabel()));
    EXPECT_EQ (info["latestVersion"], juce::var ("1.2.0"));
    EXPECT_EQ (info["latestBuild"], juce::var (41));
    EXPECT_EQ (info["releaseNotes"], juce::var ("Faster <b>grains</b>"));
    // Compared with the service's own getters, so the object has to pass on their answers and not
    // reach a verdict of its own.
    EXPECT_EQ (info["updateAvailable"], juce::var (service.isUpdateAvailable()));
    EXPECT_EQ (info["latestLabel"], juce::var (service.getLatestVersionDisplayLabel()));
    EXPECT_EQ (info["updateDownloadUrl"], juce::var (service.getUpdateDownloadUrl()));
    EXPECT_EQ (info["autoCheckUpdates"], juce::var (false));
    EXPECT_EQ (info["downloadingUpdate"], juce::var (false));
    EXPECT_EQ ((double) info["downloadProgress"], 0.0);

    // Fresh each time: a change shows in the next object.
    service.setAutoCheckUpdates (true);
    EXPECT_EQ (sulvo::buildUpdateInfoVar (service)["autoCheckUpdates"], juce::var (true));
}

TEST_F (UpdateNews, WhileADownloadRunsTheObjectGoesOutOnTicksOneFourAndSeven)
{
    knownState (server.url ("/held.dmg"));
    ScriptedReply held;
    held.body = std::string (200000, 'x');
    held.contentType = "application/octet-stream";
    // A chunked reply announces no length in advance, so the total size is not known while this
    // download runs.
    held.framing = ScriptedReply::Framing::chunked;
    held.held = true;
    held.heldAfterBytes = 70000;   // then nothing until released: the download stays running
    server.script ("/held.dmg", held);

    UpdateService service (settings());
    bool finished = false;
    service.startInstallerDownloadAsync ([&finished] (const InstallerDownloadResult&) { finished = true; });
    // The download must be running before the component exists, so that its first tick already
    // sees it.
    ASSERT_TRUE (server.waitUntilHolding ("/held.dmg"));
    ASSERT_TRUE (service.isDownloadingUpdate());

    sulvo::test::MainComponentRig rig (false, true, {}, &service);
    rig.call ("uiReady");
    // Nine ticks give 1, 4 and 7: the first one sends and then each third one. The next would be
    // tick 10, just outside the range.
    EXPECT_EQ (rig.ticksSending ("updateInfoChanged", 9), (std::vector<int> { 1, 4, 7 }));
    // Searches from the back to look at the latest event, the one from tick 7.
    const auto news = std::find_if (rig.view->events.rbegin(), rig.view->events.rend(),
                                    [] (const auto& e) { return e.name == "updateInfoChanged"; });
    ASSERT_NE (news, rig.view->events.rend());
    EXPECT_EQ (news->payload["downloadingUpdate"], juce::var (true));
    // Up to 70000 bytes can have arrived by now; how many depends on timing, so the test asks just
    // for more than none.
    EXPECT_GT ((double) news->payload["downloadedBytes"], 0.0);

    service.cancelInstallerDownload();
    server.release();
    // Waits for the callback because it writes to a local variable, which must still exist when it
    // runs.
    sulvo::test::pumpMessagesUntil ([&] { return finished; });
}

} // namespace
} // namespace pelun::test
