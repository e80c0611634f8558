// sulvo-host end to end: renders through the linked processor and the VST3 bundles, and refuses bad
// input with one line and no output file.
#include "catalogue/ModuleCatalogue.h"
#include "patch/ModuleTypes.h"
#include "support/BuildOutputs.h"
#include "support/RepeatedText.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/SignalMetrics.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <map>

namespace pelun::sulvo::test
{
namespace
{

// exitCode stays -1 if the host could not be started, which no test accepts as success.
struct HostRun
{
    int exitCode = -1;
    juce::String text;   // stdout or stderr, as asked
};

// Captures one stream per run: the summary or JSON comes on stdout, and refusals and notes on
// stderr. A test that needs both has to run the host twice.
HostRun runHost (const juce::StringArray& args, bool captureErrors)
{
    juce::StringArray command { builtTool ("sulvo-host").getFullPathName() };
    command.addArray (args);

    juce::ChildProcess process;
    HostRun run;
    if (! process.start (command, captureErrors ? juce::ChildProcess::wantStdErr : juce::ChildProcess::wantStdOut))
        return run;
    // The output is read until the child closes it, and the wait comes after. Waiting first could
    // hang on a child that is blocked on a full pipe.
    run.text = process.readAllProcessOutput();
    process.waitForProcessToFinish (-1);
    run.exitCode = (int) process.getExitCode();
    return run;
}

// Returns an empty buffer when the file is missing or is no WAV, and then leaves sampleRate and
// bits as they were. Callers set them to 0 beforehand, so a failed read cannot pass for a real
// rate.
juce::AudioBuffer<float> readWav (const juce::File& file, double& sampleRate, unsigned int& bits)
{
    juce::WavAudioFormat wav;
    // The reader takes over the released stream, and the true has the stream deleted if opening
    // fails.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    sampleRate = reader->sampleRate;
    bits = reader->bitsPerSample;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

// Writes 24-bit samples, so what the host reads is the given audio rounded to that depth. The file
// is complete on return, because the writer finishes the header when it is destroyed.
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), sampleRate, (unsigned int) audio.getNumChannels(), 24, {}, 0));
    // The ASSERT leaves this helper only; the calling test carries on.
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Gives each test its own folder and an empty patch in it. The empty patch is the baseline: the
// instrument build renders it as silence and the effect build passes its input through.
class SulvoHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip comes before the folder is made, so a build without the tool leaves nothing
        // behind.
        if (! builtTool ("sulvo-host").existsAsFile())
            GTEST_SKIP() << "sulvo-host is not built";

        // Unique across the test processes CTest runs at once.
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sulvo-host-test-" + juce::Uuid().toString());
        ASSERT_TRUE (dir.createDirectory());
        // Written last because write needs the folder to exist.
        patch = write ("patch.json", "{\"bpm\": 110, \"modules\": [], \"cables\": []}");
    }

    void TearDown() override
    {
        // After a skip in SetUp, dir is still the empty File and must not be passed on for
        // deletion.
        if (dir != juce::File())
            dir.deleteRecursively();
    }

    // Writing to a name that exists replaces the file, which the tests that loop over several
    // patches rely on.
    juce::File write (const char* name, const juce::String& text)
    {
        auto file = dir.getChildFile (name);
        file.replaceWithText (text);
        return file;
    }

    juce::String path (const char* name) const { return dir.getChildFile (name).getFullPathName(); }

    /** Renders with the arguments in process into "linked.wav" and through the bundle into
        "vst3.wav"; success when both runs succeed and the files are byte for byte the same. */
    ::testing::AssertionResult rendersAlikeThroughVst3 (const juce::StringArray& common, const juce::File& bundle)
    {
        // Both argument lists start from the same copy and differ in the bundle and the output
        // name alone, so a difference in the files comes from the way the processor is hosted.
        auto inProcess = common;
        inProcess.addArray ({ "-o", path ("linked.wav") });
        auto throughVst3 = common;
        throughVst3.addArray ({ "--vst3", bundle.getFullPathName(), "-o", path ("vst3.wav") });
        // The failure text is taken from stderr for the VST3 run alone; the in-process run reports
        // its exit code.
        if (const auto run = runHost (inProcess, false); run.exitCode != 0)
            return ::testing::AssertionFailure() << "in process: exit code " << run.exitCode;
        if (const auto run = runHost (throughVst3, true); run.exitCode != 0)
            return ::testing::AssertionFailure() << "through the VST3: " << run.text;

        // The files are compared as raw bytes, header included, so the rate, bit depth and length
        // have to agree as well as the samples.
        juce::MemoryBlock linked, vst3;
        if (! dir.getChildFile ("linked.wav").loadFileAsData (linked) || ! dir.getChildFile ("vst3.wav").loadFileAsData (vst3))
            return ::testing::AssertionFailure() << "a render is missing";
        if (linked != vst3)
            return ::testing::AssertionFailure() << "the renders differ";
        return ::testing::AssertionSuccess();
    }

    /** Renders "in.wav" through the effect build with patchFile into "out.wav" and reads it back;
        empty when the host failed. */
    juce::AudioBuffer<float> renderEffect (const juce::File& patchFile, double& rate, const juce::StringArray& extra = {})
    {
        // "in.wav" has to be written before this is called. Extra options go at the end, after the
        // fixed ones.
        juce::StringArray args { "render", patchFile.getFullPathName(), "--fx", "--input", path ("in.wav"), "-o", path ("out.wav") };
        args.addArray (extra);
        const auto run = runHost (args, false);
        // EXPECT and not ASSERT, since an ASSERT cannot leave a function that returns a value. The
        // failure is recorded here, and the caller gets an empty buffer.
        EXPECT_EQ (run.exitCode, 0) << run.text;
        unsigned int bits = 0;
        return run.exitCode == 0 ? readWav (dir.getChildFile ("out.wav"), rate, bits) : juce::AudioBuffer<float>();
    }

    juce::File dir, patch;
};

