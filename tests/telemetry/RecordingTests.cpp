// The master recorder: takes, the rescue ring, their WAV files and the engine's tap.
#include "catalogue/ModuleCatalogue.h"
#include "engine/MasterRecorder.h"
#include "engine/SulvoEngine.h"
#include "io/StereoWavFile.h"
#include "support/AllocationHook.h"
#include "support/ScopedFileSizeLimit.h"
#include "support/SulvoEngineProbe.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <future>
#include <thread>

namespace pelun::sulvo::test
{
namespace
{
// A synthetic saw signal is pushed through MasterRecorder block by block, then takes and the
// retrospective ring are read back as buffers or WAV files and compared with the frame numbers
// that were fed. Because a sample's value follows from its frame number, a lost, shifted or
// reordered stretch shows up as a wrong value. Takes follow the order prepare, start, write, stop,
// then copy or save, while the ring fills from write without a start. The last tests drive the
// same recorder through SulvoEngine, first at its tap and then by rendering whole host blocks.
constexpr int kBlock = 512;

/** The left sample of frame i: a saw over 8192 frames that 24-bit files keep exactly enough to
    tell frames apart; the right channel is its negative. */
float frameValue (juce::int64 i) noexcept { return (float) (i % 8192) / 8192.0f - 0.5f; }

/** Feeds the recorder frames [from, to) in blocks, as the master's tap does; with topUpEvery > 0
    the message side provides storage after every that many frames, as the control tick would. */
void feed (MasterRecorder& recorder, juce::int64 from, juce::int64 to, juce::int64 topUpEvery = 0)
{
    std::array<float, kBlock> left {}, right {};
    // The count advances by whole blocks, so a top-up falls on the first block end at or past
    // topUpEvery. With 800 and blocks of 512 the count goes 512, 1024, so storage comes every 1024
    // frames.
    juce::int64 sinceTopUp = 0;
    for (auto start = from; start < to; start += kBlock)
    {
        // The last block may be short: feeding 0 to 1000 writes 512 frames and then 488. The
        // minimum is taken in 64 bits before the narrowing to int.
        const auto n = (int) std::min<juce::int64> (kBlock, to - start);
        for (int i = 0; i < n; ++i)
        {
            left[(size_t) i] = frameValue (start + i);
            right[(size_t) i] = -frameValue (start + i);
        }
        // Storage is offered after the write and not before it, so the recorder must already have
        // room for the block being written.
        recorder.write (left.data(), right.data(), n);
        sinceTopUp += n;
        if (topUpEvery > 0 && sinceTopUp >= topUpEvery)
        {
            recorder.provideStorage();
            sinceTopUp = 0;
        }
    }
}

// What a WAV file turned out to hold. The defaults double as the answer for a file that can't be
// read, so a test that expects frames fails on the zero.
struct WavFacts
{
    double sampleRate = 0.0;
    int channels = 0;
    int bits = 0;
    juce::int64 frames = 0;
    juce::AudioBuffer<float> audio;
};

WavFacts readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The raw stream is handed over to the reader, and the true has JUCE delete it if no reader
    // can be opened, so it is not leaked on either path.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    WavFacts facts { reader->sampleRate, (int) reader->numChannels, (int) reader->bitsPerSample, reader->lengthInSamples, {} };
    // The buffer must have its full size before the read, which fills existing samples and does
    // not grow it. The whole file is held in memory as float.
    facts.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&facts.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return facts;
}

/** Expects frame j of the audio to be frame firstFrame + j of the fed signal, at a few places. */
void expectFramesFrom (const juce::AudioBuffer<float>& audio, juce::int64 firstFrame)
{
    // The audio needs at least two frames, since n - 2 is one of the places read; callers check
    // the length first where it could differ. For 3000 frames the places are 0, 1, 1000, 1500,
    // 2998 and 2999.
    const auto n = audio.getNumSamples();
    for (const auto j : { 0, 1, n / 3, n / 2, n - 2, n - 1 })
    {
        SCOPED_TRACE (j);
        // The tolerance lies between two step sizes: one 24-bit step is about 1.2e-7 and passes,
        // while neighbouring frames differ by about 1.2e-4, so an offset of a single frame fails.
        EXPECT_NEAR (audio.getSample (0, j), frameValue (firstFrame + j), 1.0e-6);
        EXPECT_NEAR (audio.getSample (1, j), -frameValue (firstFrame + j), 1.0e-6);
    }
}

// Gives each test its own folder, created before the body and removed with its contents
// afterwards, so file counts start from zero and are not disturbed by other tests.
class RecorderFiles : public ::testing::Test
{
protected:
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("sulvo-recording-" + juce::Uuid().toString());   // unique across parallel test processes
    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }
    juce::File file (const char* name) const { return folder.getChildFile (name); }

