// The sixteen-bar load the harmony benchmarks share.
#pragma once

#include "harmony/HarmonyTypes.h"

namespace harmonybench
{

inline Qord::GenerationParams sixteenBars()
{
    Qord::GenerationParams p;
    p.phrasing = Qord::PhrasingMode::syncopated;
    p.spice = 0.7f;
    p.lengthBars = 16;
    p.bpm = 120.0;
    p.seed = 1337u;
    return p;
}

} // namespace harmonybench
