// What sulvo-host reads before it renders: the patch text, the input audio and the host MIDI.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace pelun::sulvo::host
{

/** The patch file's text, checked to be a JSON object. */
juce::String readPatchText (const juce::File& patch);

/** The module types the patch uses that have a node type but no node built yet, each once, in
    patch order: their modules play nothing. */
juce::StringArray unbuiltModuleTypes (const juce::String& patchText);

/** The input file as two channels at sampleRate (mono is doubled, other rates are resampled),
    at most maxSeconds long. */
juce::AudioBuffer<float> readInputAudio (const juce::File& input, double sampleRate, double maxSeconds);

/** One host MIDI event at its sample position in the render. */
struct TimedMidi
{
    juce::int64 sample;
    juce::MidiMessage message;
};

/** Every channel and system event of all tracks of a standard MIDI file, in time order. */
std::vector<TimedMidi> readMidiFile (const juce::File& midi, double sampleRate);

} // namespace pelun::sulvo::host
