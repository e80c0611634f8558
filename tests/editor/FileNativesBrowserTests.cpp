// A real page exports a patch with its deck audio through the editor's dialogs and imports the
// file again into a fresh data folder.
#include "BrowserDriver.h"
#include "EditorFixtures.h"
#include "MainComponentRig.h"

#include "io/PlatformFolders.h"
#include "support/MessagePump.h"
#include "support/ScopedEnvironmentVariable.h"

namespace pelun::sulvo::test
{
namespace
{

// Lets a script drive the page in a browser while the test plays the user, answering two dialogs
// with one path: first as the file to write, then as the file to read. The data folder is switched
// between the two answers, so a track found in the new folder must have come out of the exported
// file. The script reports in printed lines, which are compared after it ends.
TEST (PatchFilesBrowser, APatchWithADeckTrackExportsWithItsAudioAndImportsIntoAFreshDataFolder)
{
    BundleWithRepositoryPage bundle;
    ASSERT_TRUE (bundle.linked);
    MainComponentRig rig (false, true, bundle.binary());
    const auto audio = rig.userData.home.write ("audio/loop.wav", wavOf (44100.0, 2, 4410, [] (int c, int i) { return (float) ((i + c) % 50) / 60.0f; }));
    const auto exported = rig.userData.home.root.getChildFile ("out/Loop Set.sulvo");
    exported.getParentDirectory().createDirectory();

    BrowserDriver driver ("drive-files.mjs", bridgeTestPage (rig.view->navigations[0]), { audio.getFullPathName() });
    ASSERT_TRUE (driver.hasStarted()) << "node is missing: scripts/setup.sh installs it";
    // The dialogs are answered here, as the user would: each waits for the page to open it.
    const auto answerNextDialog = [&] (const juce::File& chosen)
    {
        // FAILED and NO-BROWSER also end the wait, since no dialog would follow them. That is why
        // isOpen is asked again before closing, and the checks after the run report the cause.
        const auto opened = pumpMessagesUntilOrAfter ([&] { return rig.dialogs->isOpen() || driver.has ("FAILED") || driver.has ("NO-BROWSER"); }, 60000);
        if (opened && rig.dialogs->isOpen())
            rig.dialogs->close ({ chosen });
    };
    answerNextDialog (exported);
    TemporaryFolder freshData;
    // Declared after the folder, so it is destroyed before the folder is.
    ScopedEnvironmentVariable freshLibrary ("SULVO_DATA_DIR", freshData.root.getFullPathName());
    answerNextDialog (exported);
    driver.serveToTheEnd();
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (driver.missingBrowser());

    EXPECT_EQ (driver.exitCode(), 0u) << driver.allLines();
    EXPECT_EQ (driver.line ("SUMMARY"), "SUMMARY {\"audioCount\":1,\"totalBytes\":" + juce::String (audio.getSize()) + ",\"missingCount\":0}");
    EXPECT_EQ (driver.line ("EXPORTED"), R"(EXPORTED {"fileName":"Loop Set.sulvo","bundledAudioCount":1})");
    EXPECT_EQ (driver.line ("IMPORTED"), "IMPORTED true");
    const juce::File imported (driver.line ("TRACK").fromFirstOccurrenceOf ("TRACK ", false, false));
    // The expected path is worked out while the variable is still set, so it lies in the fresh
    // folder too.
    EXPECT_EQ (imported.getParentDirectory(), userLibraryFolder().getChildFile ("Samples"));
    EXPECT_TRUE (imported.isAChildOf (freshData.root)) << imported.getFullPathName();
    juce::MemoryBlock original, copy;
    audio.loadFileAsData (original);
    imported.loadFileAsData (copy);
    EXPECT_EQ (copy, original) << driver.allLines();
    EXPECT_EQ (driver.line ("SECOND-FETCH"), "SECOND-FETCH \"\"");
    EXPECT_TRUE (driver.has ("DONE")) << driver.allLines();
}

} // namespace
} // namespace pelun::sulvo::test
