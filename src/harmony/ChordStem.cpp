// The chord stem: the play style of each slot, held chords, strummed strokes and rhythmic stabs.
#include "harmony/PerformanceRender.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Qord
{
namespace
{
// Turns one slot's upper voices into timed notes on the chord stem. renderChordStem has
// chordStyleFor settle the style, then calls one of the players here or passes the slot to
// renderRolling. Strums and stabs walk constant tables of hits counted in beats from the slot
// start, while a held chord sounds each voice once. Every player emits through the shared
// PerformanceRender, which also holds the random generator, so adding, removing or reordering a
// draw changes what later notes and slots get.
struct StrumHit
{
    double time;                    // beats from the slot start
    bool down;                      // a down stroke sounds the lowest string first
    float accent;
};

struct StabHit
{
    double time, length;            // beats
    float accent;
};

template <typename Hit>
struct HitPattern
{
    // Only the first count entries are real hits; the remaining ones are zero-filled and must not
    // be played.
    std::array<Hit, 6> hits;
    std::size_t count;
};

// Times must rise within a pattern, because playStrum stops at the first late stroke and uses the
// next time as the end of the current one. Odd positions must be up strokes, since the calm-hand
// rule tests the position and not the down flag.
constexpr std::array<HitPattern<StrumHit>, 3> kStrumPatterns {{
    { {{ { 0.0, true, 1.0f }, { 1.0, false, 0.7f }, { 1.5, true, 0.85f }, { 2.5, false, 0.76f },
         { 3.0, true, 0.88f }, { 3.5, false, 0.68f } }}, 6 },
    { {{ { 0.0, true, 1.0f }, { 0.75, false, 0.64f }, { 1.5, true, 0.84f }, { 2.25, false, 0.72f },
         { 3.5, true, 0.8f } }}, 5 },
    { {{ { 0.0, true, 1.0f }, { 1.5, false, 0.78f }, { 2.0, true, 0.88f }, { 3.25, false, 0.66f },
         { 3.75, true, 0.72f } }}, 5 },
}};

// Each pattern needs at least two hits, the number playStabs uses at low motion without looking at
// count.
constexpr std::array<HitPattern<StabHit>, 3> kStabPatterns {{
    { {{ { 0.0, 0.75, 1.0f }, { 1.5, 0.5, 0.85f }, { 2.5, 0.4, 0.68f }, { 3.0, 0.55, 0.9f },
         { 3.75, 0.22, 0.62f } }}, 5 },
    { {{ { 0.0, 0.9, 1.0f }, { 1.25, 0.35, 0.66f }, { 1.75, 0.65, 0.88f }, { 3.0, 0.7, 0.84f } }}, 4 },
    { {{ { 0.0, 0.55, 1.0f }, { 0.75, 0.45, 0.76f }, { 1.5, 0.6, 0.9f }, { 2.75, 0.45, 0.74f },
         { 3.5, 0.4, 0.8f } }}, 5 },
}};

constexpr double kChordTailBeats = 0.02;     // gap left before the next chord

// x rounded half away from zero, as a velocity base.
int roundedBase (float x) noexcept
{
    return static_cast<int> (std::lround (x));
}

} // namespace

// Breathing plays calmly in quiet or passing slots and livens up bar by bar when the energy is high.
PlayStyle chordStyleFor (const PerformanceRender& r, const RenderSlot& slot) noexcept
{
    const auto style = r.params.playStyle;
    if (style != PlayStyle::breathing)
        return static_cast<int> (style) >= 0 && static_cast<int> (style) < 5 ? style : PlayStyle::sustained;
    // Passing slots are settled before energy and bar are looked at, so they stay sustained
    // however lively the song is.
    if (slot.event.passing)
        return PlayStyle::sustained;
    const auto calm = r.motion > 0.5f ? PlayStyle::brokenRoll : PlayStyle::sustained;
    if (slot.energy < 0.78f)
        return calm;
    // Position of the slot's bar in a four-bar cycle, taking four beats to a bar: a start of 22
    // gives floor(5.5) = 5, then 1. fmod keeps the sign, so a start of -2 gives -1, which the next
    // step lifts to 3. The values are whole, so comparing them with == is exact.
    double bar = std::fmod (std::floor (slot.start / 4.0), 4.0);
    if (bar < 0.0)
        bar += 4.0;
    if (bar == 1.0 || bar == 2.0)
        return r.motion > 0.55f ? PlayStyle::morphingArp : PlayStyle::brokenRoll;
    if (bar == 3.0)
        return r.motion > 0.45f ? PlayStyle::guitarStrum : PlayStyle::brokenRoll;
    return calm;
}

namespace
{
void playSustained (PerformanceRender& r, const RenderSlot& slot)
{
    const auto& upper = slot.upper;
    const std::size_t n = upper.size();
    const double s = slot.start, D = slot.duration;
    const double feel = r.feel;

    // A loose player sometimes slides into the top voice from a step below.
    if (r.feel > 0.6f && ! slot.event.passing && D >= 1.5 && r.rng.unitFloat() < r.feel - 0.45f)
    {
        // Aims to begin 35 ms before n * 12 * feel, but never ahead of the slot: 3 voices at feel
        // 0.8 give 28.8 - 35 = -6.2 ms, so the note starts at s.
        const double at = std::max (s, s + r.msToBeats (static_cast<double> (n) * 12.0 * feel - 35.0));
        const int vel = r.velocity (56, slot.energy);
        r.emit (StemType::chords, slot.index, stepInScale (upper.back(), -1, r.scale), vel, at, r.msToBeats (35.0));
    }

    // Odd slots spread downwards when the feel is loose.
    const bool downward = slot.index % 2 == 1 && r.feel > 0.55f;
    for (std::size_t j = 0; j < n; ++j)
    {
        double offset = 0.0;
        if (r.feel > 0.02f)
        {
            // Counts from 1, so even the first voice is slightly late. Four voices at feel 0.5
            // start after 6, 12, 18 and 24 ms; the clamp keeps wide chords from spreading past 28
            // ms.
            const double k = static_cast<double> (downward ? n - j : j + 1);
            offset = r.msToBeats (std::clamp (k * 12.0 * feel, 3.0, 28.0));
        }
        const int vel = r.velocity (j + 1 == n ? 88 : 74, slot.energy);
        // Taking the offset off the length makes all voices end together, however they were
        // spread.
        r.emit (StemType::chords, slot.index, upper[j], vel, s + offset, D - offset - kChordTailBeats);
    }
}

void playStrum (PerformanceRender& r, const RenderSlot& slot)
{
    const auto& upper = slot.upper;
    const std::size_t n = upper.size();
    const double s = slot.start, D = slot.duration;

    // Odd slots move on to the next pattern in about a third of cases. Even slots take no draw
    // here.
    const int lean = slot.index % 2 == 1 && r.rng.unitFloat() < 0.35f ? 1 : 0;
    const auto& pattern = kStrumPatterns[static_cast<std::size_t> ((r.strumBase + lean) % 3)];
    const double stringGap = r.msToBeats (12.0 * static_cast<double> (r.feel) + 6.0);

    for (std::size_t k = 0; k < pattern.count; ++k)
    {
        const auto& stroke = pattern.hits[k];
        if (stroke.time >= D - 0.2)
            break;
        // A calm hand leaves out the up strokes, then everything after beat 3.
        if ((k % 2 == 1 && r.motion < 0.25f) || (k >= 4 && r.motion < 0.5f))
            continue;
        // A stroke rings until the next one is due, played or not.
        const double strokeEnd = k + 1 < pattern.count && pattern.hits[k + 1].time < D ? pattern.hits[k + 1].time : D;
        // Energy is read at the swung time, so velocity follows the moment the stroke sounds and
        // not the slot as a whole.
        const double t = r.swung (s + stroke.time);
        const float energy = r.energyAt (t);
        const int base = roundedBase (84.0f * stroke.accent);
        for (std::size_t j = 0; j < n; ++j)
        {
            // With 4 voices and a gap of 12 ms, a down stroke delays them by 0, 12, 24 and 36 ms
            // from the lowest up, and an up stroke by the reverse.
            const double late = static_cast<double> (stroke.down ? j : n - 1 - j) * stringGap;
            const int vel = r.velocity (base, energy);
            r.emit (StemType::chords, slot.index, upper[j], vel, t + late,
                    std::max (strokeEnd - stroke.time - late - 0.03, 0.25));
        }
    }
}

void playStabs (PerformanceRender& r, const RenderSlot& slot)
{
    const auto& upper = slot.upper;
    const std::size_t n = upper.size();
    const double s = slot.start, D = slot.duration;

    const auto& pattern = kStabPatterns[static_cast<std::size_t> (r.stabPattern)];
    // Motion thins the pattern from its end: two hits below 0.3, at most four below 0.65,
    // otherwise all of them.
    const std::size_t used = r.motion < 0.3f ? 2 : r.motion < 0.65f ? std::min<std::size_t> (pattern.count, 4) : pattern.count;
    const double noteGap = r.msToBeats (6.0 * static_cast<double> (r.feel));

    for (std::size_t k = 0; k < used; ++k)
    {
        const auto& stab = pattern.hits[k];
        if (stab.time >= D - 0.2)
            break;
        const double t = r.swung (s + stab.time);
        // A stab that swing pushes towards the slot end is cut short: at beat 3.8 in a slot ending
        // on 4 it lasts at most 0.18 beats.
        const double length = std::min (stab.length, slot.end - t - kChordTailBeats);
        const float energy = r.energyAt (t);
        for (std::size_t j = 0; j < n; ++j)
        {
            // The top voice leads.
            const int base = roundedBase ((j + 1 == n ? 90.0f : 76.0f) * stab.accent);
            const int vel = r.velocity (base, energy);
            // All voices share one length, so the small roll shifts their ends as well as their
            // starts.
            r.emit (StemType::chords, slot.index, upper[j], vel, t + static_cast<double> (j) * noteGap, length);
        }
    }
}
} // namespace

void renderChordStem (PerformanceRender& r, const RenderSlot& slot)
{
    switch (chordStyleFor (r, slot))
    {
        case PlayStyle::brokenRoll:     renderRolling (r, slot, false); break;
        case PlayStyle::morphingArp:    renderRolling (r, slot, true); break;
        case PlayStyle::guitarStrum:    playStrum (r, slot); break;
        case PlayStyle::rhythmicStabs:  playStabs (r, slot); break;
        case PlayStyle::sustained:
        case PlayStyle::breathing:
        default:                        playSustained (r, slot); break;
    }
}

} // namespace Qord
