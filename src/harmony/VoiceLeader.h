// Voices chord slots: upper notes chosen by a cost search over close and spread positions, and a
// bass note below them.
#pragma once

#include "harmony/HarmonyTypes.h"

#include <optional>
#include <vector>

namespace Qord
{

// Stateless; every function is a pure function of its arguments.
class VoiceLeader
{
public:
    // Writes the voicing (bass first, then the upper notes ascending) of every slot except locked
    // slots that already have one; those stay as they are and serve as neighbours.
    static void voiceSequence (std::vector<ChordEvent>& events, float spread);

    // Three or four pitch classes for the upper voices; extended chords drop their root.
    static std::vector<int> extractUpperPitchClasses (const ChordSpec& chord);

    // The cheapest candidate position (ascending notes); the first of equal cost wins. Absent and
    // empty neighbours both count as no neighbour.
    static std::vector<int> chooseBestUpperVoicing (const std::vector<int>& pitchClasses, int rootPc,
                                                    const std::optional<std::vector<int>>& previous,
                                                    const std::optional<std::vector<int>>& next,
                                                    float spread);

    // The bass note of pitch class bassPc under an upper voicing whose lowest note is lowestUpper.
    static int computeBassNote (int bassPc, int lowestUpper, float spread);
};

} // namespace Qord
