/*
 * Generates stereo buffers and turns a list of tracks into a descriptor, a factory and a set-up
 * step for the deck node. The track id joins the two halves: desc() lists the tracks in the
 * module, and loadInto later addresses each one by its id to hand over the audio.
 */
#include "support/DeckContent.h"

#include "modules/deck/AudioDeckNode.h"

#include <cmath>
#include <stdexcept>

namespace pelun::sulvo::test
{

DeckAudio generatedAudio (int numFrames, const std::function<float (int, int)>& gen)
{
    auto audio = std::make_shared<juce::AudioBuffer<float>> (2, numFrames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numFrames; ++i)
            audio->setSample (c, i, gen (i, c));
    return audio;
}

DeckAudio rampAudio (int numFrames, float scale)
{
    return generatedAudio (numFrames, [scale] (int i, int) { return (float) i * scale; });
}

DeckAudio sineAudio (int numFrames, double cyclesPerFrame, float amplitude)
{
    return generatedAudio (numFrames, [=] (int i, int)
    {
        // The phase comes from the frame index each time, so no rounding error builds up. At 0.01
        // cycles per frame, frame 25 is a quarter period and holds the peak.
        return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * cyclesPerFrame * i);
    });
}

SweepOptions deckSweepOptions (double sampleRate, int trials)
{
    SweepOptions options;
    options.transport = true;
    options.sampleRate = sampleRate;
    options.trials = trials;
    options.seconds = 0.1;
    options.maxPeak = 16.0f;
    return options;
}

AudioTrackDesc deckTrackOf (const char* id, const char* mode)
{
    AudioTrackDesc t;
    t.id = id;
    t.sampleId = "custom";
    t.name = id;
    t.mode = mode;
    return t;
}

DeckContent& DeckContent::add (const AudioTrackDesc& desc, DeckAudio audio, double sampleRate)
{
    tracks.push_back ({ desc, std::move (audio), sampleRate });
    return *this;
}

DescBuilder DeckContent::desc() const
{
    auto d = makeDesc ("player");
    for (const auto& t : tracks)
        d.tracks.push_back (t.desc);
    return d;
}

void DeckContent::loadInto (juce::AudioProcessor& processor) const
{
    auto* deck = dynamic_cast<AudioDeckNode*> (&processor);
    if (deck == nullptr)
        throw std::logic_error ("deck content set up on another kind of node");
    // A failed load throws at once: tracks before it stay loaded and the output mask is not set.
    for (const auto& t : tracks)
        if (! deck->loadBufferIntoTrack (t.desc.id, *t.audio, t.sampleRate, t.desc.name))
            throw std::logic_error ("a generated track did not load");
    deck->setTrackOutputMask (outputMask);
}

NodeFactory DeckContent::factory() const
{
    auto f = factoryFor<AudioDeckNode> (seed);
    // Captured by value, so the factory may outlive this object, and tracks added afterwards do
    // not reach it.
    f.setUp = [content = *this] (juce::AudioProcessor& p) { content.loadInto (p); };
    return f;
}

} // namespace pelun::sulvo::test
