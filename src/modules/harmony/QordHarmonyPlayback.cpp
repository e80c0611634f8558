// The harmony node's playback: the audio thread's transport follow, note countdowns and
// auditions, the audition queue the message thread fills, and the live telemetry they leave behind.
#include "modules/harmony/QordHarmonyNode.h"

#include "modules/harmony/QordHarmonyNodeParts.h"

#include <algorithm>
#include <cmath>

namespace pelun::sulvo
{
namespace
{
// Playback limits: a note lasts at least this many samples; auditions at least this many.
constexpr int kMinNoteSamples = 64;
constexpr int kMinAuditionSamples = 2048;
constexpr double kAuditionBeats = 1.25;
constexpr double kMinTempo = 40.0, kMinRateForBeats = 8000.0;

// A sample index inside a block of n samples from a count that may be negative, huge or NaN.
int sampleInBlock (double samples, int n) noexcept
{
    if (! (samples > 0.0))
        return 0;
    return samples >= static_cast<double> (n - 1) ? std::max (n - 1, 0) : static_cast<int> (samples);
}

// A length in samples, held where sums with a block position cannot overflow.
int lengthInSamples (double samples, int minimum) noexcept
{
    constexpr double longest = 1.0e9;
    if (! (samples > static_cast<double> (minimum)))
        return minimum;
    return static_cast<int> (std::min (samples, longest));
}

double tempoOf (const SharedMusicalContext& context) noexcept
{
    const double bpm = context.bpm.load();
    return std::isfinite (bpm) ? std::max (bpm, kMinTempo) : kMinTempo;
}
} // namespace

void QordHarmonyNode::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    audio.clear();
    midi.clear();
    const int n = audio.getNumSamples();
    if (n <= 0)
        return;

    // Transport edges first, so that an audition queued for this block outlives them.
    const bool playing = context.playing.load();
    if (const int epoch = context.transportEpoch.load(); epoch != lastEpoch)
    {
        lastEpoch = epoch;
        releaseAllNotes (midi);
        running = false;
    }
    else if (! playing && running)
    {
        releaseAllNotes (midi);
        running = false;
    }

    playAudition (midi, n);

    if (playing)
    {
        std::shared_ptr<const Snapshot> current;
        bool busy = false;
        {
            const juce::SpinLock::ScopedTryLockType l (snapshotLock);
            busy = ! l.isLocked();
            if (! busy)
                current = snapshot;
        }
        // A busy lock: nothing plays, and the place and the running state stay for the next block.
        // Replaced snapshots are freed on the message thread, so this reference is never the last.
        if (current != nullptr)
            followTransport (midi, n, *current);
        else if (! busy)
            running = true;
    }

    // Last, so that a note struck again before its end is cut where the new one starts.
    runCountdowns (midi, n);
}

void QordHarmonyNode::releaseAllNotes (juce::MidiBuffer& midi) noexcept
{
    for (int c = 0; c < numStemChannels; ++c)
        for (int note = 0; note < 128; ++note)
            if (auto& end = noteEnds[(std::size_t) c][(std::size_t) note]; end != 0)
            {
                midi.addEvent (juce::MidiMessage::noteOff (c + 1, note), 0);
                end = 0;
            }
    for (auto& stem : noteStems)
        stem.store (0, std::memory_order_relaxed);
    position = 0.0;
    beat.store (0.0);
    playhead.store (0.0f);
}

void QordHarmonyNode::startNote (juce::MidiBuffer& midi, int c, int note, int velocity, int sample, int length) noexcept
{
    auto& end = noteEnds[(std::size_t) c][(std::size_t) note];
    auto& struck = strikes[(std::size_t) c][(std::size_t) note];
    const auto startedAt = struck >= blockStart ? struck - blockStart : -1;   // in this block, or -1
    const auto on = juce::MidiMessage::noteOn (c + 1, note, static_cast<juce::uint8> (velocity));
    if (end != 0 && startedAt > sample)
    {
        // The same note starts later in this block (a note folded into the loop comes later in the
        // list): this one sounds until just before that one.
        midi.addEvent (on, sample);
        midi.addEvent (juce::MidiMessage::noteOff (c + 1, note), static_cast<int> (startedAt) - 1);
        return;
    }
    // A note already sounding on the channel is cut and struck again at the same sample.
    if (end != 0)
        midi.addEvent (juce::MidiMessage::noteOff (c + 1, note), sample);
    midi.addEvent (on, sample);
    end = blockStart + sample + length + 1;
    nextEnd = std::min (nextEnd, end);
    struck = blockStart + sample;
    recomputeStem (note);
}

void QordHarmonyNode::playAudition (juce::MidiBuffer& midi, int n) noexcept
{
    const juce::SpinLock::ScopedTryLockType l (auditionLock);
    if (! l.isLocked() || auditionQueue.empty())
        return;

    for (int c = 0; c < numStemChannels; ++c)
        for (int note = 0; note < 128; ++note)
            if (auto& end = noteEnds[(std::size_t) c][(std::size_t) note]; end != 0)
            {
                midi.addEvent (juce::MidiMessage::noteOff (c + 1, note), 0);
                end = 0;
                recomputeStem (note);
            }

    const int length = lengthInSamples (sampleRate * 60.0 / tempoOf (context) * kAuditionBeats, kMinAuditionSamples);
    for (const auto& queued : auditionQueue)
    {
        const int sample = sampleInBlock (queued.offsetSeconds * sampleRate, n);
        startNote (midi, 0, std::clamp (queued.note, 24, 108), std::clamp (queued.velocity, 20, 127), sample, length);
    }
    auditionQueue.clear();   // keeps its storage: the message thread frees queues
}

