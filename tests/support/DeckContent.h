// A deck for the node rig with tracks over generated audio: the descriptor lists the tracks, and the
// rig's set-up loads each track's buffer and sets the track-output mask, in every node it builds.
//
//     DeckContent deck;
//     deck.add (deckTrackOf ("a", "loop"), rampAudio (48000));
//     NodeRig rig (deck.factory(), deck.desc());
//     rig.startTransport (120.0);
#pragma once

#include "support/NodeRig.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pelun::sulvo::test
{

using DeckAudio = std::shared_ptr<const juce::AudioBuffer<float>>;

/** Stereo audio from gen (frame, channel). */
DeckAudio generatedAudio (int numFrames, const std::function<float (int, int)>& gen);
/** Each frame's index times scale, on both channels: a read position shows in the value. */
DeckAudio rampAudio (int numFrames, float scale = 1.0f / 65536.0f);
/** A sine of whole periods' worth of frames on both channels. */
DeckAudio sineAudio (int numFrames, double cyclesPerFrame, float amplitude = 0.5f);

/** A track that waits for its audio (no sample of its own) in the given mode. */
AudioTrackDesc deckTrackOf (const char* id, const char* mode = "loop");

/** The parameter sweep's options for a deck: the transport running, short renders at the rate. */
SweepOptions deckSweepOptions (double sampleRate, int trials);

struct DeckContent
{
    struct Track
    {
        AudioTrackDesc desc;
        DeckAudio audio;
        double sampleRate = 48000.0;
    };
    std::vector<Track> tracks;
    std::uint32_t outputMask = 0;     // bit n - 1: track n plays only on its own bus
    std::uint64_t seed = 7;

    DeckContent& add (const AudioTrackDesc& desc, DeckAudio audio, double sampleRate = 48000.0);
    /** A "player" module with the tracks. */
    DescBuilder desc() const;
    /** Loads the audio and sets the mask into a deck synchronised with desc(). */
    void loadInto (juce::AudioProcessor& deck) const;
    /** A seeded deck whose set-up is loadInto. */
    NodeFactory factory() const;
};

} // namespace pelun::sulvo::test
