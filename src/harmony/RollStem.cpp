// The rolling chord styles: an arpeggio pattern orders the upper notes, a rhythm grid spaces them,
// and chances add rests, second notes, octave lifts and neighbour tones.
#include "harmony/PerformanceRender.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Qord
{
namespace
{
struct RollStep
{
    double time;                    // beats from the slot start
    double length;                  // beats
    int index;                      // position in the sorted upper notes
    int secondIndex = -1;           // a second note to add, -1 for none
    bool octaveUp = false;
    bool neighbor = false;
    bool first = false;             // opens a cycle of the pattern: accented
};

struct Chances
{
    float rest, neighbour, second, lift;
};

constexpr double kGrids[5][4] = {
    { 0.5, 0.5, 0.5, 0.5 }, { 0.75, 0.25, 0.5, 0.5 }, { 0.5, 0.25, 0.25, 1.0 },
    { 1.0, 0.5, 0.25, 0.25 }, { 0.5, 0.5, 0.75, 0.25 },
};
constexpr double kFastGrid[] = { 0.25, 0.25, 0.5, 0.25, 0.25, 0.5 };
constexpr double kSlowGrid[] = { 1.0, 0.5, 0.5 };

constexpr int insideOut = 1, topPivot = 2, dyadRoll = 3, cascade = 4, poly3to4 = 5, organicDrift = 6;

// Zig-zag from the outside in: bottom, top, second, second from the top...; then the middle and the
// top once more, so longer cycles lean on the melody note.
std::vector<int> insideOutOrder (int n, bool topFirst)
{
    std::vector<int> order;
    for (int low = 0, high = n - 1; low <= high; ++low, --high)
    {
        order.push_back (topFirst ? high : low);
        if (low != high)
            order.push_back (topFirst ? low : high);
    }
    if (n >= 3)
    {
        order.push_back (n / 2);
        order.push_back (n - 1);
    }
    return order;
}

std::vector<int> patternOrder (PerformanceRender& r, int pattern, int n, int slotIndex)
{
    auto& rng = r.rng;
    std::vector<int> order;
    switch (pattern)
    {
        case insideOut:
        {
            const bool topFirst = (slotIndex % 2 == 1 && rng.unitFloat() < 0.55f) || rng.unitFloat() < 0.35f;
            return insideOutOrder (n, topFirst);
        }
        case topPivot:
        {
            const int pivot = rng.unitFloat() < 0.8f ? n - 1 : 0;
            for (int j = 0; j < n; ++j)
                if (j != pivot)
                    order.insert (order.end(), { j, pivot });
            if (order.empty())
                order.push_back (0);
            return order;
        }
        case dyadRoll:
        {
            const bool crossed = rng.unitFloat() < 0.4f;
            order = { 0, std::min (1, n - 1), n - 1, std::min (2, n - 1) };
            if (crossed)
                std::swap (order[1], order[2]);
            return order;
        }
        case poly3to4:
        {
            if (n >= 4 && rng.unitFloat() < 0.45f)
                order = { 0, n - 1, 1, n - 2, 2 };
            else
                order = { 0, std::min (2, n - 1), std::min (1, n - 1) };
            if (rng.unitFloat() < 0.45f)
                std::reverse (order.begin(), order.end());
            return order;
        }
        case organicDrift:
        default:
        {
            // A random walk that never stays on one note; the walk's thirteenth step is drawn too.
            const auto un = static_cast<std::uint32_t> (n);
            int current = static_cast<int> (rng.word() % un);
            for (int k = 0; k < 12; ++k)
            {
                order.push_back (current);
                int next = static_cast<int> (rng.word() % un);
                if (n > 1 && next == current)
                    next = static_cast<int> ((static_cast<std::uint32_t> (current) + rng.word() % (un - 1) + 1) % un);
                current = next;
            }
            return order;
        }
    }
}

Chances chancesFor (const PerformanceRender& r, int pattern, bool arpeggio) noexcept
{
    const float m = r.motion, e = r.feel;
    // Only a loose roll doubles notes on its own.
    const float a = ! arpeggio && e > 0.3f ? 0.14f + 0.16f * e : 0.0f;
    Chances c {};
    switch (pattern)
    {
        case organicDrift:  c = { 0.3f - 0.18f * m, 0.22f, a, 0.28f }; break;
        case poly3to4:      c = { 0.12f * (1.0f - m), 0.12f * e, a, 0.18f }; break;
        case dyadRoll:      c = { 0.22f - 0.15f * m, 0.12f * e, 0.52f, 0.18f }; break;
        default:            c = { 0.22f - 0.15f * m, 0.12f * e, a, 0.18f }; break;
    }
    c.rest = std::max (c.rest, 0.0f);
    return c;
}

// The steps of a pattern that plays an order list over a rhythm grid.
void stepsFromOrder (PerformanceRender& r, const RenderSlot& slot, int pattern, bool arpeggio, bool evolving,
                     int n, std::vector<RollStep>& steps)
{
    auto& rng = r.rng;
    auto order = patternOrder (r, pattern, n, slot.index);
    if (evolving && slot.index > 0 && order.size() >= 3 && rng.unitFloat() < 0.65f)
    {
        const std::size_t at = rng.word() % order.size();
        std::swap (order[at], order[(at + 1) % order.size()]);
    }

    std::vector<double> grid;
    if (pattern == poly3to4)
    {
        const double x = r.motion > 0.68f ? 0.25 : 0.5;
        grid = { x, x, x };
    }
    else if (pattern == organicDrift)
    {
        const auto& g = kGrids[rng.word() % 5];
        grid.assign (std::begin (g), std::end (g));
    }
    else if (arpeggio && r.motion > 0.75f)
        grid.assign (std::begin (kFastGrid), std::end (kFastGrid));
    else if (r.motion < 0.35f)
        grid.assign (std::begin (kSlowGrid), std::end (kSlowGrid));
    else
    {
        const auto& g = kGrids[(rng.word() % 3 + static_cast<std::uint32_t> (slot.index)) % 5];
        grid.assign (std::begin (g), std::end (g));
    }

    const auto chance = chancesFor (r, pattern, arpeggio);
    double T = 0.0;
    for (std::size_t k = 0; T < slot.duration - 0.12; ++k)
    {
        RollStep step { T, grid[k % grid.size()], order[0] };
        T += step.length;
        if (k > 0)
        {
            if (rng.unitFloat() < chance.rest)
                continue;   // a rest: the time passes, nothing else is decided
            step.index = order[k % order.size()];
            if (n >= 3 && rng.unitFloat() < chance.second)
                step.secondIndex = (step.index + 1) % n;
        }
        // Lifts only from the second pass on, so the pattern is heard plain first.
        if (r.motion > 0.45f && k >= order.size() && rng.unitFloat() < chance.lift)
            step.octaveUp = true;
        if (r.feel > 0.35f && k > 0 && step.secondIndex < 0 && step.length <= 0.5 && rng.unitFloat() < chance.neighbour)
            step.neighbor = true;
        step.first = k == 0 || (pattern == poly3to4 && k % order.size() == 0);
        steps.push_back (step);
    }
}

// A quick run through the chord, then the held notes descending from the top.
void cascadeSteps (PerformanceRender& r, const RenderSlot& slot, int n, std::vector<RollStep>& steps)
{
    auto& rng = r.rng;
    const double D = slot.duration;
    const bool descending = rng.unitFloat() < 0.3f;
    if (! (D > 0.12) || n <= 0)
        return;

    const double c = r.motion > 0.55f ? 0.16 : 0.22;
    double T = 0.0;
    for (int j = 0; j < n && T < D - 0.12; ++j)
    {
        steps.push_back ({ T, c, descending ? n - 1 - j : j, -1, false, false, j == 0 });
        T += c;
    }

    T = std::max (std::ceil (T * 2.0) / 2.0, T + 0.35);
    for (int position = n - 1; T < D - 0.2; position = position == 0 ? n - 1 : position - 1)
    {
        const float u = rng.unitFloat();
        const double length = r.motion <= 0.6f ? (u < 0.55f ? 1.0 : 0.75) : (u < 0.5f ? 0.5 : 0.75);
        RollStep step { T, length, position };
        if (r.motion > 0.45f && rng.unitFloat() < 0.28f)
            step.octaveUp = true;
        if (r.feel > 0.4f && n >= 3 && rng.unitFloat() < 0.25f)
            step.secondIndex = (position + 1) % n;
        steps.push_back (step);
        T += length;
    }
}
} // namespace

void renderRolling (PerformanceRender& r, const RenderSlot& slot, bool arpeggio)
{
    auto notes = slot.upper;
    const int lowest = *std::min_element (notes.begin(), notes.end());
    // A busy, loud arpeggio reaches an octave above its lowest note.
    if (arpeggio && r.motion > 0.52f && slot.energy > 0.8f && lowest < 75)
        notes.push_back (lowest + 12);
    std::sort (notes.begin(), notes.end());
    const int n = static_cast<int> (notes.size());
    if (! (slot.duration >= 0.25))
        return;

    const bool evolving = r.params.arpPattern == ArpPattern::autoEvolve
                       || static_cast<int> (r.params.arpPattern) < 0 || static_cast<int> (r.params.arpPattern) > 6;
    int pattern = static_cast<int> (r.params.arpPattern);
    if (evolving)
    {
        pattern = r.arpStart;
        if (slot.index > 0 && r.rng.unitFloat() >= 0.62f)
            pattern = static_cast<int> (r.rng.word() % 6) + 1;
    }

    std::vector<RollStep> steps;
    if (pattern == cascade)
        cascadeSteps (r, slot, n, steps);
    else
        stepsFromOrder (r, slot, pattern, arpeggio, evolving, n, steps);

    const double feel = r.feel;
    for (const auto& step : steps)
    {
        const double t = r.swung (slot.start + step.time);
        if (! (t < slot.end - 0.04))
            continue;
        int note = notes[static_cast<std::size_t> (step.index % n)];
        if (step.octaveUp && note < 77)
            note += 12;
        if (step.neighbor)
            note = stepInScale (note, r.rng.unitFloat() < 0.5f ? 1 : -1, r.scale);

        // Arpeggio notes are gated; roll notes ring on to the slot's end.
        const double length = arpeggio
            ? std::min (step.length * (1.15 + 0.4 * feel), slot.end - t - 0.02)
            : std::min (slot.end - t - 0.02, std::max (slot.duration - step.time, 2.8 * step.length));
        const float energy = r.energyAt (t);
        const int base = step.first ? 86 : step.neighbor ? 64 : 74;
        r.emit (StemType::chords, slot.index, note, r.velocity (base, energy), t, length);

        if (step.secondIndex < 0)
            continue;
        const int second = notes[static_cast<std::size_t> (step.secondIndex % n)];
        if (second == note)
            continue;
        const double delay = r.msToBeats (6.5 * feel + 3.5);
        r.emit (StemType::chords, slot.index, second, r.velocity (base - 6, energy), t + delay,
                std::max (length - delay, 0.12));
    }
}

} // namespace Qord