TEST_F (SulvoHost, NamesTheModuleTypesThatAreNotBuiltYet)
{
    // Ends up holding the last type in the table that counts as a node but has no factory, so the
    // test follows the table as types get built.
    juce::String unbuilt;
    // A "plugin" module's node comes from the plug-in it hosts, not from a factory.
    for (const auto& row : builtinModuleTypes().rows())
        if (row.isNodeType() && row.factory == nullptr && ! row.is (ModuleRole::hostedPlugin))
            unbuilt = row.key;
    // Once no such type is left the whole test is skipped, including its checks of the quiet run
    // and the JSON list.
    if (unbuilt.isEmpty())
        GTEST_SKIP() << "every module type is built";

    // The unbuilt type appears twice so that the report can be seen to name it once. The master is
    // a built type and must not be listed.
    const auto patchText = "{\"modules\":[{\"id\":\"a\",\"type\":\"" + unbuilt + "\"},{\"id\":\"b\",\"type\":\"" + unbuilt
                         + "\"},{\"id\":\"m\",\"type\":\"master\"}],\"cables\":[]}";
    const auto unbuiltPatch = write ("unbuilt.json", patchText);
    const auto run = runHost ({ "render", unbuiltPatch.getFullPathName(), "-o", path ("out.wav"), "--seconds", "0.1" }, true);
    // An unbuilt module is worth a note but does not fail the render.
    EXPECT_EQ (run.exitCode, 0) << run.text;
    EXPECT_TRUE (run.text.contains ("not built yet")) << run.text;
    // Drops the "sulvo-host: " prefix, then takes what follows the last ": ". The remainder has to
    // be exactly the type's key, so naming the type twice would fail.
    EXPECT_EQ (run.text.trim().fromFirstOccurrenceOf (": ", false, false).fromLastOccurrenceOf (": ", false, false), unbuilt) << run.text;

    // A patch of built types says nothing on stderr.
    const auto quiet = runHost ({ "render", patch.getFullPathName(), "-o", path ("out.wav"), "--seconds", "0.1" }, true);
    EXPECT_EQ (quiet.exitCode, 0);
    EXPECT_TRUE (quiet.text.trim().isEmpty()) << quiet.text;

    // The JSON summary lists the type once, and a patch of built types as an empty list.
    for (const auto& [patchFile, expected] : { std::pair { unbuiltPatch, juce::StringArray { unbuilt } },
                                               std::pair { patch, juce::StringArray() } })
    {
        // This reads stdout, where the JSON goes; the note about unbuilt types was read from
        // stderr above.
        const auto json = runHost ({ "render", patchFile.getFullPathName(), "-o", path ("out.wav"), "--seconds", "0.1", "--json" }, false);
        ASSERT_EQ (json.exitCode, 0) << json.text;
        // Taken as a var of its own, which keeps the list alive after the parsed summary is gone.
        const auto types = juce::JSON::parse (json.text)["unbuiltTypes"];
        ASSERT_TRUE (types.isArray()) << json.text;
        juce::StringArray listed;
        // An entry that is not a string is replaced by a marker that matches no type, so a wrongly
        // typed list fails instead of being converted quietly.
        for (const auto& type : *types.getArray())
            listed.add (type.isString() ? type.toString() : "(not a text)");
        EXPECT_EQ (listed, expected) << json.text;
    }
}

// The refusal has to come before the recursive parse: a parser that ran out of stack would kill
// the host without printing its line.
TEST_F (SulvoHost, RefusesPatchesNestedDeeperThanItsParserCanGoWithOneLine)
{
    const auto repeated = [] (const char* piece, int times) { return juce::String (repeatText (piece, times)); };
    // In the first text a double quote stands inside single quotes ahead of 60000 open brackets,
    // so a depth count that knows double quotes alone would take the brackets for text. The other
    // two put a minus sign where a value is due, followed by a closing bracket or a quote.
    const std::pair<const char*, juce::String> cases[] {
        { "single-quoted.json", "{\"x\":'\"',\"modules\":" + repeated ("[", 60000) },
        { "minus-closer.json",  "{\"modules\":" + repeated ("[-],", 60000) },
        { "minus-quote.json",   "{\"modules\":" + repeated ("[-\",", 60000) },
    };
    for (const auto& [name, text] : cases)
    {
        const auto run = runHost ({ "render", write (name, text).getFullPathName(), "-o", path ("out.wav"), "--seconds", "0.1" }, true);
        // Exit code 1 is the host's own refusal; a crash would not produce it together with the
        // message below.
        EXPECT_EQ (run.exitCode, 1) << name;
        EXPECT_TRUE (run.text.startsWith ("sulvo-host: malformed patch")) << name << ": " << run.text;
    }
}

// 0.5 s at 44100 Hz is 22050 frames, or 220 blocks of 100 and a half block. The length checked
// below shows that the last block is cut and not rounded up.
TEST_F (SulvoHost, RendersAnEmptyInstrumentPatchAsSilentStereo24BitWav)
{
    const auto run = runHost ({ "render", patch.getFullPathName(), "-o", path ("out.wav"),
                                "--seconds", "0.5", "--rate", "44100", "--block", "100" }, false);
    ASSERT_EQ (run.exitCode, 0);
    EXPECT_TRUE (run.text.containsIgnoreCase ("peak") && run.text.contains ("RMS") && run.text.contains ("real time"));
    // trim removes the final line break, so a break found here means a second line.
    EXPECT_EQ (run.text.trim().indexOfChar ('\n'), -1) << run.text;

    // Wall and CPU time side by side, each in seconds.
    const auto wall = run.text.fromFirstOccurrenceOf ("wall ", false, false).upToFirstOccurrenceOf (" s", false, false);
    const auto cpu = run.text.fromFirstOccurrenceOf ("CPU ", false, false).upToFirstOccurrenceOf (" s", false, false);
    // containsOnly is true for an empty text, which is what a missing "wall " or "CPU " marker
    // would leave; the isNotEmpty checks catch that.
    EXPECT_TRUE (wall.containsOnly ("0123456789.") && wall.isNotEmpty()) << run.text;
    EXPECT_TRUE (cpu.containsOnly ("0123456789.") && cpu.isNotEmpty()) << run.text;

    double rate = 0;
    unsigned int bits = 0;
    const auto audio = readWav (dir.getChildFile ("out.wav"), rate, bits);
    EXPECT_EQ (rate, 44100.0);
    EXPECT_EQ (bits, 24u);
    ASSERT_EQ (audio.getNumChannels(), 2);
    EXPECT_EQ (audio.getNumSamples(), 22050);
    // Exactly zero, so neither noise nor dither may be added on the way to the file.
    EXPECT_EQ (audio.getMagnitude (0, audio.getNumSamples()), 0.0f);
}

// 12000 frames in blocks of 333 make 36 full blocks and one of 12, so the short last block is
// covered too.
TEST_F (SulvoHost, EffectPassesItsInputThroughWhileThePatchIsEmpty)
{
    juce::AudioBuffer<float> input (2, 12000);
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const auto s = (float) std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / 48000.0);
        // The channels differ in level and sign, so swapping, summing or copying them would show
        // up in the comparison.
        input.setSample (0, i, 0.5f * s);
        input.setSample (1, i, -0.25f * s);
    }
    writeWav (dir.getChildFile ("in.wav"), input, 48000.0);

    double rate = 0;
    const auto output = renderEffect (patch, rate, { "--block", "333" });
    ASSERT_EQ (output.getNumSamples(), input.getNumSamples());   // the input's length by default
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (output.getSample (c, i) - input.getSample (c, i)));
    // Full scale is 8388608 steps at 24 bits. The signal is rounded once in "in.wav" and again in
    // "out.wav", and the limit of four steps leaves room for that but for no audible change.
    EXPECT_LT (worst, 4.0f / 8388608.0f);   // 24-bit steps
}

