// sulvo-host with "plugin" modules: it waits for their loads and reports their errors.
#include "hosting/PluginHostManager.h"
#include "support/BuildOutputs.h"
#include "support/ScopedEnvironmentVariable.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

namespace pelun::sulvo::test
{
namespace
{
// An LV2 plug-in is identified by a URI instead of a file path, so this is what
// findAllTypesForFile gets below.
constexpr const char* kDubDelay = "http://drobilla.net/plugins/mda/DubDelay";

// Each test gets a temporary folder that holds its patch, its audio and the host's data folder, so
// the plug-in list of the user running the tests plays no part.
class SulvoHostPlugins : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! builtTool ("sulvo-host").existsAsFile())
            GTEST_SKIP() << "sulvo-host is not built";
        // The random part keeps tests that run at the same time in separate processes out of each
        // other's folders.
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sulvo-host-plugins-" + juce::Uuid().toString());
        ASSERT_TRUE (dir.createDirectory());
    }

    void TearDown() override { dir.deleteRecursively(); }

    /** Runs sulvo-host with its own data folder; stdout and stderr together. */
    std::pair<int, juce::String> run (const juce::StringArray& args)
    {
        // The child takes over the environment at the moment it starts, so the variable has to be
        // set before process.start.
        const ScopedEnvironmentVariable data ("SULVO_DATA_DIR", dir.getFullPathName());
        juce::StringArray command { builtTool ("sulvo-host").getFullPathName() };
        command.addArray (args);
        juce::ChildProcess process;
        // No process means no exit code; -1 makes the callers' checks for 0 fail.
        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return { -1, {} };
        // The output is read to its end before the wait. The other way round, a child that fills
        // the pipe would block on writing while this side waits for it to exit.
        auto text = process.readAllProcessOutput();
        process.waitForProcessToFinish (-1);
        return { (int) process.getExitCode(), text };
    }

    /** audioin -> plugin -> master, and with direct audioin -> master too. */
    juce::File patchFile (const juce::String& pluginId, const juce::String& name, bool direct = false)
    {
        // Each call overwrites the same patch.json, so a test can use one patch at a time.
        const auto file = dir.getChildFile ("patch.json");
        // The plugin module's id is "fx", which is the key the error reports use. The cables name
        // modules but no ports.
        file.replaceWithText ("{\"modules\":[{\"id\":\"in\",\"type\":\"audioin\"},"
                              "{\"id\":\"fx\",\"type\":\"plugin\",\"pluginId\":\"" + pluginId + "\",\"pluginName\":\"" + name
                              + "\",\"pluginFormat\":\"LV2\"},{\"id\":\"out\",\"type\":\"master\"}],"
                              "\"cables\":[{\"id\":\"c1\",\"kind\":\"audio\",\"fromAct\":\"in\",\"toAct\":\"fx\"},"
                              "{\"id\":\"c2\",\"kind\":\"audio\",\"fromAct\":\"fx\",\"toAct\":\"out\"}"
                              + juce::String (direct ? ",{\"id\":\"c3\",\"kind\":\"audio\",\"fromAct\":\"in\",\"toAct\":\"out\"}" : "")
                              + "]}");
        return file;
    }

    // One second at 48 kHz with the same sine of amplitude 0.2 in both channels. Its RMS is about
    // 0.2 / 1.414 = 0.14, far above the 0.01 the tests ask for.
    juce::File input()
    {
        const auto file = dir.getChildFile ("in.wav");
        juce::AudioBuffer<float> audio (2, 48000);
        // The right channel copies the left sample, so the left one has to be set first; the comma
        // operator guarantees that order.
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, 0.2f * std::sin ((float) i * 0.05f)), audio.setSample (1, i, audio.getSample (0, i));
        juce::WavAudioFormat wav;
        // The writer takes over the released stream and completes the WAV header in its
        // destructor, which has run by the time the caller uses the returned file.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), 48000.0, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    }

    juce::File dir;
};

TEST_F (SulvoHostPlugins, APluginThatIsNotInstalledRendersTheRestAndIsReportedInTheSummaryAndJson)
{
    // The direct cable gives the input a way to the master around the missing plug-in, so the
    // level checked at the end can come from the rest of the patch.
    const auto patch = patchFile ("LV2-Nothing-1-2", "Nothing", true);
    const auto out = dir.getChildFile ("out.wav").getFullPathName();
    // A missing plug-in is reported but does not fail the render, hence exit code 0.
    const auto [code, text] = run ({ "render", patch.getFullPathName(), "--fx", "--input", input().getFullPathName(), "-o", out });
    EXPECT_EQ (code, 0) << text;
    EXPECT_TRUE (text.contains ("plugin fx error: Missing plugin: Nothing (LV2)")) << text;
    // A plug-in that cannot be loaded is a different report from a module type without an
    // implementation.
    EXPECT_FALSE (text.contains ("not built yet")) << text;

    const auto [jsonCode, json] = run ({ "render", patch.getFullPathName(), "--fx", "--input", dir.getChildFile ("in.wav").getFullPathName(),
                                         "-o", out, "--json" });
    ASSERT_EQ (jsonCode, 0) << json;
    const auto parsed = juce::JSON::parse (json);
    // The errors are keyed by the module's id in the patch, so two plug-in modules would have
    // separate entries.
    EXPECT_EQ (parsed["pluginErrors"]["fx"].toString(), "Missing plugin: Nothing (LV2)") << json;
    EXPECT_EQ (parsed["unbuiltTypes"].size(), 0) << json;
    EXPECT_GT ((double) parsed["rms"], 0.01) << "the rest of the patch plays";
}

TEST_F (SulvoHostPlugins, ARenderWaitsForAKnownPluginAndHearsIt)
{
    if (! juce::File ("/usr/lib/lv2/mda.lv2").isDirectory())
        GTEST_SKIP() << "mda-lv2 is not installed";
    // The host's known list is the data folder's cache, as a scan leaves it.
    juce::LV2PluginFormat lv2;
    // The array owns the descriptions. found[0] is used again for the patch's identifier, so it
    // has to live until then.
    juce::OwnedArray<juce::PluginDescription> found;
    lv2.findAllTypesForFile (found, kDubDelay);
    ASSERT_EQ (found.size(), 1);
    juce::KnownPluginList list;
    list.addType (*found[0]);
    // The list has to lie at this path under the data folder that run passes to the host;
    // otherwise the plug-in would count as missing.
    const auto library = dir.getChildFile ("Pelun Audio/Sulvo");
    ASSERT_TRUE (library.createDirectory());
    ASSERT_TRUE (library.getChildFile ("KnownPlugins.xml").replaceWithText (list.createXml()->toString()));

    // There is no direct cable here: the signal reaches the master through the plug-in alone, so a
    // level above the threshold shows that it was loaded and processed audio. The identifier comes
    // from the same description as the list entry.
    const auto patch = patchFile (found[0]->createIdentifierString(), "MDA DubDelay");
    const auto [code, json] = run ({ "render", patch.getFullPathName(), "--fx", "--input", input().getFullPathName(),
                                     "-o", dir.getChildFile ("out.wav").getFullPathName(), "--json" });
    ASSERT_EQ (code, 0) << json;
    const auto parsed = juce::JSON::parse (json);
    // pluginErrors has to be present as an object even when there is nothing to report.
    EXPECT_EQ (parsed["pluginErrors"].getDynamicObject()->getProperties().size(), 0) << json;
    EXPECT_GT ((double) parsed["rms"], 0.01) << json;
}

} // namespace
} // namespace pelun::sulvo::test
