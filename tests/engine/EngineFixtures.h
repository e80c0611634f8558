// Small pieces the engine tests share: a host play head they set by hand and block helpers.
#pragma once

#include "engine/SulvoEngine.h"
#include "support/SulvoEngineProbe.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace pelun::sulvo::test
{

/** A host play head that reports whatever the test put into it (or nothing). */
class StubHostPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! reportsPosition)
            return {};
        return position;
    }

    void play (double ppq, juce::int64 samples = 0, double bpm = 120.0)
    {
        position.setIsPlaying (true);
        position.setPpqPosition (ppq);
        position.setTimeInSamples (samples);
        position.setBpm (bpm);
    }

    void stop() { position.setIsPlaying (false); }

    bool reportsPosition = true;
    PositionInfo position;
};

/** One block of the audio thread as the graph will run it: the block start, then the live
    injector's clock with the block's length. */
inline void runTransportBlock (SulvoEngine& engine, int numSamples, double sampleRate,
                               juce::AudioPlayHead* host = nullptr)
{
    SulvoEngineProbe (engine).startTransportBlock (host);
    SulvoEngineProbe (engine).transportClock (numSamples, sampleRate);
}

/** A buffer of the given shape with every sample set to value. */
inline juce::AudioBuffer<float> filledBuffer (int channels, int numSamples, float value)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, numSamples);
    return buffer;
}

/** Runs host blocks of 512 with a constant input on both channels; returns the last block. */
inline juce::AudioBuffer<float> renderHostBlocks (SulvoEngine& engine, int blocks, float input)
{
    auto buffer = filledBuffer (2, 512, input);
    for (int b = 0; b < blocks; ++b)
    {
        buffer = filledBuffer (2, 512, input);
        juce::MidiBuffer midi;
        engine.processHostBlock (buffer, midi, nullptr);
    }
    return buffer;
}

} // namespace pelun::sulvo::test