// The pass-through belongs to the empty patch alone: once there is a module, the output comes from
// the patch, even if nothing in it makes sound.
TEST_F (SulvoHost, EffectPatchLosesItsPassThroughOnceItHoldsAModule)
{
    juce::AudioBuffer<float> input (2, 4800);
    for (int i = 0; i < input.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            input.setSample (c, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / 48000.0));
    writeWav (dir.getChildFile ("in.wav"), input, 48000.0);

    // A master with nothing cabled into it, and a module that has no node at all.
    for (const char* module : { "{\"id\": \"m\", \"type\": \"master\"}", "{\"id\": \"l\", \"type\": \"lfo\"}" })
    {
        // The same file name is used for both patches, each written just before its render.
        const auto withModule = write ("module.json", juce::String ("{\"modules\": [") + module + "], \"cables\": []}");
        double rate = 0;
        const auto output = renderEffect (withModule, rate);
        ASSERT_EQ (output.getNumSamples(), input.getNumSamples());
        // Exact silence: a remaining pass-through would show up as a peak near 0.5.
        EXPECT_EQ (output.getMagnitude (0, output.getNumSamples()), 0.0f) << module;
    }
}

/** Mean square of the first difference over the mean square: larger the more the energy lies high. */
double brightness (const juce::AudioBuffer<float>& audio, int channel, int from, int to)
{
    // A constant signal gives 0, since its differences vanish, and one that alternates between +1
    // and -1 gives 4, from differences of 2. Dividing by the power cancels the level, so loud and
    // quiet passages can be compared.
    double power = 0.0, slope = 0.0;
    // Each step needs the sample before it, so the sum starts at index 1 at the earliest.
    for (int i = std::max (from, 1); i < to; ++i)
    {
        const double x = audio.getSample (channel, i), d = x - audio.getSample (channel, i - 1);
        power += x * x;
        slope += d * d;
    }
    // Silence gives 0 instead of a division by zero, and the LFO test uses that to tell that the
    // note sounds.
    return power > 0.0 ? slope / power : 0.0;
}

// Checks three audible effects of the patch in turn: the input gets through, the filter darkens
// it, and the echo outlasts it.
TEST_F (SulvoHost, EffectExampleRunsTheInputThroughItsFilterAndEcho)
{
    const auto source = juce::File (juce::SystemStats::getEnvironmentVariable ("SULVO_SOURCE_DIR", ".")).getChildFile ("examples");
    ASSERT_TRUE (source.getChildFile ("fx-input.wav").copyFileTo (dir.getChildFile ("in.wav")));
    double inRate = 0;
    unsigned int bits = 0;
    const auto input = readWav (dir.getChildFile ("in.wav"), inRate, bits);
    // If the file could not be read, inRate would still be 0; stopping here keeps it out of the
    // division below.
    ASSERT_GT (input.getNumSamples(), 0);

    // At the input's own rate, with 1.5 s after the input ends for the echo.
    const double inSeconds = input.getNumSamples() / inRate;
    double rate = 0;
    // The length is given explicitly, because by default the render ends with its input and would
    // cut off the echo.
    const auto output = renderEffect (source.getChildFile ("fx-filter-echo.json"), rate,
                                      { "--rate", juce::String (inRate), "--seconds", juce::String (inSeconds + 1.5) });
    ASSERT_EQ (output.getNumChannels(), 2);
    // Frame positions in the input and the output are compared directly below, which works only at
    // equal rates.
    ASSERT_EQ (rate, inRate);
    const int inEnd = input.getNumSamples();
    ASSERT_GT (output.getNumSamples(), inEnd);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (output.getSample (c, i))) << c << ", " << i;
    // Measured over the input's own length, so that the tail does not lower the figure.
    const float outRms = output.getRMSLevel (0, 0, inEnd);
    // A loose floor of 1 percent: it catches a dead signal path without fixing the filter's gain.
    EXPECT_GT (outRms, 0.01f * input.getRMSLevel (0, 0, inEnd));

    // The low-pass takes the top off: less of the energy lies high than in the dry input.
    EXPECT_LT (brightness (output, 0, 0, inEnd), 0.7 * brightness (input, 0, 0, inEnd));
    // The echo rings on after the input has ended, long after the filter and the input node fell quiet.
    const int tailFrom = inEnd + (int) (0.1 * rate), tailTo = inEnd + (int) (1.0 * rate);
    // The window runs from 0.1 to 1.0 s after the input's end, inside the 1.5 s that were added.
    // The threshold is relative to the output's own level, so it does not depend on how loud the
    // example is.
    EXPECT_GT (output.getRMSLevel (0, tailFrom, tailTo - tailFrom), 0.05f * outRms);
}

