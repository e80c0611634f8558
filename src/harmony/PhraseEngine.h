// Cuts a progression's length into chord slots (the rhythm timeline) and humanises voiced slots.
#pragma once

#include "harmony/HarmonyTypes.h"
#include "harmony/RandomRecipes.h"

#include <vector>

namespace Qord
{

// Stateless: every call makes its own generator unless it is handed one.
class PhraseEngine
{
public:
    // The slots covering lengthBars (1..16) bars, keeping the locked slots of `existing`.
    static std::vector<ChordEvent> buildRhythmTimeline (const std::vector<ChordEvent>& existing,
                                                        const GenerationParams& params);
    // The same with the caller's generator in place of one seeded from params.seed.
    static std::vector<ChordEvent> buildRhythmTimeline (const std::vector<ChordEvent>& existing,
                                                        const GenerationParams& params, Rng& rng);

    // One block of 1..4 bars starting at startBeat; advances rng.
    static std::vector<ChordEvent> generateBlockForBars (PhrasingMode mode, float spice, int bars,
                                                         double startBeat, Rng& rng);

    // Rewrites velocity and offsetBeats of every voiced note, from params.bpm and params.seed.
    static void applyHumanization (std::vector<ChordEvent>& events, const GenerationParams& params);
    static void applyHumanization (std::vector<ChordEvent>& events, const GenerationParams& params, Rng& rng);
};

} // namespace Qord
