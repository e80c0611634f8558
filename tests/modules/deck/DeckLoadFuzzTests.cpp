// Corrupt and truncated audio data through the deck's memory load: every load fails or installs a
// stereo buffer within the caps, and nothing crashes. Meant for the sanitizer tree too.
#include "modules/deck/DeckTestSupport.h"

#include "dsp/SeededRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>

namespace pelun::sulvo::test
{
namespace
{
// The fixture is a function, so the audio is encoded when a test runs and not while the test cases
// are being registered.
struct FuzzFormat { const char* name; std::function<juce::MemoryBlock()> fixture; };

void PrintTo (const FuzzFormat& c, std::ostream* os) { *os << c.name; }

juce::MemoryBlock smallFixture (std::unique_ptr<juce::AudioFormat> format)
{
    // Two thousand frames keep 300 decodes per format quick. The channel number shifts the phase,
    // so left and right differ.
    return encodeAudio (*format, 44100.0, 2, 2000, [] (int i, int c) { return 0.4f * (float) std::sin (0.07 * i + c); });
}

/** A copy with a few bytes overwritten, a run zeroed or set to 0xff, and sometimes cut short. */
juce::MemoryBlock mutate (const juce::MemoryBlock& original, dsp::SeededRandom& random)
{
    // Works on a copy, so each round damages the intact fixture and damage does not build up.
    auto data = original;
    auto* bytes = static_cast<juce::uint8*> (data.getData());
    const auto size = data.getSize();
    // Returns an offset from 0 to size - 1. The data may not be empty, as the remainder by zero is
    // undefined.
    const auto pick = [&random, size] { return (size_t) (random.next() % size); };
    switch (random.next() % 4)
    {
        case 0: for (int i = 0; i < 8; ++i) bytes[pick()] = (juce::uint8) random.next(); break;
        // The run is cut at the end of the data: starting 10 bytes before it, only 10 are written.
        case 1: { const auto at = pick(); std::memset (bytes + at, 0, std::min<size_t> (64, size - at)); break; }
        case 2: { const auto at = pick(); std::memset (bytes + at, 0xff, std::min<size_t> (16, size - at)); break; }
        // One choice in four leaves the body alone, so some rounds can pass intact data and the
        // successful path is exercised too.
        default: break;
    }
    // The header lives in the first bytes: hit it often.
    if (random.next() % 2 == 0)
        bytes[random.next() % std::min<size_t> (size, 64)] = (juce::uint8) random.next();
    // Done last, because resizing may move the memory that bytes points to. The new size is below
    // the old one, and an offset of 0 still leaves one byte.
    if (random.next() % 3 == 0)
        data.setSize (std::max<size_t> (1, pick()));
    return data;
}

class DeckLoadFuzz : public ::testing::TestWithParam<FuzzFormat> {};

TEST_P (DeckLoadFuzz, CorruptDataFailsOrLoadsWithinTheCaps)
{
    const auto fixture = GetParam().fixture();
    // Guards the remainders in mutate and leaves room for its header hits, which fall in the first
    // 64 bytes.
    ASSERT_GT (fixture.getSize(), 64u);
    DeckFixture f (48000.0);
    f.sync ({ deckTrack ("a", "custom") });
    // A fixed seed gives the same 300 mutations on every run, so the round number in a failure is
    // enough to find the data again.
    dsp::SeededRandom random (0xdec0de);
    for (int round = 0; round < 300; ++round)
    {
        const auto data = mutate (fixture, random);
        // A refused load is a valid result and is not checked further. All rounds share one track,
        // so loads also replace what earlier ones installed.
        if (f.deck->loadFileFromMemoryIntoTrack ("a", data, "fuzz", f.formats))
        {
            const auto t = f.track (0);
            ASSERT_EQ (t.buffer->getNumChannels(), 2) << round;
            ASSERT_LE (t.buffer->getNumSamples(), (int) std::llround (AudioDeckNode::maxReadSeconds * t.sampleRate)) << round;
            // The lower limit is itself excluded, while the upper one is allowed.
            ASSERT_GT (t.sampleRate, AudioDeckNode::minUsableRate);
            ASSERT_LE (t.sampleRate, AudioDeckNode::maxUsableRate);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, DeckLoadFuzz, ::testing::Values (
    FuzzFormat { "wav", [] { return smallFixture (std::make_unique<juce::WavAudioFormat>()); } },
    FuzzFormat { "aiff", [] { return smallFixture (std::make_unique<juce::AiffAudioFormat>()); } },
    FuzzFormat { "flac", [] { return smallFixture (std::make_unique<juce::FlacAudioFormat>()); } },
    FuzzFormat { "ogg", [] { return smallFixture (std::make_unique<juce::OggVorbisAudioFormat>()); } },
    FuzzFormat { "mp3", [] { return mp3Fixture(); } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (DeckLoadFuzz, HeadersClaimingHugeRatesAndLengthsStayWithinTheCaps)
{
    auto data = wavOf (44100.0, 2, 500, [] (int i, int) { return 0.01f * (float) (i % 11); });
    auto* bytes = static_cast<char*> (data.getData());
    const auto size = data.getSize();
    // Yields the end of the data when the id is absent, which the two assertions rule out before
    // the offsets are used.
    const auto chunk = [&] (const char* id) { return std::search (bytes, bytes + size, id, id + 4); };
    const auto fmt = chunk ("fmt "), body = chunk ("data");
    ASSERT_NE (fmt, bytes + size);
    ASSERT_NE (body, bytes + size);

    DeckFixture f (48000.0);
    f.sync ({ deckTrack ("a", "custom") });
    // The rates include zero, two neighbours and values up to the 32-bit maximum. The lengths
    // include one just below the signed limit and one that would be -16 if read as signed.
    for (const juce::uint32 rate : { 0u, 1000u, 768000u, 768001u, 2'000'000'000u, 0xffffffffu })
        for (const juce::uint32 length : { 4u, 0x7ffffff0u, 0xfffffff0u })
        {
            auto edited = data;
            auto* e = static_cast<char*> (edited.getData());
            // Past the chunk's id and size (8 bytes) and the format tag and channel count (4 more)
            // lies the sample rate. The length written next follows the data chunk's id directly.
            std::memcpy (e + (fmt - bytes) + 12, &rate, 4);
            std::memcpy (e + (body - bytes) + 4, &length, 4);
            if (! f.deck->loadFileFromMemoryIntoTrack ("a", edited, "huge.wav", f.formats))
                continue;
            const auto t = f.track (0);
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (length) + " bytes");
            EXPECT_LE (t.sampleRate, AudioDeckNode::maxUsableRate);
            EXPECT_LE (t.buffer->getNumSamples(), (int) std::llround (AudioDeckNode::maxReadSeconds * t.sampleRate));
            // Read as a WAV, no more than its bytes hold as 24-bit stereo; a header JUCE's WAV reader
            // refuses may still be read as MP3, whose bytes bound nothing.
            const std::unique_ptr<juce::AudioFormatReader> reader (
                f.formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (edited, false)));
            // The reader is null when no format accepts the data, so that is tested first. Six
            // bytes are one stereo frame of 24 bits, so the bytes really present bound the frames,
            // whatever length the header claims.
            if (reader != nullptr && reader->getFormatName().startsWith ("WAV"))
                EXPECT_LE (t.buffer->getNumSamples(), (int) (edited.getSize() / 6));
        }
}

} // namespace
} // namespace pelun::sulvo::test
