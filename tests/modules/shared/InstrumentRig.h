// Rig helpers for the keyboard instruments: seeded node factories and voice counts.
#pragma once

#include "support/NodeRig.h"

#include <cstdint>
#include <memory>

namespace pelun::sulvo::test
{

/** Builds Node with a fixed seed for its random generator, so that renders repeat exactly. */
template <class Node>
NodeFactory seededFactory (std::uint64_t seed)
{
    auto f = factoryFor<Node>();
    f.create = [seed] (SharedMusicalContext& context) -> std::unique_ptr<juce::AudioProcessor>
    {
        return std::make_unique<Node> (context, seed);
    };
    return f;
}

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
