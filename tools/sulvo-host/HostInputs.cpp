/*
 * Loads a patch, an audio input and a MIDI file from disk as JSON text, a stereo buffer at the
 * render's rate and events stamped with sample positions. The three readers share no state: each
 * first requires the file to exist, then decodes it, and reports a failure as a HostError that
 * quotes the path. The search for module types that have no factory works on patch text already in
 * memory and answers with a list.
 */
#include "catalogue/ModuleCatalogue.h"
#include "HostInputs.h"

#include "HostRender.h"
#include "io/JsonInput.h"
#include "patch/ModuleTypes.h"
#include "patch/PatchBounds.h"
#include "patch/PatchDecoding.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace pelun::sulvo::host
{
namespace
{
juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}

void requireReadableFile (const juce::File& file, const char* what)
{
    if (! file.existsAsFile())
        throw HostError (juce::String ("cannot read ") + what + " " + quoted (file) + ": no such file");
}
} // namespace

// Text that does not parse gives an empty list, the same answer as a patch with nothing unbuilt,
// so an empty result does not prove the patch valid.
juce::StringArray unbuiltModuleTypes (const juce::String& patchText)
{
    juce::StringArray unbuilt;
    const auto parsed = parseUntrustedJson (patchText);
    if (! parsed.ok)
        return unbuilt;
    // A type missing from the catalogue is passed over here, and so are hosted plug-ins, which may
    // lack a factory without being listed.
    for (const auto& module : parseModules (parsed.value["modules"]))
        if (const auto* type = builtinModuleTypes().find (module.type);
            type != nullptr && type->isNodeType() && type->factory == nullptr && ! type->is (ModuleRole::hostedPlugin))
            unbuilt.addIfNotAlreadyThere (module.type);
    return unbuilt;
}

juce::String readPatchText (const juce::File& patch)
{
    requireReadableFile (patch, "patch");

    juce::FileInputStream in (patch);
    if (in.failedToOpen())
        throw HostError ("cannot read patch " + quoted (patch) + ": " + in.getStatus().getErrorMessage());

    const auto text = in.readEntireStreamAsString();
    const auto parsed = parseUntrustedJson (text);
    if (! parsed.ok)
        throw HostError ("malformed patch " + quoted (patch) + ": " + parsed.error);
    if (parsed.value.getDynamicObject() == nullptr)   // JUCE counts arrays as objects too
        throw HostError ("malformed patch " + quoted (patch) + ": the document is not a JSON object");
    // The bounds check looks inside the modules and cables, so it comes after the root is known to
    // be an object.
    if (const auto error = patchBoundsError (parsed.value["modules"], parsed.value["cables"]); error.isNotEmpty())
        throw HostError ("malformed patch " + quoted (patch) + ": " + error);

    // The caller gets the file's own text, trimmed, rather than the parsed value written out
    // again.
    return text.trim();
}

juce::AudioBuffer<float> readInputAudio (const juce::File& input, double sampleRate, double maxSeconds)
{
    requireReadableFile (input, "input");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));
    if (reader == nullptr)
        throw HostError ("cannot read input " + quoted (input) + ": not a WAV, AIFF, FLAC or Ogg Vorbis file");
    // Written as a negated comparison so that a NaN rate is refused too; the rate is a divisor's
    // partner below and must be positive.
    if (! (reader->sampleRate > 0.0) || reader->numChannels < 1)
        throw HostError ("cannot read input " + quoted (input) + ": it has no audio");

    // The limit is applied in 64 bits before narrowing to int. With maxSeconds 2 at 44100 Hz at
    // most 88201 frames are read.
    const auto sourceFrames = (int) std::min<juce::int64> (reader->lengthInSamples,
                                                          (juce::int64) std::ceil (maxSeconds * reader->sampleRate) + 1);
    juce::AudioBuffer<float> source ((int) std::min (reader->numChannels, 2u), std::max (sourceFrames, 0));
    reader->read (&source, 0, source.getNumSamples(), 0, true, source.getNumChannels() > 1);
    if (source.getNumChannels() == 1)
    {
        // The resize keeps the existing samples, so the left channel survives to be copied into
        // the right.
        source.setSize (2, source.getNumSamples(), true);
        source.copyFrom (1, 0, source, 0, 0, source.getNumSamples());
    }

    if (reader->sampleRate == sampleRate)
        return source;

    // Resampled so the input lasts as long at the render's rate as it does at its own.
    const auto ratio = reader->sampleRate / sampleRate;
    // A ratio above 1 shortens the buffer: 1001 frames at 96000 Hz rendered at 48000 Hz give a
    // ratio of 2 and 500 frames.
    const auto frames = (int) std::floor (source.getNumSamples() / ratio);
    juce::AudioBuffer<float> resampled (2, std::max (frames, 0));
    // The interpolator answers a fixed number of input samples late: start it that much further on.
    const auto latency = std::min ((int) juce::LagrangeInterpolator::getBaseLatency(), source.getNumSamples());
    for (int channel = 0; channel < 2; ++channel)
    {
        // The interpolator carries history between samples, so each channel starts with a fresh
        // one.
        juce::LagrangeInterpolator interpolator;
        interpolator.process (ratio, source.getReadPointer (channel) + latency, resampled.getWritePointer (channel),
                              resampled.getNumSamples(), source.getNumSamples() - latency, 0);
    }
    return resampled;
}

std::vector<TimedMidi> readMidiFile (const juce::File& midi, double sampleRate)
{
    requireReadableFile (midi, "MIDI file");

    juce::FileInputStream in (midi);
    juce::MidiFile file;
    if (in.failedToOpen() || ! file.readFrom (in))
        throw HostError ("cannot read MIDI file " + quoted (midi) + ": not a standard MIDI file");
    // Tempo events set this conversion, so it must run before meta events are dropped below.
    file.convertTimestampTicksToSeconds();

    juce::MidiMessageSequence merged;
    for (int track = 0; track < file.getNumTracks(); ++track)
        merged.addSequence (*file.getTrack (track), 0.0);

    std::vector<TimedMidi> events;
    for (const auto* holder : merged)
    {
        const auto& message = holder->message;
        const auto seconds = message.getTimeStamp();
        if (message.isMetaEvent() || ! std::isfinite (seconds) || seconds < 0.0)
            continue;
        // Rounded to the nearest sample: 0.5 s at 48000 Hz becomes position 24000.
        events.push_back ({ (juce::int64) std::llround (seconds * sampleRate), message });
    }
    return events;
}

} // namespace pelun::sulvo::host
