#include "patch/SharedMusicalContext.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{

void SharedMusicalContext::setChord (const ChordState& chord) noexcept
{
    chordRootNote.store (chord.rootNote);
    const auto n = static_cast<int> (std::min<std::size_t> (chord.intervals.size(), maxChordSize));
    chordSize.store (std::max (n, 1));

    // With no intervals the previous ones stay: a size of 1 still reads a valid entry.
    for (int i = 0; i < n; ++i)
        chordIntervals[(std::size_t) i].store (chord.intervals[(std::size_t) i]);
}

void SharedMusicalContext::setSpatialIntensity (double intensity) noexcept
{
    // Clamped as a double: a huge value must not reach the float cast.
    if (std::isfinite (intensity))
        spatialIntensity.store (static_cast<float> (std::clamp (intensity, 0.0, 1.0)));
}

} // namespace pelun::sulvo
