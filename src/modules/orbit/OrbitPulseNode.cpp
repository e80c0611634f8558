// The graph node of "orbit": knobs, held notes and the ring clock; the sound is OrbitPulseDsp's.
#include "modules/orbit/OrbitPulseNode.h"

#include "dsp/Pitch.h"
#include "patch/SyncDivisions.h"
#include "modules/shared/SynthNodeSupport.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{
// Turns incoming notes and a step clock into plucks. Note-ons build a sorted held chord; when a
// step is due, each firing ring picks a note from that chord, or from the shared chord if the held
// one has lapsed or has fewer than two notes. Within a block, notes come first, then timers, clock
// and rendering, so a new note can shape a step of the same block. Ring switches and mode arrive
// from the message thread through atomics, while held notes, timers and clock are touched only by
// rendering.
OrbitPulseNode::OrbitPulseNode (SharedMusicalContext& context)
    : SulvoNodeBase ("Orbit Pulse", context, false, orbit::kParams, BlockEnd::full)
{
}

OrbitPulseNode::~OrbitPulseNode() = default;

void OrbitPulseNode::prepareDsp (double, int) {}

void OrbitPulseNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)   // message thread
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);
    for (std::size_t i = 0; i < rings.size(); ++i)
        rings[i].exchange (desc.orbitRings[i]);
    mode.exchange (synth::modeIndex (orbit::kModeNames, desc.synthMode.toStdString()));
}

void OrbitPulseNode::startPluck (int note, float gain, int ring, float pan, float timbre, int pluckMode) noexcept
{
    // Clamping after the octave shift keeps the final pitch within 21 to 108.
    const int n = std::clamp (note + 12 * octaveShift.load(), 21, 108);
    orbitDsp.startPluck (dsp::noteHzPrecise (n), gain, ring, pan, timbre, orbit::Mode (pluckMode), currentSampleRate);
}

int OrbitPulseNode::chooseNote (int ring, int stepIndex) const noexcept
{
    if (midiHold > 0.0 && numHeld >= 2)
    {
        const int c = numHeld;
        int x;
        if (ring == 0)
        {
            // The bass alternates between the two lowest held notes, folded down to 57 or below:
            // 64 becomes 52.
            x = held[(std::size_t) (stepIndex % std::min (c, 2))];
            while (x > 57) x -= 12;
        }
        else if (ring == 1)
        {
            // The range 55 to 76 is wider than an octave, so folding down can't push a note back
            // under its lower limit.
            x = held[(std::size_t) (stepIndex % c)];
            while (x < 55) x += 12;
            while (x > 76) x -= 12;
        }
        else
        {
            // The top ring walks the chord from the highest note down. After the lift it lies at
            // 72 or above, unless the upper limit folds it back: 67 gives 79, but 90 gives 102 and
            // then 90 again.
            x = held[(std::size_t) (c - 1 - stepIndex % c)];
            while (x < 60) x += 12;
            x += 12;
            while (x > 96) x -= 12;
        }
        return x;
    }

    const int r = context.chordRootNote.load();
    // At least 1, because m is the divisor of the remainders below; an empty chord uses its first
    // interval.
    const int m = std::max (std::clamp (context.chordSize.load(), 0, SharedMusicalContext::maxChordSize), 1);
    auto interval = [this] (int i) { return context.chordIntervals[(std::size_t) i].load(); };
    switch (ring)
    {
        // Odd steps take the third chord tone, or a fifth above the root when the chord has fewer
        // than three.
        case 0:  return stepIndex % 2 == 0 ? r : r + (m >= 3 ? interval (2) : 7);
        case 1:  return r + interval (stepIndex % m) + 12;
        default: return r + interval (stepIndex % m) + 24;
    }
}

void OrbitPulseNode::holdNote (int note) noexcept
{
    // The first note after the window closes starts a new chord. Later notes join it without
    // extending the window, so a slowly played line keeps replacing the chord.
    if (gatherWindow <= 0.0)
    {
        numHeld = 0;
        gatherWindow = gatherSeconds;
    }
    else if (numHeld >= (int) maxHeld || std::find (held.begin(), held.begin() + numHeld, note) != held.begin() + numHeld)
    {
        return;
    }
    const auto end = held.begin() + numHeld;
    // Inserting in order keeps the array ascending: adding 64 to 60, 67 shifts 67 up one place.
    // The early return above guarantees room for the shift.
    const auto at = std::upper_bound (held.begin(), end, note);
    std::copy_backward (at, end, end + 1);
    *at = note;
    ++numHeld;
}

void OrbitPulseNode::renderBlock (BlockIO& io) noexcept
{
    const auto rate = currentParam (orbit::rateSlot);
    const auto density = currentParam (orbit::densitySlot);
    const auto timbre = currentParam (orbit::timbreSlot);
    const auto level = currentParam (orbit::levelSlot);
    const std::array<bool, 3> ringOn { rings[0].load(), rings[1].load(), rings[2].load() };
    const bool anyRing = ringOn[0] || ringOn[1] || ringOn[2];
    const int blockMode = std::clamp (mode.load(), 0, 3);
    const bool playing = context.playing.load();
    const auto sr = currentSampleRate;

    if (! io.muted)
    {
        synth::forEachNoteOn (io.midi, [&] (int note, int velocity) {
            const int x = std::clamp (note, 24, 108);
            holdNote (x);
            midiHold = holdSeconds;
            // Notes sound directly only when the rings can't play them; otherwise they just feed
            // the chord.
            if (! anyRing || ! playing)
                startPluck (x, float (velocity) / 127.0f * level * 0.34f, 1, 0.5f, timbre, blockMode);
        });
    }

    const auto dt = io.numSamples / sr;
    // Both timers also run while stopped or muted, so a held chord lapses in real time.
    midiHold = std::max (0.0, midiHold - dt);
    gatherWindow = std::max (0.0, gatherWindow - dt);

    if (playing && anyRing && ! io.muted)
    {
        double period;
        if (synced.load())
        {
            const auto row = (std::size_t) std::clamp ((int) std::floor (9.0f * rate), 0, (int) kSyncDivisions.size() - 1);
            // The tempo floor of 40 also rules out division by zero. One beat at 120 bpm gives 0.5
            // s.
            period = std::clamp (60.0 / std::max (context.bpm.load(), 40.0) * kSyncDivisions[row].beats, 0.06, 2.0);
        }
        else
        {
            period = 0.08 + 0.52 * (1.0 - rate);
        }

        clock += dt;
        if (clock >= period)               // at most one step per block
        {
            // Keeping the remainder stops block rounding from adding up: a clock of 0.103 with a
            // period of 0.1 leaves 0.003.
            clock = std::fmod (clock, period);
            const int k = step++;
            const auto [fire0, fire1, fire2] = orbit::firingRings (k, density, ringOn);
            // The index k / 5 moves once per bass cycle, so extra hits within a cycle repeat its
            // note.
            if (fire0)
                startPluck (chooseNote (0, k / 5), 0.3f * level, 0, 0.36f, timbre, blockMode);
            if (fire1)
                startPluck (chooseNote (1, k + 1), 0.27f * level, 1, 0.68f, timbre, blockMode);
            if (fire2)
                startPluck (chooseNote (2, k + 3), 0.22f * level, 2, k % 2 == 0 ? 0.16f : 0.84f, timbre, blockMode);
        }
    }

    // Runs even with the clock stopped, so plucks already started keep decaying.
    orbitDsp.render (io.left, io.right, io.numSamples, sr);
}

} // namespace pelun::sulvo
