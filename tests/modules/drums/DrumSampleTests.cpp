// User samples on drum pads: decoding limits, normalising and peaks, the formats, failures that
// change nothing, slot moves, playback, and loads, replacements and clears while blocks run.
#include "modules/drums/AnalogDrumsNode.h"

#include "DrumTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <sys/stat.h>

namespace pelun::sulvo
{
namespace
{
using namespace test;
using drums::decodeSample;

/** A reader over generated float audio, with whatever rate it is told to report. */
class GeneratedReader final : public juce::AudioFormatReader
{
public:
    // There is no stream behind this reader, hence the nullptr. The rate and length are stored
    // unchecked, which lets a test report a rate of zero or one far out of range.
    GeneratedReader (double rate, juce::int64 frames, int channels, std::function<float (juce::int64, int)> g, bool fail = false)
        : juce::AudioFormatReader (nullptr, "generated"), gen (std::move (g)), failing (fail)
    {
        // These are the base class fields that a real format fills in from its header, and JUCE
        // reads them directly.
        sampleRate = rate;
        lengthInSamples = frames;
        numChannels = (unsigned) channels;
        bitsPerSample = 32;
        // This tells JUCE that the int buffers handed to readSamples will hold float bits, so it
        // does not scale them as integers.
        usesFloatingPointData = true;
    }

