// Rig helpers for the keyboard instruments: voice counts and note pitches.
#pragma once

#include "support/NodeRig.h"

#include <cmath>

namespace pelun::sulvo::test
{

template <class Voices>
int countActive (const Voices& voices)
{
    int n = 0;
    for (const auto& v : voices)
        n += v.active ? 1 : 0;
    return n;
}

/** 440 Hz at note 69, twelve notes to the octave. */
inline double noteHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

} // namespace pelun::sulvo::test
