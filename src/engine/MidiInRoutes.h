// The "midiin" routes: a module's knobs as route settings, and one host message through one route.
#pragma once

#include "patch/PatchDescriptors.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

namespace pelun::sulvo
{

/** What a "midiin" module's stored knobs set (modulation offsets do not reach them). */
struct MidiInKnobs
{
    int transpose = 0;              // semitones, -12..12
    float velocityScale = 1.0f;     // 0.1..1.4
    float releaseSeconds = 0.0f;    // the injector's held-back note-offs, 0..1.85
    float spread = 0.0f;            // the injector's humanisation, 0..1
};

MidiInKnobs midiInKnobsOf (const ModuleDesc& module) noexcept;

/** The notes a route has passed on and not yet released: for each incoming channel and note, the
    note it went out as. A release then leaves as that note whatever the knobs, channel filter or
    mute say by then, so no edit leaves a note hanging. */
class RoutedNotes
{
public:
    RoutedNotes() noexcept;

    void noteOn (int channel, int inNote, int outNote) noexcept;
    /** The outgoing note of a held incoming note, or -1 when it is not held; forgets it. */
    int release (int channel, int inNote) noexcept;
    /** Calls fn (outNote) for every note held on the channel and forgets them. */
    template <typename Fn>
    void releaseChannel (int channel, Fn&& fn) noexcept
    {
        auto& notes = outgoing[(std::size_t) channel - 1];
        for (auto& out : notes)
            if (out >= 0)
            {
                fn ((int) out);
                out = -1;
            }
    }
    int count() const noexcept;

private:
    std::array<std::array<std::int8_t, 128>, 16> outgoing;   // -1: not held
};

/** A route's rules, as the host block applies them. */
struct MidiInRules
{
    int channel = 0;                // 0: every channel, else 1..16
    int transpose = 0;
    float velocityScale = 1.0f;
    bool muted = false;
};

/** One host message through one route: a note-on the route accepts goes out transposed and scaled;
    a note-off releases what its note-on sent; all-notes-off and all-sound-off (controllers 123 and
    120) release every note the route holds on that channel; nothing else passes. Calls
    emit (const juce::MidiMessage&) for each message out. Audio thread; never allocates. */
template <typename Emit>
void routeHostMessage (const MidiInRules& rules, RoutedNotes& held, const juce::uint8* bytes, int numBytes, Emit&& emit) noexcept
{
    if (numBytes < 3)
        return;

    const int status = bytes[0] & 0xf0;
    const int channel = (bytes[0] & 0x0f) + 1;
    const int note = bytes[1] & 0x7f;
    const int velocity = bytes[2] & 0x7f;
    const bool accepts = ! rules.muted && (rules.channel <= 0 || rules.channel == channel);
    const auto shifted = [&] { return juce::jlimit (0, 127, note + rules.transpose); };

    if (status == 0x90 && velocity > 0)
    {
        if (! accepts)
            return;
        const auto out = shifted();
        const auto scaled = juce::jlimit (0.05f, 1.0f, (float) velocity / 127.0f * rules.velocityScale);
        emit (juce::MidiMessage::noteOn (channel, out, scaled));
        held.noteOn (channel, note, out);
    }
    else if (status == 0x80 || status == 0x90)
    {
        if (const auto out = held.release (channel, note); out >= 0)
            emit (juce::MidiMessage::noteOff (channel, out));
        else if (accepts)
            emit (juce::MidiMessage::noteOff (channel, shifted()));
    }
    else if (status == 0xb0 && (note == 120 || note == 123))
    {
        held.releaseChannel (channel, [&] (int out) { emit (juce::MidiMessage::noteOff (channel, out)); });
    }
}

} // namespace pelun::sulvo