void QordHarmonyNode::runCountdowns (juce::MidiBuffer& midi, int n) noexcept
{
    const auto blockEnd = blockStart + n;
    // Most blocks end no note: the earliest end says so without a look at every note.
    if (nextEnd - blockStart > n)
    {
        blockStart = blockEnd;
        return;
    }

    auto next = std::numeric_limits<std::int64_t>::max();
    for (int c = 0; c < numStemChannels; ++c)
        for (int note = 0; note < 128; ++note)
        {
            auto& end = noteEnds[(std::size_t) c][(std::size_t) note];
            if (end <= 0)
                continue;
            if (end - blockStart > n)
            {
                next = std::min (next, end);
                continue;
            }
            midi.addEvent (juce::MidiMessage::noteOff (c + 1, note), static_cast<int> (end - blockStart) - 1);
            end = 0;
            recomputeStem (note);
        }
    nextEnd = next;
    blockStart = blockEnd;
}

void QordHarmonyNode::followTransport (juce::MidiBuffer& midi, int n, const Snapshot& current) noexcept
{
    const double total = current.totalBeats;
    if (current.muted || ! current.autoCycle || ! (total > 0.0) || ! std::isfinite (total))
    {
        running = true;   // keeps its place while it does not cycle
        return;
    }
    if (! running)
    {
        const double start = context.blockStartBeat.load();
        position = std::fmod (std::isfinite (start) ? std::max (start, 0.0) : 0.0, total);
        running = true;
    }
    // A shorter progression may have come in since the last block.
    if (! (position >= 0.0 && position < total))
        position = std::isfinite (position) ? std::fmod (std::max (position, 0.0), total) : 0.0;

    const double beatsPerSample = tempoOf (context) / 60.0 / std::max (sampleRate, kMinRateForBeats);
    const double end = position + n * beatsPerSample;
    if (end < total)
    {
        playRange (midi, n, current, position, end, 0.0, beatsPerSample);
        position = end;
    }
    else
    {
        playRange (midi, n, current, position, total, 0.0, beatsPerSample);
        playRange (midi, n, current, 0.0, end - total, total - position, beatsPerSample);
        position = std::fmod (end - total, total);
    }

    beat.store (position);
    playhead.store (static_cast<float> (std::clamp (position / total, 0.0, 1.0)));
    publishActiveSlot (current);
}

void QordHarmonyNode::playRange (juce::MidiBuffer& midi, int n, const Snapshot& current, double from, double to,
                                 double offset, double beatsPerSample) noexcept
{
    const double total = current.totalBeats;
    for (const auto& performed : current.notes)
    {
        double t = performed.startBeat;
        if (! std::isfinite (t))
            continue;
        t = std::max (t, 0.0);
        if (t >= total)
            t = std::fmod (t, total);
        if (! (from <= t && t < to))
            continue;

        const int sample = sampleInBlock ((t - from + offset) / beatsPerSample, n);
        const int c = harmony::stemChannelIndex (performed.stem);
        const int length = lengthInSamples (performed.durationBeats / beatsPerSample, kMinNoteSamples);
        startNote (midi, c, std::clamp (performed.midiNote, 21, 108), std::clamp (performed.velocity, 16, 127), sample, length);
    }
}

void QordHarmonyNode::publishActiveSlot (const Snapshot& current) noexcept
{
    int slot = 0;
    for (std::size_t i = 0; i < current.chords.size(); ++i)
    {
        const auto& chord = current.chords[i];
        if (chord.startBeat <= position && position < chord.startBeat + chord.durationBeats)
        {
            slot = static_cast<int> (i);
            break;
        }
    }
    const int before = activeSlot.exchange (slot);
    if (slot != before && slot < static_cast<int> (current.chordStates.size()))
        context.setChord (current.chordStates[(std::size_t) slot]);
}

void QordHarmonyNode::recomputeStem (int note) noexcept
{
    std::uint8_t stem = 0;
    for (int c = numStemChannels - 1; c >= 0 && stem == 0; --c)
        if (noteEnds[(std::size_t) c][(std::size_t) note] != 0)
            stem = static_cast<std::uint8_t> (c + 1);
    noteStems[(std::size_t) note].store (stem, std::memory_order_relaxed);
}

juce::var QordHarmonyNode::getLiveTelemetryVar() const
{
    juce::Array<juce::var> notes;
    for (int note = 21; note <= 108; ++note)
        if (const int stem = noteStems[(std::size_t) note].load (std::memory_order_relaxed); stem != 0)
            notes.add (harmony::makeObject ({ { "n", note }, { "k", stem - 1 } }));
    return harmony::makeObject ({
        { "activeSlot", activeSlot.load() },
        { "playhead", static_cast<double> (playhead.load()) },
        { "beat", beat.load() },
        { "activeNotes", notes },
    });
}

void QordHarmonyNode::queueAuditionForSlotLocked (int slot)
{
    if (slot < 0 || slot >= getNumSlotsLocked())
        return;
    publishActiveChordToSharedLocked (slot);

    // A 12 ms strum from the bass up; the humanised offsets are for playback, not for auditions.
    std::vector<AuditionNote> strum;
    const auto& voicing = events[(std::size_t) slot].voicing;
    strum.reserve (voicing.size());
    for (std::size_t i = 0; i < voicing.size(); ++i)
        strum.push_back ({ voicing[i].midiNote + 12 * perf.octaveShift, voicing[i].velocity, 0.012 * static_cast<double> (i) });
    {
        const juce::SpinLock::ScopedLockType l (auditionLock);
        std::swap (auditionQueue, strum);
    }
    // The replaced queue is freed here, outside the spin lock.
}

} // namespace pelun::sulvo
