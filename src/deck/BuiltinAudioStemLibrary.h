// The built-in stems: short stereo loops synthesised in code from their names, cached per process.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace pelun::sulvo
{

/** Static operations only. Synthesis is slow (tens of millions of transcendental calls per stem)
    and must never run on the audio thread: the deck asks while it synchronises and prepares. */
class BuiltinAudioStemLibrary
{
public:
    using Buffer = juce::AudioBuffer<float>;
    using SharedStem = std::shared_ptr<const Buffer>;

    static constexpr int minimumRate = 22050;
    static constexpr int defaultRate = 48000;
    static constexpr const char* fallbackName = "felt-tape";

    BuiltinAudioStemLibrary() = delete;

    /** The shared, read-only stereo stem for a name and rate; never empty. An empty name plays
        "felt-tape", and so does any name outside the built-in set (cached under that name). The
        cache lock is held only for the look-up and the store, never while synthesising. */
    static SharedStem getOrCreate (const juce::String& name, double sampleRate);

    /** The integer rate a request is served at: 48000 for rates that are not finite or not above
        0, rounded half up, at least 22050. */
    static int stemRateFor (double sampleRate) noexcept;

    /** A new stereo buffer for one of the built-in names at the given rate (brought to at least
        22050), or an empty pointer for any other name. Never cached; one name and rate always
        give the same samples. */
    static std::shared_ptr<Buffer> synthesizeStem (const juce::String& name, int sampleRate);

    /** Adds one plucked (Karplus-Strong) note into both channels. Notes below 30 Hz, starting at
        or past the end or shorter than 17 samples add nothing and draw nothing from random. */
    static void addKarplusNote (Buffer& buffer, int sampleRate, double startSeconds, double durationSeconds,
                                double frequencyHz, double level, double pan, double brightness,
                                double feedback, double bendSemitones, juce::Random& random);

    /** 35 ms edge fades (at most an eighth of the buffer), tanh saturation, then a gain of at most
        3 that brings the stereo peak to targetPeak. */
    static void finalizeStereoBuffer (Buffer& buffer, int sampleRate, float targetPeak);
};

} // namespace pelun::sulvo
