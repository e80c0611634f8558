// 24-bit stereo WAV files, written whole or not at all.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace pelun::sulvo
{

/** Hands the writer the audio, in as many pieces as it likes; false when a write failed. */
using StereoWavBody = std::function<bool (juce::AudioFormatWriter& writer)>;

/** A PCM WAV file with two channels of 24-bit samples at sampleRate (48000 when not positive).
    The file is written beside the target and renamed over it, so a failed save leaves an existing
    file as it was. False on any failure. */
bool writeStereoWav24 (const juce::File& target, double sampleRate, const StereoWavBody& body);

/** Channels 0 and 1 of the buffer (a mono buffer on both channels). */
bool writeStereoWav24 (const juce::File& target, const juce::AudioBuffer<float>& buffer, double sampleRate);

} // namespace pelun::sulvo
