/*
 * Turns held keys into a stepped note pattern that replaces the incoming MIDI. Each block first
 * updates the pressed and held keys, then chooses the working notes from the latch, the keys or a
 * short memory of the last chord, and expands them over octaves into a pattern. A sample clock
 * walks through that pattern and hands each note with its length to the pending list, which is
 * closed off at the end of the block. Latch changes come from the message thread as a flag, so the
 * key lists are changed on the audio side only.
 */
#include "modules/arp/MidiArpeggiatorNode.h"
#include "dsp/FreshSeeds.h"

#include "modules/shared/SynthNodeSupport.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{

// Copies the notes once per octave into expanded, then orders that list by mode into out. Notes 60
// 64 67 over two octaves give 60 64 67 72 76 79. The list follows octave order and is not sorted,
// so a chord wider than an octave overlaps: 60 74 gives 60 74 72 86. Both lists are overwritten,
// and both stay empty if there are no notes or all lie too high.
void arp::buildPattern (const HeldNotes& notes, int span, Mode mode, Pattern& expanded, Pattern& out) noexcept
{
    expanded.clear();
    for (int o = 0; o < span; ++o)
        for (const auto x : notes)
            if (x + 12 * o <= kHighestNote)
                expanded.push (x + 12 * o);

    out.clear();
    const auto p = expanded.size;
    switch (mode)
    {
        case Mode::down:
            for (int i = p - 1; i >= 0; --i)
                out.push (expanded[i]);
            return;
        case Mode::upDown:
            for (const auto x : expanded)
                out.push (x);
            // The way down leaves out both ends, so neither sounds twice when the pattern repeats:
            // 60 64 67 becomes 60 64 67 64. Two notes already alternate without it.
            if (p >= 3)
                for (int i = p - 2; i >= 1; --i)
                    out.push (expanded[i]);
            return;
        case Mode::inOut:
            if (p < 2)
            {
                for (const auto x : expanded)
                    out.push (x);
                return;
            }
            // Takes pairs from the outside in, and the middle note of an odd count once: 60 64 67
            // gives 60 67 64.
            for (int lo = 0, hi = p - 1; lo <= hi; ++lo, --hi)
            {
                out.push (expanded[lo]);
                if (hi != lo)
                    out.push (expanded[hi]);
            }
            return;
        // Random draws its index from this list at each step. Chord plays the working notes
        // themselves and does not use the pattern.
        case Mode::up:
        case Mode::random:
        case Mode::chord:
            for (const auto x : expanded)
                out.push (x);
            return;
    }
}

using namespace arp;

MidiArpeggiatorNode::MidiArpeggiatorNode (SharedMusicalContext& ctx)
    : MidiArpeggiatorNode (ctx, dsp::freshSeed())
{
}

// The same seed gives the same sequence of draws in random mode.
MidiArpeggiatorNode::MidiArpeggiatorNode (SharedMusicalContext& ctx, std::uint64_t seed)
    : NoteGeneratorNode ("MIDI Arpeggiator", ctx, kParams), random ((juce::int64) seed)
{
}

MidiArpeggiatorNode::~MidiArpeggiatorNode() = default;

void MidiArpeggiatorNode::prepareDsp (double, int maxBlockSize)
{
    // Every due note-off and, in "chord" mode, a whole chord per step (at least 200 samples apart).
    const auto events = 2 * 128 * (maxBlockSize / 200 + 2);
    // Reserved here so that adding events need not allocate while rendering. A block of 512
    // samples gives 2 * 128 * (2 + 2) = 1024 events, so 16384 bytes.
    output.ensureSize ((std::size_t) events * 16);
}

void MidiArpeggiatorNode::syncFromDesc (const ModuleDesc& desc, bool forceMute)   // message thread
{
    SulvoNodeBase::syncFromDesc (desc, forceMute);
    mode.store (synth::modeIndex (kModeNames, desc.arpMode.toStdString()));
    // Only switching the latch off asks for the held notes to be cleared; renderBlock does it,
    // since the list is in use there.
    if (latch.exchange (desc.arpLatch) && ! desc.arpLatch)
        releaseRequest.store (true);
}

//==============================================================================
void MidiArpeggiatorNode::addHeld (int note) noexcept
{
    const auto* end = held.end();
    const auto* at = std::lower_bound (held.begin(), end, note);
    // A note already in the list is not added twice, so one removal is enough.
    if (at != end && *at == note)
        return;
    const auto index = (int) (at - held.begin());
    held.push (note);
    // Moves the note from the end to its sorted place: adding 64 to 60 67 gives 60 67 64, then 60
    // 64 67. The binary search above depends on this order.
    std::rotate (held.notes.begin() + index, held.notes.begin() + held.size - 1, held.notes.begin() + held.size);
}

void MidiArpeggiatorNode::removeHeld (int note) noexcept
{
    auto* first = held.notes.data();
    auto* last = first + held.size;
    held.size = (int) (std::remove (first, last, note) - first);
}

