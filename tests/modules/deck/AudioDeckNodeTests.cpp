// The deck node: its buses and knobs, the track loads, retrigger and scrub, the peak overview, the
// telemetry and what the audio thread sees while the message thread works.
#include "modules/deck/DeckTestSupport.h"

#include "deck/DeckSampleFiles.h"
#include "deck/DeckTrackKnobs.h"
#include "support/AllocationHook.h"
#include "support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <ostream>
#include <thread>

namespace pelun::sulvo::test
{
namespace
{
using DeckBuffer = juce::AudioBuffer<float>;

//==============================================================================================
TEST (AudioDeckNode, HasNineStereoOutputsAndNoInput)
{
    // One stereo mix and eight stereo tracks make nine buses and 18 channels. The mix is bus 0, so
    // track n has bus n.
    SharedMusicalContext context;
    AudioDeckNode deck (context);
    EXPECT_EQ (deck.getName(), "Audio Deck");
    EXPECT_EQ (deck.getBusCount (true), 0);
    ASSERT_EQ (deck.getBusCount (false), 9);
    EXPECT_EQ (deck.getBus (false, 0)->getName(), "Mix Out");
    EXPECT_EQ (deck.getBus (false, 8)->getName(), "Track 8");
    EXPECT_EQ (deck.getTotalNumOutputChannels(), 18);
    EXPECT_TRUE (deck.acceptsMidi());
    EXPECT_EQ (deck.blockEndPolicy(), BlockEnd::none);
}

TEST (AudioDeckNode, KnobsAndModuleOffsetsFillTheirSlots)
{
    SharedMusicalContext context;
    AudioDeckNode deck (context);
    // The first four slots are knobs with their own defaults. The other eight hold module offsets,
    // which start at zero.
    const float defaults[] { 1.0f, 0.55f, 0.0f, 0.82f, 0, 0, 0, 0, 0, 0, 0, 0 };
    for (std::size_t slot = 0; slot < 12; ++slot)
        EXPECT_EQ (deck.paramTarget (slot), defaults[slot]) << slot;

    // The values are chosen to leave the range. Tone takes 0.3 + 0.9 = 1.2 and is limited to 1,
    // the pan offset of -3 to -1 and the detune offset of 2 to 1.
    auto desc = deckDesc ({}).withParam ("tone", 0.3f).withModOffset ("tone", 0.9f).withModOffset ("trkPan", -3.0f)
                    .withModOffset ("grainSize", 0.25f).withModOffset ("trkFade", 0.5f).withModOffset ("trkDetune", 2.0f);
    desc.spatialPerTrack = false;
    deck.syncFromDesc (desc, false);
    EXPECT_EQ (deck.paramTarget (deckToneSlot), 1.0f);
    // The descriptor names no level, so the slot keeps its default of 0.82.
    EXPECT_EQ (deck.paramTarget (deckLevelSlot), 0.82f);
    EXPECT_EQ (deck.paramTarget (deckFirstOffsetSlot), 0.25f);   // grainSize
    EXPECT_EQ (deck.paramTarget (11), -1.0f);                     // trkPan
    EXPECT_EQ (deck.paramTarget (5), 0.0f);                       // grainDensity, absent
    // The fade and detune offsets are read from members of their own rather than from the twelve
    // slots.
    EXPECT_EQ (deck.trackFadeOffset.load(), 0.5f);
    EXPECT_EQ (deck.trackDetuneOffset.load(), 1.0f);
    EXPECT_FALSE (deck.spatialPerTrack.load());
}

TEST (AudioDeckNode, HarmonyReleaseIsRequestedOnlyWhenTheCableGoes)
{
    SharedMusicalContext context;
    AudioDeckNode deck (context);
    // The counter moves on the change from driven to not driven and on nothing else. Clearing a
    // state that was already clear, before or after, must not request another release.
    auto& roles = *deck.roles().harmonyFollower;
    roles.setHarmonyDriven (false);
    EXPECT_EQ (deck.voiceResetRequests.load(), 0u);
    roles.setHarmonyDriven (true);
    EXPECT_TRUE (deck.harmonyConnected.load());
    EXPECT_EQ (deck.voiceResetRequests.load(), 0u);
    roles.setHarmonyDriven (false);
    EXPECT_EQ (deck.voiceResetRequests.load(), 1u);
    roles.setHarmonyDriven (false);
    EXPECT_EQ (deck.voiceResetRequests.load(), 1u);
    // Bits 0 and 2 are set, which gives 5. The mask is stored as it was passed.
    deck.roles().trackOutputs->setTrackOutputMask (0b101u);
    EXPECT_EQ (deck.directOutMask.load(), 5);
}

TEST (AudioDeckNode, SlotsStartAtTheirDefaultsAndFollowTheFirst32Tracks)
{
    DeckFixture f;
    // No descriptor has been applied yet, so these are the values the slots are built with.
    EXPECT_EQ (f.deck->trackSlot (31, DeckTrackSetting::volume), 0.82f);
    EXPECT_EQ (f.deck->trackSlot (0, DeckTrackSetting::grainScan), 0.62f);
    EXPECT_EQ (f.deck->trackSlot (0, DeckTrackSetting::stretch), 1.0f);

    std::vector<AudioTrackDesc> tracks;
    // Thirty-three tracks are one more than there are slots, so the last one must be passed over
    // without writing beyond the end.
    for (int i = 0; i < 33; ++i)
    {
        auto t = fileTrack ("", "");
        t.id = "t" + juce::String (i);
        // The pitch encodes the track's index, so a slot filled from the wrong track shows at
        // once: track 31 must read 31 - 16 = 15.
        t.pitchSt = i - 16;
        t.sx = 0.5f;
        tracks.push_back (t);
    }
    f.sync (tracks);
    EXPECT_EQ (f.deck->trackSlot (31, DeckTrackSetting::pitch), 15.0f);
    EXPECT_EQ (f.deck->trackSlot (3, DeckTrackSetting::sx), 0.5f);
    // The 0.8 comes from the track's descriptor and has replaced the slot's initial 0.82.
    EXPECT_EQ (f.deck->trackSlot (3, DeckTrackSetting::volume), 0.8f);
}

//==============================================================================================
// One table of cases checks the page's knob on the stored descriptor and on the live slot.
struct DeckKnobCase { const char* name; float v; float expected; };

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case type. It makes a failing case print its knob and value instead of raw bytes.
void PrintTo (const DeckKnobCase& c, std::ostream* os) { *os << c.name << " " << c.v; }

class DeckTrackKnobMapping : public ::testing::TestWithParam<DeckKnobCase> {};

// There is no default branch, so compilers that check enum switches can point out a new setting
// that is not handled here. The fallback of -999 lies outside the values expected below and fails
// the comparison.
float descriptorValue (const AudioTrackDesc& t, DeckTrackSetting s)
{
    switch (s)
    {
        case DeckTrackSetting::volume:       return t.volume;
        case DeckTrackSetting::pan:          return t.pan;
        case DeckTrackSetting::pitch:        return (float) t.pitchSt;
        case DeckTrackSetting::detune:       return t.detuneCents;
        case DeckTrackSetting::stretch:      return t.stretch;
        case DeckTrackSetting::fade:         return t.fade;
        case DeckTrackSetting::filter:       return t.filter;
        case DeckTrackSetting::grainSize:    return t.grainSize;
        case DeckTrackSetting::grainDensity: return t.grainDensity;
        case DeckTrackSetting::grainSpray:   return t.grainSpray;
        case DeckTrackSetting::grainScan:    return t.grainScan;
        case DeckTrackSetting::sx:           return t.sx;
        case DeckTrackSetting::sy:           return t.sy;
    }
    return -999.0f;
}

// The same knob value goes once through the stored descriptor and once through the live slot. Both
// must give the same result, or a track would change its sound at the next synchronisation.
TEST_P (DeckTrackKnobMapping, TheDescriptorAndTheSlotTakeTheSameValue)
{
    const auto& c = GetParam();
    const auto* knob = findDeckTrackKnob (c.name);
    ASSERT_NE (knob, nullptr);

    AudioTrackDesc track;
    ASSERT_TRUE (applyDeckTrackKnob (track, c.name, c.v));
    EXPECT_NEAR (descriptorValue (track, knob->setting), c.expected, 1.0e-6);

    SharedMusicalContext context;
    AudioDeckNode deck (context);
    // The track index is an ordinary one within the 32 slots; no descriptor has to be applied
    // before a slot can be written.
    deck.setTrackParamLockFree (7, c.name, c.v);
    EXPECT_NEAR (deck.trackSlot (7, knob->setting), c.expected, 1.0e-6);
}

INSTANTIATE_TEST_SUITE_P (Knobs, DeckTrackKnobMapping, ::testing::Values (
    DeckKnobCase { "trkPitch", 0.5f, 0.0f }, DeckKnobCase { "trkPitch", 1.0f, 24.0f }, DeckKnobCase { "trkPitch", 0.0f, -24.0f },
    DeckKnobCase { "trkPitch", 0.5105f, 1.0f }, DeckKnobCase { "trkDetune", 0.75f, 50.0f }, DeckKnobCase { "trkDetune", 1.0f, 100.0f },
    DeckKnobCase { "trkStretch", 0.0f, 0.25f }, DeckKnobCase { "trkStretch", 0.5f, 1.0f }, DeckKnobCase { "trkStretch", 1.0f, 2.0f },
    DeckKnobCase { "trkVolume", 1.0f, 1.25f }, DeckKnobCase { "trkVolume", 3.0f, 1.25f }, DeckKnobCase { "trkPan", 0.25f, -0.5f },
    DeckKnobCase { "trkFilter", -1.0f, 0.0f }, DeckKnobCase { "trkFade", 0.2f, 0.2f }, DeckKnobCase { "grainSize", 0.1f, 0.1f },
    DeckKnobCase { "grainDensity", 0.2f, 0.2f }, DeckKnobCase { "grainSpray", 0.3f, 0.3f }, DeckKnobCase { "grainScan", 0.4f, 0.4f }));

TEST (DeckTrackKnobMapping, OtherNamesAndTracksBeyondTheSlotsChangeNothing)
{
    SharedMusicalContext context;
    AudioDeckNode deck (context);
    // Index 32 is the first beyond the slots and -1 lies before them. A valid write would have
    // stored 1.25.
    deck.setTrackParamLockFree (32, "trkVolume", 1.0f);
    deck.setTrackParamLockFree (-1, "trkVolume", 1.0f);
    // Both names belong to settings that have a slot, but neither is the name of a knob, so the
    // lookup must refuse them.
    deck.setTrackParamLockFree (0, "sx", 1.0f);
    deck.setTrackParamLockFree (0, "volume", 1.0f);
    EXPECT_EQ (deck.trackSlot (0, DeckTrackSetting::volume), 0.82f);
    EXPECT_EQ (deck.trackSlot (0, DeckTrackSetting::sx), 0.0f);
    // The slot starts from something other than -1, so this also shows that the value is written
    // rather than dropped: a knob at 0 maps to 0 × 2 - 1 = -1.
    deck.setTrackParamLockFree (0, "trkPan", std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (deck.trackSlot (0, DeckTrackSetting::pan), -1.0f);   // not finite counts as 0
}

//==============================================================================================
TEST (DeckLoadsSlow, ATenMinuteFileIsCutTo180SecondsButKeepsItsTenMinutesAsAFactorySample)
{
    // Mono 16-bit keeps the file at 58 MB; a click every 1000 samples marks the end.
    DeckBuffer audio (1, 28'800'000);
    // A newly sized AudioBuffer is not zeroed, so without this the space between the clicks would
    // hold arbitrary values.
    audio.clear();
    for (int i = 0; i < audio.getNumSamples(); i += 1000)
        audio.setSample (0, i, 0.5f);
    juce::MemoryBlock data;
    {
        juce::WavAudioFormat wav;
        // The writer takes ownership of the stream once it has been created. The inner scope
        // matters, because destroying the writer completes the header and flushes the stream, and
        // only then is the memory block a whole file.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (data, false), 48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }
    // Releases about 115 MB of float samples before the loads allocate their own buffers.
    audio.setSize (1, 0);

    TemporaryFolder folder;
    // Sends the factory sample lookup to the temporary folder. The folder is declared first and is
    // therefore destroyed last, so the variable does not outlive the directory it names.
    const ScopedEnvironmentVariable home ("SULVO_DATA_DIR", folder.root.getFullPathName());
    // The random part keeps the name from meeting a sample that is already known under it.
    const auto name = "ten-minutes-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".wav";
    const auto file = folder.write ("Pelun Audio/Sulvo/FactorySamples/" + name, data);
    // Checks the lookup on its own first, so that a wrong folder layout is not mistaken for a
    // failed load below.
    ASSERT_EQ (resolveSulvoSampleFile ("factory:" + name), file.getFullPathName());

    DeckFixture f (48000.0);
    f.sync ({ fileTrack ("file", file.getFullPathName()), fileTrack ("data", ""), fileTrack ("factory", "factory:" + name) });
    // The same audio arrives by three routes: a plain path, memory, and a path with a factory
    // name. With an empty last argument the track stores the file's full path, otherwise it stores
    // the name it was given.
    ASSERT_TRUE (f.deck->loadFileIntoTrack ("file", file, f.formats, {}));
    ASSERT_TRUE (f.deck->loadFileFromMemoryIntoTrack ("data", data, "", f.formats));
    ASSERT_TRUE (f.deck->loadFileIntoTrack ("factory", file, f.formats, "factory:" + name));

    const auto t = f.tracks();
    // The cut leaves 180 × 48000 = 8,640,000 frames, whereas the factory track keeps all
    // 28,800,000.
    EXPECT_EQ (t[0].buffer->getNumSamples(), 180 * 48000);
    EXPECT_EQ (t[0].name, name);
    EXPECT_EQ (t[0].filePath, file.getFullPathName());
    EXPECT_EQ (t[1].buffer->getNumSamples(), 180 * 48000);
    // An empty name is replaced by a default, and audio from memory leaves the path empty.
    EXPECT_EQ (t[1].name, "Sample.wav");
    EXPECT_EQ (t[1].filePath, "");
    EXPECT_EQ (t[2].buffer->getNumSamples(), 28'800'000);
    EXPECT_EQ (t[2].filePath, "factory:" + name);
    EXPECT_EQ (t[2].sampleRate, 48000.0);
    // The last click is at frame 28,799,000, so finding it proves that the end was decoded.
    // Reading channel 1 of a mono file also shows that both sides are filled. A 16-bit step is
    // about 0.00003, well within the tolerance.
    EXPECT_NEAR (t[2].buffer->getSample (1, 28'799'000), 0.5f, 1.0e-4);
    EXPECT_TRUE (f.deck->hasTrackFilePath ("factory", "factory:" + name));
    // The path comparison is case-sensitive.
    EXPECT_FALSE (f.deck->hasTrackFilePath ("factory", "factory:" + name.toUpperCase()));
}

// The data is a function, so encoding runs inside the test that needs it and not while the cases
// are being registered at start-up.
struct DeckFormatCase { const char* name; std::function<juce::MemoryBlock()> data; int channels; };

void PrintTo (const DeckFormatCase& c, std::ostream* os) { *os << c.name; }

juce::MemoryBlock deckEncoded (std::unique_ptr<juce::AudioFormat> format, int channels)
{
    // Encodes 8820 frames, 0.2 s, with the left side at 0.5 and the right at 0.25. The unequal
    // levels let the test notice swapped or merged channels.
    return encodeAudio (*format, 44100.0, channels, 8820, [] (int i, int c) { return (c == 0 ? 0.5f : 0.25f) * (float) std::sin (0.05 * i); });
}

class DeckLoadFormats : public ::testing::TestWithParam<DeckFormatCase> {};

TEST_P (DeckLoadFormats, DecodeFromMemoryAndFileIntoTwoChannels)
{
    const auto& c = GetParam();
    const auto data = c.data();
    // Catches an encoder that produced nothing before its output is taken for a decoding failure.
    ASSERT_GT (data.getSize(), 32u);
    TemporaryFolder folder;
    const auto file = folder.write (juce::String ("sample.") + c.name, data);

    DeckFixture f;
    f.sync ({ deckTrack ("mem", "custom"), deckTrack ("file", "custom") });
    // Both routes must decode the format. The file carries the format's name as its extension,
    // while the memory route is given only the name "x", which says nothing about the format.
    ASSERT_TRUE (f.deck->loadFileFromMemoryIntoTrack ("mem", data, "x", f.formats));
    ASSERT_TRUE (f.deck->loadFileIntoTrack ("file", file, f.formats, {}));
    for (const auto& t : f.tracks())
    {
        ASSERT_EQ (t.buffer->getNumChannels(), 2);
        EXPECT_EQ (t.sampleRate, 44100.0);
        // The length is a lower bound and not exactly 8820, as lossy formats may add or drop
        // frames at the ends.
        EXPECT_GT (t.buffer->getNumSamples(), 8000);
        EXPECT_GT (t.buffer->getMagnitude (0, 0, t.buffer->getNumSamples()), 0.3f);
        // A mono source must reach both sides sample for sample; every 97th frame is compared. For
        // a stereo source the right side must stay under 0.3 while the left exceeds it, so the
        // channels were neither swapped nor mixed.
        if (c.channels == 1)
            for (int i = 0; i < t.buffer->getNumSamples(); i += 97)
                ASSERT_EQ (t.buffer->getSample (0, i), t.buffer->getSample (1, i));
        else
            EXPECT_LT (t.buffer->getMagnitude (1, 0, t.buffer->getNumSamples()), 0.3f);
    }
}

// The lambda at the end names each instance after its format. GoogleTest needs these names to be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P (Formats, DeckLoadFormats, ::testing::Values (
    DeckFormatCase { "wav", [] { return deckEncoded (std::make_unique<juce::WavAudioFormat>(), 1); }, 1 },
    DeckFormatCase { "aiff", [] { return deckEncoded (std::make_unique<juce::AiffAudioFormat>(), 2); }, 2 },
    DeckFormatCase { "flac", [] { return deckEncoded (std::make_unique<juce::FlacAudioFormat>(), 2); }, 2 },
    DeckFormatCase { "ogg", [] { return deckEncoded (std::make_unique<juce::OggVorbisAudioFormat>(), 1); }, 1 },
    DeckFormatCase { "mp3", [] { return mp3Fixture(); }, 2 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (DeckLoads, FailedLoadsAnswerFalseAndChangeNothing)
{
    TemporaryFolder folder;
    const auto good = stereoToneWav (44100.0, 4410);
    // A silent file whose header is gone: no byte of it looks like the start of an MP3 frame either.
    auto corrupt = wavOf (44100.0, 2, 4410, [] (int, int) { return 0.0f; });
    // Sixteen bytes cover the RIFF mark, the size and the WAVE mark, so the data can no longer be
    // recognised as a WAV file.
    std::memset (static_cast<char*> (corrupt.getData()), 'x', 16);
    const auto fifo = folder.root.getChildFile ("pipe.wav");
    // A named pipe exists and has the right extension but is no regular file. Opening one for
    // reading waits until a writer appears, so the loader has to refuse it beforehand or the test
    // would hang.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    DeckFixture f;
    f.sync ({ deckTrack ("a", "custom"), deckTrack ("b") });
    // A successful load comes first, so that track "a" has audio and a name which a failed load
    // could damage.
    ASSERT_TRUE (f.deck->loadFileFromMemoryIntoTrack ("a", good, "kept.wav", f.formats));
    const auto before = f.tracks();

    // Each call fails for one reason of its own: 31 bytes of data, an unreadable header, an
    // unknown track, a file that is not there, a pipe, a buffer of a single sample, and an unknown
    // track for a recording.
    EXPECT_FALSE (f.deck->loadFileFromMemoryIntoTrack ("a", juce::MemoryBlock (good.getData(), 31), "x", f.formats));
    EXPECT_FALSE (f.deck->loadFileFromMemoryIntoTrack ("a", corrupt, "x", f.formats));
    EXPECT_FALSE (f.deck->loadFileFromMemoryIntoTrack ("nobody", good, "x", f.formats));
    EXPECT_FALSE (f.deck->loadFileIntoTrack ("a", folder.root.getChildFile ("gone.wav"), f.formats, {}));
    EXPECT_FALSE (f.deck->loadFileIntoTrack ("a", fifo, f.formats, {}));   // would block on open
    EXPECT_FALSE (f.deck->loadBufferIntoTrack ("a", DeckBuffer (2, 1), 48000.0, "x"));
    EXPECT_FALSE (f.deck->loadBufferIntoTrack ("nobody", DeckBuffer (2, 64), 48000.0, "x"));

    const auto after = f.tracks();
    for (std::size_t i = 0; i < 2; ++i)
    {
        // This compares pointers, so even an equal copy put in place of the old buffer would fail.
        EXPECT_EQ (after[i].buffer, before[i].buffer);
        EXPECT_EQ (after[i].name, before[i].name);
    }
}

TEST (DeckLoads, ARecordingIsCopiedAtItsRateAndMonoFeedsBothSides)
{
    DeckFixture f (96000.0);
    f.sync ({ fileTrack ("a", ""), fileTrack ("b", "") });
    DeckBuffer mono (1, 300);
    // A ramp gives each frame its own value, so a shifted or resampled copy would not match at
    // frame 299.
    for (int i = 0; i < 300; ++i)
        mono.setSample (0, i, 0.001f * (float) i);
    // The recording keeps its 44.1 kHz although the node runs at 96 kHz. The unchanged 300 frames
    // below confirm that nothing is converted at load time.
    ASSERT_TRUE (f.deck->loadBufferIntoTrack ("a", mono, 44100.0, "Take 1"));
    ASSERT_TRUE (f.deck->loadBufferIntoTrack ("b", mono, 0.0, "Take 2"));
    const auto t = f.tracks();
    EXPECT_EQ (t[0].name, "Take 1");
    EXPECT_EQ (t[0].sampleRate, 44100.0);
    EXPECT_EQ (t[1].sampleRate, 96000.0);   // no usable rate: the node's
    // The source has one channel, so reading channel 1 shows that it was copied to the right side
    // too.
    EXPECT_EQ (t[0].buffer->getSample (1, 299), mono.getSample (0, 299));
    EXPECT_EQ (t[0].buffer->getNumSamples(), 300);
}

TEST (DeckLoads, AHeaderRateNoEngineRunsAtPlaysAtTheNodesRate)
{
    // A rate written in the header only: the samples are the same, the length cap follows the rate.
    auto data = wavOf (8000.0, 1, 1000, [] (int i, int) { return 0.1f * (float) (i % 7); });
    auto* bytes = static_cast<char*> (data.getData());
    const auto fmt = std::search (bytes, bytes + 200, "fmt ", "fmt " + 4);
    ASSERT_NE (fmt, bytes + 200);
    // Two billion still fits a signed 32-bit integer, so it reads as a huge positive rate and not
    // as a negative one.
    const juce::int32 huge = 2'000'000'000;
    // The offset is 4 bytes of chunk name, 4 of size, 2 of format tag and 2 of channel count, 12
    // in all, which is where a WAV file keeps its sample rate.
    std::memcpy (fmt + 12, &huge, 4);   // after the chunk's size, format tag and channel count

    DeckFixture f (44100.0);
    f.sync ({ deckTrack ("a", "custom") });
    ASSERT_TRUE (f.deck->loadFileFromMemoryIntoTrack ("a", data, "h.wav", f.formats));
    // The unusable rate is replaced by the node's 44100. All 1000 frames must survive, so the
    // replacement must not cut or stretch the audio.
    EXPECT_EQ (f.track (0).sampleRate, 44100.0);
    EXPECT_EQ (f.track (0).buffer->getNumSamples(), 1000);
}

//==============================================================================================
TEST (DeckTracks, RetriggerRestartsAtTheWindowAndScrubMovesTheFirstTrack)
{
    DeckFixture f;
    auto reversed = fileTrack ("r", "");
    reversed.reversed = true;
    // On 1000 frames this window spans 250 to 500. Reversed playback starts at its end, so a
    // retrigger has to land on 499.
    reversed.startNorm = 0.25f;
    reversed.endNorm = 0.5f;
    auto tiny = fileTrack ("t", "");
    tiny.reversed = true;
    // On 40 frames the window starts at 38. Its end is pushed to at least 32 frames later, which
    // would be 70, and is then limited to the audio, so the reversed start is 39.
    tiny.startNorm = 0.95f;
    f.sync ({ reversed, fileTrack ("f", ""), tiny, fileTrack ("empty", "") });
    // Only the lengths matter from here on; the samples are not read by any check.
    ASSERT_TRUE (f.deck->loadBufferIntoTrack ("r", DeckBuffer (2, 1000), 48000.0, "r"));
    ASSERT_TRUE (f.deck->loadBufferIntoTrack ("f", DeckBuffer (2, 1000), 48000.0, "f"));
    ASSERT_TRUE (f.deck->loadBufferIntoTrack ("t", DeckBuffer (2, 40), 48000.0, "t"));
    // Marks the forward track as if it had been playing, so the retrigger has a grain, a voice and
    // a finished one-shot to act on.
    f.deck->editTracksForTests ([] (std::vector<AudioDeckNode::TrackRuntime>& t) {
        t[1].grains[0].active = true;
        t[1].voices[0].active = true;
        t[1].oneShotDone = true;
    });

    // An empty id addresses all tracks at once.
    f.deck->retriggerTrack ("");
    auto t = f.tracks();
    EXPECT_EQ (t[0].playhead, 499.0);              // the window's last sample
    EXPECT_EQ (t[1].playhead, 0.0);
    EXPECT_EQ (t[2].playhead, 39.0);               // 32 past the start, within the audio
    EXPECT_FALSE (t[1].grains[0].active);
    EXPECT_TRUE (t[1].voices[0].active);           // voices go on
    EXPECT_FALSE (t[1].oneShotDone);

    f.deck->scrubTrack ("f", 1.0f);
    f.deck->scrubTrack ("empty", 0.5f);
    // A position that is not a number counts as 0. The playhead goes to frame 0 of the audio
    // although this track's window begins at 250, so a scrub is not limited to the window.
    f.deck->scrubTrack ("r", std::numeric_limits<float>::quiet_NaN());
    t = f.tracks();
    // Full travel lands on the last frame, 999, and not on 1000, which would be beyond the audio.
    // The track without audio stays at 0.
    EXPECT_NEAR (t[1].playhead, 999.0, 1.0e-3);
    EXPECT_EQ (t[3].playhead, 0.0);
    EXPECT_EQ (t[0].playhead, 0.0);
}

//==============================================================================================
struct DeckPeakCase { const char* name; juce::int64 frames; float loudest; float expectedTop; };

void PrintTo (const DeckPeakCase& c, std::ostream* os) { *os << c.name; }

class DeckPeaks : public ::testing::TestWithParam<DeckPeakCase> {};

// The gain is 0.94 divided by the loudest sample, at most 12. For 0.5 it is 1.88 and the bin shows
// 0.94; for 0.05 it would be 18.8, so 12 applies and the bin shows 0.6. Silence has to stay at 0.
TEST_P (DeckPeaks, ShowTheLoudestBinScaledTo094WithTheGainCappedAt12)
{
    const auto& c = GetParam();
    DeckBuffer audio (2, (int) c.frames);
    audio.clear();
    // The loudest sample opens the last bin: with 32-bit indices 219 × length overflows for long buffers.
    const auto at = 219 * c.frames / 220;
    // The sample is on the right channel alone, so an overview that reads only the left would show
    // nothing. At ten minutes 219 × 28,800,000 is about 6.3 billion, well beyond 32 bits, and the
    // index comes to 28,669,090.
    audio.setSample (1, (int) at, c.loudest);
    AudioDeckNode::Peaks peaks;
    // The bins start at a value no result can have, so a bin that is never written fails the
    // comparison with zero below.
    peaks.fill (-1.0f);
    AudioDeckNode::computePeaks (audio, peaks);
    EXPECT_NEAR (peaks.back(), c.expectedTop, 1.0e-6);
    for (std::size_t i = 0; i + 1 < peaks.size(); ++i)
        ASSERT_EQ (peaks[i], 0.0f) << i;
}

INSTANTIATE_TEST_SUITE_P (Buffers, DeckPeaks, ::testing::Values (
    DeckPeakCase { "silence", 48000, 0.0f, 0.0f },
    DeckPeakCase { "half", 48000, 0.5f, 0.94f },
    DeckPeakCase { "quiet", 48000, 0.05f, 0.6f },
    DeckPeakCase { "tenMinutes", 28'800'000, 0.5f, 0.94f }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (DeckPeaks, AnEmptyBufferShowsNothing)
{
    AudioDeckNode::Peaks peaks;
    // Starts from non-zero bins to show that an empty buffer clears them and does not merely
    // return early.
    peaks.fill (1.0f);
    AudioDeckNode::computePeaks (DeckBuffer(), peaks);
    EXPECT_EQ (peaks, AudioDeckNode::Peaks {});
}

//==============================================================================================
TEST (DeckTelemetry, TheThirtyThirdTrackShowsPlayheadZeroAndNoGrains)
{
    DeckFixture f;
    std::vector<AudioTrackDesc> tracks;
    for (int i = 0; i < 33; ++i)
        tracks.push_back (fileTrack ("", ""));
    for (int i = 0; i < 33; ++i)
        tracks[(size_t) i].id = "t" + juce::String (i);
    // The path has to lead nowhere for the missing mark to appear. The other tracks have an empty
    // path, which does not count as missing.
    tracks[32].filePath = "/nowhere/at/all.wav";
    f.sync (tracks);
    // The value lies beyond the end so that the limit to 1.0 shows in the published playhead.
    f.deck->uiPlayheads[3].store (1.5f);
    f.deck->uiGrainPositions[3][2].store (0.25f);
    // Zero is a valid grain position at the very start of the audio and must be published, so an
    // unused grain cannot be marked by 0.
    f.deck->uiGrainPositions[3][4].store (0.0f);
    // Fills the last slot there is. If the 33rd track were mapped onto it, this grain would turn
    // up under "t32".
    f.deck->uiGrainPositions[31][0].store (0.5f);

    NodeTelemetry out;
    // The call goes through the publisher interface, as a user of the telemetry would make it.
    static_cast<TelemetryPublisher&> (*f.deck).publishTelemetry (out);
    const auto& visuals = out.deck;
    // All 33 tracks get an entry, including the one without a slot, whose playhead and grains have
    // nothing live to read from.
    ASSERT_EQ (visuals.getDynamicObject()->getProperties().size(), 33);
    EXPECT_EQ ((double) visuals["t3"]["playhead"], 1.0);
    // Only the two grains that were set are listed, packed together in slot order and without gaps
    // for the unused ones.
    ASSERT_EQ (visuals["t3"]["grains"].size(), 2);
    EXPECT_EQ ((double) visuals["t3"]["grains"][0], 0.25);
    EXPECT_EQ ((double) visuals["t3"]["grains"][1], 0.0);
    EXPECT_FALSE (visuals["t0"].hasProperty ("grains"));
    EXPECT_FALSE (visuals["t0"].hasProperty ("missing"));
    EXPECT_EQ (visuals["t0"]["peaks"].size(), 220);
    EXPECT_EQ ((double) visuals["t32"]["playhead"], 0.0);
    EXPECT_FALSE (visuals["t32"].hasProperty ("grains"));
    EXPECT_TRUE ((bool) visuals["t32"]["missing"]);
}

//==============================================================================================
TEST (DeckRendering, IsSilentAndCleanAtEveryRateAndBlockSize)
{
    // Runs each sample rate with each block size. The track has no audio, so the peak limit is
    // zero: a single non-zero sample on any of the 18 channels fails.
    for (const auto rate : kRigSampleRates)
        for (const auto block : kRigBlockSizes)
        {
            NodeRig rig (factoryFor<AudioDeckNode> (std::uint64_t (3)), deckDesc ({ fileTrack ("a", "") }), rate, block);
            const auto r = rig.render (0.05);
            ASSERT_EQ (r.channels.size(), 18u);
            EXPECT_TRUE (r.isClean (0.0f)) << rate << " " << block;
        }
}

TEST (DeckRendering, MessageThreadWorkWhileBlocksRunLeavesTheHeapAloneInTheBlock)
{
    TemporaryFolder folder;
    const auto wav = folder.write ("a.wav", stereoToneWav (44100.0, 44100));
    const auto data = stereoToneWav (22050.0, 2205);
    NodeRig rig (factoryFor<AudioDeckNode> (std::uint64_t (3)), deckDesc ({ deckTrack ("a"), fileTrack ("f", wav.getFullPathName()) }),
                 kDeckStemRate, 64);
    auto& deck = rig.node<AudioDeckNode>();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // The flag is atomic because one thread sets it while the other reads it. It ends the render
    // loop when the message thread has finished its rounds.
    std::atomic<bool> done { false };
    std::thread message ([&] {
        for (int round = 0; round < 20; ++round)
        {
            // The third track alternates between "b" and "c", so every round removes one track and
            // adds another while the other two stay.
            deck.syncFromDesc (deckDesc ({ deckTrack ("a"), fileTrack ("f", wav.getFullPathName()), deckTrack (round % 2 ? "b" : "c") }), false);
            // The results are not checked, since what matters is the overlap with the running
            // blocks. Each load replaces a buffer the audio thread may be using, and the old one
            // must not be freed inside a block.
            deck.loadFileIntoTrack ("f", wav, formats, {});
            deck.loadFileFromMemoryIntoTrack ("a", data, "d.wav", formats);
            deck.retriggerTrack ("");
            deck.scrubTrack ("f", 0.5f);
        }
        done = true;
    });
    // At 64 samples a block this renders ten blocks per turn, for as long as the other thread is
    // working.
    while (! done)
        rig.renderSamples (640);   // the rig fails the test on heap use inside processBlock
    // The thread holds references to locals of this test, so it has to end before they go.
    // Destroying a thread that is still joinable would terminate the program.
    message.join();
    EXPECT_EQ (rig.heapEventsSoFar(), 0u);
}

TEST (DeckRendering, BlocksKeepTheirTracksWhileASynchronisationSynthesisesANewStem)
{
    // Only this test asks for "foley-clicks" at this rate, so its stem is synthesised here.
    SharedMusicalContext context;
    // The deck is driven without the rig, because here the test itself plays the message thread
    // and a second thread runs the blocks.
    AudioDeckNode deck (context, 5);
    deck.setRateAndBufferSizeDetails (kDeckStemRate, 64);
    deck.prepareToPlay (kDeckStemRate, 64);

    // Set before the audio thread starts, so its loop cannot find the flag cleared and leave
    // before the synchronisation has begun.
    std::atomic<bool> syncing { true };
    std::atomic<int> blocksDuringSync { 0 };
    std::thread audio ([&] {
        // Eighteen channels match the deck's nine stereo buses.
        DeckBuffer buffer (18, 64);
        juce::MidiBuffer midi;
        const ScopedAudioThread flag;
        while (syncing)
        {
            deck.processBlock (buffer, midi);
            blocksDuringSync.fetch_add (1);
        }
    });
    // Runs on this thread and returns once the stem is installed. The blocks counted up to then
    // therefore ran almost entirely alongside the synthesis.
    deck.syncFromDesc (deckDesc ({ deckTrack ("a", "foley-clicks") }), false);
    // Both steps come before any assertion: a fatal one returns at once and would leave a joinable
    // thread behind, which terminates the program.
    syncing = false;
    audio.join();

    // The stem must really have been installed, or a low number of busy blocks would prove
    // nothing.
    ASSERT_NE (deck.copyTracks()[0].buffer, nullptr);
    // Held for the synthesis, the lock would cost every block of it; held only to plan and install,
    // it costs a few at most.
    EXPECT_GT (blocksDuringSync.load(), 100);
    // Fewer than one block in ten may have met a held lock. With 1000 blocks run, 99 busy ones
    // pass and 100 fail. The bound of 100 blocks above keeps this share meaningful.
    EXPECT_LT (deck.getBusyBlockCount(), (std::uint32_t) blocksDuringSync.load() / 10);
}

} // namespace
} // namespace pelun::sulvo::test