// Renders the same note with and without the modulation cable and compares how bright two
// stretches are. The version without the cable shows what the note does by itself.
TEST_F (SulvoHost, AnLfoSweepsASynthsCutoffOverARender)
{
    // One held note; a square LFO at 0.5 Hz moves the cutoff from 0.5 to 0.95 for the first second
    // of each cycle and to 0.05 for the second.
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0.0);
    // 8 beats of 480 ticks last 4 s at 120 BPM, longer than the 3 s render, so the note's release
    // cannot affect the measured windows.
    track.addEvent (juce::MidiMessage::noteOff (1, 57), 480.0 * 8);
    juce::MidiFile file;
    file.setTicksPerQuarterNote (480);
    file.addTrack (track);
    {
        // The inner scope closes the stream, so the file is completely written before the host
        // opens it.
        juce::FileOutputStream out (dir.getChildFile ("held.mid"));
        ASSERT_TRUE (file.writeTo (out));
    }

    // Both patches contain the LFO and differ in its cable alone, so a difference in sound comes
    // from the modulation.
    const auto patchWith = [this] (bool cabled)
    {
        // The depth of 0.45 is added to or taken from the cutoff of 0.5: 0.5 + 0.45 = 0.95 and 0.5
        // - 0.45 = 0.05.
        const juce::String modCable = cabled ? R"(, {"id": "c2", "kind": "mod", "fromAct": "l", "toAct": "p", "toParam": "cutoff", "depth": 0.45})" : "";
        return write (cabled ? "swept.json" : "still.json", R"({"bpm": 120, "seed": 3, "modules": [
            {"id": "p", "type": "poly", "synthWave": "saw", "synthMode": "poly", "params": {"cutoff": 0.5, "reso": 0.1}},
            {"id": "l", "type": "lfo", "lfoShape": "sqr", "params": {"rate": 0.2966, "depth": 1.0, "smooth": 0.0}},
            {"id": "m", "type": "master"}],
          "cables": [{"id": "c1", "kind": "audio", "fromAct": "p", "toAct": "m"})" + modCable + "]}");
    };

    // Keyed by whether the cable is there. Element 0 is measured from 1.2 to 1.9 s, inside the low
    // second, and element 1 from 2.2 to 2.9 s, inside the next high one. The margins keep the
    // LFO's jumps out of both windows.
    std::map<bool, std::array<double, 2>> brightnessByHalf;
    for (const bool cabled : { false, true })
    {
        const auto out = cabled ? "swept.wav" : "still.wav";
        const auto run = runHost ({ "render", patchWith (cabled).getFullPathName(), "--midi", path ("held.mid"),
                                    "--seconds", "3", "-o", path (out) }, false);
        ASSERT_EQ (run.exitCode, 0) << run.text;
        double rate = 0;
        unsigned int bits = 0;
        const auto audio = readWav (dir.getChildFile (out), rate, bits);
        // The sample ranges below assume 48 kHz and the full 3 s.
        ASSERT_EQ (audio.getNumSamples(), 3 * 48000);
        // The LFO's low second, then its next high one.
        brightnessByHalf[cabled] = { brightness (audio, 0, 57600, 91200), brightness (audio, 0, 105600, 139200) };
        ASSERT_GT (brightnessByHalf[cabled][0], 0.0) << "the note sounds";
    }

    const auto [stillLow, stillHigh] = brightnessByHalf[false];
    const auto [sweptLow, sweptHigh] = brightnessByHalf[true];
    // Without the cable the two stretches may differ a little, but by far less than the factor of
    // 4 asked of the sweep.
    EXPECT_LT (stillHigh, 1.5 * stillLow);
    EXPECT_GT (sweptHigh, 4.0 * sweptLow);
    // The sweep has to go above and below the fixed cutoff, which shows that the LFO swings around
    // the knob's value and does not just add to it.
    EXPECT_GT (sweptHigh, stillHigh);
    EXPECT_LT (sweptLow, stillLow);
}

// 2400 frames at 24 kHz last 0.1 s, which is 4800 frames at 48 kHz.
TEST_F (SulvoHost, MonoInputAtAnotherRateReachesBothChannelsResampled)
{
    juce::AudioBuffer<float> input (1, 2400);
    for (int i = 0; i < input.getNumSamples(); ++i)
        input.setSample (0, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 100.0 * i / 24000.0));
    writeWav (dir.getChildFile ("in.wav"), input, 24000.0);

    double rate = 0;
    // No rate is passed, so the host uses its default of 48 kHz and not the input's 24 kHz.
    const auto output = renderEffect (patch, rate);
    EXPECT_EQ (rate, 48000.0);
    EXPECT_EQ (output.getNumSamples(), 4800);                    // 0.1 s at either rate
    // These positions lie well inside the file, away from the resampler's start and end.
    for (const int i : { 1000, 2000, 3000 })
    {
        EXPECT_EQ (output.getSample (0, i), output.getSample (1, i));
        // At frame 1000 the 100 Hz sine has done 2 periods and 30 degrees, so 0.3 * 0.5 = 0.15 is
        // expected. A resampler that delayed the signal noticeably would miss the tolerance.
        EXPECT_NEAR (output.getSample (0, i), 0.3f * std::sin (2.0 * juce::MathConstants<double>::pi * 100.0 * i / 48000.0), 1e-3);
    }
}

// Checks that the options are accepted together and that a file results; the empty patch makes no
// sound to examine.
TEST_F (SulvoHost, PlaysAStandardMidiFileAndAStoppedTransport)
{
    juce::MidiMessageSequence track;
    // 500000 microseconds per beat is 120 BPM, while the command line asks for 90, so the run has
    // to cope with two differing tempos.
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
    track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);
    track.addEvent (juce::MidiMessage::noteOff (1, 60), 480.0);
    juce::MidiFile file;
    file.setTicksPerQuarterNote (480);
    // Closing the stream at the end of this scope finishes the file before the host reads it.
    file.addTrack (track);
    {
        juce::FileOutputStream out (dir.getChildFile ("song.mid"));
        ASSERT_TRUE (file.writeTo (out));
    }

    const auto run = runHost ({ "render", patch.getFullPathName(), "--midi", path ("song.mid"), "--stopped",
                                "--bpm", "90", "--seconds", "1", "-o", path ("out.wav") }, false);
    EXPECT_EQ (run.exitCode, 0) << run.text;
    EXPECT_TRUE (dir.getChildFile ("out.wav").existsAsFile());
}

