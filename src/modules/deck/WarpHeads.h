// Warp while it stretches: four Hann-windowed read heads a quarter window apart move at the pitch's
// rate while the playhead moves at the tempo's, and a head that ends its segment starts again next
// to the playhead where the material matches its opposite head's. Plain C++, no JUCE.
#pragma once

#include "dsp/FastSine.h"
#include "dsp/simd/Lanes.h"

#include <array>

namespace pelun::sulvo::deck
{

struct TrackPlayState;
struct TrackAudio;
struct TrackBlock;

/** A track's warp algorithm, as TrackRuntime::warpAlgo holds it; they differ only in the window. */
enum WarpAlgo : int { beatsAlgo = 0, complexAlgo = 1, tonesAlgo = 2 };

/** One read head: where it reads and how far through its segment it is. */
struct WarpHead
{
    double position = 0.0;            // sample index into the buffer
    double phase = 0.0;               // 0..1 through the segment
};

/** A warp track's values for one block. */
struct WarpBlock
{
    bool stretching = false;          // false: the playhead reads the buffer straight
    double window = 256.0;            // output samples of one head's segment
    double headRate = 1.0;            // buffer samples a head moves per output sample, negative reversed
    double playheadRate = 1.0;        // ... and the playhead: the tempo
    double plainRate = 1.0;           // the buffer's rate against the node's, negative reversed
    double phaseStep = 1.0 / 256.0;
    double searchRadius = 0.0;        // samples either side of the playhead a restart tries
};

/** What the heads need of a track's block: semitones before the ±25 clamp, ratio after it. */
struct WarpSettings
{
    int algo = complexAlgo;
    double semitones = 0.0, ratio = 1.0, stretch = 1.0;   // stretch 0.25..2
    double rateRatio = 1.0, direction = 1.0;             // direction -1 reversed
    double windowWidth = 64.0;                           // of the track's window, samples
    double sampleRate = 48000.0;
};

WarpBlock makeWarpBlock (const WarpSettings& settings) noexcept;

/** The four heads' Hann windows at their phases, 0.5 - 0.5 × dsp::cosCycles (phase) lane by lane:
    the bits it gives each, from one evaluation of its series instead of four. */
inline simd::Lanes<float, 4> headWindows (const std::array<WarpHead, 4>& heads) noexcept
{
    simd::Lanes<float, 4> cycles;
    for (int k = 0; k < 4; ++k)
    {
        // As cosCycles hands sinCycles its argument: a quarter cycle on, whole cycles off in double.
        const auto c = heads[(std::size_t) k].phase + 0.25;
        cycles[k] = static_cast<float> (c - static_cast<double> (static_cast<long long> (c)));
    }
    return 0.5f - 0.5f * dsp::sinCyclesBlockwise (cycles);
}

/** Puts the heads a quarter window apart behind the playhead, phases 0, 1/4, 1/2 and 3/4. */
void placeWarpHeads (TrackPlayState& state, const TrackBlock& block) noexcept;

/** Where a head starts again: the first of 13 offsets within the search radius around the playhead
    whose 8 taps, every second sample from it, best match those at the opposite head. Reads only
    inside the buffer, whatever its length (at least 4). */
double alignedRestart (const TrackAudio& audio, const TrackBlock& block, double oppositeHead, double playhead) noexcept;

/** numSamples of the heads' sum, faded at the window's edges, into left and right; moves the heads
    and the playhead. */
void playWarpHeads (TrackPlayState& state, const TrackAudio& audio, const TrackBlock& block,
                    float* left, float* right, int numSamples) noexcept;

} // namespace pelun::sulvo::deck
