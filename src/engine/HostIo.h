// The host's side of a block: the prepared rate and size, the graph run on a stereo view of any
// host buffer, the notes the host was sent, and the load estimate.
#pragma once

#include "engine/SoundingNotes.h"
#include "graph/RenderSequence.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace pelun::sulvo
{

class HostIo
{
public:
    static constexpr double defaultSampleRate = 48000.0;
    static constexpr int defaultBlockSize = 512;

    HostIo();

    /** Rates outside 1000..768000 Hz become 48000; block sizes below 1 become 512, above 65536 are
        cut to 65536 (the graph splits longer host blocks). Sizes the mono scratch; the host does
        not render meanwhile. */
    void prepare (double sampleRate, int blockSize);

    double getSampleRate() const noexcept { return sampleRate.load(); }
    int getBlockSize() const noexcept { return blockSize.load(); }
    /** Smoothed block load in percent, 0..100. */
    double getCpuLoad() const noexcept { return cpuLoad.load(); }

    /** Runs the sequence on the host's buffer of any channel count: two channels as they are, more
        with the extra ones cleared, one through a stereo scratch (in pieces when longer than
        prepared). Audio thread. */
    void runGraph (RenderSequence& sequence, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;

    /** Notes the host was sent end there even when the graph stops feeding its MIDI output (the
        harmony module muted or removed while they sound). Audio thread. */
    void endNotesTheOutputLost (const RenderSequence& sequence, juce::MidiBuffer& midi) noexcept;

    /** Adds one block's share to the load estimate; startMs is when the block began. Audio thread. */
    void updateCpuLoad (int numSamples, double startMs) noexcept;

private:
    void runGraphOnMono (RenderSequence& sequence, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;

    std::atomic<double> sampleRate { defaultSampleRate };
    std::atomic<int> blockSize { defaultBlockSize };
    std::atomic<double> cpuLoad { 0.0 };

    // Audio thread only: buffers sized at prepare, so a mono or oversized block never allocates.
    juce::AudioBuffer<float> monoScratch;
    juce::MidiBuffer chunkMidi, chunkMidiOut;
    SoundingNotes midiOutputNotes;   // the notes the host has been sent and not ended
};

} // namespace pelun::sulvo
