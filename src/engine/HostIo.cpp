/*
 * Fits the host's blocks to a render sequence that is run on two channels. prepare() stores the
 * rate and size and sizes the scratch; runGraph() then picks a path by channel count and leaves
 * audio and MIDI in the host's own buffers. The load estimate reads the stored rate to learn how
 * long a block lasts.
 */
#include "engine/HostIo.h"

#include <algorithm>

namespace pelun::sulvo
{
namespace
{
constexpr double maxHostSampleRate = 768000.0;
constexpr int maxPreparedBlockSize = 65536;
constexpr std::size_t midiScratchBytes = 8192;
} // namespace

HostIo::HostIo()
{
    // Gives the scratch a length before the first prepare(). The length is never 0, which matters
    // because runGraphOnMono() steps through long blocks by it.
    monoScratch.setSize (2, defaultBlockSize);
    chunkMidi.ensureSize (midiScratchBytes);
    chunkMidiOut.ensureSize (midiScratchBytes);
}

void HostIo::prepare (double rate, int size)
{
    // The comparison also refuses NaN.
    const auto r = (rate > 1000.0 && rate <= maxHostSampleRate) ? rate : defaultSampleRate;
    const auto n = size > 0 ? std::min (size, maxPreparedBlockSize) : defaultBlockSize;
    sampleRate.store (r);
    blockSize.store (n);
    // The last flag lets the buffer keep its memory when that is already large enough. Old samples
    // need not survive, as each piece is written before it is read.
    monoScratch.setSize (2, n, false, false, true);
}

void HostIo::endNotesTheOutputLost (const RenderSequence& sequence, juce::MidiBuffer& midi) noexcept
{
    if (sequence.feedsMidiOutput())
        midiOutputNotes.track (midi);
    else
        midiOutputNotes.releaseAll (midi, 0);
}

void HostIo::runGraph (RenderSequence& sequence, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    const auto channels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    if (channels == 2)
    {
        sequence.process (buffer, midi);
    }
    else if (channels > 2)
    {
        // Taking the write pointers marks the buffer as not clear, so the graph reads its input.
        juce::AudioBuffer<float> firstTwo (buffer.getArrayOfWritePointers(), 2, numSamples);
        sequence.process (firstTwo, midi);

        for (int channel = 2; channel < channels; ++channel)
            buffer.clear (channel, 0, numSamples);
    }
    else if (channels == 1)
    {
        runGraphOnMono (sequence, buffer, midi);
    }
    else
    {
        // Without a graph run the host's notes would come back as the plug-in's MIDI output.
        midi.clear();
    }
}

void HostIo::runGraphOnMono (RenderSequence& sequence, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto capacity = monoScratch.getNumSamples();
    auto* mono = buffer.getWritePointer (0);
    auto* const* stereo = monoScratch.getArrayOfWritePointers();

    const auto runPiece = [&] (int start, int length, juce::MidiBuffer& pieceMidi)
    {
        juce::FloatVectorOperations::copy (stereo[0], mono + start, length);
        juce::FloatVectorOperations::copy (stereo[1], mono + start, length);
        juce::AudioBuffer<float> piece (stereo, 2, length);
        sequence.process (piece, pieceMidi);

        // Each side counts half, so equal sides of 0.8 come back as 0.8 and not 1.6.
        for (int i = 0; i < length; ++i)
            mono[start + i] = 0.5f * stereo[0][i] + 0.5f * stereo[1][i];
    };

    if (numSamples <= capacity)
    {
        runPiece (0, numSamples, midi);
        return;
    }

    // Longer than prepared: in pieces the scratch holds, each with its share of the MIDI.
    chunkMidiOut.clear();
    // With a capacity of 512, a block of 1200 samples runs as 512, 512 and 176.
    for (int start = 0; start < numSamples; start += capacity)
    {
        const auto length = std::min (capacity, numSamples - start);
        chunkMidi.clear();
        // Event times are made relative to the piece and shifted back afterwards: sample 600
        // becomes 88 in the second piece and 600 again in chunkMidiOut.
        chunkMidi.addEvents (midi, start, length, -start);
        runPiece (start, length, chunkMidi);
        chunkMidiOut.addEvents (chunkMidi, 0, length, start);
    }
    // Cleared only now, because each piece still reads its input events from midi.
    midi.clear();
    midi.addEvents (chunkMidiOut, 0, numSamples, 0);
}

void HostIo::updateCpuLoad (int numSamples, double startMs) noexcept
{
    // 480 samples at 48000 Hz last 10 ms, so 5 ms of work is a load of 50. The floor of 8000 keeps
    // the divisor above zero.
    const auto blockMs = numSamples / std::max (sampleRate.load(), 8000.0) * 1000.0;
    auto contribution = 0.0;

    if (blockMs > 0.0)
    {
        const auto load = (juce::Time::getMillisecondCounterHiRes() - startMs) / blockMs * 100.0;
        contribution = load < 0.0 ? 0.0 : 0.15 * std::min (load, 100.0);
    }

    // With an estimate of 40 and a load of 50 the result is 34 + 7.5 = 41.5. An empty block adds
    // nothing, so the estimate just decays.
    cpuLoad.store (0.85 * cpuLoad.load() + contribution);
}

} // namespace pelun::sulvo
