// The audio natives through the editor: pad samples and deck files by dialog, path and upload,
// the uploads' content names in "Samples", deck track commands, the transition time, and the
// master recording with its save dialogs and its hand-over to a deck track.
#include "MainComponentRig.h"

#include "editor/AudioUploads.h"
#include "AudioNativesPatch.h"
#include "support/ScopedFileSizeLimit.h"
#include "support/SulvoEngineProbe.h"

#include <cmath>
#include <limits>

namespace pelun::sulvo::test
{
namespace
{

juce::String base64Of (const juce::MemoryBlock& bytes)
{
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

juce::MemoryBlock bytesOfText (const char* text)
{
    return juce::MemoryBlock (text, std::strlen (text));
}

/** Frames count up from 0.001 on the left, down on the right, so a save tells takes apart. */
void recordFrames (SulvoEngine& engine, int frames, float scale = 1.0f)
{
    std::vector<float> left ((size_t) frames), right ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        left[(size_t) i] = scale * 0.001f * (float) (i % 500);
        right[(size_t) i] = -left[(size_t) i];
    }
    SulvoEngineProbe (engine).getRecorder().write (left.data(), right.data(), frames);
}

juce::int64 wavFrames (const juce::File& file)
{
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return -1;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    return reader != nullptr ? reader->lengthInSamples : -1;
}

class AudioNatives : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (desktop.createDirectory());
        rig.engine.syncModulesAndCables ({ drumMachineForSamples ("d"), deckWaitingForFiles ("k", { "a", "b" }), mod ("p", "poly") }, {}, false);
        SulvoEngineProbe (rig.engine).getRecorder().prepare (44100.0);
    }

    std::vector<juce::String> padNames()
    {
        auto& node = dynamic_cast<AnalogDrumsNode&> (*SulvoEngineProbe (rig.engine).getModuleNodes().at ("d")->getProcessor());
        const auto telemetry = node.getPadTelemetryVar();
        std::vector<juce::String> names;
        for (const auto& pad : *telemetry["pads"].getArray())
            names.push_back (pad["name"].toString());
        return names;
    }

    std::vector<juce::String> padNamesWith (int pad, const juce::String& name)
    {
        std::vector<juce::String> names ((size_t) AnalogDrumsNode::maxPads);
        names[(size_t) pad] = name;
        return names;
    }

    AudioDeckNode::TrackRuntime track (std::size_t index)
    {
        return dynamic_cast<AudioDeckNode&> (*SulvoEngineProbe (rig.engine).getModuleNodes().at ("k")->getProcessor()).copyTracks().at (index);
    }

    juce::File samples() const { return rig.userData.library().getChildFile ("Samples"); }

    /** Calls a dialog native, checks that it waits for the dialog, closes it with the files and
        gives the one answer. */
    juce::var answerAfterDialog (const juce::String& native, const juce::Array<juce::var>& args, const juce::Array<juce::File>& chosen)
    {
        std::vector<juce::var> answers;
        const auto shownBefore = rig.dialogs->shown.size();
        EXPECT_TRUE (rig.natives.invoke (native, args, [&answers] (juce::var v) { answers.push_back (std::move (v)); }));
        EXPECT_TRUE (answers.empty()) << native << " answered before its dialog closed";
        EXPECT_EQ (rig.dialogs->shown.size(), shownBefore + 1) << native;
        rig.dialogs->close (chosen);
        EXPECT_EQ (answers.size(), 1u) << native;
        return answers.empty() ? juce::var() : answers.front();
    }

    const FileDialogRequest& lastDialog() const { return rig.dialogs->shown.back(); }

    TemporaryFolder home;
    ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME", home.root.getChildFile ("config").getFullPathName() };
    const juce::File music = home.root.getChildFile ("Tunes"), desktop = home.root.getChildFile ("Desk");
    const juce::File userDirs = home.write ("config/user-dirs.dirs", bytesOfText ((
        "XDG_MUSIC_DIR=\"" + music.getFullPathName() + "\"\nXDG_DESKTOP_DIR=\"" + desktop.getFullPathName() + "\"\n").toRawUTF8()));
    const juce::MemoryBlock wav = stereoToneWav (44100.0, 4410);
    const juce::File wavFile = home.write ("kicks/Deep Kick.wav", wav);
    MainComponentRig rig;
};

