/*
 * Turns a module's stored knobs into route settings, and keeps the table that pairs a held
 * incoming note with the note sent for it. routeHostMessage fills an entry at an accepted note-on
 * and empties it at the note-off. The table has no lock of its own, so callers must serialise
 * access to it.
 */
#include "engine/MidiInRoutes.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{

MidiInKnobs midiInKnobsOf (const ModuleDesc& module) noexcept
{
    MidiInKnobs knobs;
    // Null for a missing or non-finite knob leaves that setting's default in place.
    const auto knob = [&module] (const char* key) -> const float*
    {
        const auto found = module.params.find (key);
        return found != module.params.end() && std::isfinite (found->second) ? &found->second : nullptr;
    };

    // The knob's middle is no shift; its ends are an octave down and up.
    if (const auto* t = knob ("transpose"))
        knobs.transpose = (int) std::clamp (std::round ((*t - 0.5f) * 24.0f), -12.0f, 12.0f);
    // A knob at 0.8 leaves velocities as played: 0.8 * 1.25 = 1.
    if (const auto* v = knob ("velocity"))
        knobs.velocityScale = std::clamp (*v * 1.25f, 0.1f, 1.4f);
    if (const auto* r = knob ("release"))
    {
        // A curve that gives fine control of short releases; below 0.04 none at all.
        const auto x = std::clamp (*r, 0.0f, 1.0f);
        knobs.releaseSeconds = x > 0.04f ? 1.85f * std::pow (x, 1.6f) : 0.0f;
    }
    if (const auto* s = knob ("spread"))
        knobs.spread = std::clamp (*s, 0.0f, 1.0f);
    return knobs;
}

RoutedNotes::RoutedNotes() noexcept
{
    for (auto& channel : outgoing)
        channel.fill (-1);
}

void RoutedNotes::noteOn (int channel, int inNote, int outNote) noexcept
{
    // The caller keeps channel in 1..16 and both notes in 0..127, the largest value a signed byte
    // holds.
    outgoing[(std::size_t) channel - 1][(std::size_t) inNote] = (std::int8_t) outNote;
}

int RoutedNotes::release (int channel, int inNote) noexcept
{
    auto& out = outgoing[(std::size_t) channel - 1][(std::size_t) inNote];
    const int note = out;
    out = -1;
    return note;
}

int RoutedNotes::count() const noexcept
{
    int n = 0;
    for (const auto& channel : outgoing)
        n += (int) std::count_if (channel.begin(), channel.end(), [] (std::int8_t out) { return out >= 0; });
    return n;
}

} // namespace pelun::sulvo