    /** Only the target: no temporary file is left beside it. */
    int filesInFolder() const { return folder.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*") +
                                       folder.getNumberOfChildFiles (juce::File::findFiles, ".*"); }
};

//==============================================================================================
struct StopCase { juce::int64 frames; double expectedSeconds; juce::int64 lastFramesAfter; };

// One case per length of the second take: what stop() returns for it and how many frames the last
// recording holds afterwards.
class RecorderStop : public ::testing::TestWithParam<StopCase> {};

TEST_P (RecorderStop, KeepsTakesOfAtLeast256FramesAndTheOlderTakeOtherwise)
{
    const auto [frames, expectedSeconds, lastFramesAfter] = GetParam();
    MasterRecorder recorder;
    recorder.prepare (48000.0);
    recorder.start (0.0);
    // This older take of 1000 frames is the one that has to survive when the second is too short
    // to keep.
    feed (recorder, 0, 1000);
    ASSERT_NEAR (recorder.stop(), 1000.0 / 48000.0, 1.0e-12);

    recorder.start (0.0);
    feed (recorder, 0, frames);
    // The tolerance is wider than for the first take because the table gives 256 / 48000 rounded
    // to 0.005333.
    EXPECT_NEAR (recorder.stop(), expectedSeconds, 1.0e-6);
    EXPECT_EQ (recorder.getLastRecordingFrames(), lastFramesAfter);
    EXPECT_FALSE (recorder.isRecording());
}

// 255 and 256 sit on either side of the limit: at 255 stop() returns 0 and the 1000 older frames
// stay, at 256 they are replaced. The last case runs one frame past a chunk, so the take spans two
// pieces of storage.
INSTANTIATE_TEST_SUITE_P (Lengths, RecorderStop, ::testing::Values (
    StopCase { 0, 0.0, 1000 }, StopCase { 255, 0.0, 1000 }, StopCase { 256, 0.005333, 256 },
    StopCase { MasterRecorder::kChunkFrames + 1, (MasterRecorder::kChunkFrames + 1) / 48000.0, MasterRecorder::kChunkFrames + 1 }));

TEST (Recorder, AStartWhileRecordingDropsWhatWasCaptured)
{
    MasterRecorder recorder;
    recorder.prepare (48000.0);
    recorder.start (0.0);
    feed (recorder, 0, 5000);
    recorder.start (0.0);
    // The second feed starts at frame 100000, whose value is 1696 / 8192 - 0.5, about -0.293,
    // whereas the dropped take began at -0.5. Leftover audio from the first start would therefore
    // show in the samples as well as in the length.
    feed (recorder, 100000, 100000 + 3000);
    EXPECT_NEAR (recorder.stop(), 3000.0 / 48000.0, 1.0e-12);
    expectFramesFrom (recorder.copyLastRecording(), 100000);
}