    // Values depend on the absolute frame, start + i, so the audio is the same however the caller
    // splits its reads, and one reader can be decoded more than once.
    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int num) override
    {
        if (failing)
            return false;
        // JUCE may pass null for a channel it does not want, and offset counts into the
        // destination, not the source. The buffers are typed int even for float data, so the
        // floats are written through a cast.
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                for (int i = 0; i < num; ++i)
                    reinterpret_cast<float*> (dest[c])[offset + i] = gen (start + i, c);
        return true;
    }

private:
    // Called with the absolute frame and the channel.
    std::function<float (juce::int64, int)> gen;
    bool failing;
};

// The caller owns the result. decodeSample borrows it through a raw pointer, while
// loadSampleFromReader takes it over, so each load needs a new reader.
std::unique_ptr<juce::AudioFormatReader> generated (double rate, juce::int64 frames, int channels,
                                                    std::function<float (juce::int64, int)> g, bool fail = false)
{
    return std::make_unique<GeneratedReader> (rate, frames, channels, std::move (g), fail);
}

// A sine in spite of its name, with peak 0.5 and a period of about 628 frames, the same in every
// channel. It is exactly zero at frame 0, which the onset test further down relies on.
float ramp (juce::int64 i, int) { return 0.5f * (float) std::sin ((double) i * 0.01); }

//==============================================================================
TEST (DrumSampleDecoding, AtMostSixSecondsAreKeptAndSixteenFramesOrFewerAreRefused)
{
    // The limit is in seconds of the file's own rate, so at 8000 Hz the six seconds are 48000 of
    // the 80000 frames.
    auto tenSeconds = generated (8000.0, 80000, 1, ramp);
    ASSERT_NE (decodeSample (tenSeconds.get(), "x"), nullptr);
    EXPECT_EQ (decodeSample (tenSeconds.get(), "x")->numFrames(), 48000);
    // Sixteen is the longest length refused; the next test decodes seventeen.
    auto sixteen = generated (48000.0, 16, 1, ramp);
    EXPECT_EQ (decodeSample (sixteen.get(), "x"), nullptr);
    auto empty = generated (48000.0, 0, 1, ramp);
    EXPECT_EQ (decodeSample (empty.get(), "x"), nullptr);
    // The length is fine here and the read itself fails, which has to give null as well, not a
    // sample of unread data.
    auto failing = generated (48000.0, 1000, 1, ramp, true);
    EXPECT_EQ (decodeSample (failing.get(), "x"), nullptr);
    EXPECT_EQ (decodeSample (nullptr, "x"), nullptr);
}

TEST (DrumSampleDecoding, SeventeenFramesFillOneBucketEachAndTheRestReadTheFloor)
{
    // The frames rise from 0.05 to 0.85, so each bucket has a value of its own and a shifted
    // bucket would be noticed.
    auto reader = generated (48000.0, 17, 1, [] (juce::int64 i, int) { return 0.05f * (float) (i + 1); });
    const auto data = decodeSample (reader.get(), "x");
    ASSERT_NE (data, nullptr);
    // Peak 0.85: gain 0.9 / 0.85.
    const float g = 0.9f / 0.85f;
    // With fewer frames than the 32 buckets each frame gets its own. The first reads 0.05 * 1.059
    // = 0.053, just above the floor of 0.04, and the last reads 0.9.
    for (int j = 0; j < 17; ++j)
        EXPECT_FLOAT_EQ (data->peaks[(std::size_t) j], std::max (0.04f, 0.05f * (float) (j + 1) * g)) << j;
    for (int j = 17; j < 32; ++j)
        EXPECT_EQ (data->peaks[(std::size_t) j], 0.04f) << j;
}

TEST (DrumSampleDecoding, QuietAudioIsRaisedAtMostTwiceAndSilenceKeepsItsLevel)
{
    // The one loud frame is negative and on the right alone, so the level has to be found from
    // absolute values over both channels.
    auto quiet = generated (48000.0, 1000, 2, [] (juce::int64 i, int c) { return c == 1 && i == 500 ? -0.3f : 0.1f; });
    const auto q = decodeSample (quiet.get(), "q");
    // A peak of 0.3 would need a gain of 3 to reach 0.9; the gain is held at 2, and the left side
    // gets the same gain.
    EXPECT_FLOAT_EQ (q->right[500], -0.6f);
    EXPECT_FLOAT_EQ (q->left[500], 0.2f);
    // 1000 / 32 gives 31 frames, so bucket 16 covers frames 496 to 526 and holds the loud frame
    // 500, while bucket 15 ends just before it at 495.
    EXPECT_FLOAT_EQ (q->peaks[16], 0.6f);     // buckets of 31 frames
    EXPECT_FLOAT_EQ (q->peaks[15], 0.2f);

    auto loud = generated (48000.0, 1000, 1, [] (juce::int64 i, int) { return i == 3 ? 1.8f : 0.0f; });
    // Normalising also works downwards: 1.8 is scaled by one half to 0.9.
    EXPECT_FLOAT_EQ (decodeSample (loud.get(), "l")->left[3], 0.9f);

    // A peak this low counts as silence, so the gain of 2 that quiet audio gets is not applied and
    // the noise floor is not raised.
    auto silent = generated (48000.0, 1000, 1, [] (juce::int64, int) { return 0.0005f; });
    const auto s = decodeSample (silent.get(), "s");
    EXPECT_EQ (s->left[10], 0.0005f);
    for (const auto p : s->peaks)
        EXPECT_EQ (p, 0.04f);
}

TEST (DrumSampleDecoding, AMonoFileFillsBothSidesAndARateOfZeroIsTakenAs48kHz)
{
    // The rate has to be replaced before the length is limited: six seconds at 48000 are 288000 of
    // the 400000 frames, whereas six seconds at a rate of zero would be none.
    auto mono = generated (0.0, 400000, 1, ramp);
    const auto data = decodeSample (mono.get(), "m");
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (data->sampleRate, 48000.0);
    EXPECT_EQ (data->numFrames(), 288000);
    EXPECT_EQ (data->left, data->right);
}

TEST (DrumSampleDecoding, RatesOutside8To768kHzAreRefused)
{
    // Both limits are inclusive and are tried one hertz to either side. Only the first entry
    // spells out std::pair, which fixes the element type for the braces after it.
    for (const auto [rate, loads] : { std::pair { 7999.0, false }, { 8000.0, true }, { 768000.0, true }, { 768001.0, false }, { 2.0e8, false } })
    {
        auto reader = generated (rate, 20000, 1, ramp);
        EXPECT_EQ (decodeSample (reader.get(), "r") != nullptr, loads) << rate;
    }
}

TEST (DrumSampleDecoding, AHeaderCannotClaimMoreFramesThanTheFileHolds)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto decode = [&formats] (const juce::MemoryBlock& bytes) {
        // The stream reads the bytes in place, without a copy, so they have to outlive the reader;
        // here both end inside the call. createReaderFor returns null for data it cannot open, and
        // decodeSample turns that into null too.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (bytes, false)));
        return decodeSample (reader.get(), "forged");
    };

    // The rate of 200 MHz is out of range by itself, so this header is refused whatever length it
    // claims.
    const auto wild = forgedWav (200000000, 0x7ffffff0, 32);
    EXPECT_EQ (wild.getSize(), 108u);
    EXPECT_EQ (decode (wild), nullptr);

