// Slot shapes and a reference word stream shared by the harmony tests.
#pragma once

#include "harmony/PhraseEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <vector>

namespace harmonytest
{

// What the timeline decides about one slot.
struct Shape
{
    // Both are in beats. The helpers below fill the struct by position, so the order of the fields
    // and flags has to stay as it is.
    double start, beats;
    bool anticipated = false, passing = false, locked = false;

    // Times are sums of doubles and get a tolerance of 1e-9 beats; the flags must match exactly.
    bool operator== (const Shape& o) const
    {
        return std::abs (start - o.start) < 1e-9 && std::abs (beats - o.beats) < 1e-9
            && anticipated == o.anticipated && passing == o.passing && locked == o.locked;
    }
};

// Used by GoogleTest in failure messages: pushed (2, 1.5) prints as [2 +1.5 a].
inline std::ostream& operator<< (std::ostream& os, const Shape& s)
{
    return os << "[" << s.start << " +" << s.beats << (s.anticipated ? " a" : "") << (s.passing ? " p" : "")
              << (s.locked ? " L" : "") << "]";
}

inline Shape plain (double start, double beats) { return { start, beats }; }
inline Shape pushed (double start, double beats) { return { start, beats, true }; }
inline Shape passing (double start, double beats) { return { start, beats, false, true }; }
inline Shape locked (double start, double beats) { return { start, beats, false, false, true }; }

// Keeps the timeline fields only, so two lists compare equal even if their chords or voicings
// differ.
inline std::vector<Shape> shapes (const std::vector<Qord::ChordEvent>& slots)
{
    std::vector<Shape> out;
    for (const auto& s : slots)
        out.push_back ({ s.startBeat, s.durationBeats, s.anticipated, s.passing, s.locked });
    return out;
}

inline Qord::ChordEvent lockedSlot (double start, double beats, int index = 0)
{
    Qord::ChordEvent e;
    e.slotIndex = index;
    e.startBeat = start;
    e.durationBeats = beats;
    e.locked = true;
    return e;
}

inline Qord::GenerationParams timelineParams (int mode, float spice, int bars, std::uint32_t seed)
{
    Qord::GenerationParams p;
    p.phrasing = static_cast<Qord::PhrasingMode> (mode);
    p.spice = spice;
    p.lengthBars = bars;
    p.seed = seed;
    return p;
}

// The raw stream a purpose's generator sees, read with the recipes as the rules write them.
struct ReferenceStream
{
    // The standard fixes the output of mt19937 for a given seed, so expected values hold on every
    // platform.
    explicit ReferenceStream (std::uint32_t seed) : mt (seed) {}
    std::uint32_t word() { return static_cast<std::uint32_t> (mt()); }
    // Takes one word and multiplies it by 2 to the power of -32: the word 2147483648 gives 0.5.
    // The conversion to float rounds, so the very highest words give exactly 1.
    float unitFloat() { return static_cast<float> (mt()) * (1.0f / 4294967296.0f); }
    std::mt19937 mt;
};

} // namespace harmonytest