TEST (Recorder, ATakeLongerThanItsReserveKeepsEveryFrameWhileStorageIsProvided)
{
    // At 3,360,000 frames the take is longer than the storage that start() alone leaves it with;
    // the next test feeds the same length without top-ups and is cut short.
    constexpr juce::int64 frames = 70 * 48000;
    MasterRecorder recorder;
    recorder.prepare (48000.0);
    recorder.start (0.0);
    feed (recorder, 0, frames, 800);   // one control tick per 1/60 s of audio
    EXPECT_FALSE (recorder.isCutShort());
    EXPECT_NEAR (recorder.stop(), 70.0, 1.0e-9);

    const auto take = recorder.copyLastRecording();
    // The length is asserted first because the sampled places are derived from it.
    ASSERT_EQ (take.getNumSamples(), frames);
    expectFramesFrom (take, 0);
    EXPECT_FALSE (recorder.wasLastRecordingCutShort());
}

TEST (Recorder, ATakeWhoseStorageComesLateStopsGrowingWithoutAGapAndSaysSo)
{
    MasterRecorder recorder;
    recorder.prepare (48000.0);
    recorder.start (0.0);
    feed (recorder, 0, 70 * 48000);    // no storage beyond the first reserve
    EXPECT_TRUE (recorder.isCutShort());
    const auto kept = recorder.getRecordedFrames();
    // Only the range is pinned: the first reserve has to cover a minute at 48 kHz but not all 70
    // seconds.
    EXPECT_GE (kept, 60 * 48000);
    EXPECT_LT (kept, 70 * 48000);
    // A whole number of chunks means the take filled its last piece completely before it stopped.
    EXPECT_EQ (kept % MasterRecorder::kChunkFrames, 0);

    // Storage arriving afterwards does not reopen the take: it would resume after a gap.
    recorder.provideStorage();
    // These frames begin again at 0 and would be a jump in the signal if they were appended, so
    // the count has to stay where it was.
    feed (recorder, 0, 48000);
    EXPECT_EQ (recorder.getRecordedFrames(), kept);

    recorder.stop();
    EXPECT_TRUE (recorder.wasLastRecordingCutShort());
    // Being cut short costs the tail alone; what was captured before that point is still an
    // unbroken run from frame 0.
    expectFramesFrom (recorder.copyLastRecording(), 0);
}

TEST (Recorder, ATakeKeepsTheRateItWasRecordedAt)
{
    MasterRecorder recorder;
    recorder.prepare (44100.0);
    recorder.start (0.0);
    feed (recorder, 0, 44100);
    recorder.prepare (96000.0);        // the host changes rate mid-take
    feed (recorder, 0, 9600);
    EXPECT_TRUE (recorder.isCutShort());
    // Of the 53,700 frames fed, the 44,100 from before the rate change count, which is exactly 1
    // second at the take's own rate. Had the later 9600 been added, the result would be about
    // 1.22.
    EXPECT_NEAR (recorder.stop(), 1.0, 1.0e-9);
    EXPECT_EQ (recorder.getLastRecordingSampleRate(), 44100.0);

    // The ring emptied at the new rate and holds only audio of it.
    EXPECT_EQ (recorder.getRetrospectiveFrames(), 9600);
    // The ring and the finished take report different rates at this point, so a save has to use
    // the rate belonging to what it writes.
    EXPECT_EQ (recorder.getRingSampleRate(), 96000.0);
}

TEST (Recorder, TheTapNeitherAllocatesNorFreesWhileItRecordsAcrossStoragePieces)
{
    if (! allocationHookActive())
        GTEST_SKIP() << "the sanitizer owns operator new";
    MasterRecorder recorder;
    recorder.prepare (48000.0);
    recorder.start (0.0);
    // The buffers are allocated before the audio-thread scope opens, so their own heap use can't
    // be counted against the recorder.
    std::vector<float> left (kBlock, 0.25f), right (kBlock, -0.25f);

    resetAudioThreadHeapEvents();
    {
        // The scope closes before the expectations run, which keeps any heap use of the test
        // framework out of it.
        const ScopedAudioThread audioThread;
        // No storage is provided in this loop, so the three chunks must come from what start()
        // prepared. The total checked below also relies on three chunks dividing evenly into
        // blocks of 512.
        for (int block = 0; block < 3 * MasterRecorder::kChunkFrames / kBlock; ++block)
            recorder.write (left.data(), right.data(), kBlock);
    }
    EXPECT_EQ (audioThreadHeapEvents(), 0u);
    EXPECT_EQ (recorder.getRecordedFrames(), 3 * MasterRecorder::kChunkFrames);
}

