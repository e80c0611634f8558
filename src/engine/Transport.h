// The engine's transport: the page's play and tempo requests, the internal clock that the live
// injector drives, and the host's position when the host plays.
#pragma once

#include "patch/SharedMusicalContext.h"
#include "patch/SulvoPlayHead.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace pelun::sulvo
{

/** The message thread never moves positions or the epoch itself: it asks, and the audio thread
    applies the request at the start of its next block, before any node runs. */
class Transport
{
public:
    /** hosted: a playing host rules the position and stops the internal clock. */
    Transport (SharedMusicalContext& context, bool hosted) noexcept : context (context), hosted (hosted) {}

    /** Page: true starts the internal transport from beat 0 with a new epoch (when stopped), false
        stops it and rewinds to 0. */
    void setPlaying (bool shouldPlay);

    /** Page and host-state restore: tempo clamped to 45..165 BPM; a non-finite tempo is ignored. */
    void setBpm (double bpm);

    /** Restarts the transport from beat 0 with a new epoch at the next block; playing is unchanged. */
    void requestRestart() noexcept;

    /** Audio thread, first in every block: applies the pending requests and the clock's advance,
        follows the host's position (when given; hostRate is the prepared rate) and publishes the
        block-start beat. */
    void startBlock (juce::AudioPlayHead* hostPlayHead, double hostRate) noexcept;

    /** The internal clock, called by the live MIDI injector at the start of each of its blocks:
        advances the transport by the block while it plays and the host does not. The new position
        is published at the next startBlock. Audio thread. */
    void clock (int numSamples, double sampleRate) noexcept;

    bool isHostPlaying() const noexcept { return hostPlaying.load(); }

    /** What the graph's nodes and hosted plug-ins read as the position. */
    SulvoPlayHead& getPlayHead() noexcept { return playHead; }
    const SulvoPlayHead& getPlayHead() const noexcept { return playHead; }

private:
    void followHost (juce::AudioPlayHead& host, double hostRate) noexcept;

    SharedMusicalContext& context;
    const bool hosted;
    SulvoPlayHead playHead { context };
    std::atomic<bool> hostPlaying { false };

    // Requests from the message thread: bit 0 rewinds; every restart adds 2 (a rewind and one more
    // epoch). The audio thread takes them all at once at its next block start.
    static constexpr int rewindRequest = 1;
    static constexpr int restartRequest = 2;
    std::atomic<int> requests { 0 };

    // Audio thread only: the clock's advance since the last block start.
    juce::int64 advanceSamples = 0;
    double advanceBeats = 0.0;
    double clockRate = 0.0;
};

} // namespace pelun::sulvo