// The instrument renders silence from the empty patch, so its half compares mostly format and
// length; the effect half compares real signal passing through.
TEST_F (SulvoHost, RendersTheSameThroughTheVst3BundlesAsInProcess)
{
    juce::AudioBuffer<float> input (2, 9000);
    for (int i = 0; i < input.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            input.setSample (c, i, 0.4f * (float) std::sin (0.01 * i * (c + 1)));
    // The file has the same rate as the render, so no resampling takes part in the comparison.
    writeWav (dir.getChildFile ("in.wav"), input, 44100.0);

    for (const bool effect : { false, true })
    {
        const auto bundle = builtVst3Bundle (effect);
        if (! bundle.isDirectory())
            GTEST_SKIP() << "the plug-ins are not built";

        // No length is given. The instrument gets the input option as well, so both builds run
        // with the same arguments apart from "--fx".
        juce::StringArray common { "render", patch.getFullPathName(), "--input", path ("in.wav"), "--rate", "44100",
                                   "--block", "256", "--bpm", "128" };
        if (effect)
            common.add ("--fx");
        EXPECT_TRUE (rendersAlikeThroughVst3 (common, bundle)) << (effect ? "effect" : "instrument");
    }
}

// Unlike the empty patch above, these examples play stems and keep state, so the bundle has to
// restore the complete patch to match.
TEST_F (SulvoHost, RendersTheDeckExamplesThroughTheVst3BundleAsInProcess)
{
    const auto bundle = builtVst3Bundle (false);
    if (! bundle.isDirectory())
        GTEST_SKIP() << "the plug-ins are not built";
    const auto examples = juce::File (juce::SystemStats::getEnvironmentVariable ("SULVO_SOURCE_DIR", ".")).getChildFile ("examples");
    // The grain example's harmony state restores with the patch on both sides: both play one progression.
    for (const auto& [name, seconds] : { std::pair { "deck-stems-mixer", 2 }, std::pair { "deck-grain-harmony", 3 } })
    {
        SCOPED_TRACE (name);
        // Takes the renders' equality from the helper, which leaves "linked.wav" behind for the
        // checks below.
        EXPECT_TRUE (rendersAlikeThroughVst3 ({ "render", examples.getChildFile (juce::String (name) + ".json").getFullPathName(),
                                                "--seconds", juce::String (seconds) }, bundle));

        double rate = 0;
        unsigned int bits = 0;
        // One of the two files is enough to read, since they were just found to be the same.
        const auto linked = readWav (dir.getChildFile ("linked.wav"), rate, bits);
        ASSERT_EQ (linked.getNumSamples(), seconds * 48000);
        // Two silent renders would also match; the level shows that the comparison was about
        // sound.
        EXPECT_GT (linked.getRMSLevel (0, 0, linked.getNumSamples()), 0.01f);   // the stems play
    }
}

TEST_F (SulvoHost, PlaysTheKeysExampleAsSoundAtThePitchesOfItsFirstChord)
{
    const auto examples = juce::File (juce::SystemStats::getEnvironmentVariable ("SULVO_SOURCE_DIR", ".")).getChildFile ("examples");
    // Neither length nor rate is given, so the host's defaults apply.
    const auto run = runHost ({ "render", examples.getChildFile ("poly-keys.json").getFullPathName(),
                                "--midi", examples.getChildFile ("poly-keys.mid").getFullPathName(),
                                "-o", path ("out.wav") }, false);
    ASSERT_EQ (run.exitCode, 0) << run.text;
    // getFloatValue reads up to the first character that cannot belong to a number, so whatever
    // follows the peak in the line does not matter.
    const auto printedPeak = run.text.fromFirstOccurrenceOf ("peak ", false, false).getFloatValue();
    // A missing "peak " would read as 0 and fail the lower bound. The upper bound keeps the
    // example free of clipping.
    EXPECT_TRUE (std::isfinite (printedPeak) && printedPeak > 0.01f && printedPeak <= 1.0f) << run.text;

    double rate = 0;
    unsigned int bits = 0;
    const auto audio = readWav (dir.getChildFile ("out.wav"), rate, bits);
    ASSERT_EQ (audio.getNumChannels(), 2);
    ASSERT_EQ (audio.getNumSamples(), 8 * 48000);   // the default length

    // The notes cover 0..6 s with gaps of 1/16 beat: every half second there sounds; the peak is
    // what the host printed (to its four decimals).
    const auto hop = 24000;
    // A window of 24000 frames is half a second, so the first 12 windows cover the 6 s of notes,
    // and the last one runs from 7.5 to 8 s.
    for (int c = 0; c < 2; ++c)
    {
        const std::vector<float> channel (audio.getReadPointer (c), audio.getReadPointer (c) + audio.getNumSamples());
        EXPECT_EQ (metrics::badSamples (channel).total(), 0u);
        const auto windows = metrics::windowedRms (channel, hop);
        for (std::size_t w = 0; w < 12; ++w)
            EXPECT_GT (windows[w], 0.003f) << "channel " << c << ", from " << (double) w * 0.5 << " s";
        EXPECT_LT (windows.back(), 1e-3f) << "channel " << c << ": the notes end at 6 s, their release by 8 s";
    }
    // Ties the printed figure to the file: the summary has to describe the samples that were
    // written.
    EXPECT_NEAR (audio.getMagnitude (0, audio.getNumSamples()), printedPeak, 1e-3f);

    // 0..0.5 s holds the C chord (C3 G3 C4 E4) under C5: the strongest partials are harmonics of them.
    const std::vector<float> firstBeat (audio.getReadPointer (0), audio.getReadPointer (0) + hop);
    // MIDI note numbers for C3, G3, C4, E4 and C5, with middle C as 60.
    const std::array<int, 5> notes { 48, 55, 60, 64, 72 };
    for (const auto hz : metrics::strongestPartialsHz (firstBeat, rate, 3, 60.0))
    {
        bool harmonic = false;
        for (const auto note : notes)
        {
            // Equal temperament from A4, note 69, at 440 Hz. Note 60 gives 261.6 Hz.
            const auto f0 = 440.0 * std::pow (2.0, (note - 69) / 12.0);
            // The nearest multiple of the note's pitch: for a partial at 523 Hz and note 48 at
            // 130.8 Hz it is 4.
            const auto n = std::round (hz / f0);
            // Accepts harmonics 1 to 4 within 3 percent. A semitone is about 6 percent, so a
            // partial that is a semitone off does not count for that harmonic. n has to be at
            // least 1, or a partial far below the note would round to 0.
            harmonic = harmonic || (n >= 1.0 && n <= 4.0 && std::abs (hz - n * f0) < 0.03 * n * f0);
        }
        EXPECT_TRUE (harmonic) << hz << " Hz";
    }
}

// Reads the chords from the example patch itself, so the expected notes follow the example when it
// is edited, as long as its loop stays 8 beats long.
TEST_F (SulvoHost, SavesTheHarmonyExamplesMidiOutputWithItsChordsAtTheirSlots)
{
    const auto examples = juce::File (juce::SystemStats::getEnvironmentVariable ("SULVO_SOURCE_DIR", ".")).getChildFile ("examples");
    const auto patch = juce::JSON::parse (examples.getChildFile ("harmony-poly-progression.json"));
    // 8 s at 120 BPM are 16 beats, exactly two turns of the loop.
    const auto run = runHost ({ "render", examples.getChildFile ("harmony-poly-progression.json").getFullPathName(),
                                "-o", path ("out.wav"), "--seconds", "8", "--bpm", "120", "--midi-out", path ("out.mid"), "--json" }, false);
    ASSERT_EQ (run.exitCode, 0) << run.text;

    juce::MidiFile midi;
    // The file is opened after the host has exited, so it is complete.
    juce::FileInputStream stream (dir.getChildFile ("out.mid"));
    ASSERT_TRUE (midi.readFrom (stream));
    ASSERT_EQ (midi.getNumTracks(), 1);
    // A positive time format is the number of ticks per quarter note; dividing by it turns time
    // stamps into beats.
    const double ticksPerBeat = midi.getTimeFormat();
    std::vector<std::pair<double, int>> ons;   // beat, note
    for (const auto* event : *midi.getTrack (0))
        if (event->message.isNoteOn())
        {
            EXPECT_EQ (event->message.getChannel(), 1);
            ons.emplace_back (event->message.getTimeStamp() / ticksPerBeat, event->message.getNoteNumber());
        }
    // The count in the summary has to match the note-ons actually found in the file.
    EXPECT_EQ ((int) juce::JSON::parse (run.text)["midiOutNotes"], (int) ons.size());

    // Two turns of the 8-beat loop: each slot's chord is struck at its start, and only there.
    const auto& chords = *patch["harmonyState"]["chords"].getArray();
    for (int turn = 0; turn < 2; ++turn)
        for (const auto& chord : chords)
        {
            // The second turn repeats the slots 8 beats later: a chord at beat 2 is expected at 2
            // and at 10.
            const double start = (double) chord["startBeat"] + 8.0 * turn;
            // Both sets hold pitch classes, so the octave and doubled notes are ignored: notes 60
            // and 72 both count as 0.
            std::set<int> expected, struck;
            for (const auto& voiced : *chord["voiced"].getArray())
                expected.insert ((int) voiced["n"] % 12);
            // The window is shifted 0.01 beat early at both ends. A note rounded to just before
            // its slot still counts for it, and the next chord's early note is left to the next
            // slot.
            for (const auto& [beat, note] : ons)
                if (beat >= start - 0.01 && beat < start + (double) chord["durationBeats"] - 0.01)
                {
                    // A note later in the slot fails here, so a chord struck a second time is
                    // noticed even if its pitches are right.
                    EXPECT_LT (beat, start + 0.1);
                    struck.insert (note % 12);
                }
            EXPECT_EQ (struck, expected) << "beat " << start;
        }
}

TEST_F (SulvoHost, PlaysTheKeysExampleThroughAMidiInModuleCabledToTheSynth)
{
    // The keys example with a "midiin" module: host notes reach the synth only through its cable.
    const auto examples = juce::File (juce::SystemStats::getEnvironmentVariable ("SULVO_SOURCE_DIR", ".")).getChildFile ("examples");
    // Parsed into an object tree that is edited in place, so each later change is added to the
    // ones before it.
    auto keys = juce::JSON::parse (examples.getChildFile ("poly-keys.json"));
    ASSERT_TRUE (keys.isObject());
    auto* object = keys.getDynamicObject();
    // A plain new is enough, because the var made from it below shares ownership and the array
    // keeps it alive.
    auto* midiIn = new juce::DynamicObject();
    midiIn->setProperty ("id", "keys");
    midiIn->setProperty ("type", "midiin");
    object->getProperty ("modules").getArray()->add (juce::var (midiIn));
    // Written before the cable is added to the same tree: this version has the module but no
    // connection.
    const auto uncabled = write ("uncabled.json", juce::JSON::toString (keys));

    auto* noteCable = new juce::DynamicObject();
    noteCable->setProperty ("id", "c2");
    // The cable's kind is "harmony", although the catalogue lists the module's output port as
    // midi.
    noteCable->setProperty ("kind", "harmony");
    noteCable->setProperty ("fromAct", "keys");
    // Has to be the id of the synth in the example patch; renaming it there breaks this test.
    noteCable->setProperty ("toAct", "poly1");
    object->getProperty ("cables").getArray()->add (juce::var (noteCable));
    const auto cabled = write ("cabled.json", juce::JSON::toString (keys));

    // Each render overwrites "out.wav", and the audio is read into memory before the next one
    // starts.
    const auto render = [&] (const juce::File& patchFile)
    {
        const auto run = runHost ({ "render", patchFile.getFullPathName(), "--midi", examples.getChildFile ("poly-keys.mid").getFullPathName(),
                                    "--seconds", "6", "-o", path ("out.wav") }, false);
        EXPECT_EQ (run.exitCode, 0) << run.text;
        double rate = 0;
        unsigned int bits = 0;
        return readWav (dir.getChildFile ("out.wav"), rate, bits);
    };

    const auto silent = render (uncabled);
    ASSERT_EQ (silent.getNumChannels(), 2);
    // The same notes play in the test above, where the patch has no "midiin". With the module
    // present they have to go through it, so an uncabled one leaves the synth completely silent.
    EXPECT_EQ (silent.getMagnitude (0, silent.getNumSamples()), 0.0f);

    const auto audio = render (cabled);
    ASSERT_EQ (audio.getNumChannels(), 2);
    for (int c = 0; c < 2; ++c)
    {
        const std::vector<float> channel (audio.getReadPointer (c), audio.getReadPointer (c) + audio.getNumSamples());
        EXPECT_EQ (metrics::badSamples (channel).total(), 0u);
        const auto windows = metrics::windowedRms (channel, 24000);
        // 6 s make 12 half-second windows, and each has to sound as in the direct version.
        for (std::size_t w = 0; w < 12; ++w)
            EXPECT_GT (windows[w], 0.003f) << "channel " << c << ", from " << (double) w * 0.5 << " s";
    }
    EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.05f);
}

