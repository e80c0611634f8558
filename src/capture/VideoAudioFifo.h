// The hand-over of master audio from the audio thread to the recorder's queue: one writer, one
// reader, no lock, storage made once.
#pragma once

#include "capture/VideoFigures.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace pelun::sulvo
{

/** Interleaved stereo frames, kVideoAudioFifoFrames of room (one fewer held at a time). push is the
    audio thread's, pop the reader's; reset only while neither runs. */
class VideoAudioFifo
{
public:
    VideoAudioFifo();

    /** Copies up to numSamples frames, each sample clamped to -1..1; what finds no room is dropped.
        Never allocates or waits. Returns the frames kept. */
    int push (const float* left, const float* right, int numSamples) noexcept;

    /** Moves up to maxFrames of the oldest frames into interleaved (2 × maxFrames floats); returns
        how many. */
    int pop (float* interleaved, int maxFrames) noexcept;

    int framesReady() const noexcept { return fifo.getNumReady(); }

    void reset() noexcept { fifo.reset(); }

private:
    juce::AbstractFifo fifo { kVideoAudioFifoFrames };
    std::vector<float> storage;   // 2 floats a frame, zeroed once here
};

} // namespace pelun::sulvo
