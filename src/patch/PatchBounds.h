// How large a patch may be. Every module becomes a graph node with its own memory and every cable
// an edge that each graph rebuild visits, so a patch past these bounds is refused whole and the
// patch before it plays on.
#pragma once

#include <juce_core/juce_core.h>

namespace pelun::sulvo
{

inline constexpr int kMaxPatchModules = 256;
inline constexpr int kMaxPatchCables = 1024;

/** Why the page's "modules" and "cables" values cannot be played, in English; empty when they can.
    Only the objects of each array count, as only they decode into modules and cables. */
juce::String patchBoundsError (const juce::var& modules, const juce::var& cables);

} // namespace pelun::sulvo
