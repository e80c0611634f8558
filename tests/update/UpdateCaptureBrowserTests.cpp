// A real page checks for an update against the scripted server, downloads the verified installer
// (opened through the recording launcher), and saves a screenshot and a short video through the
// editor's dialogs, over a capture that paints a known pattern.
#include "UpdateFixture.h"

#include "capture/CaptureFixtures.h"
#include "editor/BrowserDriver.h"
#include "editor/MainComponentRig.h"
#include "io/PlatformFolders.h"
#include "support/VirtualDisplay.h"
#include "update/Sha512.h"

namespace pelun::test
{
namespace
{

// Drives a real browser page through an update and two captures in one run, then compares the
// lines the page's script printed with what happened on the C++ side. The scripted server supplies
// the version answer and the installer, the rig hosts the component together with the update
// service, and the driver runs the script against the address the rig navigated to. While the
// script runs, the callback given to serveToTheEnd plays the user at the save dialogs; the results
// are compared once it has ended. The server must be scripted before the page asks, and the
// service is declared before the rig that is given its address, so it outlives the rig.
class PageUpdatesAndCaptureBrowser : public UpdateFixture {};

TEST_F (PageUpdatesAndCaptureBrowser, ThePageUpdatesAndSavesAScreenshotAndAVideo)
{
    // These bytes are served, hashed into the version answer and later compared with the
    // downloaded file, so the three must come from this one string.
    const std::string installer (300000, 'p');
    ScriptedReply served;
    served.body = installer;
    served.contentType = "application/octet-stream";
    server.script ("/s.pkg", served);
    // Spliced at run time because the server's address and the hash are not literals. The checksum
    // has to match the reply scripted above, or the installer would not be opened.
    answer (R"({"ok": true, "latest_version": "1.2.0", "latest_build": 41,
                "installer_pkg_url_mac": ")" + server.url ("/s.pkg").toStdString() + R"(",
                "sha512_pkg_mac": ")" + Sha512::ofBytes (installer.data(), installer.size()).toStdString() + "\"}");
    UpdateService service (settings());

    sulvo::test::BundleWithRepositoryPage bundle;
    ASSERT_TRUE (bundle.linked);
    sulvo::test::MainComponentRig rig (false, true, bundle.binary(), &service);
    sulvo::test::TempFolder saves;
    // The user's answers to the two save dialogs, in order; the names lack the forced extensions.
    const juce::File choices[] { saves.root.getChildFile ("page shot.jpg"), saves.root.getChildFile ("page video") };
    size_t answered = 0;

    sulvo::test::BrowserDriver driver ("drive-capture.mjs", sulvo::test::bridgeTestPage (rig.view->navigations[0]));
    ASSERT_TRUE (driver.hasStarted()) << "node is missing: scripts/setup.sh installs it";
    driver.serveToTheEnd ([&]
    {
        // The bound keeps an unexpected third dialog from reading past the array. The index moves
        // on with each close, so the screenshot gets the first name and the video the second.
        if (rig.dialogs->isOpen() && answered < std::size (choices))
            rig.dialogs->close ({ choices[answered++] });
    });
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (driver.missingBrowser());
    EXPECT_EQ (driver.exitCode(), 0u) << driver.allLines();
    EXPECT_TRUE (driver.has ("DONE")) << driver.allLines();

    EXPECT_EQ (driver.line ("CHECK"), R"(CHECK {"reachable":true,"updateAvailable":true,"latestVersion":"1.2.0","stateBuild":41})");
    EXPECT_EQ (driver.line ("DOWNLOAD"), R"(DOWNLOAD {"success":true,"cancelled":false,"downloading":false})");
    EXPECT_EQ (driver.line ("NEWS"), "NEWS true");
    // The path is chosen by the service, so the test learns it from the script's line. The
    // trailing space belongs to the prefix and is cut with it.
    const juce::File downloaded (driver.line ("INSTALLER").fromFirstOccurrenceOf ("INSTALLER ", false, false));
    EXPECT_EQ (sulvo::test::LibraryTestFolder::bytesOf (downloaded), installer);
    EXPECT_EQ (rig.launcher.argvs, (std::vector<juce::StringArray> { { "xdg-open", downloaded.getFullPathName() } }));

    // The chosen "page shot.jpg" comes back as "page shot.png": a foreign extension is replaced,
    // not kept in front of the new one.
    EXPECT_EQ (driver.line ("SHOT"), R"(SHOT {"width":200,"height":100,"ok":true,"fileName":"page shot.png"})");
    const auto picture = juce::PNGImageFormat::loadFrom (saves.root.getChildFile ("page shot.png"));
    EXPECT_EQ (picture.getWidth(), 200);
    sulvo::test::expectQuadrants (picture);

    EXPECT_EQ (driver.line ("STARTED"), R"(STARTED {"ok":true})");
    EXPECT_EQ (driver.line ("STATUS"), "STATUS recording=true elapsed=true");
    // Here "page video" had no extension, so .mp4 is simply added.
    EXPECT_EQ (driver.line ("VIDEO"), R"(VIDEO {"ok":true,"fileName":"page video.mp4","width":200,"height":100,"lasted":true})");
    EXPECT_EQ (saves.root.getChildFile ("page video.mp4").loadFileAsString(), "x");   // the stand-in encoder's file
    EXPECT_GT (rig.encoderLog->frameCount(), 0u);
    // Shows that both dialogs really opened; with fewer, the names above could not have come from
    // the choices.
    EXPECT_EQ (answered, std::size (choices));
    // Neither the screenshot nor the recording may leave a Sulvo- file behind in the private
    // temporary folder.
    EXPECT_EQ (sulvo::privateTempFolder().findChildFiles (juce::File::findFiles, false, "Sulvo-*").size(), 0);
}

} // namespace
} // namespace pelun::test
