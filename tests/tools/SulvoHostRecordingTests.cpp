// sulvo-host's recording and rescue files: the master output as the page's buttons save it.
#include "support/BuildOutputs.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace pelun::sulvo::test
{
namespace
{
// exitCode stays -1 when the process could not be started, so checks for a specific exit code fail
// instead of passing by accident.
struct Run
{
    int exitCode = -1;
    juce::String errors;
};

// Captures stderr alone, so errors holds the host's complaints without the summary it prints on
// stdout.
Run runHost (const juce::StringArray& args)
{
    juce::StringArray command { builtTool ("sulvo-host").getFullPathName() };
    command.addArray (args);
    juce::ChildProcess process;
    Run run;
    if (! process.start (command, juce::ChildProcess::wantStdErr))
        return run;
    // Draining the pipe has to come before the wait, or a child with more output than the pipe
    // holds would never exit.
    run.errors = process.readAllProcessOutput();
    process.waitForProcessToFinish (-1);
    run.exitCode = (int) process.getExitCode();
    return run;
}

// A file that cannot be read leaves these defaults, and the tests' checks on the sample count then
// fail.
struct Wav
{
    double sampleRate = 0.0;
    unsigned int bits = 0;
    juce::AudioBuffer<float> audio;
};

Wav readWav (const juce::File& file)
{
    juce::WavAudioFormat format;
    // The reader takes over the released stream; the true asks for the stream to be deleted if no
    // reader can be made from it.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    Wav wav;
    if (reader == nullptr)
        return wav;
    wav.sampleRate = reader->sampleRate;
    wav.bits = reader->bitsPerSample;
    wav.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&wav.audio, 0, wav.audio.getNumSamples(), 0, true, true);
    return wav;
}

/** The largest difference between a and the frames of b from offset on. */
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int offset)
{
    // Sample access is unchecked here: both buffers need two channels, and b needs at least offset
    // plus a's length in frames. The test therefore asserts the lengths before it calls this.
    float largest = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, offset + i)));
    return largest;
}

class SulvoHostRecording : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! builtTool ("sulvo-host").existsAsFile())
            GTEST_SKIP() << "sulvo-host is not built";
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sulvo-host-rec-" + juce::Uuid().toString());
        ASSERT_TRUE (dir.createDirectory());
    }
    void TearDown() override
    {
        // TearDown also runs after SetUp has skipped the test. dir is then still the empty File
        // and there is no folder to remove.
        if (dir != juce::File())
            dir.deleteRecursively();
    }
    juce::String path (const char* name) const { return dir.getChildFile (name).getFullPathName(); }
    // The examples are found through SULVO_SOURCE_DIR, which the environment of the test run has
    // to supply.
    static juce::String example (const char* name)
    {
        return juce::File (juce::SystemStats::getEnvironmentVariable ("SULVO_SOURCE_DIR", {})).getChildFile ("examples").getChildFile (name).getFullPathName();
    }

    juce::File dir;
};

// 32 seconds is two more than the rescue keeps, so the test can tell the last 30 seconds from the
// first 30. At 48 kHz the rescue's frame 0 has to equal the output's frame 96000.
TEST_F (SulvoHostRecording, TheRecordingIsTheWholeOutputAndTheRescueItsLast30Seconds)
{
    const auto run = runHost ({ "render", example ("drums-pattern.json"), "-o", path ("out.wav"), "--seconds", "32",
                                "--record", path ("rec.wav"), "--rescue", path ("rescue.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.errors;

    const auto out = readWav (dir.getChildFile ("out.wav"));
    const auto rec = readWav (dir.getChildFile ("rec.wav"));
    const auto rescue = readWav (dir.getChildFile ("rescue.wav"));
    // The comparisons below index by these lengths, so a wrong length has to end the test first.
    ASSERT_EQ (out.audio.getNumSamples(), 32 * 48000);
    for (const auto* wav : { &rec, &rescue })
    {
        EXPECT_EQ (wav->sampleRate, 48000.0);
        EXPECT_EQ (wav->bits, 24u);
        EXPECT_EQ (wav->audio.getNumChannels(), 2);
    }
    // The master feeds the output, so both files hold the output's samples.
    ASSERT_EQ (rec.audio.getNumSamples(), 32 * 48000);
    // No tolerance: the recording has to hold the very samples of the render, not a second
    // rendering that sounds alike.
    EXPECT_EQ (largestDifference (rec.audio, out.audio, 0), 0.0f);
    ASSERT_EQ (rescue.audio.getNumSamples(), 30 * 48000);
    EXPECT_EQ (largestDifference (rescue.audio, out.audio, 2 * 48000), 0.0f);
    // Silent files would also be equal to each other; this rules that out.
    EXPECT_GT (out.audio.getMagnitude (0, out.audio.getNumSamples()), 0.1f);
}

// Each option is tried alone, so both have to detect the missing master by themselves.
TEST_F (SulvoHostRecording, APatchWithoutAMasterHasNothingToRecordAndLeavesNoFiles)
{
    const auto patch = dir.getChildFile ("patch.json");
    ASSERT_TRUE (patch.replaceWithText (R"({"modules": [{"id": "d", "type": "drone"}], "cables": []})"));
    for (const auto* option : { "--record", "--rescue" })
    {
        SCOPED_TRACE (option);
        // take.wav is the target of whichever option is being tried.
        const auto run = runHost ({ "render", patch.getFullPathName(), "-o", path ("out.wav"), "--seconds", "0.5", option, path ("take.wav") });
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.errors.contains ("master")) << run.errors;
        // The ordinary render is withheld as well, although the missing master concerns the
        // recording alone.
        EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
        EXPECT_FALSE (dir.getChildFile ("take.wav").exists());
    }
}

TEST_F (SulvoHostRecording, RecordingThroughABundleIsRefused)
{
    const auto run = runHost ({ "render", example ("drums-pattern.json"), "-o", path ("out.wav"), "--vst3", path ("x.vst3"),
                                "--record", path ("rec.wav") });
    // Exit code 2 marks options that do not go together, while the patch that cannot be recorded
    // above ends with 1.
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_TRUE (run.errors.contains ("--vst3")) << run.errors;
}

} // namespace
} // namespace pelun::sulvo::test
