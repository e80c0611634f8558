// Renders a voiced progression to timed notes on the chord, bass and top-line stems.
#pragma once

#include "harmony/HarmonyEngine.h"
#include "harmony/PerformanceTypes.h"
#include "harmony/RandomRecipes.h"

#include <vector>

namespace Qord
{

// XORed into the render seed. Unlike the other purposes, a seed of 0 is not replaced by a fresh one:
// a performance must repeat exactly for an unchanged progression.
inline constexpr std::uint32_t kPerformanceSalt = 0x51f15e5u;

// The note moved onto the scale (within two semitones), kept in 36..96, then walked `steps` scale
// notes up or down; the walk stops at the edges of that range.
int stepInScale (int note, int steps, const ScalePitchClasses& scale) noexcept;

// The order of a render: by start (to a millionth of a beat), then note; equal notes keep their order.
void sortPerformedNotes (std::vector<PerformedNote>& notes);

// Stateless: every render makes its own generator unless it is handed one.
class PerformanceEngine
{
public:
    // The notes of every voiced slot, ordered by start (to a millionth of a beat), then note.
    static std::vector<PerformedNote> renderPerformance (const std::vector<ChordEvent>& events,
                                                         const PerformanceParams& params);
    // The same with the caller's generator in place of one seeded from params.seed.
    static std::vector<PerformedNote> renderPerformance (const std::vector<ChordEvent>& events,
                                                         const PerformanceParams& params, Rng& rng);

    // Loudness factor of an arc at a progress (0..1) and beat.
    static float evaluateEnergyArc (EnergyArc arc, double progress, double beat) noexcept;

    // Display names; a value outside the range gives the first member's name.
    static const char* getPlayStyleName (PlayStyle style) noexcept;
    static const char* getArpPatternName (ArpPattern pattern) noexcept;
    static const char* getBassStyleName (BassStyle style) noexcept;
    static const char* getToplineModeName (ToplineMode mode) noexcept;
    static const char* getEnergyArcName (EnergyArc arc) noexcept;
};

} // namespace Qord
