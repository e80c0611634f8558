#include "modules/deck/DeckPlayback.h"

#include "dsp/Finite.h"
#include "modules/deck/GrainEngine.h"
#include "modules/deck/TrackReads.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::deck
{
namespace
{
// Frames a track renders at a time: its read, filter, gains and placement run over local arrays.
constexpr int kChunk = 128;

float clampFinite (float v, float lo, float hi, float fallback) noexcept { return std::clamp (dsp::finiteOr (v, fallback), lo, hi); }

/** One-pole coefficient of a corner in Hz, clamped to lo..hi. */
float onePole (double cornerHz, double sampleRate, float lo, float hi) noexcept
{
    return std::clamp ((float) (1.0 - std::exp (-dsp::kTwoPi * cornerHz / sampleRate)), lo, hi);
}

/** The cubic read at p clamped to the buffer, with clamped neighbours: a one-shot never wraps. */
void readClamped (const TrackAudio& a, double position, float& left, float& right) noexcept
{
    const auto last = a.numFrames - 1;
    const auto p = std::clamp (position, 0.0, (double) last);
    const auto i = std::min ((int) p, last);
    const auto t = (float) (p - i);
    const auto p0 = std::max (i - 1, 0);
    const auto p2 = std::min (i + 1, last);
    const auto p3 = std::min (i + 2, last);
    left = catmullRom (a.left[p0], a.left[i], a.left[p2], a.left[p3], t);
    right = catmullRom (a.right[p0], a.right[i], a.right[p2], a.right[p3], t);
}

void playLoop (TrackPlayState& s, const TrackAudio& a, const TrackBlock& b, float* vl, float* vr, int m) noexcept
{
    auto p = s.playhead;
    for (int i = 0; i < m; ++i)
    {
        float l, r;
        readWrapped (a, p, l, r);
        const auto g = edgeGain (b, p);
        vl[i] = l * g;
        vr[i] = r * g;
        // Reversed, the wrap lands a whole window above, as forwards: a loop plays `width` samples
        // a cycle either way.
        p = wrapWindow (b, p + b.rate);
    }
    s.playhead = p;
}

void playOneShot (TrackPlayState& s, const TrackAudio& a, const TrackBlock& b, float* vl, float* vr, int m) noexcept
{
    auto p = s.playhead;
    auto done = s.oneShotDone;
    for (int i = 0; i < m; ++i)
    {
        if (done)
        {
            vl[i] = vr[i] = 0.0f;
            continue;
        }
        float l, r;
        readClamped (a, p, l, r);
        const auto g = edgeGain (b, p);
        vl[i] = l * g;
        vr[i] = r * g;
        p += b.rate;
        if (p >= b.end)
        {
            p = b.end - 1.0;
            done = true;
        }
        else if (p < b.start)
        {
            p = b.start;
            done = true;
        }
    }
    s.playhead = p;
    s.oneShotDone = done;
}

void filterStage (TrackPlayState& s, const TrackBlock& b, float* vl, float* vr, int m) noexcept
{
    switch (b.filter)
    {
        case TrackBlock::Filter::lowPass:
        {
            // Two one-poles in a row: 12 dB per octave above the corner.
            auto [l1, r1] = s.lowpassStage1;
            auto [l2, r2] = s.lowpassStage2;
            for (int i = 0; i < m; ++i)
            {
                l1 += (vl[i] - l1) * b.aLow;
                r1 += (vr[i] - r1) * b.aLow;
                l2 += (l1 - l2) * b.aLow;
                r2 += (r1 - r2) * b.aLow;
                vl[i] = l2;
                vr[i] = r2;
            }
            s.lowpassStage1 = { l1, r1 };
            s.lowpassStage2 = { l2, r2 };
            break;
        }
        case TrackBlock::Filter::highPass:
        {
            auto [hl, hr] = s.highpassState;
            for (int i = 0; i < m; ++i)
            {
                hl += (vl[i] - hl) * b.aHigh;
                hr += (vr[i] - hr) * b.aHigh;
                vl[i] -= hl;
                vr[i] -= hr;
            }
            s.highpassState = { hl, hr };
            break;
        }
        case TrackBlock::Filter::none:
            // The low-pass follows the signal, so that turning the filter down starts without a step.
            if (m > 0)
                s.lowpassStage1 = s.lowpassStage2 = { vl[m - 1], vr[m - 1] };
            break;
    }
}
} // namespace

double wrapWindow (const TrackBlock& b, double p) noexcept
{
    if (p >= b.end)
        return b.start + std::fmod (p - b.start, b.width);
    if (p < b.start)
    {
        const auto r = std::fmod (b.start - p, b.width);
        return r > 0.0 ? b.end - r : b.start;
    }
    return p;
}

double restartPlayhead (float startNorm, float endNorm, bool reversed, int numFrames) noexcept
{
    const auto n = (double) numFrames;
    if (! reversed)
        return (double) startNorm * n;
    return std::min (std::max ((double) endNorm * n, (double) startNorm * n + 32.0) - 1.0, n - 1.0);
}

void BlockNotes::addNote (bool on, int note, float velocity) noexcept
{
    const bool starts = on && velocity > 0.0f;
    noteOnSeen = noteOnSeen || starts;
    if (count < capacity)
        entries[(std::size_t) count++] = { starts, false, note, starts ? velocity : 0.0f };
}

void BlockNotes::addAllOff() noexcept
{
    if (count < capacity)
        entries[(std::size_t) count++] = { false, true, 0, 0.0f };
}

//==============================================================================
TrackBlock makeTrackBlock (const TrackSettings& s, const TrackOffsets& o, int numFrames, double sampleRate) noexcept
{
    TrackBlock b;
    b.mode = s.mode;
    const auto n = (double) numFrames;

    // The window: at least 64 samples, which for a buffer shorter than that starts before it.
    const auto startAt = (double) dsp::finiteOr (s.startNorm, 0.0f) * n;
    b.start = startAt < 0.0 ? 0.0 : std::min (n - 64.0, startAt);
    const auto endAt = (double) dsp::finiteOr (s.endNorm, 1.0f) * n;
    b.end = endAt < b.start + 64.0 ? b.start + 64.0 : std::min (n, endAt);
    b.width = b.end - b.start;

    const auto volume = std::clamp (dsp::finiteOr (s.volume, 0.0f) + o.volume * 1.25f, 0.0f, 1.25f);
    const auto pan = std::clamp (dsp::finiteOr (s.pan, 0.0f) + o.pan * 2.0f, -1.0f, 1.0f);
    const auto detuneSt = std::clamp (dsp::finiteOr (s.detuneCents, 0.0f) + o.detune * 100.0f, -100.0f, 100.0f) * 0.01f;
    const auto fade = std::clamp (clampFinite (s.fade, 0.0f, 1.0f, 0.06f) + o.fade, 0.0f, 1.0f);
    const auto stretch = clampFinite (s.stretch, 0.25f, 2.0f, 1.0f);
    const auto filter = std::clamp (dsp::finiteOr (s.filter, 0.5f) + o.filter, 0.0f, 1.0f);

    // Equal power: at the centre both sides are volume × 0.813.
    const auto theta = (pan * 0.5f + 0.5f) * dsp::kHalfPiF;
    b.gainLeft = volume * std::cos (theta) * 1.15f;
    b.gainRight = volume * std::sin (theta) * 1.15f;

    if (filter < 0.48f)
    {
        b.filter = TrackBlock::Filter::lowPass;   // 140 Hz to 18 kHz
        b.aLow = onePole (140.0 * std::pow (128.5714, filter / 0.48), sampleRate, 0.01f, 0.98f);
    }
    else if (filter > 0.52f)
    {
        b.filter = TrackBlock::Filter::highPass;  // 40 Hz to 4800 Hz
        b.aHigh = onePole (40.0 * std::pow (120.0, (filter - 0.52) / 0.48), sampleRate, 0.002f, 0.72f);
    }

    const auto bufferRate = std::isfinite (s.bufferRate) ? s.bufferRate : 0.0;
    const auto rateRatio = bufferRate > 1000.0 && sampleRate > 1000.0 ? bufferRate / sampleRate : 1.0;
    const auto semitones = detuneSt + dsp::finiteOr (s.pitchSt, 0.0f) + o.pitch * 24.0f;
    const auto ratio = std::exp2 ((double) std::clamp (semitones, -25.0f, 25.0f) / 12.0);
    const auto dir = s.reversed ? -1.0 : 1.0;
    if (s.mode == warpMode)
    {
        b.warp = makeWarpBlock ({ .algo = s.warpAlgo, .semitones = semitones, .ratio = ratio, .stretch = stretch,
                                  .rateRatio = rateRatio, .direction = dir, .windowWidth = b.width,
                                  .sampleRate = sampleRate });
        b.rate = b.warp.playheadRate;
    }
    else
    {
        b.rate = rateRatio * std::clamp (ratio * stretch, 0.18, 3.2) * dir;
    }
    b.rateRatio = rateRatio;
    b.pitchRatio = ratio;
    b.direction = dir;
    b.fade = fade;

    b.edgeLength = std::min (std::max ((double) (fade * fade) * 0.49 * b.width, 72.0), 0.49 * b.width);
    return b;
}

void renderTrack (TrackPlayState& state, const TrackAudio& audio, const TrackBlock& block,
                  const dsp::SpatialPlacer::Input* place, const TrackRoute& route, int numSamples,
                  GrainRun* grains) noexcept
{
    if ((block.mode == grainMode && grains == nullptr) || audio.numFrames < 4)
        return;

    // A playhead outside the window (a moved window, a scrub, a position that is not finite) starts
    // at its edge.
    auto& p = state.playhead;
    if (! (p >= block.start && p < block.end))
        p = block.rate < 0.0 ? block.end - 1.0 : block.start;
    const bool heads = block.mode == warpMode && block.warp.stretching;
    if (heads && ! state.warpHeadsReady)
        placeWarpHeads (state, block);

    float vl[kChunk], vr[kChunk];
    for (int done = 0; done < numSamples; done += kChunk)
    {
        const auto m = std::min (kChunk, numSamples - done);
        if (block.mode == grainMode)
            playGrains (state.playhead, *grains, audio, block, vl, vr, m);
        else if (block.mode == oneShotMode)
            playOneShot (state, audio, block, vl, vr, m);
        else if (heads)
            playWarpHeads (state, audio, block, vl, vr, m);
        else
            playLoop (state, audio, block, vl, vr, m);

        filterStage (state, block, vl, vr, m);
        for (int i = 0; i < m; ++i)
        {
            vl[i] *= block.gainLeft;
            vr[i] *= block.gainRight;
        }
        if (place != nullptr)
            state.spatial.place (*place, vl, vr, m);

        if (route.busLeft != nullptr)
        {
            std::copy (vl, vl + m, route.busLeft + done);
            std::copy (vr, vr + m, route.busRight + done);
        }
        if (! route.busOnly)
            for (int i = 0; i < m; ++i)
            {
                route.mixLeft[done + i] += vl[i];
                route.mixRight[done + i] += vr[i];
            }
    }
}

//==============================================================================
MasterBlock makeMasterBlock (float tone, float spread, float drive, float level, double sampleRate) noexcept
{
    tone = clampFinite (tone, 0.0f, 1.0f, 1.0f);
    drive = clampFinite (drive, 0.0f, 1.0f, 0.0f);
    MasterBlock b;
    b.driveGain = 1.0f + 3.8f * drive;
    // Make-up keeps a driven master about as loud as a clean one.
    b.makeUp = 1.0f / std::max (1.0f, std::tanh (0.65f * b.driveGain) / 0.65f);
    b.sideGain = 2.0f * clampFinite (spread, 0.0f, 1.0f, 0.55f);
    b.level = clampFinite (level, 0.0f, 1.0f, 0.82f);
    b.drives = drive > 0.01f;
    b.filters = tone < 0.985f;
    if (b.filters)   // 180 Hz at tone 0, a hundred times that at the top
        b.aTone = onePole (180.0 * std::pow (100.0, (double) tone), sampleRate, 0.01f, 0.98f);
    return b;
}

void renderMaster (std::array<float, 2>& toneState, const MasterBlock& b, float* left, float* right, int n) noexcept
{
    auto [tl, tr] = toneState;
    for (int i = 0; i < n; ++i)
    {
        const auto mid = (left[i] + right[i]) * 0.5f;
        const auto side = (left[i] - right[i]) * 0.5f * b.sideGain;
        auto l = (mid + side) * b.level;
        auto r = (mid - side) * b.level;
        if (b.drives)
        {
            l = std::tanh (b.driveGain * l) * b.makeUp;
            r = std::tanh (b.driveGain * r) * b.makeUp;
        }
        if (b.filters)
        {
            tl += (l - tl) * b.aTone;
            tr += (r - tr) * b.aTone;
            l = tl;
            r = tr;
        }
        left[i] = l;
        right[i] = r;
    }
    if (! b.filters && n > 0)
    {
        tl = left[n - 1];
        tr = right[n - 1];
    }
    toneState = { tl, tr };
}

} // namespace pelun::sulvo::deck
