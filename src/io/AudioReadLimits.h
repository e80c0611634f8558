// How many frames of an audio file are worth decoding: a header may claim any length, and readers
// fill whatever the file lacks with silence.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>

namespace pelun::sulvo
{

inline constexpr juce::int64 kNoFrameLimit = std::numeric_limits<juce::int64>::max();

/** The frames an uncompressed file's (WAV, AIFF) bytes can hold, whatever its header claims; a
    format whose bytes do not bound its frames (FLAC, Ogg, MP3) gives kNoFrameLimit. */
juce::int64 framesTheFileCanHold (const juce::AudioFormatReader& reader);

/** The frames to decode from the start of a reader: its length, at most maxFrames, no more than the
    file can hold and, for formats whose bytes do not bound their frames, at most
    maxCompressedFrames. Never negative. */
juce::int64 framesToDecode (const juce::AudioFormatReader& reader, juce::int64 maxFrames,
                            juce::int64 maxCompressedFrames = kNoFrameLimit);

} // namespace pelun::sulvo
