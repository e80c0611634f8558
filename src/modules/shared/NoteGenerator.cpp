/*
 * Turns generated notes into MIDI events, finds the state a swung step clock needs for a given
 * beat, and picks the note of a step offset. PendingNoteOffs keeps one end position per note
 * number: play sets it, endBlock writes or carries it, and sweep ends it early. Positions count
 * from the current block's start, so endBlock must run once per block, after the block's last
 * play.
 */
#include "modules/shared/NoteGenerator.h"

#include <algorithm>

namespace pelun::sulvo::notegen
{

void PendingNoteOffs::play (juce::MidiBuffer& midi, int note, int pos, int length, int velocityByte) noexcept
{
    auto& d = due[(std::size_t) (note & 127)];
    // The old note's end goes in before the new note-on, because MidiBuffer keeps insertion order
    // at equal positions; the other way round, the note-off would silence the new note.
    if (d >= 0)
        midi.addEvent (juce::MidiMessage::noteOff (kChannel, note), (int) std::min<std::int64_t> (d, pos));
    midi.addEvent (juce::MidiMessage::noteOn (kChannel, note, (juce::uint8) std::clamp (velocityByte, 1, 127)), pos);
    d = (std::int64_t) pos + std::max (length, kMinNoteSamples);
}

void PendingNoteOffs::sweep (juce::MidiBuffer& midi, int n) noexcept
{
    for (int note = 0; note < 128; ++note)
        if (auto& d = due[(std::size_t) note]; d >= 0)
        {
            midi.addEvent (juce::MidiMessage::noteOff (kChannel, note), d < n ? (int) d : 0);
            d = -1;
        }
}

void PendingNoteOffs::endBlock (juce::MidiBuffer& midi, int n) noexcept
{
    for (int note = 0; note < 128; ++note)
        if (auto& d = due[(std::size_t) note]; d >= 0)
        {
            if (d < n)
            {
                midi.addEvent (juce::MidiMessage::noteOff (kChannel, note), (int) d);
                d = -1;
            }
            else
            {
                // Rebases the position to the next block: due at 700 in a block of 512 becomes
                // 188. As d is at least n here, the result never turns into the -1 that means
                // none.
                d -= n;
            }
        }
}

int PendingNoteOffs::numPending() const noexcept
{
    return (int) std::count_if (due.begin(), due.end(), [] (auto d) { return d >= 0; });
}

//==============================================================================
ClockStart alignToBeat (double beat, double stepBeats, double stepLength, double swing, int numSteps) noexcept
{
    ClockStart start;
    numSteps = std::max (numSteps, 1);
    // Written as a negation so that a NaN beat also starts at step 0.
    if (! (beat >= 0.0001))
    {
        start.clock.samples = kPlayAtOnce;
        return start;
    }

    // Steps come in pairs: a long even one and a short odd one.
    const auto pair = std::max (2.0 * stepBeats, 0.000001);
    const auto h = std::floor (beat / pair);
    const auto r = beat - h * pair;
    const auto evenBeats = std::max (stepBeats * (1.0 + swing), 0.000001);
    const auto oddBeats = std::max (pair - evenBeats, 0.000001);
    const auto pairIndex = (std::int64_t) h;

    double position, factor;
    if (r < evenBeats)
    {
        start.index = (int) ((2 * pairIndex) % numSteps);
        position = r / evenBeats;
        factor = 1.0 + swing;
    }
    else
    {
        // With stepBeats 0.25, swing 0.1 and stepLength 6000, beat 1.4 lies 0.4 into pair 2, past
        // the even step's 0.275. That gives index 5 and 3000 samples elapsed, so the clock gets
        // step 6 and 2999 samples.
        start.index = (int) ((2 * pairIndex + 1) % numSteps);
        position = (r - evenBeats) / oddBeats;
        factor = 1.0 - swing;
    }

    const auto elapsed = stepLength * factor * position;
    if (elapsed < 1.0)
    {
        start.clock.step = start.index;
        start.clock.samples = kPlayAtOnce;
    }
    else
    {
        // The clock counts the block's first sample before it compares, so it starts one short.
        start.clock.step = (start.index + 1) % numSteps;
        start.clock.samples = elapsed - 1.0;
    }
    return start;
}

int quantizeSeqStepToRange (const SharedMusicalContext& context, int offset, int lo, int hi, int mode,
                            int octaveShift) noexcept
{
    lo = lo <= 0 ? 1 : std::min (lo, 6);
    hi = std::max (std::min (hi, 7), lo);

    std::uint32_t pitchClasses = 0;
    if (mode == 0)
    {
        const auto root = context.chordRootNote.load();
        const auto size = std::clamp (context.chordSize.load(), 1, SharedMusicalContext::maxChordSize);
        for (int j = 0; j < size; ++j)
            pitchClasses |= 1u << (((root + context.chordIntervals[(std::size_t) j].load()) % 12 + 12) % 12);
    }
    else if (mode == 1)
    {
        for (const auto& pc : context.scalePcs)
            pitchClasses |= 1u << ((pc.load() % 12 + 12) % 12);
    }
    else
    {
        pitchClasses = 0xfffu;
    }

    // Octaves 1 to 7 span notes 24 to 107, 84 at most, so the array holds even the chromatic case.
    std::array<int, 96> candidates {};
    int count = 0;
    for (int note = 12 * lo + 12; note <= 12 * hi + 23 && count < (int) candidates.size(); ++note)
        if ((pitchClasses >> (note % 12)) & 1u)
            candidates[(std::size_t) count++] = note;

    // A C major triad over octaves 2 to 4 gives nine candidates from 36 up; offset 0 maps to 0.5,
    // index 4, note 52.
    const auto x = std::clamp ((offset + 12) / 24.0, 0.0, 1.0);
    const auto idx = std::clamp (roundHalfAway ((count - 1) * x), 0, std::max (count - 1, 0));
    return std::clamp (candidates[(std::size_t) idx] + 12 * octaveShift, 21, 108);
}

} // namespace pelun::sulvo::notegen