//==============================================================================================
struct HashCase { std::size_t size; std::uint8_t tailByte; const char* hex; };

TEST (AudioUploadNames, TheHashCoversTheSizeAndTheFirst4096BytesWithTheTopBitClear)
{
    // Computed apart from the product, by a short script. Bytes are i % 251 up to 4096, then tailByte.
    const HashCase cases[] {
        { 0, 0, "14650fb0739d0383" },
        { 32, 0, "723615f057927c23" },
        { 4096, 0, "a6efc5236692953" },          // no leading zero
        { 5000, 0x00, "13068e566fae635b" },
        { 5000, 0xff, "13068e566fae635b" },      // bytes past 4096 do not count
    };
    for (const auto& c : cases)
    {
        juce::MemoryBlock bytes (c.size);
        for (std::size_t i = 0; i < c.size; ++i)
            bytes[i] = (char) (i < 4096 ? i % 251 : c.tailByte);
        EXPECT_EQ (juce::String::toHexString ((juce::int64) uploadContentHash (bytes.getData(), bytes.getSize())), c.hex) << c.size;
    }
    EXPECT_EQ (uploadContentHash ("a", 1), 0x44bd8bd473cd9ab9ull);
    EXPECT_EQ (uploadContentName ({}, "loop: take?.wav"), "14650fb0739d0383-" + juce::File::createLegalFileName ("loop: take?.wav"));
    EXPECT_EQ (uploadContentName ({}, "a/b.wav"), "14650fb0739d0383-ab.wav");
}

//==============================================================================================
struct PadDialogCase { int asked; const char* title; int loaded; };

TEST_F (AudioNatives, PickDrumPadSampleTitlesTheClampedPadAndLoadsIt)
{
    const PadDialogCase cases[] {
        { 12, "Load One-Shot Sample for Track 10", 9 },
        { -3, "Load One-Shot Sample for Track 1", 0 },
        { 4, "Load One-Shot Sample for Track 5", 4 },
    };
    for (const auto& c : cases)
    {
        rig.engine.clearDrumPadSample ("d", c.loaded);
        EXPECT_EQ (answerAfterDialog ("pickDrumPadSample", { juce::var ("d"), c.asked }, { wavFile }), juce::var ("Deep Kick")) << c.asked;
        EXPECT_EQ (lastDialog().title, c.title);
        EXPECT_EQ (lastDialog().mode, FileDialogRequest::Mode::openOne);
        EXPECT_EQ (lastDialog().start, music);
        EXPECT_EQ (lastDialog().filter, "*.wav;*.aiff;*.aif;*.mp3;*.flac;*.ogg");
        EXPECT_EQ (padNames(), padNamesWith (c.loaded, "Deep Kick")) << c.asked;
        rig.engine.clearDrumPadSample ("d", c.loaded);
    }
}

TEST_F (AudioNatives, TheOpenDialogsStartInMusicWithTheAudioFilterAndTheirTitles)
{
    answerAfterDialog ("pickAudioFileForDeck", { "k", "a" }, {});
    EXPECT_EQ (lastDialog().title, "Replace Audio File on Track");
    EXPECT_EQ (lastDialog().mode, FileDialogRequest::Mode::openOne);
    answerAfterDialog ("pickMultipleAudioFilesForDeck", {}, {});
    EXPECT_EQ (lastDialog().title, "Add Audio Files to Audio Deck (select one or more)");
    EXPECT_EQ (lastDialog().mode, FileDialogRequest::Mode::openMany);
    for (const auto& shown : rig.dialogs->shown)
    {
        EXPECT_EQ (shown.start, music);
        EXPECT_EQ (shown.filter, "*.wav;*.aiff;*.aif;*.mp3;*.flac;*.ogg");
    }
}

