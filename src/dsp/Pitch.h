// Equal-tempered pitch: MIDI note numbers to Hz, A4 (note 69) at 440 Hz. No JUCE here.
#pragma once

#include <cmath>

namespace pelun::sulvo::dsp
{

/** Hz of a note, in float (voice pitch). */
inline float noteHz (int note) noexcept { return 440.0f * std::exp2 (float (note - 69) / 12.0f); }

/** Hz of a note, or of a fractional note, in double (delay lengths, oscillators that accumulate in double). */
inline double noteHzPrecise (double note) noexcept { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

} // namespace pelun::sulvo::dsp