//==============================================================================================
class RecorderRescue : public RecorderFiles, public ::testing::WithParamInterface<double> {};

TEST_P (RecorderRescue, FortySecondsRescueTheRingsFramesOldestFirstAtTheirRate)
{
    const auto rate = GetParam();
    // More is fed than the ring holds at each tested rate, so it has wrapped by the time it is
    // saved.
    const auto fed = (juce::int64) (40 * rate);
    MasterRecorder recorder;
    recorder.prepare (rate);
    feed (recorder, 0, fed);
    ASSERT_TRUE (recorder.saveRetrospective (file ("rescue.wav")));

    // 30 s at 48 kHz, or at the rate when it is higher.
    const auto ringFrames = (juce::int64) (std::max (rate, 48000.0) * 30);
    const auto wav = readWav (file ("rescue.wav"));
    EXPECT_EQ (wav.sampleRate, rate);
    EXPECT_EQ (wav.channels, 2);
    EXPECT_EQ (wav.bits, 24);
    ASSERT_EQ (wav.frames, ringFrames);
    // The file starts at the oldest frame still in the ring. At 44.1 kHz 1,764,000 frames were fed
    // and 1,440,000 kept, so it starts at frame 324,000; at 96 kHz 3,840,000 less 2,880,000 gives
    // 960,000.
    expectFramesFrom (wav.audio, fed - ringFrames);
}

INSTANTIATE_TEST_SUITE_P (Rates, RecorderRescue, ::testing::Values (44100.0, 48000.0, 96000.0));

TEST_F (RecorderFiles, ABlockLongerThanTheRingKeepsItsNewestFrames)
{
    MasterRecorder recorder;
    recorder.prepare (48000.0);
    feed (recorder, 0, 1000);
    // One block that is 700 frames longer than the ring at 48 kHz. It has to push out the 1000
    // frames fed before it and also lose its own first 700.
    std::vector<float> left ((size_t) 1'440'000 + 700), right (left.size());
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = frameValue (5000 + (juce::int64) i);
        right[i] = -left[i];
    }
    recorder.write (left.data(), right.data(), (int) left.size());
    const auto ring = recorder.copyRetrospective();
    ASSERT_EQ (ring.getNumSamples(), 1'440'000);
    // Block frame 0 carries the value of frame 5000, so the oldest frame kept is 5700.
    expectFramesFrom (ring, 5000 + 700);
}

TEST_F (RecorderFiles, ARescueOfFewerThan512FramesLeavesAnExistingFileUntouched)
{
    const auto target = file ("rescue.wav");
    ASSERT_TRUE (target.replaceWithText ("an earlier take"));

    MasterRecorder recorder;
    EXPECT_FALSE (recorder.saveRetrospective (target));   // never prepared: no ring
    recorder.prepare (48000.0);
    feed (recorder, 0, 511);
    EXPECT_FALSE (recorder.saveRetrospective (target));
    EXPECT_EQ (target.loadFileAsString(), "an earlier take");

    // This adds a single frame, number 511, which brings the ring to 512 and makes the same save
    // succeed.
    feed (recorder, 511, 512);
    ASSERT_TRUE (recorder.saveRetrospective (target));
    EXPECT_EQ (readWav (target).frames, 512);
}