//==============================================================================================
/** The figure that follows marker in the human summary, up to the next space or bracket. */
juce::String figureAfter (const juce::String& line, const juce::String& marker)
{
    // A piece such as "peak 0.5000 (" gives "0.5000". A marker that is not there gives an empty
    // text, which expectPrintedAs rejects.
    return line.fromFirstOccurrenceOf (marker, false, false).initialSectionNotContaining (" ()");
}

/** A number printed with the decimals of printed is that number rounded. */
void expectPrintedAs (const juce::var& value, const juce::String& printed, const char* key)
{
    // Checked first because a void or text var would otherwise convert to a number without
    // complaint.
    ASSERT_TRUE (value.isDouble() || value.isInt() || value.isInt64()) << key;
    // Counts the digits after the point: "0.3536" has length 6 and its point at index 1, which
    // leaves 6 - 1 - 1 = 4. Without a point the count is 0.
    const auto decimals = printed.containsChar ('.') ? printed.length() - 1 - printed.indexOfChar ('.') : 0;
    ASSERT_TRUE (printed.containsOnly ("-0123456789.") && printed.isNotEmpty()) << key << ": " << printed;
    // Rounding moves a number by at most half a unit of its last digit, so four decimals allow
    // 0.00005. The extra 1e-12 covers floating-point error when the value lies right at that half.
    EXPECT_LE (std::abs ((double) value - printed.getDoubleValue()), 0.5 * std::pow (10.0, -decimals) + 1e-12)
        << key << ": " << juce::JSON::toString (value) << " printed as " << printed;
}

struct SummaryCase
{
    const char* name;
    bool effect;                 // the effect build passes "in.wav" through; the instrument is silent
    double peak, rms;            // from the input's sine: 0.5 left, 0.25 right
};

// Makes a failure print the case's name in place of the raw bytes of the struct.
void PrintTo (const SummaryCase& c, std::ostream* os) { *os << c.name; }

// Combines the fixture's folder and helpers with a parameter, so each case starts with its own
// folder and input.
class SulvoHostJson : public SulvoHost, public ::testing::WithParamInterface<SummaryCase> {};

