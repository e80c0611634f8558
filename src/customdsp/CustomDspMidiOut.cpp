// Where emitNote's notes enter a JUCE MIDI buffer.
#include "customdsp/CustomDspUnits.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace pelun::sulvo::customdsp
{

void addNoteOn (juce::MidiBuffer& midi, int note, float velocity, int sampleOffset) noexcept
{
    midi.addEvent (juce::MidiMessage::noteOn (1, note, velocity), sampleOffset);
}

} // namespace pelun::sulvo::customdsp
