// The four read heads of a stretching warp track: their block values, their placing, where they
// start again and the per-sample loop.
#include "modules/deck/WarpHeads.h"

#include "modules/deck/TrackReads.h"

#include <array>

namespace pelun::sulvo::deck
{
namespace
{
constexpr int kTaps = 8;              // every second sample: 15 samples of material
constexpr int kTapSpan = 24;          // a buffer this long holds every tap from sample n - 24 on
constexpr int kOffsetSteps = 6;       // candidates either side of the playhead, besides itself

using Taps = std::array<float, kTaps>;

/** The first tap of a correlation at a position: a whole sample from which every tap lies in the
    buffer; in a buffer shorter than the taps' span, the position's own sample, the taps going
    round the buffer as the cubic read does. */
int firstTap (double position, int n) noexcept
{
    if (n >= kTapSpan)   // fmax and fmin first: a cast of what lies far outside would not be defined
        return (int) std::fmin (std::fmax (position, 0.0), (double) (n - kTapSpan));
    return std::min ((int) intoBuffer (position, n), n - 1);
}

Taps tapsFrom (const float* x, int n, int first) noexcept
{
    Taps taps;
    if (n >= kTapSpan)
        for (int j = 0; j < kTaps; ++j)
            taps[(std::size_t) j] = x[first + 2 * j];
    else
        for (int j = 0; j < kTaps; ++j)
            taps[(std::size_t) j] = x[(first + 2 * j) % n];
    return taps;
}
} // namespace

WarpBlock makeWarpBlock (const WarpSettings& s) noexcept
{
    WarpBlock b;
    b.plainRate = s.rateRatio * s.direction;
    b.playheadRate = b.plainRate;
    b.stretching = std::abs (s.semitones) > 0.005 || std::abs (s.stretch - 1.0) > 0.004;
    if (! b.stretching)
        return b;

    const auto seconds = s.algo == beatsAlgo ? 0.03 : s.algo == tonesAlgo ? 0.088 : 0.056;
    b.window = std::max (256.0, s.sampleRate * seconds);
    b.headRate = s.ratio * s.rateRatio * s.direction;
    b.playheadRate = s.rateRatio * s.stretch * s.direction;
    b.phaseStep = 1.0 / b.window;
    b.searchRadius = std::min (s.sampleRate * 0.0036, s.windowWidth * 0.12);
    return b;
}

void placeWarpHeads (TrackPlayState& state, const TrackBlock& block) noexcept
{
    for (std::size_t k = 0; k < state.warpHeads.size(); ++k)
    {
        const auto quarters = (double) k / 4.0;
        state.warpHeads[k] = { wrapWindow (block, state.playhead - block.warp.window * quarters * block.warp.plainRate),
                               quarters };
    }
    state.warpHeadsReady = true;
}

double alignedRestart (const TrackAudio& a, const TrackBlock& b, double oppositeHead, double playhead) noexcept
{
    const auto n = a.numFrames;
    const auto reference = tapsFrom (a.left, n, firstTap (oppositeHead, n));
    // The first of equal scores wins: a later candidate must match strictly better.
    auto bestScore = -1.0e9f;
    auto bestOffset = 0.0;
    for (int o = -kOffsetSteps; o <= kOffsetSteps; ++o)
    {
        const auto offset = ((double) o / kOffsetSteps) * b.warp.searchRadius;
        const auto taps = tapsFrom (a.left, n, firstTap (wrapWindow (b, playhead + offset), n));
        auto score = 0.0f;
        for (std::size_t j = 0; j < kTaps; ++j)
            score += taps[j] * reference[j];
        if (score > bestScore)
        {
            bestScore = score;
            bestOffset = offset;
        }
    }
    return wrapWindow (b, playhead + bestOffset);
}

void playWarpHeads (TrackPlayState& state, const TrackAudio& audio, const TrackBlock& block,
                    float* left, float* right, int numSamples) noexcept
{
    const auto& warp = block.warp;
    auto heads = state.warpHeads;
    auto playhead = state.playhead;
    for (int i = 0; i < numSamples; ++i)
    {
        auto sumLeft = 0.0f, sumRight = 0.0f;
        const auto windows = headWindows (heads);
        for (std::size_t k = 0; k < heads.size(); ++k)
        {
            auto& h = heads[k];
            const auto hann = windows[(int) k];
            float l, r;
            readWrapped (audio, h.position, l, r);
            sumLeft += hann * l;
            sumRight += hann * r;
            h.position = wrapWindow (block, h.position + warp.headRate);
            h.phase += warp.phaseStep;
            if (h.phase >= 1.0)
            {
                // Heads 0 and 2, 1 and 3 are half a window apart: the opposite one is at its loudest.
                h.phase -= 1.0;
                h.position = alignedRestart (audio, block, heads[k ^ 2].position, playhead);
            }
        }
        // Four Hann windows a quarter apart sum to 2.
        const auto gain = 0.5f * edgeGain (block, playhead);
        left[i] = sumLeft * gain;
        right[i] = sumRight * gain;
        playhead = wrapWindow (block, playhead + block.rate);
    }
    state.warpHeads = heads;
    state.playhead = playhead;
}

} // namespace pelun::sulvo::deck