void MidiArpeggiatorNode::readInput (const juce::MidiBuffer& midi) noexcept
{
    // The keys as the synths read them, in buffer order, kept as pressed keys and a held list.
    struct Keys
    {
        MidiArpeggiatorNode& arp;
        bool latched;
        int keysSinceStart;

        void noteOn (int note, int velocity) noexcept
        {
            // With the latch on, a key replaces the old chord only if no key was down when the
            // block began and none came earlier in it. Further keys join the chord.
            if (latched && keysSinceStart == 0)
            {
                arp.held.clear();             // a new chord replaces the latched one
                if (! arp.active)
                    arp.restartClock();
            }
            arp.pressed[(std::size_t) note] = true;
            // The latest key sets the velocity of all following steps, with a lower limit so that
            // a soft touch stays audible.
            arp.velocity = std::clamp (velocity / 127.0f, 0.25f, 1.0f);
            arp.addHeld (note);
            ++keysSinceStart;
            // Counted after this key is marked, so 1 means it is the only one down and the
            // arpeggio starts its timing with it.
            if (! arp.active && std::count (arp.pressed.begin(), arp.pressed.end(), true) == 1)
                arp.restartClock();
        }

        void noteOff (int note) noexcept
        {
            arp.pressed[(std::size_t) note] = false;
            // Under latch the note stays in the held list, while pressed still records that the
            // key is up.
            if (! latched)
                arp.removeHeld (note);
        }

        void allNotesOff() noexcept
        {
            arp.pressed.fill (false);
            if (! latched)
                arp.held.clear();
        }
    };

    Keys keys { *this, latch.load(), (int) std::count (pressed.begin(), pressed.end(), true) };
    synth::applyBlockMidi (midi, keys);
}

void MidiArpeggiatorNode::renderBlock (BlockIO& io) noexcept
{
    const auto n = io.numSamples;
    // Cleared before the new input is read, so keys pressed in this same block survive.
    if (releaseRequest.exchange (false))
        held.clear();

    readInput (io.midi);

    if (io.muted)
    {
        pending.sweep (io.midi, n);           // the input passes on unchanged
        return;
    }

    output.clear();

    working.clear();
    if (latch.load())
        working = held;
    else
        for (int note = 0; note < 128; ++note)
            if (pressed[(std::size_t) note])
                working.push (note);

    if (! working.empty())
    {
        // Remembers the chord and refills the grace time in each block with notes, so the 0.14 s
        // count from the last such block; at 48 kHz that is 6720 samples.
        remembered = working;
        graceSamples = notegen::roundHalfAway (0.14 * currentSampleRate);
        active = true;
    }
    else if (context.playing.load() && graceSamples > 0 && ! remembered.empty())
    {
        // The arpeggio rings on briefly after the keys are let go while the transport plays.
        graceSamples = std::max (graceSamples - n, 0);
        working = remembered;
        active = true;
    }
    else
    {
        active = false;
        remembered.clear();
        graceSamples = 0;
    }

    heldCount.store (working.size);
    if (working.empty())
    {
        currentNote.store (-1);
        // The pending notes are still brought to the end of the block here, and the input is
        // replaced as in the normal path, so the raw keys do not pass through.
        pending.endBlock (output, n);
        io.midi.clear();
        io.midi.addEvents (output, 0, -1, 0);
        return;
    }

    const auto blockMode = Mode (std::clamp (mode.load(), 0, 5));
    buildPattern (working, octaveSpan (paramTarget (octavesSlot)), blockMode, scratch, pattern);

    // Divides the knob into six equal ranges: 0.5 gives 3, and a full 1.0 would give 6 and is held
    // at 5.
    const auto rateIndex = std::clamp ((int) std::floor (paramTarget (rateSlot) * 6.0f), 0, 5);
    const auto stepLength = std::max (60.0 / std::max (context.bpm.load(), 40.0) * kArpBeats[(std::size_t) rateIndex]
                                          * currentSampleRate,
                                      200.0);
    const auto gate = std::clamp ((double) paramTarget (gateSlot), 0.1, 0.96);
    const auto swingKnob = paramTarget (swingSlot);
    // Even steps grow and odd ones shrink by the same share, so a pair keeps its length. A knob at
    // 0.5 gives 0.2, hence steps of 1.2 and 0.8; the cap gives at most 0.26.
    const auto swing = swingKnob < 0.0f ? 0.0 : std::min (swingKnob, 0.65f) * 0.4;
    const auto velocityByte = (int) (velocity * 127.0f);

    for (int i = 0; i < n; ++i)
    {
        const auto interval = ((stepCount & 1) == 0 ? 1.0 + swing : 1.0 - swing) * stepLength;
        clockSamples += 1.0;
        if (clockSamples < interval)
            continue;
        clockSamples = 0.0;
        const auto length = std::max ((int) (interval * gate), notegen::kMinNoteSamples);

        int note = -1;
        if (blockMode == Mode::chord)
        {
            for (const auto x : working)
                pending.play (output, x, i, length, velocityByte);
            // The working notes are in ascending order, so the last one, shown as the current
            // note, is the highest.
            note = working[working.size - 1];
        }
        else if (! pattern.empty())           // every note above 108: the step passes silently
        {
            // The step count runs on when the chord changes, and the modulo keeps it inside a
            // pattern of any new length.
            note = blockMode == Mode::random ? pattern[random.nextInt (pattern.size)]
                                             : pattern[(int) (stepCount % pattern.size)];
            pending.play (output, note, i, length, velocityByte);
        }
        currentNote.store (note);
        ++stepCount;
    }

    pending.endBlock (output, n);
    // The input was read at the top of the block, so it can be dropped now and only the arpeggio
    // goes out.
    io.midi.clear();
    io.midi.addEvents (output, 0, -1, 0);
}

} // namespace pelun::sulvo
