// Quality names, scales, the flats rule and degree measures of the chord vocabulary.
#include "harmony/HarmonyEngine.h"

namespace Qord
{

// Answers questions about keys, scales and chord qualities from constant tables, keeping no state
// between calls. Both the pitch classes and the flats rule go through resolveScale first, so they
// agree on the scale when it is left to the mood. Keys and degrees are folded into range before
// use.
const char* HarmonyEngine::getQualityDisplayName (ChordQuality quality) noexcept
{
    return qualityInfo (quality).name;
}

ScaleType HarmonyEngine::resolveScale (ScaleType scale, MoodType mood) noexcept
{
    const int s = static_cast<int> (scale);
    if (s == 0)
    {
        const int m = static_cast<int> (mood);
        // A mood outside the table falls back to major, so the result can always index
        // kScaleSteps.
        return m >= 0 && m < static_cast<int> (kMoods.size()) ? kMoods[static_cast<std::size_t> (m)].autoScale
                                                                : ScaleType::major;
    }
    return s > 0 && s < static_cast<int> (kScaleSteps.size()) ? scale : ScaleType::major;
}

ScalePitchClasses HarmonyEngine::getScalePitchClasses (KeyRoot key, ScaleType scale, MoodType mood) noexcept
{
    // Folding the key first keeps key + step clear of int overflow.
    const int tonic = foldPitchClass (static_cast<int> (key));
    const auto& steps = kScaleSteps[static_cast<std::size_t> (resolveScale (scale, mood))];
    ScalePitchClasses pcs {};
    // Wraps past the octave while keeping degree order, so values need not rise: tonic 9 plus a
    // step of 5 gives 2.
    for (std::size_t i = 0; i < pcs.size(); ++i)
        pcs[i] = (tonic + steps[i]) % 12;
    return pcs;
}

bool HarmonyEngine::shouldPreferFlats (KeyRoot key, ScaleType scale, MoodType mood) noexcept
{
    const int k = foldPitchClass (static_cast<int> (key));
    if (k == 1 || k == 3 || k == 5 || k == 8 || k == 10)
        return true;
    const auto resolved = resolveScale (scale, mood);
    const bool minorish = resolved == ScaleType::naturalMinor || resolved == ScaleType::dorian
                       || resolved == ScaleType::phrygian;
    // Minor-type scales on C, D and G also read in flats, although their major keys do not.
    return minorish && (k == 0 || k == 2 || k == 7);
}

DegreeChord measureDegree (const ScalePitchClasses& scale, int degree) noexcept
{
    const int d = foldDegree (degree);
    // Adding 12 before the modulo keeps upward distances positive across the octave: from 11 to 2
    // is (2 - 11 + 12) % 12 = 3.
    const auto above = [&] (int x) { return (scale[static_cast<std::size_t> ((d + x) % 7)] - scale[static_cast<std::size_t> (d)] + 12) % 12; };
    return { above (2), above (4), above (6) };
}

bool isInScale (int pitchClass, const ScalePitchClasses& scale) noexcept
{
    for (int pc : scale)
        if (pc == pitchClass)
            return true;
    return false;
}

} // namespace Qord
