// A real page loads a pad sample and deck audio through the editor's dialogs and an upload, records
// the master output, saves the take and hands it to a deck track.
#include "BrowserDriver.h"
#include "EditorFixtures.h"
#include "MainComponentRig.h"

#include "AudioNativesPatch.h"
#include "support/SulvoEngineProbe.h"
#include "support/VirtualDisplay.h"

namespace pelun::sulvo::test
{
namespace
{

TEST (AudioNativesBrowser, APageLoadsAudioRecordsSavesAndSendsTheTake)
{
    BundleWithRepositoryPage bundle;
    ASSERT_TRUE (bundle.linked);
    const auto& folder = bundle.folder;
    const auto wavFile = folder.root.getChildFile ("Music/loop.wav");
    ASSERT_TRUE (wavFile.getParentDirectory().createDirectory());
    const auto wav = stereoToneWav (48000.0, 9600);
    ASSERT_TRUE (wavFile.replaceWithData (wav.getData(), wav.getSize()));
    const auto saved = folder.root.getChildFile ("take.wav");

    MainComponentRig rig (false, true, bundle.binary());
    rig.engine.prepareForHost (48000.0, 512);
    rig.engine.syncModulesAndCables ({ drumMachineForSamples ("d"), deckWaitingForFiles ("k", { "a", "b", "c" }), mod ("m", "master") },
                                     { audio ("k", "m") }, false);
    rig.engine.setPlaying (true);

    ASSERT_EQ (rig.view->navigations.size(), 1u);
    BrowserDriver driver ("drive-audio.mjs", bridgeTestPage (rig.view->navigations[0]), { wavFile.getFullPathName() });
    ASSERT_TRUE (driver.hasStarted()) << "node is missing: scripts/setup.sh installs it";

    // Each dialog the page opens is answered as a user would; a take gets 16 blocks of the master.
    std::vector<juce::String> titles;
    int renderedBlocks = 0;
    driver.serveToTheEnd ([&]
    {
        if (rig.dialogs->isOpen())
        {
            const auto& request = rig.dialogs->shown.back();
            titles.push_back (request.title);
            rig.dialogs->close ({ request.mode == FileDialogRequest::Mode::save ? saved : wavFile });
        }
        if (SulvoEngineProbe (rig.engine).getRecorder().isRecording() && renderedBlocks < 16)
        {
            for (; renderedBlocks < 16; ++renderedBlocks)
            {
                juce::AudioBuffer<float> buffer (2, 512);
                buffer.clear();
                juce::MidiBuffer midi;
                rig.engine.processHostBlock (buffer, midi, nullptr);
            }
            auto* rendered = new juce::DynamicObject();
            rendered->setProperty ("recordedBlocks", renderedBlocks);
            rig.view->emitEventIfBrowserIsVisible ("telemetry", juce::var (rendered));
        }
    });
    SULVO_SKIP_OR_FAIL_UNLESS_EMPTY (driver.missingBrowser());

    EXPECT_EQ (driver.exitCode(), 0u) << driver.allLines();
    EXPECT_TRUE (driver.has ("DONE")) << driver.allLines();
    EXPECT_EQ (titles, (std::vector<juce::String> { "Load One-Shot Sample for Track 3", "Replace Audio File on Track",
                                                    "Save 24-bit Stereo WAV Recording" }));

    EXPECT_EQ (driver.line ("PAD"), "PAD \"loop\"");
    const auto answerOf = [&driver] (const char* step) { return juce::JSON::parse (driver.line (step).fromFirstOccurrenceOf (" ", false, false)); };
    const auto picked = answerOf ("DECK");
    EXPECT_EQ (picked["name"], juce::var ("loop.wav"));
    EXPECT_EQ (picked["path"], juce::var (wavFile.getFullPathName()));
    const auto upload = answerOf ("UPLOAD");
    EXPECT_EQ (upload["name"], juce::var ("upload.wav"));
    EXPECT_EQ (juce::File (upload["path"].toString()).getParentDirectory(), rig.userData.library().getChildFile ("Samples"));
    EXPECT_EQ (juce::File (upload["path"].toString()).getSize(), wavFile.getSize());

    EXPECT_EQ (driver.line ("START"), "START true");
    EXPECT_NEAR (driver.line ("STOP").fromFirstOccurrenceOf (" ", false, false).getDoubleValue(), 16 * 512 / 48000.0, 1.0e-9);
    EXPECT_EQ (driver.line ("SAVE"), "SAVE \"take.wav\"");
    EXPECT_GT (saved.getSize(), 16 * 512 * 6);

    const auto sent = answerOf ("SEND");
    EXPECT_EQ (sent["ok"], juce::var (true)) << driver.allLines();
    EXPECT_EQ (sent["name"], juce::var ("sulvo-rec.wav"));
    EXPECT_EQ (sent["path"], juce::var (rig.userData.library().getChildFile ("Samples/sulvo-rec.wav").getFullPathName()));

    auto& deckNode = dynamic_cast<AudioDeckNode&> (*SulvoEngineProbe (rig.engine).getModuleNodes().at ("k")->getProcessor());
    const auto tracks = deckNode.copyTracks();
    EXPECT_EQ (tracks.at (0).filePath, wavFile.getFullPathName());
    EXPECT_EQ (tracks.at (1).filePath, upload["path"].toString());
    EXPECT_EQ (tracks.at (2).filePath, sent["path"].toString());
    ASSERT_NE (tracks.at (2).buffer, nullptr);
    EXPECT_EQ (tracks.at (2).buffer->getNumSamples(), 16 * 512);
}

} // namespace
} // namespace pelun::sulvo::test
