// The notes a MIDI stream has started and not yet ended, so that they can be ended when the stream
// is cut off.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

namespace pelun::sulvo
{

/** One thread's: the audio thread's for the plug-in's MIDI output. Never allocates itself. */
class SoundingNotes
{
public:
    /** Counts the note-ons and note-offs of a block (velocity-0 note-ons end notes). */
    void track (const juce::MidiBuffer& midi) noexcept
    {
        for (const auto event : midi)
        {
            if (event.numBytes != 3)
                continue;
            const int type = event.data[0] & 0xf0;
            if (type != 0x80 && type != 0x90)
                continue;
            auto& count = counts[(std::size_t) (event.data[0] & 0x0f)][(std::size_t) (event.data[1] & 0x7f)];
            if (type == 0x90 && event.data[2] != 0)
            {
                if (count < 0xffff)
                {
                    ++count;
                    ++sounding;
                }
            }
            else if (count > 0)
            {
                --count;
                --sounding;
            }
        }
    }

    /** A note-off at the sample for every note still sounding, as often as it was started. */
    void releaseAll (juce::MidiBuffer& midi, int sample) noexcept
    {
        if (sounding == 0)
            return;
        for (int channel = 0; channel < 16; ++channel)
            for (int note = 0; note < 128; ++note)
                for (auto& count = counts[(std::size_t) channel][(std::size_t) note]; count > 0; --count)
                    midi.addEvent (juce::MidiMessage::noteOff (channel + 1, note), sample);
        sounding = 0;
    }

    int numSounding() const noexcept { return sounding; }

private:
    std::array<std::array<std::uint16_t, 128>, 16> counts {};
    int sounding = 0;
};

} // namespace pelun::sulvo
