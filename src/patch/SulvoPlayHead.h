// The internal transport as the graph's play head: what nodes and hosted plug-ins read as the position.
#pragma once

#include "patch/SharedMusicalContext.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace pelun::sulvo
{

/** 4/4 at the context's tempo (never below 40 BPM). The engine writes the positions once per
    block, before the graph runs, so every node of a block reads the block's start. */
class SulvoPlayHead final : public juce::AudioPlayHead
{
public:
    explicit SulvoPlayHead (const SharedMusicalContext& context) noexcept : context (context) {}

    juce::Optional<PositionInfo> getPosition() const override;

    std::atomic<juce::int64> samplePosition { 0 };
    std::atomic<double> beatPosition { 0.0 };          // quarter notes
    std::atomic<double> sampleRate { 48000.0 };

private:
    const SharedMusicalContext& context;
};

/** Tempo the internal transport runs at: the context's, raised to 40 BPM. */
inline double transportTempo (const SharedMusicalContext& context) noexcept
{
    return std::max (context.bpm.load(), 40.0);
}

} // namespace pelun::sulvo
