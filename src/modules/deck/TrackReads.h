// The reads every mode of a track shares: the cubic read around the buffer and the fade at the
// window's edges. Inline, so that each mode's loop keeps them in its registers. No JUCE here.
#pragma once

#include "modules/deck/DeckPlayback.h"
#include "dsp/Constants.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo::deck
{

inline float catmullRom (float y0, float y1, float y2, float y3, float t) noexcept
{
    return y1 + t * (0.5f * (y2 - y0) + t * ((y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3) + t * (0.5f * (y3 - y0) + 1.5f * (y1 - y2))));
}

// One remainder brings any finite position into the buffer, however far outside it lies: adding
// the length until it fits would take millions of steps for a tiny buffer read far away.
inline double intoBuffer (double p, int n) noexcept
{
    if (p >= 0.0 && p < n)
        return p;
    p = std::fmod (p, (double) n);
    if (p < 0.0)
        p += n;
    return p < n ? p : 0.0;   // p + n may round up to n; a non-finite p gives NaN, read at 0
}

/** The cubic read at p, which wraps around the buffer. */
inline void readWrapped (const TrackAudio& a, double position, float& left, float& right) noexcept
{
    const auto n = a.numFrames;
    const auto p = intoBuffer (position, n);
    const auto i = std::min ((int) p, n - 1);
    const auto t = (float) (p - i);
    const auto p0 = i > 0 ? i - 1 : n - 1;
    const auto p2 = i + 1 < n ? i + 1 : 0;
    const auto p3 = p2 + 1 < n ? p2 + 1 : 0;
    left = catmullRom (a.left[p0], a.left[i], a.left[p2], a.left[p3], t);
    right = catmullRom (a.right[p0], a.right[i], a.right[p2], a.right[p3], t);
}

/** The raised-cosine fade at the window's edges. */
inline float edgeGain (const TrackBlock& b, double p) noexcept
{
    const auto d = std::min (p - b.start, b.end - p);
    if (d >= b.edgeLength)
        return 1.0f;
    if (d <= 0.0)
        return 0.0f;
    return (float) (0.5 - 0.5 * std::cos (dsp::kPi * d / b.edgeLength));
}

} // namespace pelun::sulvo::deck
