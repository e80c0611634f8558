// Names and pitch sets of the chord vocabulary: chord symbols, quality names, scales by key,
// scale and mood, the flats rule and the measure of a scale degree's diatonic chord.
#pragma once

#include "harmony/HarmonyTypes.h"
#include "harmony/RandomRecipes.h"

#include <array>
#include <vector>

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

    // Gives every slot its slotIndex and every unlocked slot a chord: phrases of four bars walked
    // through the mood's degree matrix, coloured by spice, passing slots last. Seeded from params.seed.
    static void populateHarmony (std::vector<ChordEvent>& events, const GenerationParams& params);
    static void populateHarmony (std::vector<ChordEvent>& events, const GenerationParams& params, Rng& rng);

    // The next degree 0..6 after `current`, from the mood's matrix.
    static int chooseNextDegree (int current, MoodType mood, float spice, Rng& rng);

    // The chord on one degree of the resolved scale, coloured by mood and spice. cadenceApproach marks
    // the chord leading into a half cadence, finalCadence the last chord of the progression.
    static ChordSpec buildChordForDegree (int degree, const ScalePitchClasses& scalePcs, ScaleType scale,
                                          MoodType mood, float spice, bool cadenceApproach,
                                          bool finalCadence, Rng& rng);

    // A chord leading into `target`: chromatic (scaleDegree -1) at high spice, else diatonic.
    static ChordSpec createPassingChord (const ChordSpec& target, const GenerationParams& params, Rng& rng);

    // A new chord for one slot that differs from the old in root, bass or quality when it can.
    // Never repeatable: seeded from the system's random device. Out-of-range slots are ignored.
    static void rerollSingleSlot (std::vector<ChordEvent>& events, int slot, const GenerationParams& params);
    static void rerollSingleSlot (std::vector<ChordEvent>& events, int slot, const GenerationParams& params,
                                  Rng& rng);

    // Changes one to three unlocked slots (third substitution or reroll) and empties their voicings.
    static void mutateSequence (std::vector<ChordEvent>& events, const GenerationParams& params);
    // The same with the caller's generators: `rng` for the mutation, `rerollRng` for every reroll.
    static void mutateSequence (std::vector<ChordEvent>& events, const GenerationParams& params, Rng& rng,
                                Rng& rerollRng);
};

} // namespace Qord