TEST_F (RecorderFiles, TheLastRecordingIsSavedAtItsRateWithEveryFrame)
{
    MasterRecorder recorder;
    recorder.prepare (44100.0);
    // With no finished take the save must refuse before it creates anything at the target path.
    EXPECT_FALSE (recorder.saveLastRecording (file ("none.wav")));
    EXPECT_FALSE (file ("none.wav").exists());

    recorder.start (0.0);
    // The extra 17 frames leave the fourth piece of storage mostly unused, so a save that wrote
    // whole chunks would produce too many frames.
    feed (recorder, 0, 3 * MasterRecorder::kChunkFrames + 17);
    recorder.stop();
    ASSERT_TRUE (recorder.saveLastRecording (file ("take.wav")));

    const auto wav = readWav (file ("take.wav"));
    EXPECT_EQ (wav.sampleRate, 44100.0);
    EXPECT_EQ (wav.channels, 2);
    EXPECT_EQ (wav.bits, 24);
    ASSERT_EQ (wav.frames, 3 * MasterRecorder::kChunkFrames + 17);
    expectFramesFrom (wav.audio, 0);
    // The count shows both that the refused save left no none.wav and that the successful one left
    // no temporary file.
    EXPECT_EQ (filesInFolder(), 1);
}

// The save is a plain function pointer, so the lambdas in the table must not capture anything; the
// recorder and target come in as arguments.
struct FailedSaveCase { const char* name; bool (*save) (MasterRecorder&, const juce::File&); };

class RecorderFailedSave : public RecorderFiles, public ::testing::WithParamInterface<FailedSaveCase> {};

TEST_P (RecorderFailedSave, ReportsFailureAndLeavesTheOldFileIntact)
{
    MasterRecorder recorder;
    recorder.prepare (48000.0);
    recorder.start (0.0);
    feed (recorder, 0, 48000);
    recorder.stop();

    const auto target = file ("take.wav");
    ASSERT_TRUE (target.replaceWithText ("an earlier take"));
    {
        // One second of audio needs 48000 * 2 * 3 = 288,000 bytes and the limit is 65,536, so the
        // write fails part way and not at the start. The limit ends with this scope, before the
        // file is read back.
        const ScopedFileSizeLimit limit (64 * 1024);   // far below one second of 24-bit stereo
        EXPECT_FALSE (GetParam().save (recorder, target));
    }
    EXPECT_EQ (target.loadFileAsString(), "an earlier take");
    // The half-written data must be gone too: the old take is the one file left.
    EXPECT_EQ (filesInFolder(), 1);
}

