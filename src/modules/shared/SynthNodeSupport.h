// Node-side glue the keyboard instruments share: a block's MIDI applied to a synth, and the
// custom envelope crossing from the message thread to the audio thread.
#pragma once

#include "engine/PatchDescriptors.h"
#include "modules/shared/SynthVoices.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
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

/** The first N knobs for one block: the glided copies once the glide has run, before that the
    targets themselves. */
template <std::size_t N, std::size_t Slots>
std::array<float, N> blockKnobs (const std::array<float, Slots>& smoothed,
                                 const std::array<std::atomic<float>, Slots>& targets, bool glidePrimed) noexcept
{
    static_assert (N <= Slots);
    std::array<float, N> knobs {};
    for (std::size_t i = 0; i < N; ++i)
        knobs[i] = glidePrimed ? smoothed[i] : targets[i].load();
    return knobs;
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
