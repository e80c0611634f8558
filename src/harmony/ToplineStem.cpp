// The top line: one rhythmic motif per render, played over every slot as scale steps from the slot's
// highest note, with the accented notes drawn onto chord tones.
#include "harmony/PerformanceRender.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace Qord
{
namespace
{
constexpr double kCycleBeats = 16.0;

bool toplineOn (const PerformanceRender& r) noexcept
{
    const int mode = static_cast<int> (r.params.topline);
    return mode >= 1 && mode <= 3;
}

// The nearest chord tone in the melody's register; without one the note stays.
int nearestChordTone (int note, const std::vector<int>& upper) noexcept
{
    int best = note, distance = INT_MAX;
    const auto offer = [&] (int candidate) {
        if (const int d = std::abs (candidate - note); d < distance)
        {
            best = candidate;
            distance = d;
        }
    };
    for (const int x : upper)
    {
        if (x >= 81 && x <= 98)
            offer (x - 12);
        if (x >= 69 && x <= 86)
            offer (x);
        if (x >= 57 && x <= 74)
            offer (x + 12);
        if (x >= 45 && x <= 62)
            offer (x + 24);
    }
    return best;
}
} // namespace

void prepareTopline (PerformanceRender& r)
{
    r.motif.clear();
    if (! toplineOn (r))
        return;   // no draws either

    auto& rng = r.rng;
    const auto mode = r.params.topline;
    const float m = r.motion;
    const float density = mode == ToplineMode::sparse ? 0.28f + 0.16f * m
                        : mode == ToplineMode::melodic ? 0.42f + 0.22f * m
                                                       : 0.56f + 0.24f * m;
    const double grid = mode == ToplineMode::sparse ? 1.0 : 0.5;
    const float strongChance = std::min (density + 0.18f, 0.85f), weakChance = 0.72f * density;

    int degree = 0;
    for (double t = 0.0; t < 15.75;)
    {
        const double inBar = std::fmod (t, 4.0);
        const bool strong = inBar < 0.01 || std::abs (inBar - 2.0) < 0.01;
        // The end of bar 2 and the last bar breathe: fewer notes there.
        const bool thinned = (t >= 6.5 && t < 8.0 && rng.unitFloat() < 0.55f) || (t >= 14.5 && rng.unitFloat() < 0.65f);
        if (thinned || ! (rng.unitFloat() < (strong ? strongChance : weakChance)))
        {
            t += grid;
            continue;
        }
        degree = std::clamp (degree + static_cast<int> (rng.word() % 5) - 2, -3, 4);

        const float u = rng.unitFloat();
        double length = 0.0;
        if (mode == ToplineMode::melodic)
            length = u < 0.45f ? 1.0 : (rng.unitFloat() < 0.75f ? 0.5 : 1.5);
        else if (mode == ToplineMode::sparse)
            length = u < 0.5f ? 1.5 : 2.0;
        else
            length = u < 0.6f ? 0.5 : 1.0;
        length = std::min (length, kCycleBeats - t);

        r.motif.push_back ({ t, length, degree, strong });
        t += std::max (length, grid);
    }
}

void renderTopline (PerformanceRender& r, const RenderSlot& slot)
{
    if (! toplineOn (r) || r.motif.empty())
        return;

    // The anchor sits in 71..82, whatever octave the chord's top voice is in.
    const int top = slot.upper.back();
    const int anchor = 71 + ((top - 71) % 12 + 12) % 12;

    const double s = slot.start;
    const double firstCycle = std::floor (s / kCycleBeats);
    const double lastCycle = std::floor (std::max (slot.end - 0.01, 0.0) / kCycleBeats);
    for (double c = firstCycle; c <= lastCycle; ++c)
    {
        for (const auto& hit : r.motif)
        {
            const double T = hit.time + kCycleBeats * c;
            if (! (s - 0.001 <= T && T < slot.end - 0.05))
                continue;
            // The second cycle answers lower in its last bar; the third lifts the whole line.
            int degree = hit.degree;
            if (c == 1.0 && hit.time >= 12.0)
                degree -= 1;
            if (c == 2.0)
                degree += 1;
            int note = stepInScale (anchor, degree, r.scale);
            if (hit.accent)
                note = nearestChordTone (note, slot.upper);

            const double length = std::min (0.92 * hit.length, slot.end - T - 0.02);
            const int vel = r.velocity (hit.accent ? 94 : 82, r.energyAt (T));
            r.emit (StemType::topline, slot.index, note, vel, r.swung (T), length);
        }
    }
}

} // namespace Qord
