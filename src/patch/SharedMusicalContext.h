// Lock-free musical state shared by the engine, the page's calls and every node.
#pragma once

#include "patch/PatchDescriptors.h"

#include <array>
#include <atomic>

namespace pelun::sulvo
{

/** Every field is an atomic written whole; readers on the audio thread never wait. A reader may
    see root, size and intervals from two successive setChord calls, which nodes tolerate. */
struct SharedMusicalContext
{
    static constexpr int maxChordSize = 8;

    std::atomic<double> bpm { 88.0 };
    std::atomic<bool> playing { false };
    std::atomic<double> blockStartBeat { 0.0 };   // quarter-note beats at the current block's start
    std::atomic<int> transportEpoch { 1 };        // grows whenever the transport restarts from 0
    std::atomic<bool> spatialEnabled { true };
    std::atomic<float> spatialIntensity { 0.72f };
    std::atomic<float> transitionMs { 450.0f };
    std::atomic<int> chordRootNote { 50 };
    std::atomic<int> chordSize { 6 };             // valid entries of chordIntervals, 1..8
    std::array<std::atomic<int>, maxChordSize> chordIntervals { 0, 4, 7, 11, 14, 19, 0, 0 };
    std::atomic<int> keyRootPc { 2 };
    std::array<std::atomic<int>, 7> scalePcs { 2, 4, 6, 8, 9, 11, 1 };

    /** Publishes a chord's root and first eight intervals. Audio-thread safe. */
    void setChord (const ChordState& chord) noexcept;

    /** Every writer's way in (host parameter, host state, patch, page): held to 0..1. A value that
        is not finite is no value and leaves the intensity as it is: every node's spatial pass reads it. */
    void setSpatialIntensity (double intensity) noexcept;
};

static_assert (std::atomic<double>::is_always_lock_free && std::atomic<float>::is_always_lock_free);

} // namespace pelun::sulvo