// Renders twice with the same arguments, once for the line and once for the JSON, then checks the
// JSON against arithmetic and against the line.
TEST_P (SulvoHostJson, SummaryIsOneObjectWithTheFiguresOfTheLine)
{
    const auto& c = GetParam();
    // 441 Hz at 44.1 kHz: whole periods of 100 samples.
    juce::AudioBuffer<float> input (2, 22050);
    // 22050 frames are 220 and a half periods. The squared sine repeats every half period, so its
    // mean is still exactly one half. Frame 25 hits the crest, so the peak is the full amplitude.
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const auto s = (float) std::sin (2.0 * juce::MathConstants<double>::pi * i / 100.0);
        input.setSample (0, i, 0.5f * s);
        input.setSample (1, i, 0.25f * s);
    }
    writeWav (dir.getChildFile ("in.wav"), input, 44100.0);

    // 22050 frames in blocks of 300 leave a half block at the end, and it has to count in the
    // frames and the level.
    juce::StringArray args { "render", patch.getFullPathName(), "--input", path ("in.wav"), "-o", path ("out.wav"),
                             "--seconds", "0.5", "--rate", "44100", "--block", "300" };
    if (c.effect)
        args.add ("--fx");
    const auto line = runHost (args, false);
    ASSERT_EQ (line.exitCode, 0) << line.text;
    // Added to the same list after the first run, so the two renders differ in this option alone.
    args.add ("--json");
    const auto run = runHost (args, false);
    ASSERT_EQ (run.exitCode, 0) << run.text;
    EXPECT_EQ (run.text.trim().indexOfChar ('\n'), -1) << run.text;

    const auto json = juce::JSON::parse (run.text);
    // Stops on text that is not one JSON object, because the lookups below would then all give
    // void.
    ASSERT_NE (json.getDynamicObject(), nullptr) << run.text;
    EXPECT_FALSE (json.isArray());

    // Stable keys with their types.
    const auto isWhole = [] (const juce::var& v) { return v.isInt() || v.isInt64(); };
    // A whole value may be printed without a decimal point and come back as an integer, so both
    // kinds count as numbers.
    const auto isNumber = [&] (const juce::var& v) { return isWhole (v) || v.isDouble(); };
    EXPECT_TRUE (json["output"].isString());
    EXPECT_TRUE (isWhole (json["frames"]));
    EXPECT_TRUE (isWhole (json["sampleRate"]));
    for (const char* key : { "seconds", "peak", "rms", "speed", "wallSeconds", "cpuSeconds" })
        EXPECT_TRUE (isNumber (json[key]) && (double) json[key] >= 0.0) << key << " in " << run.text;
    for (const char* key : { "peakDbfs", "rmsDbfs" })   // null for silence: JSON has no infinity
        EXPECT_TRUE (c.peak > 0.0 ? isNumber (json[key]) : json[key].isVoid()) << key << " in " << run.text;
    EXPECT_TRUE (json["unbuiltTypes"].isArray());

    // The render's figures, by arithmetic and from the sine.
    EXPECT_EQ (json["output"].toString(), path ("out.wav"));
    EXPECT_EQ ((juce::int64) json["frames"], 22050);
    EXPECT_EQ ((int) json["sampleRate"], 44100);
    EXPECT_DOUBLE_EQ ((double) json["seconds"], 0.5);
    // The sine passes through 24-bit files, whose steps of about 1.2e-7 are far smaller than this
    // tolerance.
    EXPECT_NEAR ((double) json["peak"], c.peak, 1e-5);
    EXPECT_NEAR ((double) json["rms"], c.rms, 1e-5);
    // The logarithm of 0 is not finite. In the silent case the keys have already been checked to
    // be null.
    if (c.peak > 0.0)
    {
        // A peak of 0.5 is about -6.02 dBFS, and an RMS of 0.2795 about -11.07 dBFS.
        EXPECT_NEAR ((double) json["peakDbfs"], 20.0 * std::log10 (c.peak), 1e-3);
        EXPECT_NEAR ((double) json["rmsDbfs"], 20.0 * std::log10 (c.rms), 1e-3);
    }
    // Speed is the length over the wall time it took.
    EXPECT_NEAR ((double) json["speed"] * (double) json["wallSeconds"], 0.5, 1e-9) << run.text;

    // The same figures as the line of the same render, to its decimals; the times are that run's own.
    const auto& text = line.text;
    // Fixes the start of the line, since the markers used below are looked up from its beginning.
    EXPECT_TRUE (text.startsWith ("sulvo-host: " + path ("out.wav") + ": ")) << text;
    expectPrintedAs (json["seconds"], figureAfter (text, "out.wav: "), "seconds");
    expectPrintedAs (json["sampleRate"], figureAfter (text, " s at "), "sampleRate");
    expectPrintedAs (json["peak"], figureAfter (text, "peak "), "peak");
    expectPrintedAs (json["rms"], figureAfter (text, "RMS "), "rms");
    for (const auto& [key, marker] : { std::pair { "peakDbfs", "peak " }, std::pair { "rmsDbfs", "RMS " } })
    {
        // Takes the text between the first bracket after the marker and " dBFS)", so each level is
        // paired with its own figure.
        const auto printed = text.fromFirstOccurrenceOf (marker, false, false).fromFirstOccurrenceOf ("(", false, false)
                                 .upToFirstOccurrenceOf (" dBFS)", false, false);
        // Silence is null in the JSON and "-inf" in the line. It has to be handled apart, because
        // expectPrintedAs accepts digits alone.
        if (json[key].isVoid())
            EXPECT_EQ (printed, "-inf") << key;
        else
            expectPrintedAs (json[key], printed, key);
    }
    for (const char* marker : { "wall ", "CPU " })
        EXPECT_TRUE (figureAfter (text, marker).containsOnly ("0123456789.")) << text;
}

// The first case expects sqrt(0.078125), about 0.2795. The second gets the same input file but
// expects 0, because the instrument with an empty patch does not pass it on.
INSTANTIATE_TEST_SUITE_P (Renders, SulvoHostJson, ::testing::Values (
    // Over whole periods, a sine's RMS is its amplitude over root two; over both channels, the mean square.
    SummaryCase { "sine through the effect", true, 0.5, std::sqrt ((0.125 + 0.03125) / 2.0) },
    SummaryCase { "silent instrument", false, 0.0, 0.0 }));

//==============================================================================================
struct BadRun
{
    const char* name;
    std::vector<std::string> args;       // PATCH and OUT stand for the fixture's files
    // File name and content, written into the test's folder before the host runs. The content is a
    // C string and so ends at its first zero byte.
    std::vector<std::pair<const char*, const char*>> files;
};

void PrintTo (const BadRun& c, std::ostream* os) { *os << c.name; }

// Builds on the common fixture, so the valid patch behind PATCH exists in each case and the
// refusal is due to the other arguments.
class SulvoHostRefuses : public SulvoHost, public ::testing::WithParamInterface<BadRun> {};