TEST_F (AudioNatives, ACancelledDialogOrAVanishedFileAnswersUndefinedAndLoadsNothing)
{
    const auto gone = home.root.getChildFile ("gone.wav");
    for (const auto& chosen : { juce::Array<juce::File>(), juce::Array<juce::File> { gone } })
    {
        EXPECT_TRUE (answerAfterDialog ("pickDrumPadSample", { juce::var ("d"), 0 }, chosen).isVoid());
        EXPECT_TRUE (answerAfterDialog ("pickAudioFileForDeck", { "k", "a" }, chosen).isVoid());
        EXPECT_TRUE (answerAfterDialog ("saveRecordingWav", {}, chosen).isVoid());
        EXPECT_TRUE (answerAfterDialog ("saveRescueWav", {}, chosen).isVoid());
        const auto listed = answerAfterDialog ("pickMultipleAudioFilesForDeck", {}, chosen);
        ASSERT_TRUE (listed.isArray());
        EXPECT_EQ (listed.size(), 0);
    }
    EXPECT_EQ (padNames(), std::vector<juce::String> ((size_t) AnalogDrumsNode::maxPads));
    EXPECT_EQ (track (0).buffer, nullptr);
    EXPECT_FALSE (gone.exists());
}

TEST_F (AudioNatives, ADeckFileFromTheDialogLoadsAndTheListNamesOnlyExistingFiles)
{
    const auto answer = answerAfterDialog ("pickAudioFileForDeck", { "k", "b" }, { wavFile });
    EXPECT_EQ (answer["name"], juce::var ("Deep Kick.wav"));
    EXPECT_EQ (answer["path"], juce::var (wavFile.getFullPathName()));
    EXPECT_EQ (track (1).filePath, wavFile.getFullPathName());

    // The list loads nothing itself.
    const auto other = home.write ("b.flac", bytesOfText ("not audio"));
    const auto listed = answerAfterDialog ("pickMultipleAudioFilesForDeck", {}, { other, home.root.getChildFile ("gone.wav"), wavFile, home.root });
    ASSERT_EQ (listed.size(), 2);
    EXPECT_EQ (listed[0]["path"], juce::var (other.getFullPathName()));
    EXPECT_EQ (listed[0]["name"], juce::var ("b.flac"));
    EXPECT_EQ (listed[1]["name"], juce::var ("Deep Kick.wav"));
    EXPECT_EQ (track (0).buffer, nullptr);
}

//==============================================================================================
struct ShortCallCase { const char* native; int args; juce::var answer; };

TEST_F (AudioNatives, ANativeShortOfArgumentsAnswersItsDefaultAndOpensNoDialog)
{
    const ShortCallCase cases[] {
        { "pickDrumPadSample", 1, {} },          { "loadDrumPadSampleBase64", 3, {} },
        { "clearDrumPadSample", 1, true },       { "removeDrumPadSampleSlot", 1, true },
        { "pickAudioFileForDeck", 1, {} },       { "loadAudioPathIntoDeck", 2, {} },
        { "loadAudioFileBase64ForDeck", 3, {} }, { "retriggerDeckTrack", 1, true },
        { "scrubDeckTrack", 2, true },           { "setTransitionSpeed", 0, true },
        { "setMasterActFade", 1, true },         { "sendRecordingToDeck", 2, {} },
    };
    // The arguments a full call would take, so that a native that reads one too many shows.
    const juce::Array<juce::var> full { "k", "a", wavFile.getFullPathName(), base64Of (wav) };
    for (const auto& c : cases)
    {
        juce::Array<juce::var> args;
        for (int i = 0; i < c.args; ++i)
            args.add (full[i]);
        const auto answer = rig.answerOf (c.native, args);
        EXPECT_TRUE (answer.equalsWithSameType (c.answer)) << c.native << " answered " << juce::JSON::toString (answer);
    }
    EXPECT_TRUE (rig.dialogs->shown.empty());
    EXPECT_EQ (track (0).buffer, nullptr);
    EXPECT_FALSE (samples().exists());
}

