// The performance render: its seeding and opening draws, the walk over the slots, the order of the
// result, energy arcs, scale steps and display names.
#include "harmony/PerformanceEngine.h"
#include "harmony/PerformanceRender.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Qord
{
namespace
{
// Turns a voiced progression into one sorted list of notes. A render draws three opening words and
// the top line's rhythm, then visits the slots in list order and has the bass, chords and top line
// add their notes to a shared list, which is sorted and moved out at the end. One generator is
// handed through these steps in turn, so the order of the calls is part of the result. The energy
// arcs and the scale walk depend on their arguments alone.
constexpr std::array<const char*, 6> kPlayStyleNames {
    "Sustained", "Broken Roll", "Guitar Strum", "Rhythmic Stabs", "Morphing Arp", "Breathing" };
constexpr std::array<const char*, 7> kArpPatternNames {
    "Auto-Evolve", "Inside-Out", "Top Pivot", "Dyad Roll", "Cascade", "Poly 3:4", "Organic Drift" };
constexpr std::array<const char*, 4> kBassStyleNames { "Anchor", "Pedal Point", "Walking", "Pulse" };
constexpr std::array<const char*, 4> kToplineModeNames { "Off", "Sparse", "Melodic", "Spark" };
constexpr std::array<const char*, 5> kEnergyArcNames { "Flat", "Swell", "Crescendo", "Breathing", "Pulse" };

// The tables are read by the enumerator's number, so names must stand in enumerator order. An
// EnergyArc of 7 is outside the five rows and reads row 0, "Flat".
template <typename Enum, std::size_t N>
const char* nameOf (const std::array<const char*, N>& names, Enum value) noexcept
{
    const int i = static_cast<int> (value);
    return names[i >= 0 && i < static_cast<int> (N) ? static_cast<std::size_t> (i) : 0];
}

} // namespace

// Starts compared to a millionth of a beat, then the note; a stable sort keeps equal notes in the
// order they were rendered, so a render is the same list every time.
void sortPerformedNotes (std::vector<PerformedNote>& notes)
{
    // Rounding to whole numbers keeps the comparison consistent, which a tolerance would not:
    // starts of 1.0 and 1.0000002 both give 1000000, and the lower note then goes first.
    const auto key = [] (const PerformedNote& n) { return std::llround (n.startBeat * 1.0e6); };
    std::stable_sort (notes.begin(), notes.end(), [&key] (const PerformedNote& a, const PerformedNote& b) {
        const auto ka = key (a), kb = key (b);
        return ka != kb ? ka < kb : a.midiNote < b.midiNote;
    });
}

// The slot holds references into events, so the list must outlive it and keep its size meanwhile.
RenderSlot makeRenderSlot (const PerformanceRender& r, const std::vector<ChordEvent>& events, std::size_t i)
{
    const auto& event = events[i];
    // Wraps round: with four slots, slot 3 is followed by slot 0. That slot may be unvoiced, since
    // the caller checks slot i alone.
    const auto& following = events[(i + 1) % events.size()];
    const double start = event.startBeat, duration = event.durationBeats;
    RenderSlot slot { event, following, static_cast<int> (i), start, duration,
                      std::min (start + duration, r.total), r.energyAt (start),
                      event.voicing.front().midiNote, {} };

    const auto& voicing = event.voicing;
    if (! voicing.front().isBass)
        slot.upper.push_back (voicing.front().midiNote);
    for (std::size_t j = 1; j < voicing.size(); ++j)
        slot.upper.push_back (voicing[j].midiNote);
    // A lone bass of 36 gives an upper voice of 48, so the list is never empty.
    if (slot.upper.empty())
        slot.upper.push_back (slot.bass + 12);
    return slot;
}

std::vector<PerformedNote> PerformanceEngine::renderPerformance (const std::vector<ChordEvent>& events,
                                                                 const PerformanceParams& params)
{
    Rng rng (params.seed ^ kPerformanceSalt);
    return renderPerformance (events, params, rng);
}

std::vector<PerformedNote> PerformanceEngine::renderPerformance (const std::vector<ChordEvent>& events,
                                                                 const PerformanceParams& params, Rng& rng)
{
    PerformanceRender render (params, rng);
    // These three words are taken in this order whatever the play style, before the motif's draws.
    // A word of 13 gives pattern 13 % 5 + 1 = 4.
    render.arpStart = static_cast<int> (rng.word() % 5) + 1;
    render.strumBase = static_cast<int> (rng.word() % 3);
    render.stabPattern = static_cast<int> (rng.word() % 3);

    prepareTopline (render);
    for (std::size_t i = 0; i < events.size(); ++i)
    {
        if (events[i].voicing.empty())
            continue;   // nothing to play, and no draws
        const auto slot = makeRenderSlot (render, events, i);
        renderBassStem (render, slot);
        renderChordStem (render, slot);
        renderTopline (render, slot);
    }
    sortPerformedNotes (render.notes);
    // A member is not moved on return by itself; without std::move the list would be copied.
    return std::move (render.notes);
}

float PerformanceEngine::evaluateEnergyArc (EnergyArc arc, double progress, double beat) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    const double p = std::isnan (progress) ? 0.0 : std::clamp (progress, 0.0, 1.0);
    const double b = std::isfinite (beat) ? beat : 0.0;
    double factor = 0.96;
    switch (arc)
    {
        // Rises from 0.64 to 1.16 a little before the middle (progress 0.46) and falls back to
        // 0.64.
        case EnergyArc::swell:      factor = 0.64 + 0.52 * std::sin (pi * std::pow (p, 0.9)); break;
        case EnergyArc::crescendo:  factor = 0.62 + 0.54 * std::pow (p, 1.1); break;
        case EnergyArc::breathing:  factor = 0.7 + 0.44 * (1.0 - std::cos (2.0 * pi * b / 16.0)) / 2.0; break;
        case EnergyArc::pulse:
        {
            // Accent on every downbeat, a lighter one on beat 3.
            const double r = std::fmod (std::max (b, 0.0), 4.0);
            // Beat 6.1 leaves 2.1 and gets 0.98; beat 3.9 is still before the downbeat and gets
            // 0.78.
            factor = r < 0.25 ? 1.1 : std::abs (r - 2.0) < 0.25 ? 0.98 : 0.78;
            break;
        }
        case EnergyArc::flat:
        default:
            break;
    }
    return static_cast<float> (factor);
}

