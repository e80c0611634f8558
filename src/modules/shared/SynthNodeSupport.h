// Node-side glue the keyboard instruments share: a block's MIDI applied to a synth, and the
// custom envelope crossing from the message thread to the audio thread.
#pragma once

#include "patch/PatchDescriptors.h"
#include "modules/shared/SynthVoices.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace pelun::sulvo::synth
{

/** Applies a block's note-ons, note-offs (velocity-0 note-ons included), all-notes-off and
    all-sound-off from any channel, in buffer order, before the block's first sample. Reads the raw
    bytes, so no message object (and no allocation for long system-exclusive data) is made. */
template <typename Synth>
void applyBlockMidi (const juce::MidiBuffer& midi, Synth& synth) noexcept
{
    for (const auto event : midi)
    {
        if (event.numBytes < 3)
            continue;

        const auto* bytes = event.data;
        const int status = bytes[0] & 0xf0;
        const int data1 = bytes[1] & 0x7f, data2 = bytes[2] & 0x7f;
        if (status == 0x90 && data2 > 0)
            synth.noteOn (data1, data2);
        else if (status == 0x80 || status == 0x90)
            synth.noteOff (data1);
        else if (status == 0xb0 && (data1 == 123 || data1 == 120))   // all notes off, all sound off
            synth.allNotesOff();
    }
}

/** Calls onNote (note, velocity) for every note-on with a velocity above 0 in a block, from any
    channel, in buffer order; for the sources that only start sounds and let them end by themselves. */
template <typename OnNote>
void forEachNoteOn (const juce::MidiBuffer& midi, OnNote&& onNote) noexcept
{
    for (const auto event : midi)
    {
        if (event.numBytes < 3 || (event.data[0] & 0xf0) != 0x90 || (event.data[2] & 0x7f) == 0)
            continue;
        onNote (event.data[1] & 0x7f, event.data[2] & 0x7f);
    }
}

/** The custom envelope's switch and knobs as atomics, written whole by syncFromDesc. */
struct AtomicCustomEnvelope
{
    std::atomic<bool> on { false };
    std::atomic<float> a { 0.06f }, d { 0.42f }, s { 0.56f }, r { 0.4f };

    void store (const ModuleDesc& desc) noexcept
    {
        const auto knob = [] (float value, float fallback) {
            return std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : fallback;
        };
        on.exchange (desc.customEnv);
        a.exchange (knob (desc.envA, 0.06f));
        d.exchange (knob (desc.envD, 0.42f));
        s.exchange (knob (desc.envS, 0.56f));
        r.exchange (knob (desc.envR, 0.4f));
    }

    CustomEnvelope load() const noexcept { return { on.load(), a.load(), d.load(), s.load(), r.load() }; }
};

} // namespace pelun::sulvo::synth