    const auto long_ = forgedWav (48000, 0x7ffffff0, 2000);
    const auto data = decode (long_);
    ASSERT_NE (data, nullptr);
    // At two bytes a frame the whole file of about 4 kB, header included, bounds the frame count,
    // where six seconds would be 288000. The 2000 frames really present have to survive.
    EXPECT_LE (data->numFrames(), (int) long_.getSize() / 2);   // not the 6 s the header claims
    EXPECT_GE (data->numFrames(), 2000);
}

TEST (DrumSamples, OnlyARegularFileIsOpened)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto rig = drumsRig (drumsDesc ({ drumPad ("kick") }, false));
    // TemporaryFile only picks a free path here; the test makes a folder of it.
    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto fifo = folder.getFile().getChildFile ("x.wav");
    // Opening a FIFO for reading blocks until some process opens it for writing, so a loader that
    // tried would hang. JUCE's existsAsFile does not tell it from a regular file, as the next
    // assertion shows, so the loader needs a check of its own.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (fifo.existsAsFile());   // what JUCE says of it

    EXPECT_FALSE (rig.node<AnalogDrumsNode>().loadSampleForPad (0, fifo, formats));
    EXPECT_FALSE (rig.node<AnalogDrumsNode>().loadSampleForPad (0, folder.getFile(), formats));
    // The FIFO and its folder are removed by hand, since TemporaryFile deletes a single entry and
    // cannot remove a folder that still has something in it.
    fifo.deleteFile();
    folder.getFile().deleteRecursively();
}

struct NameCase { const char* text; const char* name; };

class DrumSampleNames : public ::testing::TestWithParam<NameCase> {};

// Both slash directions end a folder on every platform, and just the last extension goes, so
// snare.2.aif keeps its .2. Where nothing is left, as with dir/.wav, the name falls back to
// Sample.
TEST_P (DrumSampleNames, TheNameIsTheFileNameWithoutItsExtension)
{
    EXPECT_EQ (drums::sampleNameFromText (GetParam().text), juce::String (GetParam().name));
}

INSTANTIATE_TEST_SUITE_P (Texts, DrumSampleNames, ::testing::Values (
    NameCase { "Kick One.wav", "Kick One" }, NameCase { "/a/b/snare.2.aif", "snare.2" }, NameCase { "C:\\kits\\hat.flac", "hat" },
    NameCase { "plain", "plain" }, NameCase { "", "Sample" }, NameCase { "dir/.wav", "Sample" }, NameCase { "dir/", "Sample" }));

//==============================================================================
struct FormatCase { const char* name; std::function<std::unique_ptr<juce::AudioFormat>()> make; };

// The parameter holds a std::function, which has no readable form, so a failing case prints its
// name alone.
void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.name; }

class DrumSampleFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P (DrumSampleFormats, AFileOfEachFormatLoadsFromMemoryAndFromDisk)
{
    // GoogleTest needs parameters it can copy, and a unique_ptr is not one, so each case carries a
    // factory and the format is made inside the test.
    const auto format = GetParam().make();
    const auto bytes = encodeAudio (*format, 44100.0, 2, 4410, [] (int i, int c) { return 0.4f * (float) std::sin (0.05 * i + c); });
    ASSERT_GT (bytes.getSize(), 32u);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto rig = drumsRig (drumsDesc ({ drumPad ("kick"), drumPad ("snare") }, false));
    auto& node = rig.node<AnalogDrumsNode>();
    // The folder in front and the extension behind are both expected to be gone from the name.
    // Memory and disk loads go to different slots, so neither can hide a failure of the other.
    EXPECT_TRUE (node.loadSampleFromMemory (1, bytes, "folder/My Hit" + format->getFileExtensions()[0], formats));

    const juce::TemporaryFile temp (format->getFileExtensions()[0]);
    ASSERT_TRUE (temp.getFile().replaceWithData (bytes.getData(), bytes.getSize()));
    EXPECT_TRUE (node.loadSampleForPad (0, temp.getFile(), formats));

    const auto telemetry = node.getPadTelemetryVar();
    EXPECT_EQ (telemetry["pads"][1]["name"].toString(), "My Hit");
    EXPECT_EQ (telemetry["pads"][0]["name"].toString(), temp.getFile().getFileNameWithoutExtension());
    EXPECT_TRUE ((bool) telemetry["pads"][0]["loaded"]);
    // The source peaks at 0.4, so the gain of at most 2 brings it to about 0.8. A bucket is 137
    // frames and the sine's period 126, so every bucket holds a full cycle; 0.3 leaves ample room
    // for lossy coding.
    EXPECT_GT ((double) telemetry["pads"][1]["peaks"][3], 0.3);
}

