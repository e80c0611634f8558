/*
 * Assembles the position that nodes read from the engine's atomics, deriving the bar from the beat
 * count in fixed 4/4.
 */
#include "patch/SulvoPlayHead.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{

juce::Optional<juce::AudioPlayHead::PositionInfo> SulvoPlayHead::getPosition() const
{
    const auto samples = samplePosition.load();
    const auto beat = beatPosition.load();
    // Beat 9.5 gives bar 2, which starts at beat 8; a negative beat counts as bar 0.
    const auto bar = std::floor (std::clamp (beat, 0.0, 1.0e15) / 4.0);   // a safe cast below

    PositionInfo info;
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setTimeInSamples (samples);
    info.setTimeInSeconds ((double) samples / std::max (sampleRate.load(), 8000.0));
    info.setPpqPosition (beat);
    info.setPpqPositionOfLastBarStart (bar * 4.0);
    info.setBarCount ((juce::int64) bar);
    info.setBpm (transportTempo (context));
    info.setIsPlaying (context.playing.load());
    return info;
}

} // namespace pelun::sulvo
