#include "dsp/SpatialPlacer.h"

#include "dsp/Constants.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelun::sulvo::dsp
{
namespace
{
constexpr int kPlacerMask = SpatialPlacer::lineLength - 1;
static_assert ((SpatialPlacer::lineLength & kPlacerMask) == 0, "the delay index wraps by masking");

// The placement's pan, gains and tone from the followed position, at intensity a.
struct PlacementShape
{
    float p = 0.0f, gainL = 0.0f, gainR = 0.0f, c = 0.0f;
};

PlacementShape placementShape (float a, float pan, float dist) noexcept
{
    PlacementShape s;
    s.p = a * pan;
    const auto angle = (0.5f * s.p + 0.5f) * kHalfPiF;
    const auto g = 1.0f + 0.12f * a - 0.34f * a * dist;
    s.gainL = std::cos (angle) * g;
    s.gainR = std::sin (angle) * g;
    s.c = std::clamp (1.0f - 0.76f * a * dist, 0.07f, 0.99f);
    return s;
}

// Whether the position followers sit where one more step leaves them: then every later step of
// the run leaves them there too. They may rest a little short of their targets in float.
bool followersRest (float pan, float dist, float x, float d) noexcept
{
    return pan + (x - pan) * 0.0025f == pan && dist + (d - dist) * 0.0025f == dist;
}
} // namespace

bool SpatialPlacer::targetsFor (const Input& input, Targets& t) noexcept
{
    t.a = std::clamp (std::isfinite (input.intensity) ? input.intensity : 0.0f, 0.0f, 1.0f);
    if (! (t.a > 0.001f))
        return false;

    t.x = std::clamp (input.x, -0.95f, 0.95f);
    const auto y = std::clamp (input.y, -0.95f, 0.95f);
    t.d = std::clamp (std::sqrt (t.x * t.x + y * y), 0.0f, 1.05f);
    // 0.55 ms, at most 60 samples so that it fits the 64-sample lines.
    t.maxDelay = (float) std::min (60.0, std::max (input.sampleRate, 8000.0) * 0.00055);
    return true;
}

bool SpatialPlacer::isSettled (const Input& input) const noexcept
{
    Targets t;
    return targetsFor (input, t) && followersRest (smoothedPan, smoothedDist, t.x, t.d);
}

void SpatialPlacer::place (const Input& input, float* left, float* right, int n) noexcept
{
    Targets t;
    if (! targetsFor (input, t))
        return;
    if (followersRest (smoothedPan, smoothedDist, t.x, t.d))
        placeSettled (t, left, right, n);
    else
        placeMoving (t, left, right, n);
}

void SpatialPlacer::placeEachFrame (const Input& input, float* left, float* right, int n) noexcept
{
    Targets t;
    if (targetsFor (input, t))
        placeMoving (t, left, right, n);
}

void SpatialPlacer::placeMoving (const Targets& t, float* left, float* right, int n) noexcept
{
    auto pan = smoothedPan, dist = smoothedDist, fl = filterL, fr = filterR;
    auto w = writeIndex;
    // Once the followers settle they stop changing in float, so the trigonometry runs only
    // while the position moves.
    float lastPan = std::numeric_limits<float>::quiet_NaN(), lastDist = lastPan;
    PlacementShape shape;
    for (int i = 0; i < n; ++i)
    {
        pan += (t.x - pan) * 0.0025f;
        dist += (t.d - dist) * 0.0025f;
        if (pan != lastPan || dist != lastDist)
        {
            lastPan = pan;
            lastDist = dist;
            shape = placementShape (t.a, pan, dist);
        }

        delayL[(std::size_t) w] = left[i];
        delayR[(std::size_t) w] = right[i];
        // The ear away from the source hears it later.
        const auto vl = readBehind (delayL, w, shape.p > 0.0f ? shape.p * t.maxDelay : 0.0f);
        const auto vr = readBehind (delayR, w, shape.p < 0.0f ? -shape.p * t.maxDelay : 0.0f);
        fl += (vl - fl) * shape.c;
        fr += (vr - fr) * shape.c;
        left[i] = fl * shape.gainL;
        right[i] = fr * shape.gainR;
        w = (w + 1) & kPlacerMask;
    }
    smoothedPan = pan;
    smoothedDist = dist;
    filterL = fl;
    filterR = fr;
    writeIndex = w;
}

// Settled, the two reads sit at fixed distances behind the input: a two-tap filter over the last
// lineLength inputs and the run, vectorised, with only the one-poles left per sample. The lines
// end holding the last lineLength inputs, as the per-sample writes leave them.
void SpatialPlacer::placeSettled (const Targets& t, float* left, float* right, int n) noexcept
{
    // One step leaves each follower where every later step would, so the run takes one set of gains.
    smoothedPan += (t.x - smoothedPan) * 0.0025f;
    smoothedDist += (t.d - smoothedDist) * 0.0025f;
    const auto shape = placementShape (t.a, smoothedPan, smoothedDist);

    auto fl = filterL, fr = filterR;
    auto w = writeIndex;
    constexpr int run = 128;
    std::array<float, lineLength + run> inL, inR, readL, readR;
    for (int k = 0; k < lineLength; ++k)
    {
        inL[(std::size_t) k] = delayL[(std::size_t) ((w + k) & kPlacerMask)];
        inR[(std::size_t) k] = delayR[(std::size_t) ((w + k) & kPlacerMask)];
    }
    const auto tap = [] (float delay, int& whole, float& frac) noexcept
    {
        whole = static_cast<int> (delay);
        frac = delay - static_cast<float> (whole);
    };
    int wholeL = 0, wholeR = 0;
    float fracL = 0.0f, fracR = 0.0f;
    tap (shape.p > 0.0f ? shape.p * t.maxDelay : 0.0f, wholeL, fracL);
    tap (shape.p < 0.0f ? -shape.p * t.maxDelay : 0.0f, wholeR, fracR);
    for (int start = 0; start < n; start += run)
    {
        const int m = std::min (run, n - start);
        std::copy (left + start, left + start + m, inL.begin() + lineLength);
        std::copy (right + start, right + start + m, inR.begin() + lineLength);
        const auto read = [m] (const float* in, float* out, int whole, float frac) noexcept
        {
            for (int i = 0; i < m; ++i)
            {
                const auto a0 = in[lineLength + i - whole];
                const auto a1 = in[lineLength + i - whole - 1];
                out[i] = a0 + (a1 - a0) * frac;
            }
        };
        read (inL.data(), readL.data(), wholeL, fracL);
        read (inR.data(), readR.data(), wholeR, fracR);
        for (int i = 0; i < m; ++i)
        {
            fl += (readL[(std::size_t) i] - fl) * shape.c;
            fr += (readR[(std::size_t) i] - fr) * shape.c;
            left[start + i] = fl * shape.gainL;
            right[start + i] = fr * shape.gainR;
        }
        std::copy (inL.begin() + m, inL.begin() + m + lineLength, inL.begin());
        std::copy (inR.begin() + m, inR.begin() + m + lineLength, inR.begin());
    }
    w = (w + n) & kPlacerMask;
    for (int k = 0; k < lineLength; ++k)
    {
        delayL[(std::size_t) ((w + k) & kPlacerMask)] = inL[(std::size_t) k];
        delayR[(std::size_t) ((w + k) & kPlacerMask)] = inR[(std::size_t) k];
    }
    filterL = fl;
    filterR = fr;
    writeIndex = w;
}

bool SpatialPlacer::beginInline (const Input& input, Inline& frames) noexcept
{
    Targets t;
    if (! targetsFor (input, t) || ! followersRest (smoothedPan, smoothedDist, t.x, t.d))
        return false;

    // Settled: one step of the followers leaves them where every later step would.
    smoothedPan += (t.x - smoothedPan) * 0.0025f;
    smoothedDist += (t.d - smoothedDist) * 0.0025f;
    const auto shape = placementShape (t.a, smoothedPan, smoothedDist);
    frames.lineL = &delayL;
    frames.lineR = &delayR;
    frames.w = writeIndex;
    frames.delayL = shape.p > 0.0f ? shape.p * t.maxDelay : 0.0f;
    frames.delayR = shape.p < 0.0f ? -shape.p * t.maxDelay : 0.0f;
    frames.centred = frames.delayL == 0.0f && frames.delayR == 0.0f;
    frames.c = shape.c;
    frames.gainL = shape.gainL;
    frames.gainR = shape.gainR;
    frames.fl = filterL;
    frames.fr = filterR;
    return true;
}

void SpatialPlacer::endInline (const Inline& frames) noexcept
{
    filterL = frames.fl;
    filterR = frames.fr;
    writeIndex = frames.w;
}

} // namespace pelun::sulvo::dsp