INSTANTIATE_TEST_SUITE_P (Formats, DrumSampleFormats, ::testing::Values (
    FormatCase { "wav", [] { return std::make_unique<juce::WavAudioFormat>(); } },
    FormatCase { "aiff", [] { return std::make_unique<juce::AiffAudioFormat>(); } },
    FormatCase { "flac", [] { return std::make_unique<juce::FlacAudioFormat>(); } },
    FormatCase { "ogg", [] { return std::make_unique<juce::OggVorbisAudioFormat>(); } }),
    [] (const auto& info) { return std::string (info.param.name); });

// JUCE's own MP3 format reads but does not write, so this case takes ready-made bytes instead of
// going through encodeAudio. Whether registerBasicFormats includes an MP3 reader depends on the
// platform and on JUCE's build options.
TEST (DrumSamples, AnMp3FileLoadsThroughTheBasicFormats)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto rig = drumsRig (drumsDesc ({ drumPad ("kick") }, false));
    auto& node = rig.node<AnalogDrumsNode>();
    ASSERT_TRUE (node.loadSampleFromMemory (0, mp3Fixture(), "tone.mp3", formats));
    EXPECT_TRUE ((bool) node.getPadTelemetryVar()["pads"][0]["loaded"]);
}

TEST (DrumSamples, EveryFailedLoadAnswersFalseAndLeavesTheSlotAsItWas)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto rig = drumsRig (drumsDesc ({ drumPad ("kick") }, false));
    auto& node = rig.node<AnalogDrumsNode>();
    const auto good = wavOf (48000.0, 1, 480, [] (int i, int) { return (float) (i % 7) * 0.1f; });
    // This sample is the witness: each call below aims at this slot or at an index out of range,
    // and the check at the end expects it still there.
    ASSERT_TRUE (node.loadSampleFromMemory (0, good, "kept.wav", formats));

    juce::MemoryBlock garbage (200, true);
    for (int i = 0; i < 200; ++i)
        static_cast<char*> (garbage.getData())[i] = (char) (i * 37);
    // A valid WAV that opens normally and is refused for its sixteen frames, unlike the garbage,
    // which no format recognises.
    const auto shortWav = wavOf (48000.0, 1, 16, [] (int, int) { return 0.5f; });
    // The first 31 bytes of a good file, too few for a complete WAV header.
    const juce::MemoryBlock tiny (good.getData(), 31);
    const juce::TemporaryFile text (".wav");
    ASSERT_TRUE (text.getFile().replaceWithText ("not audio at all, but long enough to be read as a file"));

    EXPECT_FALSE (node.loadSampleFromMemory (0, garbage, "g.wav", formats));
    EXPECT_FALSE (node.loadSampleFromMemory (0, shortWav, "s.wav", formats));
    EXPECT_FALSE (node.loadSampleFromMemory (0, tiny, "t.wav", formats));
    EXPECT_FALSE (node.loadSampleFromMemory (-1, good, "n.wav", formats));
    // Slots run from 0 to 9, so 10 is the first index past the end.
    EXPECT_FALSE (node.loadSampleFromMemory (10, good, "n.wav", formats));
    EXPECT_FALSE (node.loadSampleForPad (0, juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("no-such-file.wav"), formats));
    EXPECT_FALSE (node.loadSampleForPad (0, text.getFile(), formats));
    EXPECT_FALSE (node.loadSampleFromReader (0, nullptr, "none"));
    // These two return nothing, so their only visible effect would be on slot 0, which is read
    // next.
    node.clearPadSample (10);
    node.removePadSampleSlot (-1);

    EXPECT_EQ (node.getPadTelemetryVar()["pads"][0]["name"].toString(), "kept");
}