//==============================================================================================
TEST_F (AudioNatives, APadUploadAnswersTheSampleNameOrUndefinedForTooFewBytes)
{
    struct UploadCase { const char* fileName; int pad; const char* answer; int loaded; };
    const UploadCase cases[] {
        { "kicks/Deep Kick.wav", 2, "Deep Kick", 2 },
        { "", 14, "Sample", 9 },
        { "snare", -1, "snare", 0 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (rig.answerOf ("loadDrumPadSampleBase64", { juce::var ("d"), c.pad, c.fileName, base64Of (wav) }), juce::var (c.answer)) << c.fileName;
        EXPECT_EQ (padNames(), padNamesWith (c.loaded, c.answer)) << c.fileName;
        rig.engine.clearDrumPadSample ("d", c.loaded);
    }

    // 31 bytes of a real file's start, Base64 that does not decode, and a module that is no drum machine.
    EXPECT_TRUE (rig.answerOf ("loadDrumPadSampleBase64", { juce::var ("d"), 0, "a.wav", base64Of (juce::MemoryBlock (wav.getData(), 31)) }).isVoid());
    EXPECT_TRUE (rig.answerOf ("loadDrumPadSampleBase64", { juce::var ("d"), 0, "a.wav", "%%%not base64%%%" }).isVoid());
    EXPECT_TRUE (rig.answerOf ("loadDrumPadSampleBase64", { "k", 0, "a.wav", base64Of (wav) }).isVoid());
    EXPECT_EQ (padNames(), std::vector<juce::String> ((size_t) AnalogDrumsNode::maxPads));
}

TEST_F (AudioNatives, ClearingAndRemovingPassThePadUnclamped)
{
    for (int pad = 0; pad < 3; ++pad)
        ASSERT_TRUE (rig.engine.loadSampleFromMemoryIntoDrumPad ("d", pad, wav, "s" + juce::String (pad)));
    EXPECT_EQ (rig.answerOf ("clearDrumPadSample", { juce::var ("d"), 12 }), juce::var (true));
    EXPECT_EQ (rig.answerOf ("clearDrumPadSample", { juce::var ("d"), -1 }), juce::var (true));
    EXPECT_EQ (padNames()[0], "s0");
    EXPECT_EQ (rig.answerOf ("removeDrumPadSampleSlot", { juce::var ("d"), 0 }), juce::var (true));
    EXPECT_EQ (padNames()[0], "s1");
    EXPECT_EQ (rig.answerOf ("clearDrumPadSample", { juce::var ("d"), 1 }), juce::var (true));
    EXPECT_EQ (padNames()[0], "s1");
    EXPECT_EQ (padNames()[1], "");
}

//==============================================================================================
TEST_F (AudioNatives, TheSameUploadTwiceWritesOneFileOnce)
{
    const auto target = samples().getChildFile (uploadContentName (wav, "loop.wav"));
    const auto first = rig.answerOf ("loadAudioFileBase64ForDeck", { "k", "a", "loop.wav", base64Of (wav) });
    EXPECT_EQ (first["name"], juce::var ("loop.wav"));
    EXPECT_EQ (first["path"], juce::var (target.getFullPathName()));
    EXPECT_EQ (LibraryTestFolder::bytesOf (target), LibraryTestFolder::bytesOf (wavFile));
    EXPECT_EQ (track (0).filePath, target.getFullPathName());

    // A rewrite would give the file a new modification time.
    const juce::Time old (2001, 0, 1, 0, 0);
    ASSERT_TRUE (target.setLastModificationTime (old));
    const auto second = rig.answerOf ("loadAudioFileBase64ForDeck", { "k", "b", "loop.wav", base64Of (wav) });
    EXPECT_EQ (second["path"], first["path"]);
    EXPECT_EQ (target.getLastModificationTime(), old);
    EXPECT_EQ (samples().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ (track (1).filePath, target.getFullPathName());
}

TEST_F (AudioNatives, ATargetOfAnotherSizeIsReplacedByTheUpload)
{
    const auto target = samples().getChildFile (uploadContentName (wav, "loop.wav"));
    rig.userData.put ("Pelun Audio/Sulvo/Samples/" + target.getFileName(), "a partial file");
    const auto answer = rig.answerOf ("loadAudioFileBase64ForDeck", { "k", "a", "loop.wav", base64Of (wav) });
    EXPECT_EQ (answer["path"], juce::var (target.getFullPathName()));
    EXPECT_EQ (LibraryTestFolder::bytesOf (target), LibraryTestFolder::bytesOf (wavFile));
    EXPECT_EQ (track (0).filePath, target.getFullPathName());
}

TEST_F (AudioNatives, UploadsThatAgreeInTheirStartAndSizeShareTheFirstFile)
{
    // Two WAV files whose first 4096 bytes (header and 1360 frames) agree and that differ after.
    const auto makeWav = [] (float later) { return wavOf (44100.0, 2, 4000, [later] (int i, int) { return i < 2000 ? 0.25f : later; }); };
    const auto a = makeWav (0.5f), b = makeWav (-0.5f);
    ASSERT_EQ (a.getSize(), b.getSize());
    ASSERT_NE (a, b);
    ASSERT_EQ (uploadContentName (a, "x.wav"), uploadContentName (b, "x.wav"));

    const auto first = rig.answerOf ("loadAudioFileBase64ForDeck", { "k", "a", "x.wav", base64Of (a) });
    const auto second = rig.answerOf ("loadAudioFileBase64ForDeck", { "k", "b", "x.wav", base64Of (b) });
    EXPECT_EQ (second["path"], first["path"]);
    EXPECT_EQ (LibraryTestFolder::bytesOf (juce::File (first["path"].toString())), std::string ((const char*) a.getData(), a.getSize()));
    ASSERT_NE (track (1).buffer, nullptr);
    EXPECT_NEAR (track (1).buffer->getSample (0, 3000), 0.5f, 1.0e-4f);
}

TEST_F (AudioNatives, AnUploadWithoutANameIsSampleWavAndOneThatIsNoAudioLoadsNothing)
{
    const auto answer = rig.answerOf ("loadAudioFileBase64ForDeck", { "k", "a", "", base64Of (wav) });
    EXPECT_EQ (answer["name"], juce::var ("Sample.wav"));
    EXPECT_TRUE (answer["path"].toString().endsWith ("-Sample.wav"));
    EXPECT_EQ (track (0).filePath, answer["path"].toString());

    const auto junk = juce::MemoryBlock (bytesOfText ("RIFF but nothing like a WAV file at all, truncated"));
    EXPECT_TRUE (rig.answerOf ("loadAudioFileBase64ForDeck", { "k", "b", "bad.wav", base64Of (junk) }).isVoid());
    EXPECT_TRUE (rig.answerOf ("loadAudioFileBase64ForDeck", { "k", "b", "bad.wav", "@@@" }).isVoid());
    EXPECT_TRUE (rig.answerOf ("loadAudioFileBase64ForDeck", { "p", "b", "loop.wav", base64Of (wav) }).isVoid());
    EXPECT_EQ (track (1).buffer, nullptr);
}

TEST_F (AudioNatives, AShortUploadAnswersUndefinedWithoutWritingOrLoading)
{
    EXPECT_TRUE (rig.answerOf ("loadAudioFileBase64ForDeck", { "k", "a", "a.wav", base64Of (juce::MemoryBlock (wav.getData(), 31)) }).isVoid());
    EXPECT_FALSE (samples().exists());
    EXPECT_EQ (track (0).buffer, nullptr);
}

TEST_F (AudioNatives, AnUploadWhoseWriteFailsLeavesNoFileAndPlaysFromMemory)
{
    ASSERT_TRUE (samples().createDirectory());
    juce::var answer;
    {
        // CI runs as root, which file modes do not stop; a size limit does.
        ScopedFileSizeLimit limit (1024);
        answer = rig.answerOf ("loadAudioFileBase64ForDeck", { "k", "a", "loop.wav", base64Of (wav) });
    }
    EXPECT_EQ (answer["name"], juce::var ("loop.wav"));
    EXPECT_EQ (answer["path"], juce::var (juce::String()));
    EXPECT_EQ (samples().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    const auto t = track (0);
    EXPECT_EQ (t.name, "loop.wav");
    EXPECT_EQ (t.filePath, "");
    ASSERT_NE (t.buffer, nullptr);
    EXPECT_EQ (t.buffer->getNumSamples(), 4410);
}

//==============================================================================================
TEST_F (AudioNatives, APathLoadsOnlyAnExistingAudioFileByItsAbsolutePath)
{
    const auto notAudio = home.write ("notes.wav", bytesOfText ("secret text the page must never read back"));
    EXPECT_EQ (rig.answerOf ("loadAudioPathIntoDeck", { "k", "a", wavFile.getFullPathName() }), juce::var ("Deep Kick.wav"));
    EXPECT_EQ (track (0).filePath, wavFile.getFullPathName());

    for (const auto& path : { notAudio.getFullPathName(), juce::String ("kicks/Deep Kick.wav"), home.root.getChildFile ("gone.wav").getFullPathName(),
                              home.root.getFullPathName(), juce::String() })
    {
        EXPECT_TRUE (rig.answerOf ("loadAudioPathIntoDeck", { "k", "b", path }).isVoid()) << path;
        EXPECT_EQ (track (1).buffer, nullptr) << path;
    }
}

TEST_F (AudioNatives, AnMp3LoadsIntoAPadAndADeckTrack)
{
    const auto mp3 = home.write ("tone.mp3", mp3Fixture());
    ASSERT_GT (mp3.getSize(), 1000);
    EXPECT_EQ (answerAfterDialog ("pickDrumPadSample", { juce::var ("d"), 3 }, { mp3 }), juce::var ("tone"));
    EXPECT_EQ (padNames(), padNamesWith (3, "tone"));
    EXPECT_EQ (rig.answerOf ("loadDrumPadSampleBase64", { juce::var ("d"), 4, "up.mp3", base64Of (mp3Fixture()) }), juce::var ("up"));

    EXPECT_EQ (rig.answerOf ("loadAudioPathIntoDeck", { "k", "a", mp3.getFullPathName() }), juce::var ("tone.mp3"));
    const auto t = track (0);
    ASSERT_NE (t.buffer, nullptr);
    EXPECT_EQ (t.sampleRate, 44100.0);
    EXPECT_GT (t.buffer->getNumSamples(), 20000);
    EXPECT_GT (t.buffer->getMagnitude (0, 0, t.buffer->getNumSamples()), 0.3f);
}

TEST_F (AudioNatives, RetriggerAndScrubMoveTheTrackPlayhead)
{
    ASSERT_TRUE (rig.engine.loadAudioFileIntoDeck ("k", "a", wavFile));
    EXPECT_EQ (rig.answerOf ("scrubDeckTrack", { "k", "a", 0.5 }), juce::var (true));
    EXPECT_EQ (track (0).playhead, 2205.0);
    EXPECT_EQ (rig.answerOf ("retriggerDeckTrack", { "k", "" }), juce::var (true));
    EXPECT_EQ (track (0).playhead, 0.0);
    EXPECT_EQ (rig.answerOf ("scrubDeckTrack", { "nobody", "a", 0.5 }), juce::var (true));
    EXPECT_EQ (track (0).playhead, 0.0);
}

//==============================================================================================
TEST_F (AudioNatives, TheTransitionSpeedIsClampedAndANonFiniteValueChangesNothing)
{
    struct SpeedCase { juce::Array<juce::var> args; float stored; };
    const auto nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const SpeedCase cases[] {
        { { 5000 }, 3000.0f }, { { -10 }, 0.0f }, { { 1200.5 }, 1200.5f }, { { nan }, 1200.5f },
        { { inf }, 1200.5f }, { {}, 1200.5f }, { { "700" }, 700.0f }, { { 1.0e300 }, 3000.0f },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (rig.answerOf ("setTransitionSpeed", c.args), juce::var (true));
        EXPECT_EQ (rig.engine.getContext().transitionMs.load(), c.stored) << juce::JSON::toString (juce::var (c.args));
    }
    EXPECT_EQ (rig.answerOf ("setMasterActFade", { 0.5, 200 }), juce::var (true));
}

//==============================================================================================
TEST_F (AudioNatives, AStopRightAfterAStartAnswersZeroAndTheSaveKeepsThePreviousTake)
{
    EXPECT_EQ (rig.answerOf ("startRecording"), juce::var (true));
    recordFrames (rig.engine, 4410);
    EXPECT_NEAR ((double) rig.answerOf ("stopRecording"), 0.1, 1.0e-9);
    EXPECT_EQ (rig.answerOf ("startRecording"), juce::var (true));
    EXPECT_EQ (rig.answerOf ("stopRecording"), juce::var (0.0));

    const auto saved = desktop.getChildFile ("take one");   // no extension is forced
    EXPECT_EQ (answerAfterDialog ("saveRecordingWav", {}, { saved }), juce::var ("take one"));
    EXPECT_EQ (lastDialog().title, "Save 24-bit Stereo WAV Recording");
    EXPECT_EQ (lastDialog().mode, FileDialogRequest::Mode::save);
    EXPECT_EQ (lastDialog().start, desktop.getChildFile ("sulvo-recording.wav"));
    EXPECT_EQ (lastDialog().filter, "*.wav");
    EXPECT_EQ (wavFrames (saved), 4410);

    EXPECT_EQ (answerAfterDialog ("saveRecordingWav", { "mine.wav" }, {}), juce::var());
    EXPECT_EQ (lastDialog().start, desktop.getChildFile ("mine.wav"));
}

TEST_F (AudioNatives, TheRescueSaveNeedsEnoughOfTheRingAndStartsAtItsOwnName)
{
    const auto file = desktop.getChildFile ("rescue.wav");
    EXPECT_TRUE (answerAfterDialog ("saveRescueWav", {}, { file }).isVoid());
    EXPECT_EQ (lastDialog().title, "Save 30s Retrospective Rescue WAV");
    EXPECT_EQ (lastDialog().start, desktop.getChildFile ("sulvo-rescue-30s.wav"));
    EXPECT_EQ (lastDialog().filter, "*.wav");
    EXPECT_EQ (lastDialog().mode, FileDialogRequest::Mode::save);
    EXPECT_FALSE (file.exists());

    recordFrames (rig.engine, 1024);
    EXPECT_EQ (answerAfterDialog ("saveRescueWav", { "r.wav" }, { file }), juce::var ("rescue.wav"));
    EXPECT_EQ (lastDialog().start, desktop.getChildFile ("r.wav"));
    EXPECT_EQ (wavFrames (file), 1024);
}

TEST_F (AudioNatives, SendingTheRecordingTwiceWritesNumberedFilesUnderTheRequestedName)
{
    rig.answerOf ("startRecording");
    recordFrames (rig.engine, 2048);
    ASSERT_GT ((double) rig.answerOf ("stopRecording"), 0.0);

    // The framework's rule puts the number in brackets straight after the base.
    const auto first = rig.answerOf ("sendRecordingToDeck", { "k", "a", "" });
    const auto second = rig.answerOf ("sendRecordingToDeck", { "k", "b", "" });
    for (const auto& [answer, file] : { std::pair { first, "sulvo-rec.wav" }, std::pair { second, "sulvo-rec(2).wav" } })
    {
        EXPECT_EQ (answer["ok"], juce::var (true)) << juce::JSON::toString (answer);
        EXPECT_EQ (answer["name"], juce::var ("sulvo-rec.wav"));
        EXPECT_EQ (answer["path"], juce::var (samples().getChildFile (file).getFullPathName()));
        EXPECT_EQ (wavFrames (samples().getChildFile (file)), 2048);
    }
    EXPECT_EQ (track (1).filePath, samples().getChildFile ("sulvo-rec(2).wav").getFullPathName());

    const auto named = rig.answerOf ("sendRecordingToDeck", { "k", "a", "sub/Take 3.flac" });
    EXPECT_EQ (named["name"], juce::var ("sub/Take 3.flac"));
    EXPECT_EQ (named["path"], juce::var (samples().getChildFile ("Take 3.wav").getFullPathName()));
}

TEST_F (AudioNatives, SendingWithoutATakeOrToNoDeckIsNotOk)
{
    const auto none = rig.answerOf ("sendRecordingToDeck", { "k", "a", "take.wav" });
    EXPECT_EQ (none["ok"], juce::var (false));
    EXPECT_EQ (none["path"], juce::var (juce::String()));
    EXPECT_FALSE (samples().getChildFile ("take.wav").exists());

    rig.answerOf ("startRecording");
    recordFrames (rig.engine, 2048);
    rig.answerOf ("stopRecording");
    const auto nowhere = rig.answerOf ("sendRecordingToDeck", { "p", "a", "take.wav" });
    EXPECT_EQ (nowhere["ok"], juce::var (false));
    EXPECT_EQ (nowhere["name"], juce::var ("take.wav"));
    EXPECT_EQ (nowhere["path"], juce::var (juce::String()));
}

} // namespace
} // namespace pelun::sulvo::test
