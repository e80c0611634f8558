// How many frames of an audio file are worth decoding.
#include "io/AudioReadLimits.h"

#include <algorithm>

namespace pelun::sulvo
{
namespace
{
bool isUncompressed (const juce::AudioFormatReader& reader)
{
    const auto format = reader.getFormatName();
    return format.startsWith ("WAV") || format.startsWith ("AIFF");
}
} // namespace

juce::int64 framesTheFileCanHold (const juce::AudioFormatReader& reader)
{
    if (! isUncompressed (reader))
        return kNoFrameLimit;
    const auto bytes = reader.input != nullptr ? reader.input->getTotalLength() : -1;
    const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) ((reader.bitsPerSample + 7) / 8);
    if (bytes < 0)
        return kNoFrameLimit;   // a stream of unknown length: only the other limits hold
    return bytesPerFrame > 0 ? bytes / bytesPerFrame : 0;
}

juce::int64 framesToDecode (const juce::AudioFormatReader& reader, juce::int64 maxFrames, juce::int64 maxCompressedFrames)
{
    auto frames = std::min ({ reader.lengthInSamples, maxFrames, framesTheFileCanHold (reader) });
    if (! isUncompressed (reader))
        frames = std::min (frames, maxCompressedFrames);
    return std::max<juce::int64> (frames, 0);
}

} // namespace pelun::sulvo