TEST (DrumSamples, RemovingASlotMovesTheSlotsAboveDownAndEmptiesTheLast)
{
    // The telemetry stops at the pad count, so all ten pads have to exist for slot 9 to be seen.
    std::vector<ModuleDesc::DrumPadDesc> pads (10, drumPad ("rim"));
    auto rig = drumsRig (drumsDesc (pads, false));
    auto& node = rig.node<AnalogDrumsNode>();
    for (const int p : { 2, 3, 9 })
        ASSERT_TRUE (node.loadSampleFromReader (p, generated (48000.0, 100, 1, ramp), "pad" + juce::String (p)));
    // Slot 3 moves to 2 and slot 9 to 8. Slot 3 takes over the empty slot 4, and slot 9 has
    // nothing above it to take, so it is emptied. The pads themselves stay, as the size of ten at
    // the end shows.
    node.removePadSampleSlot (2);
    const auto t = node.getPadTelemetryVar();
    EXPECT_EQ (t["pads"][2]["name"].toString(), "pad3");
    EXPECT_FALSE ((bool) t["pads"][3]["loaded"]);
    EXPECT_EQ (t["pads"][8]["name"].toString(), "pad9");
    EXPECT_FALSE ((bool) t["pads"][9]["loaded"]);
    EXPECT_FALSE (t["pads"][9].hasProperty ("peaks"));
    EXPECT_EQ (t["pads"].size(), 10);
}

TEST (DrumSamples, TelemetryListsThePadsBelowThePadCountWithStepFlashAndPeaks)
{
    auto rig = drumsRig (drumsDesc ({ drumPad ("kick"), drumPad ("snare"), drumPad ("clap") }, true), 48000.0, 480);
    auto& node = rig.node<AnalogDrumsNode>();
    // 3200 frames make buckets of exactly 100, so the loud part fills bucket 0 and no other. Its
    // peak is already 0.9, which makes the gain 1.
    ASSERT_TRUE (node.loadSampleFromReader (1, generated (48000.0, 3200, 1, [] (juce::int64 i, int) { return i < 100 ? 0.9f : 0.0f; }), "hit"));
    rig.renderSamples (480);
    auto t = node.getPadTelemetryVar();
    // The transport has not started yet, and -1 stands for no current step.
    EXPECT_EQ ((int) t["step"], -1);
    ASSERT_EQ (t["pads"].size(), 3);
    // The load triggers the pad at 0.9 in the next block. That block is 480 samples or 10 ms, and
    // the flash has fallen by e^-0.1, a time constant of 100 ms, to about 0.814.
    EXPECT_NEAR ((double) t["pads"][1]["flash"], 0.9 * std::exp (-0.1), 1e-6);
    EXPECT_EQ ((double) t["pads"][0]["flash"], 0.0);
    ASSERT_EQ (t["pads"][1]["peaks"].size(), 32);
    EXPECT_FLOAT_EQ ((float) (double) t["pads"][1]["peaks"][0], 0.9f);
    EXPECT_FLOAT_EQ ((float) (double) t["pads"][1]["peaks"][1], 0.04f);
    EXPECT_FALSE (t["pads"][0].hasProperty ("peaks"));

    rig.startTransport (120.0);
    rig.renderSamples (480);
    EXPECT_EQ ((int) node.getPadTelemetryVar()["step"], 0);
}

//==============================================================================
TEST (DrumSampleVoice, StartClampsToThirtyTwoFramesFromTheEndAndReversedPlaybackRunsBackToTheStart)
{
    auto reader = generated (48000.0, 100, 1, ramp);
    const auto data = decodeSample (reader.get(), "x");
    drums::SampleVoice v;
    // 0.75 of 100 frames would be 75, but at least 32 frames have to remain, so the start is held
    // at 68.
    v.hit (data, 0.75f, false, 0.9f);
    EXPECT_EQ (v.start, 68);
    EXPECT_EQ (v.position, 68.0);
    // Played backwards, the hit begins at the last frame, and the start becomes the point where it
    // ends.
    v.hit (data, 0.75f, true, 0.9f);
    EXPECT_EQ (v.position, 99.0);
    int frames = 0;
    float l = 0.0f, r = 0.0f;
    // The limit of 1000 ends the loop should the voice never stop, so the test fails instead of
    // hanging.
    while (v.active && frames < 1000)
    {
        v.renderSample (l, r, 1.0f, 1.0f, 1.0, 1.0f);
        ++frames;
    }
    // 99 down to 69 sound; at 68 the voice stops.
    EXPECT_EQ (frames, 32);
    // 0.1 of 100 frames is 10, far enough from the end to be used as it is.
    v.hit (data, 0.1f, false, 0.9f);
    EXPECT_EQ (v.start, 10);
}