int stepInScale (int note, int steps, const ScalePitchClasses& scale) noexcept
{
    const auto inScale = [&scale] (int n) { return isInScale (foldPitchClass (n), scale); };
    // Anything below 34 or above 98 ends on the range's edge anyway; this keeps the sums small.
    int x = std::clamp (note, 24, 108);
    if (! inScale (x))
    {
        // Nearest first, and down before up: in C major 61 becomes 60.
        for (int d : { -1, 1, -2, 2 })
        {
            if (inScale (x + d))
            {
                x += d;
                break;
            }
        }
    }
    x = std::clamp (x, 36, 96);

    const int direction = steps < 0 ? -1 : 1;
    // Widened before negating, as the lowest int has no positive counterpart.
    long long remaining = steps < 0 ? -static_cast<long long> (steps) : steps;
    // Bounded by the range: the walk stops at either edge.
    while (remaining > 0)
    {
        // In C major two steps up from 60 pass 61, count 62, pass 63 and end on 64.
        x += direction;
        if (inScale (x))
            --remaining;
        if (x <= 36 || x >= 96)
            break;
    }
    // A walk down from 36 has reached 35 when it breaks off, so the edge is restored here.
    return std::clamp (x, 36, 96);
}

const char* PerformanceEngine::getPlayStyleName (PlayStyle style) noexcept { return nameOf (kPlayStyleNames, style); }
const char* PerformanceEngine::getArpPatternName (ArpPattern pattern) noexcept { return nameOf (kArpPatternNames, pattern); }
const char* PerformanceEngine::getBassStyleName (BassStyle style) noexcept { return nameOf (kBassStyleNames, style); }
const char* PerformanceEngine::getToplineModeName (ToplineMode mode) noexcept { return nameOf (kToplineModeNames, mode); }
const char* PerformanceEngine::getEnergyArcName (EnergyArc arc) noexcept { return nameOf (kEnergyArcNames, arc); }

} // namespace Qord
