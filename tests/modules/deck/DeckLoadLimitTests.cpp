// How much of a file one deck load decodes, whatever its header claims, and how much audio one
// deck may hold: each door (file data, a file, a factory file, a recording) within the same bounds.
#include "modules/deck/DeckTestSupport.h"

#include "support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>

namespace pelun::sulvo::test
{
namespace
{
enum class Door { data, file, factory };

/** Loads bytes into a track through one door: as file data, as a file on disk, or as a factory
    sample under a fresh name in a data folder of the test's own. */
bool loadThrough (Door door, DeckFixture& f, const char* trackId, const juce::MemoryBlock& bytes, const juce::String& name)
{
    if (door == Door::data)
        return f.deck->loadFileFromMemoryIntoTrack (trackId, bytes, name, f.formats);
    TemporaryFolder folder;
    const ScopedEnvironmentVariable home ("SULVO_DATA_DIR", folder.root.getFullPathName());
    const auto unique = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + "-" + name;
    if (door == Door::file)
        return f.deck->loadFileIntoTrack (trackId, folder.write (unique, bytes), f.formats, {});
    const auto file = folder.write ("Pelun Audio/Sulvo/FactorySamples/" + unique, bytes);
    return f.deck->loadFileIntoTrack (trackId, file, f.formats, "factory:" + unique);
}

struct ForgedCase
{
    const char* name;
    std::function<juce::MemoryBlock()> bytes;
    Door door;
    juce::int64 expectedFrames;   // what the deck may decode of it
};

void PrintTo (const ForgedCase& c, std::ostream* os) { *os << c.name; }

class DeckForgedHeaders : public ::testing::TestWithParam<ForgedCase> {};

TEST_P (DeckForgedHeaders, DecodeNoMoreThanTheFileHoldsOrTheCompressedCap)
{
    const auto& c = GetParam();
    DeckFixture f (48000.0);
    f.sync ({ fileTrack ("a", "") });
    ASSERT_TRUE (loadThrough (c.door, f, "a", c.bytes(), c.name));
    const auto t = f.track (0);
    ASSERT_NE (t.buffer, nullptr);
    EXPECT_EQ (t.buffer->getNumChannels(), 2);
    EXPECT_EQ (t.buffer->getNumSamples(), c.expectedFrames);
    EXPECT_TRUE (t.loadError.isEmpty());
}

// 16-bit mono: two bytes a frame, 44 bytes of header. The 108-byte file claims 768 kHz and 4 G frames.
INSTANTIATE_TEST_SUITE_P (Doors, DeckForgedHeaders, ::testing::Values (
    ForgedCase { "huge-claim-data.wav", [] { return forgedWav (768000, 0xfffffff0u, 32); }, Door::data, 54 },
    ForgedCase { "huge-claim-file.wav", [] { return forgedWav (768000, 0xfffffff0u, 32); }, Door::file, 54 },
    ForgedCase { "huge-claim-factory.wav", [] { return forgedWav (768000, 0xfffffff0u, 32); }, Door::factory, 54 },
    ForgedCase { "long-claim.wav", [] { return forgedWav (48000, 0x7ffffff0u, 2000); }, Door::file, 2022 },
    ForgedCase { "honest.wav", [] { return forgedWav (48000, 4000, 2000); }, Door::data, 2000 },
    // Its header says 655350 Hz for 4 G frames: three hours' worth at that rate, held by 42 bytes.
    ForgedCase { "bare.flac", [] { return bareFlac (655350, 0xffffffffu); }, Door::data, AudioDeckNode::maxCompressedFrames }),
    [] (const auto& info) {
        auto name = std::string (info.param.name);
        std::replace_if (name.begin(), name.end(), [] (char ch) { return ! std::isalnum ((unsigned char) ch); }, '_');
        return name;
    });

TEST (DeckSampleMemory, ALoadThatWouldPassTheBoundIsRefusedWithAnErrorOnItsTrackAlone)
{
    constexpr juce::int64 frames = 40'000;   // 320 000 bytes as stereo floats
    const auto tone = stereoToneWav (48000.0, (int) frames);
    DeckFixture f (48000.0);
    f.deck->setSampleMemoryLimit (1 << 20);   // three such tracks fit, a fourth does not
    f.sync ({ fileTrack ("a", ""), fileTrack ("b", ""), fileTrack ("c", ""), fileTrack ("d", "") });
    for (const auto* id : { "a", "b", "c" })
        ASSERT_TRUE (f.deck->loadFileFromMemoryIntoTrack (id, tone, "tone.wav", f.formats)) << id;

    EXPECT_FALSE (f.deck->loadFileFromMemoryIntoTrack ("d", tone, "tone.wav", f.formats));
    auto t = f.tracks();
    EXPECT_EQ (t[3].buffer, nullptr);
    EXPECT_EQ (t[3].loadError, "Not loaded: this deck's audio would take more than 1 MB");
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE (t[i].loadError.isEmpty()) << i;

    // The page sees it on that track, beside its peaks.
    const auto visuals = f.deck->getTrackVisualsAsVar();
    EXPECT_EQ (visuals["d"]["error"].toString(), t[3].loadError);
    EXPECT_FALSE (visuals["a"].hasProperty ("error"));
    EXPECT_TRUE (visuals["d"]["peaks"].isArray());

    // A recording through the same bound; then a load into a full track replaces its audio, whose
    // bytes no longer count, and a success clears the track's error.
    DeckBuffer take (2, (int) frames);
    take.clear();
    EXPECT_FALSE (f.deck->loadBufferIntoTrack ("d", take, 48000.0, "Take"));
    ASSERT_TRUE (f.deck->loadBufferIntoTrack ("a", take, 48000.0, "Take"));
    f.sync ({ fileTrack ("a", ""), fileTrack ("b", "") , fileTrack ("d", "") });   // c goes, and its audio with it
    ASSERT_TRUE (f.deck->loadFileFromMemoryIntoTrack ("d", tone, "tone.wav", f.formats));
    t = f.tracks();
    EXPECT_NE (t[2].buffer, nullptr);
    EXPECT_TRUE (t[2].loadError.isEmpty());
    EXPECT_FALSE (f.deck->getTrackVisualsAsVar()["d"].hasProperty ("error"));
}

TEST (DeckSampleMemory, AudioSharedBetweenTracksCountsOnce)
{
    constexpr int frames = 60'000;   // 480 000 bytes as stereo floats: two fit in 1 MB, three do not
    const auto tone = stereoToneWav (48000.0, frames);
    DeckFixture f (48000.0);
    f.deck->setSampleMemoryLimit (1 << 20);
    f.sync ({ fileTrack ("a", "") });
    ASSERT_TRUE (f.deck->loadFileFromMemoryIntoTrack ("a", tone, "tone.wav", f.formats));

    auto clone = fileTrack ("b", "");
    clone.cloneFromId = "a";
    f.sync ({ fileTrack ("a", ""), clone, fileTrack ("c", ""), fileTrack ("d", "") });
    ASSERT_EQ (f.track (1).buffer, f.track (0).buffer);
    EXPECT_TRUE (f.deck->loadFileFromMemoryIntoTrack ("c", tone, "tone.wav", f.formats));
    EXPECT_FALSE (f.deck->loadFileFromMemoryIntoTrack ("d", tone, "tone.wav", f.formats));
}

TEST (DeckSampleMemory, TheRefusalComesBeforeTheFileIsDecoded)
{
    // A compressed file whose header claims more than the bound: refused at once, nothing is made.
    DeckFixture f (48000.0);
    f.deck->setSampleMemoryLimit (8 << 20);
    f.sync ({ fileTrack ("a", "") });
    EXPECT_FALSE (f.deck->loadFileFromMemoryIntoTrack ("a", bareFlac (48000, 3'000'000), "bare.flac", f.formats));
    EXPECT_EQ (f.track (0).buffer, nullptr);
    EXPECT_EQ (f.track (0).loadError, "Not loaded: this deck's audio would take more than 8 MB");
    // Within the bound the same kind of file loads.
    EXPECT_TRUE (f.deck->loadFileFromMemoryIntoTrack ("a", bareFlac (48000, 900'000), "bare.flac", f.formats));
    EXPECT_EQ (f.track (0).buffer->getNumSamples(), 900'000);
}

} // namespace
} // namespace pelun::sulvo::test