TEST (DrumSampleVoice, ASampleOfAnotherRateKeepsItsPitchAndTwelveSemitonesDoubleIt)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const float pitch : { 0.0f, 12.0f })
    {
        auto pad = drumPad ("kick", 1.0f);
        pad.pitchSt = pitch;
        // The middle tone and zero drive make the master stage a plain tanh curve, so the sine
        // stays the strongest partial.
        auto rig = drumsRig (drumsDesc ({ pad }, false).withParam ("tone", 0.5f).withParam ("drive", 0.0f));
        auto& node = rig.node<AnalogDrumsNode>();
        // No note is sent: the load itself sounds the pad. Against a 48 kHz output a 24 kHz sample
        // advances half a frame per sample, and twelve semitones make that a whole frame. The
        // second of audio then still lasts 0.5 s, longer than the render.
        ASSERT_TRUE (node.loadSampleFromReader (0, generated (24000.0, 24000, 1, [] (juce::int64 i, int) {
            return 0.5f * (float) std::sin (2.0 * 3.14159265358979 * 1000.0 * (double) i / 24000.0); }), "sine"));
        const auto r = rig.render (0.3).window (0.02, 0.3);
        EXPECT_NEAR (r.strongestPartialHz(), pitch > 0.0f ? 2000.0 : 1000.0, 10.0);
        // A pad with a sample plays it in place of its synthesised voice, not on top of it.
        EXPECT_FALSE (node.drumVoice (0).active);
    }
}

TEST (DrumSamples, ALoadSoundsThePadOnceAtTheNextBlockAndSlotsSurviveSyncAndPrepare)
{
    auto rig = drumsRig (drumsDesc ({ drumPad ("kick"), drumPad ("snare") }, false));
    auto& node = rig.node<AnalogDrumsNode>();
    // A block runs before the load, so the sample arrives between two blocks as it would during
    // playback.
    rig.renderSamples (512);
    ASSERT_TRUE (node.loadSampleFromReader (1, generated (48000.0, 4800, 2, ramp), "one"));
    const auto r = rig.renderSamples (512);
    // The first frame is zero and the second is not, so an onset at sample 1 means that playback
    // began on the block's first sample.
    EXPECT_EQ (r.onsetSample (1.0e-4f), 1);    // the ramp starts at 0
    EXPECT_TRUE (node.sampleVoice (1).active);
    EXPECT_EQ (node.sampleVoice (1).velocity, 0.9f);
    EXPECT_FALSE (node.drumVoice (1).active);

    rig.sync (rig.desc());
    rig.prepare (44100.0, 256);
    // Preparing stops the voice and drops its reference to the sample, while the slot keeps its
    // own. The note that follows has to find the sample again without another load.
    EXPECT_EQ (node.sampleVoice (1).sample, nullptr);
    EXPECT_TRUE ((bool) node.getPadTelemetryVar()["pads"][1]["loaded"]);
    rig.noteOn (38);
    rig.renderSamples (256);
    EXPECT_TRUE (node.sampleVoice (1).active);
}

TEST (DrumSamples, ABusySlotLockKeepsTheSamplesTheBlocksHad)
{
    auto rig = drumsRig (drumsDesc ({ drumPad ("kick") }, false));
    auto& node = rig.node<AnalogDrumsNode>();
    ASSERT_TRUE (node.loadSampleFromReader (0, generated (48000.0, 4800, 1, ramp), "s"));
    // This block picks the sample up from the slot; without it there would be nothing to fall back
    // on once the lock is taken.
    rig.renderSamples (512);
    // The lock is held until the test ends, so a block that waited for it would never return.
    // Rendering has to try the lock and, when it fails, go on with the samples of the block
    // before. Nothing below may wait for this lock either.
    const juce::SpinLock::ScopedLockType busy (node.slotLockForTests());
    rig.noteOn (36);
    rig.renderSamples (512);
    EXPECT_TRUE (node.sampleVoice (0).active);
    // Had the block treated a busy lock as an empty slot, the note would have started the
    // synthesised kick.
    EXPECT_FALSE (node.drumVoice (0).active);
}

