// What the note generators (step sequencer, Euclidean sequencer, arpeggiator) share: the table of
// pending note-offs, the swung step clock, its alignment to the transport's beat, and the quantiser
// that turns a step offset into a note of the chord, the scale or all pitch classes.
#pragma once

#include "patch/SharedMusicalContext.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace pelun::sulvo::notegen
{

inline constexpr int kChannel = 1;
inline constexpr int kMinNoteSamples = 64;
/** A clock counter this far ahead plays its step on the next sample. */
inline constexpr double kPlayAtOnce = 1.0e9;

/** Seconds per beat at the context's tempo, below 40 BPM as at 40. */
inline double secondsPerBeat (double bpm) noexcept { return bpm > 40.0 ? 60.0 / bpm : 1.5; }

/** Every generated note ends through this table. Note-offs are kept as positions from the current
    block's start and written when their block ends, so a note ends on the same sample whatever the
    block sizes, and a note struck again first ends where it is struck (or earlier, when it was due). */
class PendingNoteOffs
{
public:
    /** A note-on on channel 1 at pos, and its note-off max(length, 64) samples later. */
    void play (juce::MidiBuffer& midi, int note, int pos, int length, int velocityByte) noexcept;

    /** Ends every pending note: those due inside this block of n samples where they fall, the
        others at sample 0. */
    void sweep (juce::MidiBuffer& midi, int n) noexcept;

    /** Writes the note-offs that fall inside this block of n samples and carries the rest. */
    void endBlock (juce::MidiBuffer& midi, int n) noexcept;

    bool isPending (int note) const noexcept { return due[(std::size_t) (note & 127)] >= 0; }
    int numPending() const noexcept;
    void clear() noexcept { due.fill (-1); }

private:
    std::array<std::int64_t, 128> due = makeEmpty();   // -1: none

    static std::array<std::int64_t, 128> makeEmpty() noexcept
    {
        std::array<std::int64_t, 128> a {};
        a.fill (-1);
        return a;
    }
};

/** A step clock whose even-numbered steps wait (1 - swing) step lengths and odd ones (1 + swing):
    the step counter is the number of the next step, the sample counter the samples since the last. */
struct StepClock
{
    double samples = 0.0;
    int step = 0;

    /** Advances one sample; returns the interval that just ended when a step falls due, else 0. */
    double tick (double stepLength, double swing) noexcept
    {
        const auto interval = ((step & 1) == 0 ? 1.0 - swing : 1.0 + swing) * stepLength;
        samples += 1.0;
        if (samples < interval)
            return 0.0;
        samples = samples > 1.0e8 ? 0.0 : samples - interval;
        return interval;
    }

    /** Counts a played step. Wraps by a multiple of every length 1..16 (and of 2), so that weeks
        of play change neither the step under the counter nor its swing. */
    void advance() noexcept
    {
        if (++step >= (1 << 30))
            step -= 720720 * 1000;
    }

    void reset() noexcept { samples = 0.0; step = 0; }
};

/** The stop rules of the step-clocked generators: a new transport epoch stops the clock, and it
    runs only while the transport plays and the node is unmuted. */
struct TransportFollower
{
    int lastEpoch = 0;
    bool running = false;      // set by the node once its clock has started

    /** stop (bool stoppedWhileRunning) ends the pending notes and resets the clock. Returns
        whether the clock may run this block. */
    template <typename Stop>
    bool mayRun (const SharedMusicalContext& context, bool muted, Stop&& stop) noexcept
    {
        if (const auto epoch = context.transportEpoch.load(); epoch != lastEpoch)
        {
            lastEpoch = epoch;
            stop (false);
            running = false;
        }
        if (context.playing.load() && ! muted)
            return true;
        if (running)
            stop (true);
        running = false;
        return false;
    }
};

/** Where a clock starts so that its steps fall on the grid of the transport's beat. */
struct ClockStart
{
    StepClock clock;
    int index = 0;   // the step under the beat
};

/** beat: the block-start beat; stepBeats, stepLength (samples) and swing as the clock runs them;
    numSteps at least 1. Near beat 0 the first sample plays step 0. */
ClockStart alignToBeat (double beat, double stepBeats, double stepLength, double swing, int numSteps) noexcept;

/** The note a step offset (-12..12) picks among the pitch classes of mode (0 chord, 1 scale, any
    other all twelve) between octaves lowestOctave and highestOctave, shifted by octaveShift
    octaves: -12 the lowest candidate, +12 the highest. 21..108. */
int quantizeSeqStepToRange (const SharedMusicalContext& context, int offset, int lowestOctave, int highestOctave,
                            int mode, int octaveShift) noexcept;

/** Rounds halves away from zero, as the knobs' integer readings do. */
inline int roundHalfAway (double x) noexcept { return (int) (x < 0.0 ? -std::floor (-x + 0.5) : std::floor (x + 0.5)); }

} // namespace pelun::sulvo::notegen
