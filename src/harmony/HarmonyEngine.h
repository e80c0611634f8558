// Names and pitch sets of the chord vocabulary: chord symbols, quality names, scales by key,
// scale and mood, the flats rule and the measure of a scale degree's diatonic chord.
#pragma once

#include "harmony/HarmonyTypes.h"

#include <array>

namespace Qord
{

using ScalePitchClasses = std::array<int, 7>;   // degree order, each 0..11

constexpr int foldDegree (int d) noexcept
{
    const int r = d % 7;
    return r < 0 ? r + 7 : r;
}

// The diatonic chord on one degree, measured in semitones (each 0..11) above its root.
struct DegreeChord
{
    int third = 0, fifth = 0, seventh = 0;

    constexpr bool hasMinorThird() const noexcept { return third == 3; }
    constexpr bool hasDiminishedFifth() const noexcept { return fifth == 6; }
    constexpr bool hasMajorSeventh() const noexcept { return seventh == 11; }
};

DegreeChord measureDegree (const ScalePitchClasses& scale, int degree) noexcept;
bool isInScale (int pitchClass, const ScalePitchClasses& scale) noexcept;

// Stateless; the harmony node keeps one instance.
class HarmonyEngine
{
public:
    static const char* getQualityDisplayName (ChordQuality quality) noexcept;
    static ScalePitchClasses getScalePitchClasses (KeyRoot key, ScaleType scale, MoodType mood) noexcept;
    static bool shouldPreferFlats (KeyRoot key, ScaleType scale, MoodType mood) noexcept;

    // The scale every operation works in: the given one, or the mood's for 0; major outside 1..5.
    static ScaleType resolveScale (ScaleType scale, MoodType mood) noexcept;
};

} // namespace Qord