TEST (DrumSamples, LoadingReplacingAndClearingWhileBlocksRunTouchesNothingButThePad)
{
    // Pad 0 is silent (level 0) and takes every sample operation; pad 1 plays the same notes in
    // both renders and must come out bit for bit the same.
    auto silentPad = drumPad ("kick");
    silentPad.level = 0.0f;
    const auto desc = drumsDesc ({ silentPad, drumPad ("snare") }, false);
    // The same description makes two rigs; only the second gets sample operations, so any
    // difference in their output comes from those.
    auto plain = drumsRig (desc);
    auto busy = drumsRig (desc);
    auto& node = busy.node<AnalogDrumsNode>();
    // A function, not a reader, because each load consumes its reader. 200000 frames outlast the
    // nine blocks of 2048, so a playing sample does not run out by itself.
    const auto long1 = [] { return generated (48000.0, 200000, 2, ramp); };

    std::vector<float> a, b;
    // The notes are queued first, then the action runs, then the block, so each change meets a
    // block that also has hits on both pads.
    const auto step = [&] (const std::function<void()>& action)
    {
        for (auto* rig : { &plain, &busy })
        {
            rig->noteOn (38, 0.8f, 100);
            rig->noteOn (36, 0.8f, 300);
        }
        action();
        const auto ra = plain.renderSamples (2048), rb = busy.renderSamples (2048);
        EXPECT_TRUE (rb.isClean (1.0f));
        a.insert (a.end(), ra.left().begin(), ra.left().end());
        b.insert (b.end(), rb.left().begin(), rb.left().end());
    };

    step ([] {});
    // An ASSERT inside one of these lambdas leaves that lambda alone, so the rest of the test
    // still runs after a failed load.
    step ([&] { ASSERT_TRUE (node.loadSampleFromReader (0, long1(), "first")); });
    step ([] {});
    // Makes sure that the replacement in the next step meets a voice that is really playing,
    // without which the later steps would prove little.
    ASSERT_TRUE (node.sampleVoice (0).active);
    step ([&] { ASSERT_TRUE (node.loadSampleFromReader (0, long1(), "second")); });
    // The replaced sample stays with the hit that plays it until the next hit.
    step ([&] { node.clearPadSample (0); });
    step ([&] { node.removePadSampleSlot (0); });
    step ([&] { ASSERT_TRUE (node.loadSampleFromReader (0, long1(), "third")); });
    step ([&] { node.clearPadSample (0); });
    step ([] {});
    // Exact equality works because both rigs do the same arithmetic. A tolerance would hide a
    // small leak from pad 0 into pad 1.
    EXPECT_EQ (a, b);
    // The loads certainly allocate, so the zero is about the blocks: rendering must neither
    // allocate nor free, not even when it lets go of a replaced sample.
    EXPECT_EQ (busy.heapEventsSoFar(), 0u);
}

// Whoever drops the last reference frees the memory, and that must not be a render block. A
// replaced sample therefore goes on a retained list, which outlives the voice's reference and is
// emptied later from the message thread.
TEST (DrumSamples, DataALetGoSlotStillPlaysIsFreedOnTheMessageThreadOnceNoVoiceHoldsIt)
{
    auto rig = drumsRig (drumsDesc ({ drumPad ("kick") }, false));
    auto& node = rig.node<AnalogDrumsNode>();
    ASSERT_TRUE (node.loadSampleFromReader (0, generated (48000.0, 200000, 1, ramp), "first"));
    rig.renderSamples (512);
    // A weak_ptr watches the data without keeping it alive; a shared_ptr here would hold the very
    // reference whose end is being tested.
    std::weak_ptr<const drums::SampleData> first = node.sampleVoice (0).sample;
    ASSERT_FALSE (first.expired());

    ASSERT_TRUE (node.loadSampleFromReader (0, generated (48000.0, 4800, 1, ramp), "second"));
    rig.renderSamples (512);                    // the new sample's audition takes over the voice
    EXPECT_EQ (node.sampleVoice (0).sample->name, "second");
    // Only the retained list holds the first now; the audio thread let go without freeing it.
    EXPECT_FALSE (first.expired());
    // The second sample is not counted, because it is still in its slot and has not been let go.
    EXPECT_EQ (node.retainedSampleCount(), 1u);
    // Called for its side effect, with the result dropped: reading the telemetry also clears
    // retained samples that no voice holds any more. A host that stops asking for telemetry would
    // have to clear them another way.
    node.getPadTelemetryVar();
    EXPECT_TRUE (first.expired());
    EXPECT_EQ (node.retainedSampleCount(), 0u);
}

} // namespace
} // namespace pelun::sulvo