// The last argument turns each case's name into the suffix of its test name, which is why the
// names are plain letters. The buffer case ignores the recorder and calls the WAV writer directly.
INSTANTIATE_TEST_SUITE_P (Saves, RecorderFailedSave, ::testing::Values (
    FailedSaveCase { "lastRecording", [] (MasterRecorder& r, const juce::File& f) { return r.saveLastRecording (f); } },
    FailedSaveCase { "rescue", [] (MasterRecorder& r, const juce::File& f) { return r.saveRetrospective (f); } },
    FailedSaveCase { "buffer", [] (MasterRecorder&, const juce::File& f)
                     {
                         juce::AudioBuffer<float> buffer (2, 48000);
                         buffer.clear();
                         return writeStereoWav24 (f, buffer, 48000.0);
                     } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (RecorderFiles, ABufferIsWrittenAsStereo24BitAtItsRateOr48kWithout)
{
    juce::AudioBuffer<float> buffer (2, 1000);
    for (int i = 0; i < 1000; ++i)
    {
        buffer.setSample (0, i, frameValue (i));
        buffer.setSample (1, i, -frameValue (i));
    }
    ASSERT_TRUE (writeStereoWav24 (file ("a.wav"), buffer, 22050.0));
    // A rate of 0 or below falls back to 48 kHz. The negative case overwrites this file, so the
    // rate read back further down is that of the last write.
    ASSERT_TRUE (writeStereoWav24 (file ("b.wav"), buffer, 0.0));
    ASSERT_TRUE (writeStereoWav24 (file ("b.wav"), buffer, -1.0));   // replaces it

    const auto a = readWav (file ("a.wav"));
    EXPECT_EQ (a.sampleRate, 22050.0);
    EXPECT_EQ (a.frames, 1000);
    expectFramesFrom (a.audio, 0);
    EXPECT_EQ (readWav (file ("b.wav")).sampleRate, 48000.0);
    EXPECT_EQ (filesInFolder(), 2);
}

//==============================================================================================
TEST (EngineRecording, ABusyRecorderLockStillHandsTheBlockToTheMasterTap)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    engine.prepareForHost (48000.0, kBlock);
    int tappedBlocks = 0, tappedFrames = 0;
    // The counters are captured by reference and changed without a lock, which works because the
    // tap is called on this thread, not on the one that holds the lock.
    engine.onMasterTap().set ([&] (const float*, const float*, int n) { ++tappedBlocks; tappedFrames += n; });
    std::vector<float> left (kBlock, 0.1f), right (kBlock, 0.1f);

    // Two promises fix the order: locked says the other thread has the lock before the tap is
    // tried, and release keeps it held until the tap has returned. Without the first, the tap
    // could run before the lock was taken.
    std::promise<void> locked, release;
    std::thread holder ([&]
    {
        // The lock is taken on a second thread because a JUCE CriticalSection is re-entrant: held
        // by this thread, it would let the tap straight in and the busy case would not occur.
        const juce::ScopedLock busy (SulvoEngineProbe (engine).getRecorder().getLock());
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    // The tap has to give up on the recorder at once. If it waited for the lock the test would
    // hang here, as the release comes after this call.
    SulvoEngineProbe (engine).handleStereoTap (left.data(), right.data(), kBlock);
    release.set_value();
    holder.join();

    EXPECT_EQ (tappedBlocks, 1);
    EXPECT_EQ (tappedFrames, kBlock);
    EXPECT_EQ (SulvoEngineProbe (engine).getRecorder().getRetrospectiveFrames(), 0);   // the block was dropped

    // With the lock free again the same call reaches both, so the earlier miss cost one block and
    // no more.
    SulvoEngineProbe (engine).handleStereoTap (left.data(), right.data(), kBlock);
    EXPECT_EQ (tappedBlocks, 2);
    EXPECT_EQ (SulvoEngineProbe (engine).getRecorder().getRetrospectiveFrames(), kBlock);
}

TEST (EngineRecording, RecordsWhatTheFirstMasterPlays)
{
    SulvoEngine engine (true, false, builtinModuleTypes());
    engine.prepareForHost (48000.0, kBlock);
    ModuleDesc master;
    master.id = "m";
    master.type = "master";
    // No cables are given, so the master plays silence; silent blocks are recorded and counted
    // like others.
    engine.syncModulesAndCables ({ master }, {}, false);

    const auto render = [&engine] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> buffer (2, kBlock);
            buffer.clear();
            juce::MidiBuffer midi;
            engine.processHostBlock (buffer, midi, nullptr);
        }
    };
    // These two blocks precede the start, so they belong to the ring but not to the take.
    render (2);
    engine.startRecording();
    EXPECT_TRUE (SulvoEngineProbe (engine).getRecorder().isRecording());
    render (5);
    // Five blocks are 2560 frames, or about 0.0533 seconds. The ring below holds seven blocks,
    // 3584 frames, since it runs whether or not a take does.
    EXPECT_NEAR (engine.stopRecording(), 5.0 * kBlock / 48000.0, 1.0e-12);
    EXPECT_EQ (SulvoEngineProbe (engine).getRecorder().getLastRecordingFrames(), 5 * kBlock);
    EXPECT_EQ (SulvoEngineProbe (engine).getRecorder().getRetrospectiveFrames(), 7 * kBlock);
}

} // namespace
} // namespace pelun::sulvo::test
