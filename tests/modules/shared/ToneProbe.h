// Rig helpers for the chord-following sources: the level of one pitch in a render, and how far the
// pitches of a chord stand above the other semitones of a range.
#pragma once

#include "support/NodeRig.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace pelun::sulvo::test
{

/** Amplitude of the component at hz (Hann-windowed Goertzel over the whole signal). */
inline double toneLevel (const std::vector<float>& x, double sampleRate, double hz)
{
    const auto n = x.size();
    if (n < 2)
        return 0.0;
    const double w = 2.0 * M_PI * hz / sampleRate;
    const double coeff = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0, windowSum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double hann = 0.5 - 0.5 * std::cos (2.0 * M_PI * double (i) / double (n - 1));
        windowSum += hann;
        const double s0 = hann * x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2.0 * std::sqrt (std::max (0.0, power)) / windowSum;
}

/** The weakest chord note's level over the strongest other semitone's, for the notes in
    [lowNote, highNote] (both channels summed). */
inline double chordContrast (const Render& r, const std::set<int>& chordNotes, int lowNote, int highNote)
{
    std::vector<float> mono (r.left().size());
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = r.left()[i] + r.right()[i];
    double weakestChord = 1.0e30, strongestOther = 1.0e-30;
    for (int note = lowNote; note <= highNote; ++note)
    {
        const auto level = toneLevel (mono, r.sampleRate, 440.0 * std::pow (2.0, (note - 69) / 12.0));
        if (chordNotes.count (note) != 0)
            weakestChord = std::min (weakestChord, level);
        else
            strongestOther = std::max (strongestOther, level);
    }
    return weakestChord / strongestOther;
}

/** Sets the shared chord: a root note and its intervals. */
inline void setChord (SharedMusicalContext& context, int root, std::initializer_list<int> intervals)
{
    context.chordRootNote.store (root);
    context.chordSize.store ((int) intervals.size());
    std::size_t i = 0;
    for (const auto interval : intervals)
        context.chordIntervals[i++].store (interval);
}

} // namespace pelun::sulvo::test