TEST_P (SulvoHostRefuses, WithOneLineAndNoOutputFile)
{
    const auto& c = GetParam();
    for (const auto& [name, text] : c.files)
        write (name, juce::String::fromUTF8 (text));

    juce::StringArray args;
    // PATCH and OUT are replaced by full paths, and a leading @ puts the rest inside the test's
    // folder: "@bad.json" becomes the file bad.json there, and "@" alone the folder itself. Other
    // arguments pass unchanged.
    for (const auto& arg : c.args)
        args.add (arg == "PATCH" ? patch.getFullPathName()
                  : arg == "OUT" ? path ("out.wav")
                  : juce::String (arg).startsWith ("@") ? path (arg.c_str() + 1)
                  : juce::String (arg));

    // Counted after the case's own files are written and before the host runs, so any difference
    // afterwards was left by the host.
    const auto before = dir.findChildFiles (juce::File::findFilesAndDirectories, false).size();
    const auto run = runHost (args, true);

    EXPECT_NE (run.exitCode, 0);
    EXPECT_TRUE (run.text.startsWith ("sulvo-host: ")) << run.text;
    // One line break at the end is removed by trim; another one would mean more than one line of
    // output.
    EXPECT_EQ (run.text.trim().indexOfChar ('\n'), -1) << run.text;
    EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
    EXPECT_EQ (dir.findChildFiles (juce::File::findFilesAndDirectories, false).size(), before);   // no temporary left

    // Asked for JSON, the same failure prints nothing on stdout, so a script's reader sees no summary.
    args.add ("--json");
    const auto json = runHost (args, false);
    // The JSON option changes what is printed and not how a failure is classified.
    EXPECT_EQ (json.exitCode, run.exitCode);
    EXPECT_TRUE (json.text.isEmpty()) << json.text;
    EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
}

// Most cases spoil a single thing in an otherwise valid render command, so the refusal can be
// traced to it. The binary patch is written as two literals because a hex escape takes in every
// hex digit that follows, and the E of ELF is one.
INSTANTIATE_TEST_SUITE_P (BadInput, SulvoHostRefuses, ::testing::Values (
    BadRun { "missing patch", { "render", "@nothing.json", "-o", "OUT" }, {} },
    BadRun { "patch is a folder", { "render", "@", "-o", "OUT" }, {} },
    BadRun { "malformed patch", { "render", "@bad.json", "-o", "OUT" }, { { "bad.json", "{\"modules\": [" } } },
    BadRun { "patch not an object", { "render", "@list.json", "-o", "OUT" }, { { "list.json", "[1, 2]" } } },
    BadRun { "binary patch", { "render", "@bin.json", "-o", "OUT" }, { { "bin.json", "\x7f" "ELF\x01" } } },
    BadRun { "rate too low", { "render", "PATCH", "-o", "OUT", "--rate", "8000" }, {} },
    BadRun { "fractional rate", { "render", "PATCH", "-o", "OUT", "--rate", "44100.5" }, {} },
    BadRun { "rate not a number", { "render", "PATCH", "-o", "OUT", "--rate", "fast" }, {} },
    BadRun { "block zero", { "render", "PATCH", "-o", "OUT", "--block", "0" }, {} },
    BadRun { "block too large", { "render", "PATCH", "-o", "OUT", "--block", "100000" }, {} },
    BadRun { "tempo too low", { "render", "PATCH", "-o", "OUT", "--bpm", "10" }, {} },
    BadRun { "negative length", { "render", "PATCH", "-o", "OUT", "--seconds", "-1" }, {} },
    BadRun { "no output", { "render", "PATCH" }, {} },
    BadRun { "unknown option", { "render", "PATCH", "-o", "OUT", "--loud" }, {} },
    BadRun { "unknown command", { "play", "PATCH", "-o", "OUT" }, {} },
    BadRun { "missing input", { "render", "PATCH", "-o", "OUT", "--fx", "--input", "@none.wav" }, {} },
    BadRun { "input not audio", { "render", "PATCH", "-o", "OUT", "--fx", "--input", "@text.wav" }, { { "text.wav", "RIFF? no" } } },
    BadRun { "MIDI file not MIDI", { "render", "PATCH", "-o", "OUT", "--midi", "@song.mid" }, { { "song.mid", "MThd" } } },
    BadRun { "output folder missing", { "render", "PATCH", "-o", "@missing/out.wav" }, {} },
    BadRun { "VST3 bundle missing", { "render", "PATCH", "-o", "OUT", "--vst3", "@None.vst3" }, {} },
    BadRun { "scan with arguments", { "scan", "PATCH" }, {} }));

TEST_F (SulvoHost, ScansWithTheScannerBesideItIntoTheDataFolder)
{
    if (! builtTool ("sulvo-scan").existsAsFile())
        GTEST_SKIP() << "sulvo-scan is not built";

    // The child inherits both: its data folder, and an empty home without user plug-in folders.
    HostRun run;
    {
        // Both variables are set for this scope alone. runHost waits for the host to end, so they
        // stay in place for as long as it runs. The test creates neither folder itself.
        const ScopedEnvironmentVariable data ("SULVO_DATA_DIR", path ("data"));
        const ScopedEnvironmentVariable home ("HOME", path ("home"));
        run = runHost ({ "scan" }, false);
    }

    EXPECT_EQ (run.exitCode, 0) << run.text;
    EXPECT_TRUE (run.text.contains ("sulvo-host: Scan complete (")) << run.text;
    // The same place under the data folder where the plug-in tests put their ready-made list, so a
    // scan and a later render agree on it.
    const auto cache = dir.getChildFile ("data/Pelun Audio/Sulvo/KnownPlugins.xml");
    // parseXML gives null for a missing file as well as for broken XML, so this one check covers
    // both.
    const auto xml = juce::parseXML (cache);
    ASSERT_NE (xml, nullptr) << run.text;
    EXPECT_TRUE (xml->hasTagName ("KNOWNPLUGINS"));
}

TEST_F (SulvoHost, RefusesTheInstrumentBundleForTheEffect)
{
    // false selects the instrument's bundle, while the command below asks for the effect with
    // "--fx".
    const auto bundle = builtVst3Bundle (false);
    if (! bundle.isDirectory())
        GTEST_SKIP() << "the plug-ins are not built";

    // Without the refusal the mix-up would be hard to notice: an instrument with the empty patch
    // renders silence where the effect would pass its input through.
    const auto run = runHost ({ "render", patch.getFullPathName(), "--fx", "--vst3", bundle.getFullPathName(),
                                "-o", path ("out.wav") }, true);
    EXPECT_NE (run.exitCode, 0);
    EXPECT_TRUE (run.text.startsWith ("sulvo-host: ")) << run.text;
    EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
}

} // namespace
} // namespace pelun::sulvo::test
