// Descriptors, decks and audio for the deck's tests. Tests that need a built-in stem use one stem
// ("felt-tape") at one rate (22050 Hz): a stem costs up to 0.7 s at 48 kHz.
#pragma once

#include "modules/deck/AudioDeckNode.h"
#include "support/AudioFixtures.h"
#include "support/NodeRig.h"

#include <cmath>
#include <memory>
#include <vector>

namespace pelun::sulvo::test
{

inline constexpr double kDeckStemRate = 22050.0;

/** A track with an id and a sample; the other fields at their defaults. */
inline AudioTrackDesc deckTrack (const char* id, const char* sampleId = "felt-tape")
{
    AudioTrackDesc t;
    t.id = id;
    t.sampleId = sampleId;
    return t;
}

/** A track that waits for a file. */
inline AudioTrackDesc fileTrack (const char* id, const juce::String& filePath)
{
    auto t = deckTrack (id, "custom");
    t.filePath = filePath;
    return t;
}

inline DescBuilder deckDesc (std::vector<AudioTrackDesc> tracks)
{
    auto d = makeDesc ("player");
    d.tracks = std::move (tracks);
    return d;
}

/** A deck prepared at the stems' test rate, with its own context. */
struct DeckFixture
{
    SharedMusicalContext context;
    std::unique_ptr<AudioDeckNode> deck = std::make_unique<AudioDeckNode> (context, std::uint64_t (7));
    juce::AudioFormatManager formats;

    explicit DeckFixture (double rate = kDeckStemRate)
    {
        formats.registerBasicFormats();
        deck->setRateAndBufferSizeDetails (rate, 512);
        deck->prepareToPlay (rate, 512);
    }

    void sync (std::vector<AudioTrackDesc> tracks) { deck->syncFromDesc (deckDesc (std::move (tracks)), false); }
    std::vector<AudioDeckNode::TrackRuntime> tracks() const { return deck->copyTracks(); }
    AudioDeckNode::TrackRuntime track (std::size_t index) const { return tracks().at (index); }
};

/** Stereo WAV data: a sine on the left, a quieter one of another pitch on the right. */
inline juce::MemoryBlock stereoToneWav (double rate, int frames)
{
    return wavOf (rate, 2, frames, [] (int i, int c) { return (c == 0 ? 0.5f : 0.25f) * (float) std::sin (0.03 * i * (c + 1)); });
}

} // namespace pelun::sulvo::test
